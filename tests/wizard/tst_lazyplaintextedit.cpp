// The log of a run: lines appended in a burst reach the document together, lines appended
// while the log is hidden appear once it is shown, and clearing the log drops what waited to
// be shown as well as what is shown.
#include "installer/wizard/lazyplaintextedit.h"

#include <QSignalSpy>
#include <QTextDocument>
#include <QtTest>

using Pakmor::LazyPlainTextEdit;

class tst_LazyPlainTextEdit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Two hundred lines in one go are one change of the document, without an empty last line.
    void burstIsOneBlock()
    {
        LazyPlainTextEdit log;
        log.show();
        QVERIFY(QTest::qWaitForWindowExposed(&log));
        QTRY_VERIFY(log.toPlainText().isEmpty());
        QSignalSpy changes(log.document(), &QTextDocument::contentsChanged);

        QStringList lines;
        for (int i = 0; i < 200; ++i) {
            lines << QStringLiteral("line %1").arg(i);
            log.append(lines.last());
        }
        QCOMPARE(log.toPlainText(), QString());
        QTRY_COMPARE(log.toPlainText(), lines.join(QLatin1Char('\n')));
        QCOMPARE(changes.count(), 1);
        QCOMPARE(log.document()->blockCount(), 200);

        // A text with line breaks of its own stays several lines.
        log.append(QStringLiteral("a\nb"));
        QTRY_COMPARE(log.document()->blockCount(), 202);
        QVERIFY(log.toPlainText().endsWith(QLatin1String("line 199\na\nb")));

        // A heading that starts with a line break of its own, in a later flush: one empty line
        // before it, never two.
        log.append(QStringLiteral("\nInstalling component B"));
        QTRY_COMPARE(log.document()->blockCount(), 204);
        QVERIFY(log.toPlainText().endsWith(QLatin1String("a\nb\n\nInstalling component B")));
    }

    void hiddenLinesAppearWhenShown()
    {
        QWidget window;
        auto *log = new LazyPlainTextEdit(&window);
        log->hide();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        log->append(QStringLiteral("first"));
        log->append(QStringLiteral("second"));
        // Nothing is flushed while hidden: wait for a flush that a visible log would have had.
        LazyPlainTextEdit reference(&window);
        reference.show();
        reference.append(QStringLiteral("shown"));
        QTRY_COMPARE(reference.toPlainText(), QStringLiteral("shown"));
        QCOMPARE(log->toPlainText(), QString());

        log->show();
        QTRY_COMPARE(log->toPlainText(), QStringLiteral("first\nsecond"));
    }

    // A cleared log starts empty: neither a pending flush nor lines that waited while the log
    // was hidden bring back text from before.
    void clearDropsBufferedText_data()
    {
        QTest::addColumn<bool>("hidden");
        QTest::newRow("flush pending") << false;
        QTest::newRow("hidden") << true;
    }

    void clearDropsBufferedText()
    {
        QFETCH(bool, hidden);
        QWidget window;
        auto *log = new LazyPlainTextEdit(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        log->append(QStringLiteral("shown before"));
        QTRY_COMPARE(log->toPlainText(), QStringLiteral("shown before"));

        if (hidden)
            log->hide();
        log->append(QStringLiteral("waiting"));
        log->clear();
        QCOMPARE(log->toPlainText(), QString());
        if (hidden)
            log->show();
        log->append(QStringLiteral("after"));
        QTRY_COMPARE(log->toPlainText(), QStringLiteral("after"));
    }
};

QTEST_MAIN(tst_LazyPlainTextEdit)
#include "tst_lazyplaintextedit.moc"
