/*
 * Tests of the ProgressCoordinator singleton through Reporter objects. Each Reporter's
 * progressChanged signal is registered with a share of the whole, and each test reads
 * progressInPercentage after the reports. Manual and reserve points, advances without a share,
 * undo mode and the text signals are covered too. Because the singleton outlives each test
 * function, init resets it and drops the reporters before every test, and registered() keeps every
 * sender alive until then.
 */
#include "installer/core/progresscoordinator.h"

#include <QtTest>

#include <memory>
#include <vector>

using Pakmor::ProgressCoordinator;

// Stands for an operation or a download job: it reports its own fraction.
class Reporter : public QObject
{
    Q_OBJECT

public:
    // Emits synchronously, so the coordinator has counted the fraction by the time report returns
    // and the next progressInPercentage call sees it.
    void report(double fraction) { Q_EMIT progressChanged(fraction); }

Q_SIGNALS:
    void progressChanged(double fraction);
};

class tst_ProgressCoordinator : public QObject
{
    Q_OBJECT

private:
    // The process-wide instance: every test shares it, which is why init must reset it first.
    ProgressCoordinator *const m_progress = ProgressCoordinator::instance();
    // Owns every registered sender so its connection lasts for the whole test; init clears them
    // after the reset.
    std::vector<std::unique_ptr<Reporter>> m_reporters;

    // Registers a new sender whose finished report is worth size of the whole, for example 0.25
    // for a quarter.
    Reporter *registered(double size)
    {
        m_reporters.emplace_back(new Reporter);
        // The connection is made by the string signature of the signal, so the signature must
        // match the Reporter's signal exactly.
        m_progress->registerPartProgress(m_reporters.back().get(), SIGNAL(progressChanged(double)),
                                         size);
        return m_reporters.back().get();
    }

    // Reaches exactly the given figure through one finished sender.
    void reach(double percentage) { registered(1)->report(percentage / 100); }

private Q_SLOTS:
    void init()
    {
        m_progress->reset();
        m_reporters.clear();
    }

    void installationExample()
    {
        m_progress->addReservePercentagePoints(1);
        m_progress->addManualPercentagePoints(1);
        QCOMPARE(m_progress->progressInPercentage(), 1);
        Reporter *download = registered(1.0 / 3);
        // The figure starts at 1 here, not 0: the reserved point is held back from the shown
        // figure while the manual point counts.
        download->report(0.5); // 98 / 3 / 2 = 16.33 on top of the manual point
        QCOMPARE(m_progress->progressInPercentage(), 17);
        // 1 + 98 / 3 = 33.67, which shows as 34, while 17.33 above showed as 17.
        download->report(1); // 33.67: folded into the base
        QCOMPARE(m_progress->progressInPercentage(), 34);
        // A second third at half way lands on 33.67 + 16.33 exactly.
        registered(1.0 / 3)->report(0.5);
        QCOMPARE(m_progress->progressInPercentage(), 50);
    }

    void undoExample()
    {
        reach(60.4);
        QCOMPARE(m_progress->progressInPercentage(), 60);
        // From here each finished sender takes its share off the figure reached instead of adding
        // it: a quarter of 60.4 per sender gives 45.3, 30.2, 15.1 and 0.
        m_progress->setUndoMode();
        QList<Reporter *> operations;
        for (int i = 0; i < 4; ++i)
            operations.append(registered(0.25));
        QList<int> seen;
        for (Reporter *operation : qAsConst(operations)) {
            operation->report(1);
            seen.append(m_progress->progressInPercentage());
        }
        QCOMPARE(seen, QList<int>({ 45, 30, 15, 0 }));
    }

