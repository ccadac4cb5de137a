// Pakmor::PackageManagerGui: the one window of every graphical run, installer and maintenance
// tool alike. The shell's wizards derive from it and place the pages; this class joins the
// wizard to the engine (not owned): Cancel becomes the engine's questions and signals, the end
// of a run moves on to the last page, component scripts insert, remove, hide and show pages
// and widgets through the engine's requests, and scripts find the wizard's default button
// texts and buttons by number. Every script can emit those requests, with any widget it
// reaches: only a form that a component loaded is placed or taken out, any other widget (the
// window, its pages, its buttons) is refused with a warning, as is a form that holds the page
// it would go into, and so is hiding, taking out or placing anew the page the wizard is on,
// or hiding the perform or finished page, without which the wizard would skip the run or its
// end. A form taken out is hidden, not left to show as a window of its own. In a run with a
// control script each refusal is also written to standard error once.
//
// It also runs the control script of an unattended run: a script file that defines a
// function Controller whose prototype carries one callback per page ("IntroductionPage" +
// "Callback", ...). The script lives in the window's own script engine, separate from the
// component scripts, with the globals "installer", "gui", "packagemanagergui", "QMessageBox"
// and "buttons". A callback runs through the event loop after each page change, so after the
// page's entering(); an error in it is a critical log line and the wizard goes on.
//
// Nobody may be watching a run with a control script: what a page shows instead of going on
// (reportPageRefusal(): the reason it refuses Next, a callback's error) is also written to
// standard error, once, naming the page. On a platform that shows no window nobody can act on
// it either. A page there that refuses the control script's Next (its validation fails, a failed
// fetch among them, or Next is disabled when the script presses it) ends the run at once as a
// failure with the page's reason. What nobody can tell (a callback that threw, a script that
// presses nothing), with a control script or without one, ends when the run has stayed on one
// page with nothing under way for the idle limit (UnattendedIdleWatch), as a failure with the
// page's reason; on the finished page the window just closes, and the run's own outcome stands.
// A person at a display keeps the page as it is.
//
// Cancel never closes the window while a run is under way: during the run it asks to abort
// (the engine then stops and rolls back), and once the run is stopping, the window waits for
// its end. A window that vanished with operations still running on the worker would leave a
// half-written installation behind. Once the run has ended, closing the window (the finished
// page's Cancel, which the maintenance tool labels Finish, its close box, Escape or
// rejectWithoutPrompt()) keeps the run's outcome: only a run canceled while it ran is canceled.
#ifndef KW_INSTALLER_WIZARD_PACKAGEMANAGERGUI_H
#define KW_INSTALLER_WIZARD_PACKAGEMANAGERGUI_H

#include "installer/core/packagemanagercore.h"

#include <QString>
#include <QWizard>

#include <memory>

class QScriptContext;
class QScriptEngine;
class QScriptValue;

namespace Pakmor {

class Component;
class PackageManagerPage;

class PackageManagerGui : public QWizard
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerGui)

public:
    // The result of a window that closed and keeps the engine's status: a run without a user
    // that stood still, could not go on or had nothing left to do, a run whose outcome stands
    // when the process is told to end, a window closed after its run had ended. Neither
    // accepted nor rejected, since a rejected window cancels the engine.
    static constexpr int OutcomeKeptResult = QDialog::Accepted + 1;

    explicit PackageManagerGui(PackageManagerCore *core, QWidget *parent = nullptr);
    ~PackageManagerGui() override;

    // Run by the shell's introduction page before each of its own control-script callbacks.
    virtual void init() = 0;

    // The page with that id, when it is one of ours; null otherwise.
    Q_INVOKABLE Pakmor::PackageManagerPage *page(int pageId) const;
    // The page of that object name; for a component's page the component's widget. Null
    // (and a debug line) when no page has the name.
    Q_INVOKABLE QWidget *pageWidgetByObjectName(const QString &name) const;
    Q_INVOKABLE QWidget *currentPageWidget() const;
    // The wizard's own text of button 0 to 5 (Back, Next, Commit, Finish, Cancel, Help), kept
    // so that a page that relabelled a button can give it back; empty for other numbers.
    Q_INVOKABLE QString defaultButtonText(int wizardButton) const;
    // Clicks the button after delayInMs, from the event loop; an unknown button number is
    // a warning and nothing else.
    Q_INVOKABLE void clickButton(int wizardButton, int delayInMs = 0);
    Q_INVOKABLE bool isButtonEnabled(int wizardButton);
    // The Settings button is custom button 1, at the left end of the button row.
    Q_INVOKABLE void showSettingsButton(bool show);
    Q_INVOKABLE void setSettingsButtonEnabled(bool enable);

    // Rebuilds the button row from the wizard's options: Help and the custom buttons left of
    // the stretch, Back, Next, Commit, Finish and Cancel right of it.
    void updateButtonLayout();

    // Loads and runs the control script once: the globals, the script's top level, then one
    // construction of its Controller. Throws Pakmor::Error when the file cannot be read, the
    // script throws or has no Controller; the window keeps no control script then.
    //
    // A run driven by a control script on a platform that shows no window (offscreen,
    // minimal) has nobody to answer a message box: unless the script chose an answer policy
    // itself, every box it does not answer is rejected on nobody's behalf
    // (MessageBoxHandler::rejectForAbsentUser()), a server that asks for credentials fails
    // the download at once (no dialog waits), and a run that stands still ends.
    void loadControlScript(const QString &scriptPath);
    // A run without a control script on a platform that shows no window has nobody to answer
    // the wizard either: it is prepared as such a run with a script is (boxes rejected on
    // nobody's behalf, the idle limit), and one line on standard error says so. Where a window
    // can be seen it does nothing and returns false.
    bool prepareForRunWithoutScript();
    // Calls Controller.prototype[methodName] with the Controller function as this; missing
    // callbacks and errors are log lines. Does nothing without a control script.
    void callControlScriptMethod(const QString &methodName);
    // For the shell, which adds its own globals.
    QScriptEngine *controlScriptEngine() const;
    // What the page shows instead of going on: why it refuses Next, or an error without a box
    // (rich text as a label shows it). With a control script it goes to standard error once
    // per page and text; an empty text says the page refuses no more.
    void reportPageRefusal(const QWizardPage *page, const QString &text);

    // A run driven by a control script that has nothing left to do (the updater found no
    // update): the window closes from the event loop, and the engine's outcome stands. Without
    // a control script it does nothing and returns false: the person keeps the page.
    bool endControlScriptRun();

    // Next is under way (it may fetch): a run without a user does not stand still meanwhile.
    bool validateCurrentPage() override;

    // A script's request that is not carried out: a warning and, in a control-script run, a
    // line on standard error, once per text.
    void refuseRequest(const QString &text);
    // A control script drives the run where nobody sees the window: what a page would leave
    // to a person ends the run instead.
    bool nobodyCanAnswer() const;

