// The wizard window: its title, its button row and the buttons scripts reach by number, Cancel
// and its questions on each kind of page, the end of a run, and closing the window while a run
// is still going.
#include "installer/core/messageboxhandler.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercore_p.h"
#include "installer/wizard/packagemanagergui.h"
#include "common/blockingoperation.h"
#include "common/enginefixture.h"
#include "common/eventsteps.h"
#include "common/testfolder.h"
#include "common/testutils.h"
#include "common/wizardfixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using KwTest::RecordingPage;
using KwTest::TestWizard;
using KwTest::WizardEngine;
using Pakmor::MessageBoxHandler;
using Pakmor::PackageManagerCore;

// Registers QMessageBox::StandardButton with the meta-type system so cancel_data can use it as a
// QTest column type and cancel can read it back with QFETCH.
Q_DECLARE_METATYPE(QMessageBox::StandardButton)

namespace {

// The box identifier that tests answer in advance with setAutomaticAnswer, so no question waits
// for a person. The lists built by boxes() are expected to start with it.
const QString scCancelBox = QStringLiteral("cancelInstallation");

// The identifier and the text of each message box a capture saw.
QStringList boxes(const KwTest::MessageCapture &capture)
{
    // Matches a debug line of the form "created <kind> message box <id>: '<quoted>', <text>". The
    // id and the text after the quoted part are captured. DotMatchesEverythingOption keeps a text
    // with line breaks whole up to the end of the line. It is static, so it is compiled once for
    // every call.
    static const QRegularExpression created(
        QStringLiteral("^created \\w+ message box (\\S+): '[^']*', (.*)$"),
        QRegularExpression::DotMatchesEverythingOption);
    // Entries keep the order of the captured lines, and lines that are not box creations are
    // skipped. A capture with no boxes gives an empty list, which tests compare against
    // QStringList() to prove that no question was asked.
    QStringList found;
    for (const QString &line : capture.lines) {
        const QRegularExpressionMatch match = created.match(line);
        if (match.hasMatch())
            found.append(match.captured(1) + QLatin1String(": ") + match.captured(2));
    }
    // For example, "created question message box cancelInstallation: 'x', Do you want to quit the
    // installer application?" becomes "cancelInstallation: Do you want to quit the installer
    // application?".
    return found;
}

} // namespace

// Each slot builds its own engine and wizard on the stack or in smart pointers, so nothing carries
// over between tests except the folder, which init renews.
class tst_PackageManagerGui : public QObject
{
    Q_OBJECT

private:
    // The temporary directory whose "target" path every engine installs into. It is renewed before
    // each test.
    KwTest::TestFolder m_folder;

    // Builds an engine of the kind the marker names (installer, uninstaller, updater or package
    // manager) for the fresh target directory. The caller owns it, so it is destroyed at the end
    // of the test. Callers that depend on a working engine check isValid themselves.
    std::unique_ptr<WizardEngine> engine(qint64 marker) const
    {
        auto engine = std::make_unique<WizardEngine>(marker, m_folder.filePath("target"));
        return engine;
    }

    // The kinds of page Cancel treats differently, at the ids the shell's wizards use.
    static void placePages(TestWizard *wizard, PackageManagerCore *core)
    {
        // Only these four ids exist, so QWizard's default next step from Introduction leads to
        // ComponentSelection, which clickButton relies on.
        wizard->setPage(PackageManagerCore::Introduction,
                        new RecordingPage(core, QStringLiteral("IntroductionPage")));
        wizard->setPage(PackageManagerCore::ComponentSelection,
                        new RecordingPage(core, QStringLiteral("ComponentSelectionPage")));
        wizard->setPage(PackageManagerCore::PerformInstallation,
                        new RecordingPage(core, QStringLiteral("PerformInstallationPage"), true));
        wizard->setPage(PackageManagerCore::InstallationFinished,
                        new RecordingPage(core, QStringLiteral("FinishedPage")));
    }

private Q_SLOTS:
    // A fresh folder per test, so no files left by one test reach the next.
    void init() { QVERIFY(m_folder.renew()); }