    void senderReports_data()
    {
        QTest::addColumn<bool>("undo");
        // Each report: sender index, fraction; then the figure expected after it.
        QTest::addColumn<QVector<int>>("senders");
        QTest::addColumn<QVector<double>>("fractions");
        QTest::addColumn<QVector<int>>("expected");

        // A share of 0.5 gives 0.3 → 15, 0.6 → 30 and 1 → 50, which is then kept. The same
        // sender's later 0.5 starts again from zero on top of that base: 50 + 25 = 75.
        QTest::newRow("step by step, then from zero again")
            << false << QVector<int> { 0, 0, 0, 0 } << QVector<double> { 0.3, 0.6, 1, 0.5 }
            << QVector<int> { 15, 30, 50, 75 };
        QTest::newRow("interleaved")
            << false << QVector<int> { 0, 1, 0, 1 } << QVector<double> { 0.5, 0.5, 1, 1 }
            << QVector<int> { 25, 50, 75, 100 };
        // 0.2 after 0.6 changes nothing, and 0.8 then raises 30 to 40.
        QTest::newRow("a report below the last keeps the figure")
            << false << QVector<int> { 0, 0, 0 } << QVector<double> { 0.6, 0.2, 0.8 }
            << QVector<int> { 30, 30, 40 };
        // From 80: each sender stands for half of it.
        QTest::newRow("undo interleaved falls")
            << true << QVector<int> { 0, 1, 0, 1 } << QVector<double> { 0.5, 0.5, 1, 1 }
            << QVector<int> { 60, 40, 20, 0 };
    }

    void senderReports()
    {
        QFETCH(bool, undo);
        QFETCH(QVector<int>, senders);
        QFETCH(QVector<double>, fractions);
        QFETCH(QVector<int>, expected);

        if (undo) {
            reach(80);
            m_progress->setUndoMode();
        }
        const QVector<Reporter *> reporters { registered(0.5), registered(0.5) };
        QVector<int> seen;
        for (int i = 0; i < senders.size(); ++i) {
            reporters.at(senders.at(i))->report(fractions.at(i));
            seen.append(m_progress->progressInPercentage());
        }
        QCOMPARE(seen, expected);
    }

    // Work without a share of its own (an extraction) moves the share of the sender that ends
    // the step, before that sender registers or reports: the figure moves meanwhile, and stands
    // where the sender's own report puts it.
    void advances_data()
    {
        QTest::addColumn<QList<double>>("advances");
        QTest::addColumn<QList<int>>("seen");
        QTest::addColumn<bool>("reportAfterwards");
        QTest::addColumn<int>("end");

        QTest::newRow("advances, then the end")
            << QList<double> { 0.1, 0.5, 0.9 } << QList<int> { 5, 25, 45 } << true << 50;
        QTest::newRow("an advance to the end is no end")
            << QList<double> { 0.5, 1.0 } << QList<int> { 25, 25 } << true << 50;
        QTest::newRow("advances falling back keep the figure")
            << QList<double> { 0.6, 0.2 } << QList<int> { 30, 30 } << true << 50;
        QTest::newRow("no end reported")
            << QList<double> { 0.4 } << QList<int> { 20 } << false << 20;
    }

    void advances()
    {
        QFETCH(QList<double>, advances);
        QFETCH(QList<int>, seen);
        QFETCH(bool, reportAfterwards);
        QFETCH(int, end);

        Reporter ender;
        QList<int> figures;
        for (double fraction : qAsConst(advances)) {
            // Share 0.5 of the whole: an advance to 0.1 shows 5, one to 0.9 shows 45. An advance
            // to 1.0 leaves the figure where it was, so only the sender's own report finishes the
            // share.
            m_progress->advancePartProgress(&ender, 0.5, fraction);
            figures << m_progress->progressInPercentage();
        }
        QCOMPARE(figures, seen);
        if (reportAfterwards) {
            m_progress->registerPartProgress(&ender, SIGNAL(progressChanged(double)), 0.5);
            ender.report(1);
        }
        QCOMPARE(m_progress->progressInPercentage(), end);
        // Advances that come late (queued before the end) change nothing any more.
        m_progress->advancePartProgress(&ender, 0.5, 0.5);
        // Without an end the late advance still counts, raising 20 to 25. With an end it is
        // ignored.
        QCOMPARE(m_progress->progressInPercentage(), reportAfterwards ? end : 25);
        // The next half goes on from there.
        registered(0.5)->report(1);
        // Without an end the ender's share is never completed, so the next half only adds 50 to
        // 25.
        QCOMPARE(m_progress->progressInPercentage(), reportAfterwards ? 100 : 75);
    }

