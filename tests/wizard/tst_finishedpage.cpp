// The pages that end a run: the finished page after success and failure, the program it
// offers to start, its buttons per run mode, and the restart page of the maintenance tool,
// which closes the wizard or starts it over.
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercore_p.h"
#include "installer/wizard/finishedpage.h"
#include "installer/wizard/restartpage.h"
#include "common/testfolder.h"
#include "common/testutils.h"
#include "common/wizardfixture.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using KwTest::RecordingPage;
using KwTest::TestWizard;
using KwTest::WizardEngine;
using Pakmor::FinishedPage;
using Pakmor::PackageManagerCore;
using Pakmor::RestartPage;

namespace {

const int scPerform = PackageManagerCore::PerformInstallation;
const int scFinished = PackageManagerCore::InstallationFinished;
const int scRestart = PackageManagerCore::InstallationFinished + 1;

int startedPrograms(const KwTest::MessageCapture &capture)
{
    return capture.lines.filter(QRegularExpression(QStringLiteral("^starting "))).size();
}

} // namespace

class tst_FinishedPage : public QObject
{
    Q_OBJECT

private:
    KwTest::TestFolder m_folder;
    std::unique_ptr<WizardEngine> m_engine;
    std::unique_ptr<TestWizard> m_wizard;
    FinishedPage *m_page = nullptr;
    RestartPage *m_restartPage = nullptr;

    PackageManagerCore *core() const { return m_engine->core(); }
    QString marker() const { return m_folder.filePath(QStringLiteral("marker")); }
    QAbstractButton *button(QWizard::WizardButton which) const { return m_wizard->button(which); }
    QCheckBox *checkBox() const
    {
        return m_page->findChild<QCheckBox *>(QStringLiteral("RunItCheckBox"));
    }

    // The program writes the product name into the marker file: "@ProductName@" is replaced
    // before it starts.
    QByteArray runProgramConfig() const
    {
        return "<RunProgram>/bin/sh -c \"echo @ProductName@ &gt; " + marker().toUtf8()
            + "\"</RunProgram>";
    }

    // The pages the shell's wizards end with: the maintenance tool has the restart page too,
    // hidden in the uninstaller mode.
    void makeWizard(qint64 marker, int status, const QByteArray &config = QByteArray())
    {
        m_engine = std::make_unique<WizardEngine>(marker, m_folder.filePath("target"),
                                                  KwTest::wizardConfig(config));
        QVERIFY(m_engine->isValid());
        Pakmor::PackageManagerCorePrivate::get(core())->setStatus(status);
        m_wizard = std::make_unique<TestWizard>(core());
        m_wizard->setPage(scPerform, new RecordingPage(core(), QStringLiteral("PerformPage")));
        m_page = new FinishedPage(core());
        m_wizard->setPage(scFinished, m_page);
        if (marker == WizardEngine::UpdaterMarker || marker == WizardEngine::PackageManagerMarker) {
            m_restartPage = new RestartPage(core());
            m_wizard->setPage(scRestart, m_restartPage);
            connect(m_restartPage, &RestartPage::restart, m_wizard.get(),
                    &TestWizard::gotRestarted);
        }
    }

private Q_SLOTS:
    void init() { QVERIFY(m_folder.renew()); }

    void cleanup()
    {
        m_wizard.reset();
        m_engine.reset();
    }

    // After success the box offers the program, checked; the button that ends the wizard
    // starts it when the box is still checked. The maintenance modes end with Cancel, which
    // carries the Finish text beside the commit button "Restart".
    void runProgram_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QByteArray>("description");
        QTest::addColumn<QString>("boxText");
        QTest::addColumn<bool>("uncheck");

