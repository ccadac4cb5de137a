// The page on which a run happens: the run starts after the page is shown, the progress and
// the current step, the log shown on request (lines from before appear once it is shown), and
// the end of the run: on to the finished page, or waiting for the user who reads the log.
// Cancel during the run asks, and the run rolls back.
//
// A removal run deletes the running maintenance tool, here this program, and an installation
// writes one from the installer's bundle: the tests run in a copy of it, in a bundle.
#include "installer/core/messageboxhandler.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/progresscoordinator.h"
#include "installer/wizard/performinstallationpage.h"
#include "updater/operations/updateoperation.h"
#include "common/blockingoperation.h"
#include "common/enginefixture.h"
#include "common/eventsteps.h"
#include "common/payloadbuilder.h"
#include "common/programcopy.h"
#include "common/testfolder.h"
#include "common/testutils.h"
#include "common/wizardfixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using KwTest::RecordingPage;
using KwTest::TestWizard;
using KwTest::WizardEngine;
using Pakmor::MessageBoxHandler;
using Pakmor::PackageManagerCore;
using Pakmor::PerformInstallationPage;
using Pakmor::ProgressCoordinator;

namespace {

const int scReady = PackageManagerCore::ReadyForInstallation;
const int scPerform = PackageManagerCore::PerformInstallation;
const int scFinished = PackageManagerCore::InstallationFinished;

// A step that fails; the run then rolls back what it performed.
class FailingOperation : public VexoUpdater::UpdateOperation
{
public:
    FailingOperation() { setName(QStringLiteral("KwFailingStep")); }
    void backup() override { }
    bool performOperation() override
    {
        setError(UserDefinedError, QStringLiteral("The step fails."));
        return false;
    }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }
    UpdateOperation *clone() const override { return new FailingOperation; }
};

} // namespace

class tst_PerformInstallationPage : public QObject
{
    Q_OBJECT

private:
    KwTest::TestFolder m_folder;
    // The program as it was: a removal deletes it, and the next installation writes its
    // maintenance tool from it.
    QTemporaryDir m_keep;
    std::unique_ptr<WizardEngine> m_engine;
    std::unique_ptr<TestWizard> m_wizard;
    PerformInstallationPage *m_page = nullptr;

    PackageManagerCore *core() const { return m_engine->core(); }
    template<typename T> T *widget(const char *name) const
    {
        return m_page->findChild<T *>(QLatin1String(name));
    }
    QAbstractButton *button(QWizard::WizardButton which) const { return m_wizard->button(which); }