    void destroyedSenderStaysCounted()
    {
        // Half of a half share puts 25 in the figure before the sender is destroyed.
        Reporter *gone = registered(0.5);
        gone->report(0.5);
        // The sender is destroyed while its share is half done, yet its 25 stays in the figure:
        // the new sender's 25 brings it to 50.
        m_reporters.front().reset();
        registered(0.5)->report(0.5);
        QCOMPARE(m_progress->progressInPercentage(), 50);
    }

    void ignoredReports_data()
    {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<bool>("registeredSender");
        QTest::addColumn<QString>("warning");

        // The warning texts are compared exactly as the coordinator writes them, so any change of
        // their wording breaks these rows.
        QTest::newRow("below zero")
            << -0.1 << true << "The fraction is outside from possible value: -0.1";
        QTest::newRow("above one")
            << 1.5 << true << "The fraction is outside from possible value: 1.5";
        QTest::newRow("no sender")
            << 0.5 << false
            << "It seems that this sender was not registered in the right way: QObject(0x0)";
    }

    void ignoredReports()
    {
        QFETCH(double, fraction);
        QFETCH(bool, registeredSender);
        QFETCH(QString, warning);

        // The 10 points show that the ignored report neither adds to the figure nor resets it.
        m_progress->addManualPercentagePoints(10);
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        if (registeredSender)
            registered(1)->report(fraction);
        else
            m_progress->partProgressChanged(fraction);
        QCOMPARE(m_progress->progressInPercentage(), 10);
    }

    void clampedAtHundred()
    {
        registered(1)->report(1);
        // The second full share would bring the figure to 150. It is clamped, and the debug line
        // is expected once.
        QTest::ignoreMessage(QtDebugMsg, "150 is bigger then 100 - this should happen max once");
        registered(1)->report(0.5);
        QCOMPARE(m_progress->progressInPercentage(), 100);
    }

    void manualPoints()
    {
        // 99 + 5 = 104 is clamped to 100.
        m_progress->addManualPercentagePoints(99);
        m_progress->addManualPercentagePoints(5);
        QCOMPARE(m_progress->progressInPercentage(), 100);

        m_progress->reset();
        reach(40);
        m_progress->setUndoMode();
        // In undo mode manual points leave the figure alone: it stays at 40.
        m_progress->addManualPercentagePoints(10);
        QCOMPARE(m_progress->progressInPercentage(), 40);
    }

    void texts()
    {
        QSignalSpy details(m_progress, &ProgressCoordinator::detailTextChanged);
        QSignalSpy resets(m_progress, &ProgressCoordinator::detailTextResetNeeded);
        QSignalSpy downloads(m_progress, &ProgressCoordinator::downloadStatusChanged);

        m_progress->emitLabelAndDetailTextChanged(QStringLiteral("\nInstalling\n Kit"));
        QCOMPARE(details.takeFirst().at(0).toString(), QStringLiteral("\nInstalling\n Kit"));
        // The label is the text without its line breaks, while the detail text signal carries the
        // text unchanged.
        QCOMPARE(m_progress->labelText(), QStringLiteral("Installing Kit"));

        m_progress->emitDetailTextChanged(QStringLiteral("file"));
        m_progress->emitDownloadStatus(QStringLiteral("1 MiB/s"));
        QCOMPARE(details.takeFirst().at(0).toString(), QStringLiteral("file"));
        QCOMPARE(downloads.takeFirst().at(0).toString(), QStringLiteral("1 MiB/s"));
        // Detail text and download status leave the label as it was.
        QCOMPARE(m_progress->labelText(), QStringLiteral("Installing Kit"));

        m_progress->reset();
        QVERIFY(m_progress->labelText().isEmpty());
        QCOMPARE(resets.count(), 1);
    }

    void resetDisconnectsSenders()
    {
        Reporter *before = registered(0.5);
        // Reset drops the connection to every registered sender. If it did not, the report below
        // would add 25 to the fresh figure.
        m_progress->reset();
        before->report(0.5); // neither counted nor warned about
        QCOMPARE(m_progress->progressInPercentage(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_ProgressCoordinator)
#include "tst_progresscoordinator.moc"