        const qint64 installer = WizardEngine::InstallerMarker;
        QTest::newRow("installer") << installer << QByteArray() << "Run Kit now." << false;
        QTest::newRow("installer, unchecked")
            << installer << QByteArray() << "Run Kit now." << true;
        QTest::newRow("own description")
            << installer
            << QByteArray("<RunProgramDescription>Open %1 at once</RunProgramDescription>")
            << "Open Kit at once" << false;
        QTest::newRow("updater") << qint64(WizardEngine::UpdaterMarker) << QByteArray()
                                 << "Run Kit now." << false;
        QTest::newRow("package manager") << qint64(WizardEngine::PackageManagerMarker)
                                         << QByteArray() << "Run Kit now." << false;
        QTest::newRow("package manager, unchecked")
            << qint64(WizardEngine::PackageManagerMarker) << QByteArray() << "Run Kit now." << true;
    }

    void runProgram()
    {
        QFETCH(qint64, marker);
        QFETCH(QByteArray, description);
        QFETCH(QString, boxText);
        QFETCH(bool, uncheck);
        makeWizard(marker, PackageManagerCore::Success, runProgramConfig() + description);
        QVERIFY(m_wizard->showAt(scFinished));

        QCOMPARE(m_page->title(), QStringLiteral("Completing the Kit Wizard"));
        QCOMPARE(m_page->findChild<QLabel *>(QStringLiteral("MessageLabel"))->text(),
                 QStringLiteral("Click Done to exit the Kit Wizard."));
        QVERIFY(checkBox()->isVisible());
        QVERIFY(checkBox()->isChecked());
        QCOMPARE(checkBox()->text(), boxText);
        if (uncheck)
            checkBox()->click();

        QAbstractButton *end = nullptr;
        if (marker == WizardEngine::InstallerMarker) {
            QVERIFY(!button(QWizard::CancelButton)->isVisible());
            QVERIFY(!button(QWizard::CommitButton)->isVisible());
            end = button(QWizard::FinishButton);
        } else {
            QAbstractButton *const commit = button(QWizard::CommitButton);
            QVERIFY(commit->isVisible());
            QCOMPARE(commit->text(), QStringLiteral("Restart"));
            QVERIFY(!button(QWizard::FinishButton)->isVisible());
            end = button(QWizard::CancelButton);
            QCOMPARE(end->text(), m_wizard->defaultButtonText(QWizard::FinishButton));
        }
        QVERIFY(end->isVisible());
        QVERIFY(end->isEnabled());

        KwTest::MessageCapture capture(QtDebugMsg);
        end->click();
        QVERIFY(!m_wizard->isVisible());
        if (uncheck) {
            QCOMPARE(startedPrograms(capture), 0);
            return;
        }
        QCOMPARE(startedPrograms(capture), 1);
        QTRY_COMPARE_WITH_TIMEOUT(KwTest::readFile(this->marker()), QByteArray("Kit\n"), 30000);
    }

    // The keyboard on the finished page as a run leaves it, in every mode: Return presses the
    // default button and Space the button that has the focus, which is the one that ends the
    // wizard, as the page draws it: Finish, or in the maintenance modes Cancel, which reads as
    // Finish beside Restart. With the box offering the program, that button starts it.
    void keysPressFinish_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<bool>("program");
        QTest::addColumn<int>("key");

        const struct
        {
            const char *name;
            qint64 marker;
        } modes[] = { { "installer", WizardEngine::InstallerMarker },
                      { "removal", WizardEngine::UninstallerMarker },
                      { "package manager", WizardEngine::PackageManagerMarker },
                      { "updater", WizardEngine::UpdaterMarker } };
        for (const auto &mode : modes) {
            for (const bool program : { false, true }) {
                // Nothing is left to start after a removal.
                if (program && mode.marker == WizardEngine::UninstallerMarker)
                    continue;
                for (const int key : { int(Qt::Key_Return), int(Qt::Key_Space) }) {
                    QTest::addRow("%s%s, %s", mode.name, program ? " offering the program" : "",
                                  key == Qt::Key_Return ? "Return" : "Space")
                        << mode.marker << program << key;
                }
            }
        }
    }

    void keysPressFinish()
    {
        QFETCH(qint64, marker);
        QFETCH(bool, program);
        QFETCH(int, key);
        makeWizard(marker, PackageManagerCore::Success, program ? runProgramConfig() : "");
        QVERIFY(m_wizard->showAt(scPerform));
        QVERIFY(QTest::qWaitForWindowActive(m_wizard.get()));
        // While the run goes on, Cancel is the one button to press.
        button(QWizard::CancelButton)->setFocus();
        // The run ends: the wizard moves on by itself.
        if (marker == WizardEngine::UninstallerMarker) {
            Q_EMIT core()->uninstallationStarted();
            Q_EMIT core()->uninstallationFinished();
        } else {
            Q_EMIT core()->installationStarted();
            Q_EMIT core()->installationFinished();
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_wizard->currentId(), scFinished, 30000);
        const bool maintenance
            = marker == WizardEngine::UpdaterMarker || marker == WizardEngine::PackageManagerMarker;
        QAbstractButton *const end
            = button(maintenance ? QWizard::CancelButton : QWizard::FinishButton);
        QVERIFY(end->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(end->hasFocus(), 30000);

        KwTest::MessageCapture capture(QtDebugMsg);
        QTest::keyClick(m_wizard->windowHandle(), Qt::Key(key));
        // Restart would have started the wizard over instead.
        QTRY_VERIFY_WITH_TIMEOUT(!m_wizard->isVisible(), 30000);
        // The maintenance modes' Cancel after the run keeps its outcome.
        QCOMPARE(m_wizard->result(),
                 maintenance ? TestWizard::OutcomeKeptResult : int(QDialog::Accepted));
        QCOMPARE(startedPrograms(capture), program ? 1 : 0);
    }

    // A failed or canceled run says so in the title and offers nothing to start.
    void failure_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<int>("status");
        QTest::newRow("failure") << qint64(WizardEngine::InstallerMarker)
                                 << int(PackageManagerCore::Failure);
        QTest::newRow("canceled") << qint64(WizardEngine::InstallerMarker)
                                  << int(PackageManagerCore::Canceled);
        QTest::newRow("update failed")
            << qint64(WizardEngine::UpdaterMarker) << int(PackageManagerCore::Failure);
    }

    void failure()
    {
        QFETCH(qint64, marker);
        QFETCH(int, status);
        makeWizard(marker, status, runProgramConfig());
        QVERIFY(m_wizard->showAt(scFinished));
        QCOMPARE(m_page->title(), QStringLiteral("The Kit Wizard failed."));
        QVERIFY(!checkBox()->isVisible());

        KwTest::MessageCapture capture(QtDebugMsg);
        button(marker == WizardEngine::InstallerMarker ? QWizard::FinishButton
                                                       : QWizard::CancelButton)
            ->click();
        QVERIFY(!m_wizard->isVisible());
        QCOMPARE(startedPrograms(capture), 0);
    }

    // After a removal there is nothing left to start: no box, and Finish starts nothing.
    void removal()
    {
        makeWizard(WizardEngine::UninstallerMarker, PackageManagerCore::Success,
                   runProgramConfig());
        QVERIFY(m_wizard->showAt(scFinished));
        QCOMPARE(m_page->title(), QStringLiteral("Completing the Kit Wizard"));
        QVERIFY(!checkBox()->isVisible());
        QVERIFY(!button(QWizard::CancelButton)->isVisible());
        QAbstractButton *const finish = button(QWizard::FinishButton);
        QVERIFY(finish->isVisible());
        KwTest::MessageCapture capture(QtDebugMsg);
        finish->click();
        QVERIFY(!m_wizard->isVisible());
        QCOMPARE(startedPrograms(capture), 0);
    }

    // "FinishedText" replaces the message after success only.
    void finishedText_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("success") << int(PackageManagerCore::Success) << "All is in place.";
        QTest::newRow("failure") << int(PackageManagerCore::Failure)
                                 << "Click Done to exit the Kit Wizard.";
    }

    void finishedText()
    {
        QFETCH(int, status);
        QFETCH(QString, message);
        makeWizard(WizardEngine::InstallerMarker, status);
        core()->setValue(QStringLiteral("FinishedText"), QStringLiteral("All is in place."));
        QVERIFY(m_wizard->showAt(scFinished));
        QCOMPARE(m_page->findChild<QLabel *>(QStringLiteral("MessageLabel"))->text(), message);
    }

    // Each visit connects the button anew, once; a visit after a failure shows success again,
    // and the box the failure unchecked stays unchecked until the user checks it.
    void enteringAgain()
    {
        makeWizard(WizardEngine::InstallerMarker, PackageManagerCore::Failure, runProgramConfig());
        QVERIFY(m_wizard->showAt(scFinished));
        QCOMPARE(m_page->title(), QStringLiteral("The Kit Wizard failed."));

        Pakmor::PackageManagerCorePrivate::get(core())->setStatus(PackageManagerCore::Success);
        for (int i = 0; i < 2; ++i) {
            m_wizard->restart();
            QCOMPARE(m_wizard->currentId(), scFinished);
        }
        QCOMPARE(m_page->title(), QStringLiteral("Completing the Kit Wizard"));
        QVERIFY(checkBox()->isVisible());
        QVERIFY(!checkBox()->isChecked());
        checkBox()->click();

        KwTest::MessageCapture capture(QtDebugMsg);
        button(QWizard::FinishButton)->click();
        QCOMPARE(startedPrograms(capture), 1);
        QTRY_COMPARE_WITH_TIMEOUT(KwTest::readFile(marker()), QByteArray("Kit\n"), 30000);
    }

    // Leaving (for the maintenance tool's restart) gives the buttons back: the pages of the
    // next pass have their Cancel, with the wizard's own texts.
    void leaving()
    {
        makeWizard(WizardEngine::UpdaterMarker, PackageManagerCore::Success);
        QVERIFY(m_wizard->showAt(scFinished));
        QVERIFY(button(QWizard::CancelButton)->isVisible());
        m_wizard->setStartId(scPerform);
        m_wizard->restart();
        QCOMPARE(m_wizard->currentId(), scPerform);
        QVERIFY(!m_wizard->testOption(QWizard::NoCancelButton));
        QVERIFY(button(QWizard::CancelButton)->isVisible());
        QCOMPARE(m_page->buttonText(QWizard::CommitButton),
                 m_wizard->defaultButtonText(QWizard::CommitButton));
        QCOMPARE(m_page->buttonText(QWizard::CancelButton),
                 m_wizard->defaultButtonText(QWizard::CancelButton));
    }

    // "Restart" leads to the restart page, which asks for a new start of the wizard once it
    // is shown, or closes the wizard when the program itself must be restarted.
    void restartPage_data()
    {
        QTest::addColumn<bool>("needsRestart");
        QTest::newRow("another task") << false;
        QTest::newRow("program restart needed") << true;
    }

    void restartPage()
    {
        QFETCH(bool, needsRestart);
        makeWizard(WizardEngine::PackageManagerMarker, PackageManagerCore::Success);
        Pakmor::PackageManagerCorePrivate::get(core())->m_needsRestart = needsRestart;
        QCOMPARE(m_restartPage->nextId(), int(PackageManagerCore::Introduction));
        QCOMPARE(m_restartPage->title(), QStringLiteral("Completing the Kit Setup Wizard"));
        QVERIFY(!m_restartPage->isFinalPage());
        QVERIFY(!m_restartPage->isCommitPage());
        QVERIFY(m_wizard->showAt(scFinished));

        QSignalSpy restarted(m_wizard.get(), &TestWizard::gotRestarted);
        QList<int> pageAtRestart;
        connect(m_restartPage, &RestartPage::restart, this,
                [&]() { pageAtRestart << m_wizard->currentId(); });
        button(QWizard::CommitButton)->click();
        if (needsRestart) {
            QVERIFY(!m_wizard->isVisible());
            QCOMPARE(m_wizard->result(), int(QDialog::Accepted));
            QCoreApplication::processEvents();
            QCOMPARE(restarted.count(), 0);
            return;
        }
        QCOMPARE(m_wizard->currentId(), scRestart);
        QVERIFY(m_wizard->isVisible());
        QVERIFY(!button(QWizard::FinishButton)->isVisible());
        QCOMPARE(restarted.count(), 0);
        QTRY_COMPARE(restarted.count(), 1);
        QCOMPARE(pageAtRestart, QList<int>({ scRestart }));
        QCoreApplication::processEvents();
        QCOMPARE(restarted.count(), 1);
    }
};

QTEST_MAIN(tst_FinishedPage)
#include "tst_finishedpage.moc"