Q_SIGNALS:
    // The user confirmed aborting the running installation.
    void interrupted();
    void languageChanged();
    void finishButtonClicked();
    void gotRestarted();
    void settingsButtonClicked();

public Q_SLOTS:
    void cancelButtonClicked();
    // The Cancel button, the window's close box and Escape all come here.
    void reject() override;
    // Closing without an outcome (Rejected) leaves the pages first, which runs events: from
    // then on no page is validated, so a Next still queued (a control script's) goes nowhere.
    void done(int result) override;
    // Cancels the engine and closes without a question; during a run the run is interrupted
    // first and the window closes when it has ended.
    void rejectWithoutPrompt();
    // The process is told to end from outside (an interrupt of the shell): Cancel answered Yes,
    // with no question asked and the boxes still open closed with their Cancel. Before a run
    // the engine is canceled and the window closes; a run under way is interrupted, rolls back
    // and the window closes once it has ended, however often the request comes meanwhile.
    // Returns false when the run had ended already: the window closes and its outcome stands.
    // A run that was to start on the perform page but has not yet is no run that ended: it is
    // canceled and never starts.
    bool endOnInterrupt();
    void showFinishedPage();
    void setModified(bool value);

protected Q_SLOTS:
    void wizardPageInsertionRequested(QWidget *widget, Pakmor::PackageManagerCore::WizardPage page);
    void wizardPageRemovalRequested(QWidget *widget);
    void wizardWidgetInsertionRequested(QWidget *widget,
                                        Pakmor::PackageManagerCore::WizardPage page);
    void wizardWidgetRemovalRequested(QWidget *widget);
    void wizardPageVisibilityChangeRequested(bool visible, int page);
    void slotCurrentPageChanged(int id);
    void delayedControlScriptExecution(int id);
    void setValidatorForCustomPageRequested(Pakmor::Component *component, const QString &name,
                                            const QString &callbackName);
    void setAutomatedPageSwitchEnabled(bool request);

protected:
    PackageManagerCore *packageManagerCore() const;
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private Q_SLOTS:
    void onLanguageChanged();
    void customButtonClicked(int which);
    void dependsOnLocalInstallerBinary();

private:
    // Whether a script's request may place widget (into the page or window into) or take it
    // out; a refusal is a warning and, in a control-script run, a line on standard error.
    bool mayPlace(const QString &request, QWidget *widget, const QWidget *into);
    // Whether widget is the form of the page the wizard is on, which a script's request may not
    // take out or place anew; refused as mayPlace() refuses.
    bool holdsCurrentPage(const QString &request, const QWidget *widget);
    void installControlScriptGlobals(QScriptEngine *engine);
    // The control script's installer.setDefaultPageVisible(): the request of whoever runs the
    // wizard goes to wizardPageVisibilityChangeRequested() as it is.
    static QScriptValue controlScriptSetDefaultPageVisible(QScriptContext *context,
                                                           QScriptEngine *engine);
    // The engine's requests to show or hide a page, which come from the packages' scripts: they
    // may not hide the licence page, on which the user accepts their terms.
    void packagePageVisibilityRequested(bool visible, int page);
    // The box policy and the idle watch of a run that nobody can see.
    void prepareForAbsentUser();
    // The run stood still on a page for the idle limit: it ends, and says why.
    void endIdleRun();
    // The current page refused Next: where nobody can answer and a control script drives the
    // run, the run ends from the event loop, with the page's reason (reportPageRefusal(), else
    // PackageManagerPage::refusalReason()).
    void nextRefused();
    void endRefusedRun(const QString &pageName, const QString &reason);
    // The window goes once a run that was asked to stop has ended; an outcome it reached
    // before (success, or a failure it was rolling back) stands.
    void closeAfterRun();

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakmor

#endif // KW_INSTALLER_WIZARD_PACKAGEMANAGERGUI_H
