// File names between QString and bytes: every byte string comes back unchanged, valid UTF-8
// reads as Qt's UTF-8 codec reads it, a stream split inside a character still decodes, and
// Qt's directory listings show names that are not UTF-8.
#include "updater/files/filenamecodec.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTextDecoder>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

class tst_FileNameCodec : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        FileNameCodec::install();
        QVERIFY(QTextCodec::codecForLocale()->mibEnum() != 106);
    }

    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("utf8"); // also valid UTF-8: decoded as Qt's codec does

        QTest::newRow("ascii") << QByteArray("plain.txt") << true;
        QTest::newRow("utf-8") << QByteArray(
            "\xd0\x9f\xd1\x80\xd0\xb8 \xe6\x97\xa5 \xf0\x9f\x98\x80")
                               << true;
        QTest::newRow("koi8-r") << QByteArray("\xf0\xd2\xc9\xd7\xc5\xd4") << false;
        QTest::newRow("shift-jis") << QByteArray("\x93\xfa\x96\x7b\x8c\xea.txt") << false;
        QTest::newRow("lead byte last") << QByteArray("a\xd4") << false;
        QTest::newRow("truncated four bytes") << QByteArray("\xf0\x9f\x98") << false;
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << false;
        QTest::newRow("encoded surrogate") << QByteArray("\xed\xb2\x80") << false;
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
        QTest::newRow("lone continuation") << QByteArray("\x80x\xbf") << false;
    }

    void roundTrip()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, utf8);
        const QString name = QFile::decodeName(bytes);
        QCOMPARE(QFile::encodeName(name), bytes);
        if (utf8)
            QCOMPARE(name, QString::fromUtf8(bytes));
        // The bytes of an invalid sequence never become '/' or '.'.
        QCOMPARE(name.count(QLatin1Char('/')), bytes.count('/'));
        QCOMPARE(name.count(QLatin1Char('.')), bytes.count('.'));
    }

    // A stream's decoder carries a character split between two pieces over.
    void splitStream()
    {
        const QByteArray text("\xd0\x9f\xd1\x80\xd0\xb8\xf0\x9f\x98\x80\xf0\xd2");
        for (int split = 1; split < text.size(); ++split) {
            QTextDecoder decoder(QTextCodec::codecForLocale());
            QString decoded = decoder.toUnicode(text.left(split));
            decoded += decoder.toUnicode(text.mid(split));
            QCOMPARE(QTextCodec::codecForLocale()->fromUnicode(decoded).left(10), text.left(10));
            QCOMPARE(decoded.left(5), QString::fromUtf8(text.left(10)));
        }
    }

    // Qt lists a name only when it decodes without loss.
    void listedByQt()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QList<QByteArray> names { "\xf0\xd2\xc9\xd7\xc5\xd4", "a\xd4", "plain" };
        for (const QByteArray &name : names) {
            const int fd = ::open((QFile::encodeName(dir.path()) + '/' + name).constData(),
                                  O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        QList<QByteArray> listed;
        QDirIterator it(dir.path(), QDir::Files);
        while (it.hasNext()) {
            it.next();
            listed << QFile::encodeName(it.fileName());
            QVERIFY(QFile::remove(it.filePath()));
        }
        std::sort(listed.begin(), listed.end());
        QList<QByteArray> expected = names;
        std::sort(expected.begin(), expected.end());
        QCOMPARE(listed, expected);
    }
};

QTEST_GUILESS_MAIN(tst_FileNameCodec)
#include "tst_filenamecodec.moc"