    // The ready page before the perform page and a finished page after it, as in the shell's
    // wizards; the wizard is shown on the ready page.
    void makeWizard(qint64 marker, const QList<VexoUpdater::UpdateOperation *> &operations)
    {
        m_engine = std::make_unique<WizardEngine>(marker, m_folder.filePath("target"));
        QVERIFY(m_engine->isValid());
        if (marker != WizardEngine::InstallerMarker) {
            QVERIFY(KwTest::EngineFixture::writeInstalledRecord(
                core(), m_folder.filePath(QStringLiteral("target/components.xml")), {}));
        }
        if (marker != WizardEngine::UninstallerMarker) {
            m_engine->addComponent(QStringLiteral("kit.step"), operations);
            QVERIFY(core()->calculateComponentsToInstall());
        }
        m_wizard = std::make_unique<TestWizard>(core());
        m_wizard->setPage(scReady, new RecordingPage(core(), QStringLiteral("ReadyPage")));
        m_page = new PerformInstallationPage(core());
        m_wizard->setPage(scPerform, m_page);
        m_wizard->setPage(scFinished, new RecordingPage(core(), QStringLiteral("FinishedPage")));
        QVERIFY(m_wizard->showAt(scReady));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_keep.isValid());
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), m_keep.filePath("program")));
    }

    void init()
    {
        QVERIFY(m_folder.renew());
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("cancelInstallation"),
                                                          QMessageBox::Yes);
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("installationError"),
                                                          QMessageBox::Ok);
        // Without a user, retries end in the failure of the run; Cancel would cancel it.
        MessageBoxHandler::instance()->setAutomaticAnswer(
            QStringLiteral("installationErrorWithRetry"), QMessageBox::Retry);
    }

    void cleanup()
    {
        m_wizard.reset();
        m_engine.reset();
        // A removal takes the program's bundle along.
        const QString program = QCoreApplication::applicationFilePath();
        const QString payload = QCoreApplication::applicationDirPath()
            + QStringLiteral("/../Resources/installer.dat");
        if (!QFileInfo::exists(program)) {
            QVERIFY(QDir().mkpath(QCoreApplication::applicationDirPath()));
            QVERIFY(QFile::copy(m_keep.filePath("program"), program));
        }
        if (!QFileInfo::exists(payload)) {
            QVERIFY(QDir().mkpath(QFileInfo(payload).path()));
            QVERIFY(KwTest::writeFile(payload, KwTest::PayloadBuilder().data()));
        }
    }

    // The page is painted before the run takes over: the run of the mode starts from the
    // event loop, with the page's title and commit text in place.
    void startsTheRun_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QString>("commitText");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("removal");
        QTest::newRow("installer") << qint64(WizardEngine::InstallerMarker) << "&Install"
                                   << "Installing Kit" << false;
        QTest::newRow("updater") << qint64(WizardEngine::UpdaterMarker) << "&Update"
                                 << "Updating components of Kit" << false;
        QTest::newRow("package manager") << qint64(WizardEngine::PackageManagerMarker) << "&Update"
                                         << "Updating components of Kit" << false;
        QTest::newRow("uninstaller") << qint64(WizardEngine::UninstallerMarker) << "&Uninstall"
                                     << "Uninstalling Kit" << true;
    }

    void startsTheRun()
    {
        QFETCH(qint64, marker);
        QFETCH(QString, commitText);
        QFETCH(QString, title);
        QFETCH(bool, removal);
        makeWizard(marker, {});

        QStringList seen;
        const auto noteStart = [&]() {
            seen << QStringLiteral("page %1, title %2, commit %3 (%4), cancel %5")
                        .arg(m_wizard->currentId(), 0, 16)
                        .arg(m_page->title(), button(QWizard::CommitButton)->text(),
                             button(QWizard::CommitButton)->isEnabled() ? "enabled" : "disabled",
                             button(QWizard::CancelButton)->isEnabled() ? "enabled" : "disabled");
        };
        connect(core(), &PackageManagerCore::installationStarted, m_page, noteStart);
        connect(core(), &PackageManagerCore::uninstallationStarted, m_page, noteStart);

        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), scPerform);
        QCOMPARE(seen, QStringList());
        QTRY_COMPARE_WITH_TIMEOUT(m_wizard->currentId(), scFinished, 30000);
        QCOMPARE(core()->status(), int(PackageManagerCore::Success));
        QCOMPARE(seen,
                 QStringList(QStringLiteral("page 7000, title %1, commit %2 (disabled), cancel %3")
                                 .arg(title, commitText, removal ? "disabled" : "enabled")));
        // A removal cannot be canceled, also once it has ended.
        QCOMPARE(button(QWizard::CancelButton)->isEnabled(), !removal);
        // The last figure of the run: nothing to remove leaves the removal at 0.
        QCOMPARE(widget<QProgressBar>("ProgressBar")->value(),
                 ProgressCoordinator::instance()->progressInPercentage());
        if (!removal)
            QCOMPARE(widget<QProgressBar>("ProgressBar")->value(), 100);
        QCOMPARE(m_page->buttonText(QWizard::CommitButton),
                 m_wizard->defaultButtonText(QWizard::CommitButton));
    }

    // However a run ends, the wizard moves on by itself when the log is hidden; a user who
    // reads the log leaves with the page's own button. While the run lasts the page shows the
    // progress and the current step; the log holds the lines from before it was shown.
    void endOfRun_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("toggles");
        for (const char *outcome : { "success", "failure", "cancel" }) {
            QTest::addRow("%s, log hidden", outcome) << outcome << 0;
            QTest::addRow("%s, log shown", outcome) << outcome << 1;
        }
        QTest::newRow("success, log shown and hidden again") << "success" << 2;
    }

    void endOfRun()
    {
        QFETCH(QString, outcome);
        QFETCH(int, toggles);
        auto gate = std::make_shared<KwTest::OperationGate>();
        QList<VexoUpdater::UpdateOperation *> operations
            = { new KwTest::BlockingOperation(gate, QStringLiteral("slow")) };
        if (outcome == QLatin1String("failure"))
            operations << new FailingOperation;
        makeWizard(WizardEngine::InstallerMarker, operations);

        auto *const bar = widget<QProgressBar>("ProgressBar");
        auto *const label = widget<QLabel>("ProgressLabel");
        auto *const detailsButton = widget<QPushButton>("DetailsButton");
        auto *const log = widget<QPlainTextEdit>("DetailsBrowser");
        QVERIFY(bar && label && detailsButton && log);

        QStringList seen;
        KwTest::MessageCapture capture(QtDebugMsg);
        KwTest::EventSteps steps;
        steps.add(
            "the operation runs and the page has polled its figures",
            [&]() {
                return gate->isWaiting()
                    && bar->value() == ProgressCoordinator::instance()->progressInPercentage()
                    && label->text() == ProgressCoordinator::instance()->labelText();
            },
            [&]() {
                seen << QStringLiteral("bar %1..%2, step \"%3\", log %4, button %5")
                            .arg(bar->minimum())
                            .arg(bar->maximum())
                            .arg(label->text(), log->isVisible() ? "shown" : "hidden",
                                 detailsButton->text());
                for (int i = 0; i < toggles; ++i)
                    detailsButton->click();
                if (outcome == QLatin1String("cancel"))
                    button(QWizard::CancelButton)->click();
            });
        steps.add(
            "the log shows the lines from before",
            [&]() {
                return toggles % 2 == 0
                    || log->toPlainText().contains(QLatin1String("Preparing the installation..."));
            },
            [&]() {
                seen << QStringLiteral("log %1, button %2")
                            .arg(log->isVisible() ? "shown" : "hidden", detailsButton->text());
                gate->open();
            });
        steps.start();

        m_wizard->next();
        QTRY_VERIFY_WITH_TIMEOUT(capture.lines.contains(QStringLiteral("SHOW FINISHED PAGE"))
                                     || steps.timedOut() != "",
                                 60000);
        QVERIFY2(steps.allDone(), qPrintable(steps.timedOut()));

        const bool shown = toggles % 2 == 1;
        QCOMPARE(seen,
                 QStringList({ "bar 0..100, step \"Installing component kit.step\", log "
                               "hidden, button &Show Details",
                               shown ? QStringLiteral("log shown, button &Hide Details")
                                     : QStringLiteral("log hidden, button &Show Details") }));
        const int status = outcome == QLatin1String("success") ? PackageManagerCore::Success
            : outcome == QLatin1String("failure")              ? PackageManagerCore::Failure
                                                               : PackageManagerCore::Canceled;
        QCOMPARE(core()->status(), status);
        if (status == PackageManagerCore::Success) {
            QCOMPARE(bar->value(), 100);
            QCOMPARE(gate->events(), QStringList({ "perform slow" }));
        } else {
            QCOMPARE(m_page->title(), QStringLiteral("Cancelling the Installer"));
            QCOMPARE(gate->events(), QStringList({ "perform slow", "undo slow" }));
        }
        const int questions
            = capture.lines.filter(QStringLiteral("message box cancelInstallation")).size();
        QCOMPARE(questions, outcome == QLatin1String("cancel") ? 1 : 0);

        if (!shown) {
            QCOMPARE(m_wizard->currentId(), scFinished);
            return;
        }
        QCOMPARE(m_wizard->currentId(), scPerform);
        QVERIFY(log->isVisible());
        // The log takes lines in at its next flush: the run's last line is shown a moment
        // after the run has ended.
        QTRY_VERIFY_WITH_TIMEOUT(log->toPlainText().contains(QLatin1String("Installation")), 30000);
        QVERIFY(!detailsButton->isEnabled());
        QVERIFY(!button(QWizard::CancelButton)->isEnabled());
        QAbstractButton *const commit = button(QWizard::CommitButton);
        QVERIFY(commit->isVisible());
        QVERIFY(commit->isEnabled());
        QCOMPARE(commit->text(), m_wizard->defaultButtonText(QWizard::NextButton));
        commit->click();
        QCOMPARE(m_wizard->currentId(), scFinished);
    }

    // The download status never widens the page: a long one is cut at the right.
    void longDownloadStatus()
    {
        auto gate = std::make_shared<KwTest::OperationGate>();
        makeWizard(WizardEngine::InstallerMarker,
                   { new KwTest::BlockingOperation(gate, QStringLiteral("slow")) });
        auto *const status = widget<QLabel>("DownloadStatus");
        const QString text = QStringLiteral("Downloading %1 archives at 12.5 MB/s, 3 minutes "
                                            "left for the rest of the installation")
                                 .arg(QString(200, QLatin1Char('9')));
        int width = 0;
        QString shown;
        KwTest::EventSteps steps;
        steps.add(
            "the operation runs", [&]() { return gate->isWaiting(); },
            [&]() {
                width = m_wizard->width();
                ProgressCoordinator::instance()->emitDownloadStatus(text);
                shown = status->text();
            });
        steps.add(
            "the page has laid itself out", [&]() { return true; },
            [&]() {
                QCOMPARE(m_wizard->width(), width);
                QVERIFY(status->fontMetrics().horizontalAdvance(status->text()) <= status->width());
                gate->open();
            });
        steps.start();
        m_wizard->next();
        QTRY_COMPARE_WITH_TIMEOUT(m_wizard->currentId(), scFinished, 60000);
        QVERIFY2(steps.allDone(), qPrintable(steps.timedOut()));

        QVERIFY(shown.endsWith(QChar(0x2026)));
        QVERIFY(text.startsWith(shown.chopped(1)));
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    bool isCopy = false;
    // An installation writes the maintenance tool from the installer's own payload.
    const int code = KwTest::runInCopyOfProgram("KW_PERFORM_PAGE_COPY", &isCopy,
                                                KwTest::PayloadBuilder().data());
    if (!isCopy)
        return code;
    tst_PerformInstallationPage test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_performinstallationpage.moc"
