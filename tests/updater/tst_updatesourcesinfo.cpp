#include "updater/discovery/updatesourcesinfo.h"
#include "common/testutils.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace VexoUpdater;

namespace {

UpdateSourceInfo source(const QString &name, int priority, const QString &description = QString())
{
    UpdateSourceInfo info;
    info.name = name;
    info.title = name + " title";
    info.description = description;
    info.url = QUrl("http://example.com/" + name + "/");
    info.priority = priority;
    return info;
}

QStringList names(const UpdateSourcesInfo &info)
{
    QStringList result;
    for (int i = 0; i < info.updateSourceInfoCount(); ++i)
        result << info.updateSourceInfo(i).name;
    return result;
}

} // namespace

class tst_UpdateSourcesInfo : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private Q_SLOTS:
    void priorityOrderAndDuplicates()
    {
        UpdateSourcesInfo info(nullptr);
        QCOMPARE(info.error(), int(UpdateSourcesInfo::NotYetReadError));
        QSignalSpy added(&info, &UpdateSourcesInfo::updateSourceInfoAdded);
        info.addUpdateSourceInfo(source("zero", 0));
        info.addUpdateSourceInfo(source("five", 5));
        info.addUpdateSourceInfo(source("minus", -1));
        QCOMPARE(names(info),
                 QStringList() << "five"
                               << "zero"
                               << "minus");
        QCOMPARE(added.count(), 3);
        QVERIFY(info.isModified());

        // Equal apart from the priority: the same source, ignored.
        info.addUpdateSourceInfo(source("minus", 10));
        QCOMPARE(names(info),
                 QStringList() << "five"
                               << "zero"
                               << "minus");
        QCOMPARE(added.count(), 3);
        info.setUpdateSourceInfoAt(0, source("five", 99));
        QCOMPARE(info.updateSourceInfo(0).priority, 5);

        QCOMPARE(info.updateSourceInfo(-1).priority, -1);
        QVERIFY(info.updateSourceInfo(3).name.isEmpty());

        QSignalSpy removed(&info, &UpdateSourcesInfo::updateSourceInfoRemoved);
        info.removeUpdateSourceInfo(source("zero", 7));
        info.removeUpdateSourceInfoAt(5);
        QCOMPARE(names(info),
                 QStringList() << "five"
                               << "minus");
        QCOMPARE(removed.count(), 1);
        info.setUpdateSourceInfoAt(2, source("appended", 100)); // not sorted in
        info.setUpdateSourceInfoAt(0, source("changed", 0));
        QCOMPARE(names(info),
                 QStringList() << "changed"
                               << "minus"
                               << "appended");
    }

    void saveAndRead()
    {
        const QString file = m_dir.filePath("UpdateSources.xml");
        {
            UpdateSourcesInfo info(nullptr);
            info.setFileName(file);
            QVERIFY(info.isValid());
            info.addUpdateSourceInfo(source("markup", 1, "<b>bold</b> & more"));
            info.addUpdateSourceInfo(source("text", 0, "text <i>later</i>"));
        } // saved on destruction
        const QByteArray written = KwTest::readFile(file);
        QVERIFY(!written.startsWith("<?xml"));
        QVERIFY(written.contains("<Description><![CDATA[<b>bold</b> & more]]></Description>"));
        QVERIFY(written.contains("<Description>text &lt;i>later&lt;/i></Description>"));
        QVERIFY(written.contains("\n  <UpdateSource>\n    <Name>markup</Name>"));

        UpdateSourcesInfo info(nullptr);
        QSignalSpy reset(&info, &UpdateSourcesInfo::reset);
        info.setFileName(file);
        QCOMPARE(reset.count(), 1);
        QCOMPARE(info.error(), int(UpdateSourcesInfo::NoError));
        QCOMPARE(names(info),
                 QStringList() << "markup"
                               << "text");
        const UpdateSourceInfo markup = info.updateSourceInfo(0);
        QCOMPARE(markup.description, QString("<b>bold</b> & more"));
        QCOMPARE(markup.title, QString("markup title"));
        QCOMPARE(markup.url, QUrl("http://example.com/markup/"));
        QCOMPARE(markup.priority, -1);
        QCOMPARE(info.updateSourceInfo(1).description, QString("text <i>later</i>"));
        QVERIFY(!info.isModified());

        info.setFileName(file);
        QCOMPARE(reset.count(), 1);
        info.setFileName(QString());
        QCOMPARE(reset.count(), 2);
        QCOMPARE(info.updateSourceInfoCount(), 0);
        QCOMPARE(info.error(), int(UpdateSourcesInfo::NoError));
    }

    void markupWithCdataEnd()
    {
        // "]]>" cannot stand inside one CDATA section; written as it is, the whole file
        // could no longer be read and every source in it would be lost.
        const QString file = m_dir.filePath("cdata.xml");
        const QString description = "<b>a]]>b</b>]]>";
        {
            UpdateSourcesInfo info(nullptr);
            info.setFileName(file);
            info.addUpdateSourceInfo(source("markup", 0, description));
            info.addUpdateSourceInfo(source("other", 0));
        }
        UpdateSourcesInfo info(nullptr);
        info.setFileName(file);
        QCOMPARE(info.error(), int(UpdateSourcesInfo::NoError));
        QCOMPARE(names(info),
                 QStringList() << "markup"
                               << "other");
        QCOMPARE(info.updateSourceInfo(0).description, description);
    }

    void unwritableCharacters_data() { KwTest::addUnwritableXmlTextRows(); }

    void unwritableCharacters()
    {
        // Whatever a source's texts hold, the file must read back, or every source is lost;
        // markup goes into CDATA sections, which cannot hold such characters either.
        QFETCH(QString, text);
        QFETCH(QString, stored);
        const QString file
            = m_dir.filePath(QStringLiteral("unwritable-%1.xml").arg(QTest::currentDataTag()));
        {
            UpdateSourcesInfo info(nullptr);
            info.setFileName(file);
            UpdateSourceInfo odd;
            odd.name = "n" + text;
            odd.title = "t" + text;
            odd.description = "d" + text;
            odd.url = QUrl("http://example.com/odd/");
            odd.priority = 1;
            info.addUpdateSourceInfo(odd);
            info.addUpdateSourceInfo(source("markup", 0, "<b>" + text + "</b>"));
            KwTest::ignoreUnwritableXmlWarnings(text == stored ? 0 : 4);
        } // saved on destruction

        UpdateSourcesInfo info(nullptr);
        info.setFileName(file);
        QCOMPARE(info.error(), int(UpdateSourcesInfo::NoError));
        QCOMPARE(names(info), QStringList({ "n" + stored, "markup" }));
        QCOMPARE(info.updateSourceInfo(0).title, "t" + stored);
        QCOMPARE(info.updateSourceInfo(0).description, "d" + stored);
        QCOMPARE(info.updateSourceInfo(1).description, "<b>" + stored + "</b>");
    }

    void readErrors_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("message");

        QTest::newRow("root") << QByteArray("<Sources><UpdateSource><Name>x</Name></UpdateSource>"
                                            "</Sources>")
                              << int(UpdateSourcesInfo::InvalidContentError)
                              << "%1 contains invalid content: Root element Sources unexpected, "
                                 "should be \"UpdateSources\"";
        QTest::newRow("parse") << QByteArray("<UpdateSources>")
                               << int(UpdateSourcesInfo::InvalidXmlError)
                               << "XML Parse error in %1 at 1, 16: unexpected end of file";
        QTest::newRow("unreadable")
            << QByteArray() << int(UpdateSourcesInfo::CouldNotReadSourceFileError)
            << "Could not read \"%1\"";
    }

    void readErrors()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, error);
        QFETCH(QString, message);
        const QString file = m_dir.filePath(QStringLiteral("%1.xml").arg(QTest::currentDataTag()));
        if (content.isEmpty())
            QVERIFY(QDir().mkpath(file)); // a directory cannot be read as a file
        else
            KwTest::writeFile(file, content);
        UpdateSourcesInfo info(nullptr);
        info.setFileName(file);
        QCOMPARE(info.error(), error);
        QCOMPARE(info.errorString(), message.arg(file));
        QVERIFY(!info.isValid());
        QCOMPARE(info.updateSourceInfoCount(), 0);
    }

    void failedSaveKeepsChanges()
    {
        // A path below a regular file can never be written, not even by root.
        const QString blocker = m_dir.filePath("blocker");
        KwTest::writeFile(blocker, "x");
        UpdateSourcesInfo info(nullptr);
        info.addUpdateSourceInfo(source("pending", 0));
        QSignalSpy reset(&info, &UpdateSourcesInfo::reset);
        info.setFileName(blocker + "/UpdateSources.xml");
        QCOMPARE(reset.count(), 1);
        QCOMPARE(info.error(), int(UpdateSourcesInfo::CouldNotSaveChangesError));
        QVERIFY(info.errorString().startsWith(
            QStringLiteral("Could not save changes to \"%1/UpdateSources.xml\": ").arg(blocker)));
        QVERIFY(info.isModified());
        // The unsaved source is not dropped by the read that follows a failed save.
        QCOMPARE(names(info), QStringList("pending"));

        // Once the file can be written, the next refresh saves it and clears the error.
        const QString writable = m_dir.filePath("later.xml");
        info.setFileName(writable);
        QCOMPARE(info.error(), int(UpdateSourcesInfo::NoError));
        QVERIFY(!info.isModified());
        QCOMPARE(names(info), QStringList("pending"));
    }
};

QTEST_GUILESS_MAIN(tst_UpdateSourcesInfo)
#include "tst_updatesourcesinfo.moc"