    // The installer has a title of its own; the three maintenance kinds share one.
    void windowTitle_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QString>("title");
        QTest::newRow("installer") << qint64(WizardEngine::InstallerMarker) << "Kit Setup";
        QTest::newRow("uninstaller") << qint64(WizardEngine::UninstallerMarker) << "Maintain Kit";
        QTest::newRow("updater") << qint64(WizardEngine::UpdaterMarker) << "Maintain Kit";
        QTest::newRow("package manager")
            << qint64(WizardEngine::PackageManagerMarker) << "Maintain Kit";
    }

    // The title is checked right after construction, with the wizard never shown.
    void windowTitle()
    {
        QFETCH(qint64, marker);
        QFETCH(QString, title);
        const auto fixture = engine(marker);
        QVERIFY(fixture->isValid());
        TestWizard wizard(fixture->core());
        QCOMPARE(wizard.windowTitle(), title);
    }

    // A subtitle longer than Qt's two header lines shows whole: on the first page, on a page
    // entered from one with a short subtitle, on one whose subtitle changes while shown, and
    // after the window became narrower.
    void longSubtitleShowsWhole()
    {
        // Only the installer kind is used here; the subtitle behaviour does not depend on the
        // engine kind.
        const auto fixture = engine(WizardEngine::InstallerMarker);
        QVERIFY(fixture->isValid());
        PackageManagerCore *const core = fixture->core();
        const QString longText = QStringLiteral(
            "Please read the following license agreement(s). You must accept the terms "
            "contained in these agreement(s) before continuing with the installation.");
        TestWizard wizard(core);
        auto *first = new RecordingPage(core, QStringLiteral("IntroductionPage"));
        auto *second = new RecordingPage(core, QStringLiteral("LicenseAgreementPage"));
        auto *third = new RecordingPage(core, QStringLiteral("ReadyForInstallationPage"));
        first->setSubTitle(longText);
        second->setSubTitle(QStringLiteral("Short."));
        third->setSubTitle(longText);
        wizard.setPage(PackageManagerCore::Introduction, first);
        wizard.setPage(PackageManagerCore::LicenseCheck, second);
        wizard.setPage(PackageManagerCore::ReadyForInstallation, third);

        // Finds the header label: the visible label outside the current page whose text equals
        // that page's subtitle. It returns null when no such label is found yet, and whole() then
        // reports false.
        const auto headerLabel = [&wizard]() -> QLabel * {
            const QList<QLabel *> labels = wizard.findChildren<QLabel *>();
            for (QLabel *label : labels) {
                if (label->isVisible() && !wizard.currentPage()->isAncestorOf(label)
                    && label->text() == wizard.currentPage()->subTitle()) {
                    return label;
                }
            }
            return nullptr;
        };
        // Posted events are delivered first so pending layout and resize events have been applied.
        // The text is whole when the height it needs at its current width fits the height it has.
        const auto whole = [&]() {
            QCoreApplication::sendPostedEvents();
            QLabel *const label = headerLabel();
            return label && label->heightForWidth(label->width()) <= label->height();
        };

        QVERIFY(wizard.showAt(PackageManagerCore::Introduction));
        // The timeout is generous because the header can settle over several rounds of the event
        // loop.
        QTRY_VERIFY_WITH_TIMEOUT(whole(), 30000);
        wizard.next();
        // QWizard's default order goes to the next higher page id, so Introduction leads to
        // LicenseCheck.
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::LicenseCheck));
        wizard.next();
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::ReadyForInstallation));
        // The third page is entered from the page with the short subtitle, so the header must grow
        // again.
        QTRY_VERIFY_WITH_TIMEOUT(whole(), 30000);
        wizard.back();
        // After back the second page is current, and its subtitle is doubled while it is shown.
        second->setSubTitle(longText + QLatin1Char(' ') + longText);
        QTRY_VERIFY_WITH_TIMEOUT(whole(), 30000);
        // The narrowest width the wizard allows, with the height kept, forces the header onto more
        // lines.
        wizard.resize(wizard.minimumWidth(), wizard.height());
        QTRY_VERIFY_WITH_TIMEOUT(whole(), 30000);
    }

    // Settings at the left end, the wizard's own buttons at the right; custom buttons a script
    // adds stand left of the stretch too and never count as Settings.
    void buttonRow()
    {
        // CustomButton1 serves as the Settings button.
        const auto fixture = engine(WizardEngine::InstallerMarker);
        TestWizard wizard(fixture->core());
        placePages(&wizard, fixture->core());
        QSignalSpy settingsClicked(&wizard, &TestWizard::settingsButtonClicked);
        QSignalSpy customClicked(&wizard, &QWizard::customButtonClicked);
        QVERIFY(wizard.showAt(PackageManagerCore::ComponentSelection));

        QAbstractButton *const settings = wizard.button(QWizard::CustomButton1);
        QAbstractButton *const next = wizard.button(QWizard::NextButton);
        QAbstractButton *const cancel = wizard.button(QWizard::CancelButton);
        // While hidden, a click on Settings does not reach settingsButtonClicked.
        QVERIFY(!settings->isVisible());
        settings->click();
        QCOMPARE(settingsClicked.count(), 0);

        wizard.showSettingsButton(true);
        QTRY_VERIFY(settings->isVisible());
        QCOMPARE(settings->text(), QStringLiteral("Settings"));
        QVERIFY(settings->isEnabled());
        // Settings must lie in the left third of the window, and Next in the right half with
        // Cancel to its right.
        QVERIFY2(settings->geometry().right() < wizard.width() / 3,
                 "Settings stands at the left end");
        QVERIFY(next->x() > wizard.width() / 2);
        QVERIFY(cancel->x() > next->x());
        settings->click();
        QCOMPARE(settingsClicked.count(), 1);

        // Disabling Settings is reported by isButtonEnabled for CustomButton1 as well.
        wizard.setSettingsButtonEnabled(false);
        QVERIFY(!settings->isEnabled());
        QVERIFY(!wizard.isButtonEnabled(QWizard::CustomButton1));

        // The option alone is not enough: updateButtonLayout puts the new button into the row, and
        // it must land between Settings and Next.
        wizard.setOption(QWizard::HaveCustomButton2);
        wizard.setButtonText(QWizard::CustomButton2, QStringLiteral("Extra"));
        wizard.updateButtonLayout();
        QAbstractButton *const extra = wizard.button(QWizard::CustomButton2);
        QTRY_VERIFY(extra->isVisible());
        QVERIFY(extra->x() > settings->x());
        QVERIFY(extra->geometry().right() < next->x());
        extra->click();
        // The wizard reports every custom button, the hidden Settings button's click too.
        QCOMPARE(customClicked.count(), 3);
        QCOMPARE(customClicked.last().first().toInt(), int(QWizard::CustomButton2));
        QCOMPARE(settingsClicked.count(), 1);

        // Hiding Settings leaves the script's button in place, and a click on the hidden Settings
        // is again not counted.
        wizard.showSettingsButton(false);
        QTRY_VERIFY(!settings->isVisible());
        settings->click();
        QCOMPARE(settingsClicked.count(), 1);
        QVERIFY(extra->isVisible());
    }

    void unknownButton_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("name");
        // Stretch is a layout entry of QWizard::WizardButton, not a button, so it is named by its
        // enum name. 42 and NoButton name no entry and get the generic text.
        QTest::newRow("stretch") << int(QWizard::Stretch) << "QWizard::Stretch";
        QTest::newRow("42") << 42 << "unknown button";
        QTest::newRow("no button") << int(QWizard::NoButton) << "unknown button";
    }

    void unknownButton()
    {
        QFETCH(int, button);
        QFETCH(QString, name);
        const auto fixture = engine(WizardEngine::InstallerMarker);
        TestWizard wizard(fixture->core());
        // Both calls warn with the same text, so it is expected twice; an unknown button is
        // reported as disabled.
        const QString warning = QStringLiteral("Button with type: \"%1\" not found!").arg(name);
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        wizard.clickButton(button);
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        QVERIFY(!wizard.isButtonEnabled(button));
    }

    // A click requested from a script happens from the event loop, after the caller returned.
    void clickButton()
    {
        const auto fixture = engine(WizardEngine::InstallerMarker);
        TestWizard wizard(fixture->core());
        placePages(&wizard, fixture->core());
        QVERIFY(wizard.showAt(PackageManagerCore::Introduction));
        QVERIFY(wizard.isButtonEnabled(QWizard::NextButton));
        wizard.clickButton(QWizard::NextButton);
        // Right after the call the page has not changed yet; QTRY_COMPARE then lets the event loop
        // deliver the click.
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::Introduction));
        QTRY_COMPARE(wizard.currentId(), int(PackageManagerCore::ComponentSelection));
    }

    // Pages relabel buttons; the wizard's own texts stay available to give them back.
    void defaultButtonTexts()
    {
        const auto fixture = engine(WizardEngine::InstallerMarker);
        // The untouched reference wizard supplies the texts QWizard gives by default.
        TestWizard reference(fixture->core());
        TestWizard wizard(fixture->core());
        // The loop covers the standard buttons from BackButton through HelpButton. Custom buttons
        // and -1 have no default text, so they give empty strings.
        for (int i = QWizard::BackButton; i <= QWizard::HelpButton; ++i)
            wizard.setButtonText(QWizard::WizardButton(i), QStringLiteral("changed"));
        for (int i = QWizard::BackButton; i <= QWizard::HelpButton; ++i) {
            const QString text = reference.buttonText(QWizard::WizardButton(i));
            QVERIFY(!text.isEmpty());
            QCOMPARE(wizard.defaultButtonText(i), text);
        }
        QCOMPARE(wizard.defaultButtonText(QWizard::CustomButton1), QString());
        QCOMPARE(wizard.defaultButtonText(-1), QString());
    }

    void cancel_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<int>("pageId");
        QTest::addColumn<bool>("failedBefore");
        // The answer the automatic handler gives the Cancel question.
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<QString>("question");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<int>("status");
        // How often both interruption signals must fire.
        QTest::addColumn<int>("interruptions");

        const qint64 installer = WizardEngine::InstallerMarker;
        const int introduction = PackageManagerCore::Introduction;
        const int selection = PackageManagerCore::ComponentSelection;
        const int perform = PackageManagerCore::PerformInstallation;
        const int finished = PackageManagerCore::InstallationFinished;
        const int canceled = PackageManagerCore::Canceled;
        const int unfinished = PackageManagerCore::Unfinished;
        const int failure = PackageManagerCore::Failure;
        const QString quitInstaller
            = QStringLiteral("Do you want to quit the installer application?");
        const QString abortInstallation
            = QStringLiteral("Do you want to abort the installation process?");

        // Introduction closes without asking, and the status becomes Canceled.
        QTest::newRow("introduction: no question")
            << installer << introduction << false << QMessageBox::No << QString() << true
            << canceled << 0;
        // The last page closes with the outcome the engine has: it cancels nothing.
        QTest::newRow("finished page: no question, the outcome kept")
            << installer << finished << false << QMessageBox::No << QString() << true << unfinished
            << 0;
        // Leaving a selection page asks the quit question. A No keeps the window open and the
        // status stays Unfinished.
        QTest::newRow("other page, quit") << installer << selection << false << QMessageBox::Yes
                                          << quitInstaller << true << canceled << 0;
        QTest::newRow("other page, stay") << installer << selection << false << QMessageBox::No
                                          << quitInstaller << false << unfinished << 0;
        QTest::newRow("uninstaller quits")
            << qint64(WizardEngine::UninstallerMarker) << selection << false << QMessageBox::Yes
            << "Do you want to quit the uninstaller application?" << true << canceled << 0;
        // Updater and package manager share the maintenance wording; the uninstaller has its own.
        QTest::newRow("updater quits the maintenance")
            << qint64(WizardEngine::UpdaterMarker) << selection << false << QMessageBox::Yes
            << "Do you want to quit the maintenance application?" << true << canceled << 0;
        QTest::newRow("package manager quits the maintenance")
            << qint64(WizardEngine::PackageManagerMarker) << selection << false << QMessageBox::Yes
            << "Do you want to quit the maintenance application?" << true << canceled << 0;
        // On the perform page, Yes interrupts the run once, but the window stays open for the run
        // to end.
        QTest::newRow("perform page, abort") << installer << perform << false << QMessageBox::Yes
                                             << abortInstallation << false << canceled << 1;
        QTest::newRow("perform page, go on") << installer << perform << false << QMessageBox::No
                                             << abortInstallation << false << unfinished << 0;
        QTest::newRow("perform page, uninstaller")
            << qint64(WizardEngine::UninstallerMarker) << perform << false << QMessageBox::Yes
            << "Do you want to abort the uninstallation process?" << false << canceled << 1;
        // After a failed run the perform page asks the quit question instead of the abort
        // question. A No keeps the Failure status.
        QTest::newRow("perform page after a failed run")
            << installer << perform << true << QMessageBox::Yes << quitInstaller << true << canceled
            << 0;
        QTest::newRow("perform page after a failed run, stay")
            << installer << perform << true << QMessageBox::No << quitInstaller << false << failure
            << 0;
    }

    void cancel()
    {
        QFETCH(qint64, marker);
        QFETCH(int, pageId);
        QFETCH(bool, failedBefore);
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(QString, question);
        QFETCH(bool, closed);
        QFETCH(int, status);
        QFETCH(int, interruptions);

        const auto fixture = engine(marker);
        PackageManagerCore *const core = fixture->core();
        TestWizard wizard(core);
        placePages(&wizard, core);
        QVERIFY(wizard.showAt(pageId));
        // The Failure status is set after the page is shown, just before Cancel is pressed.
        if (failedBefore)
            Pakmor::PackageManagerCorePrivate::get(core)->setStatus(PackageManagerCore::Failure);
        // Answered in advance, so the click returns without waiting for a person.
        MessageBoxHandler::instance()->setAutomaticAnswer(scCancelBox, answer);
        QSignalSpy interrupted(&wizard, &TestWizard::interrupted);
        QSignalSpy coreInterrupted(core, &PackageManagerCore::installationInterrupted);

        // The capture starts just before the click, so only boxes caused by it are counted.
        KwTest::MessageCapture capture(QtDebugMsg);
        wizard.button(QWizard::CancelButton)->click();
        // Built in the same "id: text" form that boxes() produces; an empty question means no box
        // at all.
        const QStringList expected = question.isEmpty()
            ? QStringList()
            : QStringList(scCancelBox + QLatin1String(": ") + question);
        QCOMPARE(boxes(capture), expected);
        QCOMPARE(wizard.isVisible(), !closed);
        // The result is checked only when the window closed. The finished page keeps the engine's
        // outcome; every other close is a rejection.
        if (closed) {
            QCOMPARE(wizard.result(),
                     pageId == PackageManagerCore::InstallationFinished
                         ? Pakmor::PackageManagerGui::OutcomeKeptResult
                         : int(QDialog::Rejected));
        }
        QCOMPARE(core->status(), status);
        // The wizard's signal and the engine's signal must fire the same number of times: once
        // only when the perform page's abort is confirmed.
        QCOMPARE(interrupted.count(), interruptions);
        QCOMPARE(coreInterrupted.count(), interruptions);
    }

    // Escape and the window's close box ask the same question as the Cancel button.
    void closeBoxAndEscape_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("close box") << false;
        QTest::newRow("Escape") << true;
    }

    void closeBoxAndEscape()
    {
        QFETCH(bool, escape);
        const auto fixture = engine(WizardEngine::InstallerMarker);
        TestWizard wizard(fixture->core());
        placePages(&wizard, fixture->core());
        QVERIFY(wizard.showAt(PackageManagerCore::ComponentSelection));
        const auto close = [&]() {
            if (escape)
                QTest::keyClick(&wizard, Qt::Key_Escape);
            else
                wizard.close();
        };

        // The same capture spans both tries, so the counts 1 and then 2 show that each try asked
        // exactly once.
        MessageBoxHandler::instance()->setAutomaticAnswer(scCancelBox, QMessageBox::No);
        KwTest::MessageCapture capture(QtDebugMsg);
        close();
        QCOMPARE(boxes(capture).size(), 1);
        QVERIFY(wizard.isVisible());

        // With Yes the window goes and the engine's status becomes Canceled.
        MessageBoxHandler::instance()->setAutomaticAnswer(scCancelBox, QMessageBox::Yes);
        close();
        QCOMPARE(boxes(capture).size(), 2);
        QVERIFY(!wizard.isVisible());
        QCOMPARE(fixture->core()->status(), int(PackageManagerCore::Canceled));
    }

    // Closes a selection page without any box, as a rejection, and sets the status to Canceled.
    void rejectWithoutPrompt()
    {
        const auto fixture = engine(WizardEngine::InstallerMarker);
        TestWizard wizard(fixture->core());
        placePages(&wizard, fixture->core());
        QVERIFY(wizard.showAt(PackageManagerCore::ComponentSelection));
        KwTest::MessageCapture capture(QtDebugMsg);
        wizard.rejectWithoutPrompt();
        QCOMPARE(boxes(capture), QStringList());
        QVERIFY(!wizard.isVisible());
        QCOMPARE(wizard.result(), int(QDialog::Rejected));
        QCOMPARE(fixture->core()->status(), int(PackageManagerCore::Canceled));
    }

    // Told to end from outside (the shell's interrupts): Cancel answered Yes without a question.
    // A run under way stops, and the window goes once it has ended; an outcome the run reached
    // on its own (before the request, or after it at the last step) stands. The status a fetch
    // left before the run has begun is no outcome of a run.
    void endOnInterrupt_data()
    {
        QTest::addColumn<int>("pageId");
        // The status set after the run signals, as seen by the request.
        QTest::addColumn<int>("statusBefore"); // the engine's status when the request comes
        QTest::addColumn<int>("run"); // 0: none yet, 1: under way, 2: ended
        QTest::addColumn<int>("statusAtRunEnd"); // -1: the run does not end afterwards
        QTest::addColumn<bool>("cancels"); // what endOnInterrupt() answers
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("result");

        const int perform = PackageManagerCore::PerformInstallation;
        const int finished = PackageManagerCore::InstallationFinished;
        const int unfinished = PackageManagerCore::Unfinished;
        const int running = PackageManagerCore::Running;
        const int success = PackageManagerCore::Success;
        const int failure = PackageManagerCore::Failure;
        const int canceled = PackageManagerCore::Canceled;
        const int rejected = QDialog::Rejected;
        const int outcomeStands = Pakmor::PackageManagerGui::OutcomeKeptResult;

        // Before any run the request cancels and rejects.
        QTest::newRow("a page before the run")
            << int(PackageManagerCore::ComponentSelection) << unfinished << 0 << -1 << true
            << canceled << rejected;
        // A Success status with no run begun is still canceled, because it is no outcome of a run.
        QTest::newRow("the perform page, its run not begun after a successful fetch")
            << perform << success << 0 << -1 << true << canceled << rejected;
        // During a run the status set when the run ends decides: Canceled rejects, while a Success
        // or Failure reached anyway stands.
        QTest::newRow("during the run")
            << perform << running << 1 << canceled << true << canceled << rejected;
        QTest::newRow("during the run, which still succeeds")
            << perform << running << 1 << success << true << success << outcomeStands;
        QTest::newRow("while a failed run rolls back")
            << perform << failure << 1 << failure << true << failure << outcomeStands;
        // After a run has ended the request cancels nothing, and endOnInterrupt answers false.
        QTest::newRow("after a successful run")
            << finished << success << 2 << -1 << false << success << outcomeStands;
        QTest::newRow("after a failed run")
            << finished << failure << 2 << -1 << false << failure << outcomeStands;
    }

    void endOnInterrupt()
    {
        QFETCH(int, pageId);
        QFETCH(int, statusBefore);
        QFETCH(int, run);
        QFETCH(int, statusAtRunEnd);
        QFETCH(bool, cancels);
        QFETCH(int, status);
        QFETCH(int, result);

        const auto fixture = engine(WizardEngine::InstallerMarker);
        PackageManagerCore *const core = fixture->core();
        Pakmor::PackageManagerCorePrivate *const d = Pakmor::PackageManagerCorePrivate::get(core);
        TestWizard wizard(core);
        placePages(&wizard, core);
        QVERIFY(wizard.showAt(pageId));
        // The run signals are emitted without a real run, to put the wizard into the matching
        // state.
        const bool runInProgress = run == 1;
        if (run > 0)
            Q_EMIT core->installationStarted();
        if (run == 2)
            Q_EMIT core->installationFinished();
        // Set after the signals, so this is the status the request meets.
        d->setStatus(PackageManagerCore::Status(statusBefore));

        KwTest::MessageCapture capture(QtDebugMsg);
        QCOMPARE(wizard.endOnInterrupt(), cancels);
        // A second request while the run ends changes nothing.
        if (runInProgress) {
            QVERIFY(wizard.isVisible());
            QVERIFY(wizard.endOnInterrupt());
            QVERIFY(wizard.isVisible());
            // The status the run ends with is set before the end signal, so the wizard reads it
            // when it closes.
            d->setStatus(PackageManagerCore::Status(statusAtRunEnd));
            Q_EMIT core->installationFinished();
        }
        // The window may go only after queued handling, hence QTRY.
        QTRY_VERIFY(!wizard.isVisible());
        QCOMPARE(boxes(capture), QStringList());
        QCOMPARE(wizard.result(), result);
        QCOMPARE(core->status(), status);
    }

    // A box that waits for an answer gets its Cancel, as Escape would give it: nobody is left
    // to answer it.
    void endOnInterruptClosesOpenBox()
    {
        const auto fixture = engine(WizardEngine::InstallerMarker);
        PackageManagerCore *const core = fixture->core();
        TestWizard wizard(core);
        placePages(&wizard, core);
        QVERIFY(wizard.showAt(PackageManagerCore::PerformInstallation));
        Q_EMIT core->installationStarted();
        Pakmor::PackageManagerCorePrivate::get(core)->setStatus(PackageManagerCore::Running);

        bool requested = false;
        KwTest::EventSteps steps;
        // Once a modal message box is visible, the interrupt is requested from inside that box's
        // own event loop.
        steps.add(
            "the box is shown",
            []() {
                auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                return box && box->isVisible();
            },
            [&]() { requested = wizard.endOnInterrupt(); });
        steps.start();
        // A box left open fails the test instead of hanging it.
        QTimer giveUp;
        giveUp.setSingleShot(true);
        // After 90 seconds the box is answered Retry, so the Cancel check below fails instead of
        // the test hanging.
        connect(&giveUp, &QTimer::timeout, this, []() {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                box->done(QMessageBox::Retry);
        });
        giveUp.start(90000);
        // Blocks until the box is answered. The steps run from its event loop, and the interrupt
        // must answer it with Cancel.
        const QMessageBox::StandardButton answer = MessageBoxHandler::warning(
            &wizard, QStringLiteral("installationErrorWithRetry"),
            QStringLiteral("Installer Error"), QStringLiteral("A step failed."),
            QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel, QMessageBox::Retry);
        QVERIFY2(steps.allDone(), qPrintable(steps.timedOut()));
        QVERIFY(requested);
        QCOMPARE(answer, QMessageBox::Cancel);
        // The interrupt during the run also sets Canceled.
        QCOMPARE(core->status(), int(PackageManagerCore::Canceled));
    }

    // The end of a run moves on to the finished page, unless the page asked to stay (its log
    // is shown); then the user leaves with the page's own button and Cancel is off.
    void endOfRun_data()
    {
        QTest::addColumn<bool>("autoSwitch");
        QTest::addColumn<bool>("uninstallation");
        QTest::newRow("installation, moves on") << true << false;
        QTest::newRow("removal, moves on") << true << true;
        QTest::newRow("installation, stays") << false << false;
        QTest::newRow("removal, stays") << false << true;
    }

    void endOfRun()
    {
        QFETCH(bool, autoSwitch);
        QFETCH(bool, uninstallation);
        const auto fixture = engine(WizardEngine::InstallerMarker);
        PackageManagerCore *const core = fixture->core();
        TestWizard wizard(core);
        placePages(&wizard, core);
        QVERIFY(wizard.showAt(PackageManagerCore::PerformInstallation));

        // The switch is set to off first and then to the row's value, so a true row turns it back
        // on.
        Q_EMIT core->setAutomatedPageSwitchEnabled(false);
        Q_EMIT core->setAutomatedPageSwitchEnabled(autoSwitch);
        KwTest::MessageCapture capture(QtDebugMsg);
        if (uninstallation) {
            Q_EMIT core->uninstallationStarted();
            Q_EMIT core->uninstallationFinished();
        } else {
            Q_EMIT core->installationStarted();
            Q_EMIT core->installationFinished();
        }
        // Queued: the run's own clean-up comes first.
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::PerformInstallation));
        // The debug line marks that the queued end-of-run handling ran. Only then does the page
        // show whether it moved on.
        QTRY_VERIFY(capture.lines.contains(QStringLiteral("SHOW FINISHED PAGE")));
        QCOMPARE(wizard.currentId(),
                 autoSwitch ? int(PackageManagerCore::InstallationFinished)
                            : int(PackageManagerCore::PerformInstallation));
        // Cancel is enabled only when the wizard moved to the finished page.
        QCOMPARE(wizard.button(QWizard::CancelButton)->isEnabled(), autoSwitch);
    }

    // Once the run has ended, closing the window by any way there is keeps its outcome: on the
    // finished page without a question, on the perform page that stayed (its log shown) after
    // the quit question's Yes. Only a run canceled while it ran is canceled.
    void closeAfterTheRun_data()
    {
        QTest::addColumn<int>("pageId");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("close");

        const int perform = PackageManagerCore::PerformInstallation;
        const int finished = PackageManagerCore::InstallationFinished;
        // Two outcomes times six ways gives twelve rows.
        for (const int outcome :
             { int(PackageManagerCore::Success), int(PackageManagerCore::Failure) }) {
            const char *const name = outcome == PackageManagerCore::Success ? "success" : "failure";
            // The finished page is tried with every way of closing.
            for (const char *close : { "Cancel", "close box", "Escape", "rejectWithoutPrompt" }) {
                QTest::addRow("finished page, %s, %s", name, close)
                    << finished << outcome << QString::fromLatin1(close);
            }
            // Its Cancel is off there; the close box asks whether to quit.
            QTest::addRow("perform page, %s, close box", name)
                << perform << outcome << QStringLiteral("close box");
            // On the perform page only the close box and rejectWithoutPrompt are tried.
            QTest::addRow("perform page, %s, rejectWithoutPrompt", name)
                << perform << outcome << QStringLiteral("rejectWithoutPrompt");
        }
    }

    void closeAfterTheRun()
    {
        QFETCH(int, pageId);
        QFETCH(int, outcome);
        QFETCH(QString, close);

        // An updater engine, so the quit question is the maintenance one.
        const auto fixture = engine(WizardEngine::UpdaterMarker);
        PackageManagerCore *const core = fixture->core();
        TestWizard wizard(core);
        placePages(&wizard, core);
        QVERIFY(wizard.showAt(PackageManagerCore::PerformInstallation));
        // The switch is on for rows that should reach the finished page, and off for rows that
        // should stay on the perform page.
        Q_EMIT core->setAutomatedPageSwitchEnabled(pageId
                                                   != PackageManagerCore::PerformInstallation);
        Q_EMIT core->installationStarted();
        // Set between the run signals, so the run ends with the row's outcome.
        Pakmor::PackageManagerCorePrivate::get(core)->setStatus(
            PackageManagerCore::Status(outcome));
        Q_EMIT core->installationFinished();
        QTRY_COMPARE(wizard.currentId(), pageId);
        // Lets events still queued after the page change be handled before the close.
        QTest::qWait(0);
        // Answers the perform page's quit question; the finished page asks none.
        MessageBoxHandler::instance()->setAutomaticAnswer(scCancelBox, QMessageBox::Yes);

        if (close == QLatin1String("Cancel")) {
            wizard.button(QWizard::CancelButton)->click();
        } else if (close == QLatin1String("close box")) {
            wizard.close();
        } else if (close == QLatin1String("Escape")) {
            QTest::keyClick(&wizard, Qt::Key_Escape);
        } else {
            wizard.rejectWithoutPrompt();
        }
        QVERIFY(!wizard.isVisible());
        // Every way of closing keeps the outcome and leaves the status untouched.
        QCOMPARE(wizard.result(), Pakmor::PackageManagerGui::OutcomeKeptResult);
        QCOMPARE(core->status(), outcome);
    }

    // Whichever way the user tries to close the window during a run, it stays open until the
    // run has stopped and rolled back: confirmed, the run is interrupted like a Cancel, and a
    // second try while the operations still run on the worker closes nothing.
    void closeDuringRun_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("update");
        QTest::addColumn<bool>("closedAtEnd");
        // Only rejectWithoutPrompt closes the window at the end, once the finished page is
        // reached; the other rows leave it open.
        QTest::newRow("close box") << "close" << false << false;
        QTest::newRow("Cancel button") << "cancel" << false << false;
        QTest::newRow("Escape") << "escape" << false << false;
        QTest::newRow("rejectWithoutPrompt") << "reject" << false << true;
        // The update row runs the package updater of a package-manager engine instead of the
        // installer.
        QTest::newRow("close box, update run") << "close" << true << false;
    }

    void closeDuringRun()
    {
        QFETCH(QString, how);
        QFETCH(bool, update);
        QFETCH(bool, closedAtEnd);

        const auto fixture
            = engine(update ? WizardEngine::PackageManagerMarker : WizardEngine::InstallerMarker);
        PackageManagerCore *const core = fixture->core();
        if (update) {
            // A maintenance tool with nothing installed yet adds the component.
            QVERIFY(KwTest::EngineFixture::writeInstalledRecord(
                core, m_folder.filePath(QStringLiteral("target/components.xml")), {}));
        }
        // The gate holds the slow operation until it is opened, and records what was performed and
        // undone.
        auto gate = std::make_shared<KwTest::OperationGate>();
        fixture->addComponent(QStringLiteral("kit.slow"),
                              { new KwTest::BlockingOperation(gate, QStringLiteral("slow")) });
        QVERIFY(core->calculateComponentsToInstall());
        TestWizard wizard(core);
        placePages(&wizard, core);
        QVERIFY(wizard.showAt(PackageManagerCore::PerformInstallation));
        // The confirmation of the abort is answered Yes without a person.
        MessageBoxHandler::instance()->setAutomaticAnswer(scCancelBox, QMessageBox::Yes);
        // A run that went on after the abort would end in an error box: never wait for it.
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("installationError"),
                                                          QMessageBox::Ok);

        // A refused close() returns false; the other ways give no return value.
        const auto tryToClose = [&]() {
            if (how == QLatin1String("close"))
                QVERIFY(!wizard.close());
            else if (how == QLatin1String("cancel"))
                wizard.button(QWizard::CancelButton)->click();
            else if (how == QLatin1String("escape"))
                QTest::keyClick(&wizard, Qt::Key_Escape);
            else
                wizard.rejectWithoutPrompt();
        };
        QStringList seen;
        KwTest::MessageCapture capture(QtDebugMsg);
        KwTest::EventSteps steps;
        // Runs from the event loop inside runInstaller or runPackageUpdater, while the operation
        // waits on the gate.
        steps.add(
            "the operation runs", [&]() { return gate->isWaiting(); },
            [&]() {
                tryToClose();
                seen << QStringLiteral("first: %1, %2")
                            .arg(wizard.isVisible() ? "open" : "closed")
                            .arg(core->status());
            });
        // Once the status is Canceled, the second try must not close anything. Opening the gate
        // then lets the operation end and be undone.
        steps.add(
            "the run is canceled", [&]() { return core->status() == PackageManagerCore::Canceled; },
            [&]() {
                // Still on the worker: the window must not go now.
                QVERIFY(gate->isWaiting());
                tryToClose();
                seen << QStringLiteral("second: %1").arg(wizard.isVisible() ? "open" : "closed");
                gate->open();
            });
        steps.start();

        // Blocks until the canceled run returns false, with the steps done from its event loop.
        QVERIFY(update ? !core->runPackageUpdater() : !core->runInstaller());
        QVERIFY2(steps.allDone(), qPrintable(steps.timedOut()));
        // Both tries left the window open, and the first already set the status to Canceled.
        QCOMPARE(seen,
                 QStringList({ QStringLiteral("first: open, %1").arg(PackageManagerCore::Canceled),
                               QStringLiteral("second: open") }));
        // The slow operation was performed and then undone, so the run rolled back.
        QCOMPARE(gate->events(), QStringList({ "perform slow", "undo slow" }));
        QCOMPARE(core->status(), int(PackageManagerCore::Canceled));
        // One question at most: the one that confirmed the abort.
        QCOMPARE(boxes(capture).size(), how == QLatin1String("reject") ? 0 : 1);

        // After the run the wizard reaches the finished page. Only the row that used
        // rejectWithoutPrompt then closes, as a rejection.
        QTRY_COMPARE(wizard.currentId(), int(PackageManagerCore::InstallationFinished));
        if (closedAtEnd) {
            QTRY_VERIFY(!wizard.isVisible());
            QCOMPARE(wizard.result(), int(QDialog::Rejected));
        } else {
            QVERIFY(wizard.isVisible());
        }
        QCOMPARE(core->status(), int(PackageManagerCore::Canceled));
    }
};

QTEST_MAIN(tst_PackageManagerGui)
#include "tst_packagemanagergui.moc"
