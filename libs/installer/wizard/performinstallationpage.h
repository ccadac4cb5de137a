// Pakmor::PerformInstallationPage: the page on which a run happens (id 0x7000, object name
// "PerformInstallationPage"). Entering it starts the engine's run for the run mode 30 ms later,
// so that the page is painted first; while the run lasts the page shows the overall progress,
// the current step, the download status and, on request, the log of detail lines.
//
// The run, its figures and texts are the engine's; the page starts the run, listens to its
// started, finished and title signals and polls the progress. When the run ends, the wizard
// moves on to the finished page by itself, unless the user is reading the log: then the page
// becomes complete and waits for the user's Next. The page tells the wizard which of both
// through setAutomatedPageSwitchEnabled(), which the engine relays.
//
// Cancel during the run goes through the wizard, which asks before interrupting (the page is
// interruptible); the engine then rolls back and ends the run like any other. A cancel before
// the run has begun stops its delayed start: no run begins after a cancel. One pass through the
// wizard starts one run: the page shown again in that pass (a second Next in the middle of the
// page switch, a script's page requests) starts no other, and says so as a refused request;
// only the wizard starting over (the maintenance tool's next task) allows the next run.
#ifndef KW_INSTALLER_WIZARD_PERFORMINSTALLATIONPAGE_H
#define KW_INSTALLER_WIZARD_PERFORMINSTALLATIONPAGE_H

#include "installer/wizard/packagemanagerpage.h"

#include <memory>

namespace Pakmor {

class PerformInstallationPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(PerformInstallationPage)

public:
    explicit PerformInstallationPage(PackageManagerCore *core);
    ~PerformInstallationPage() override;

    bool isAutoSwitching() const;
    bool isInterruptible() const override;

Q_SIGNALS:
    // For scripts; the page itself never emits it.
    void installationRequested();
    void setAutomatedPageSwitchEnabled(bool request);

public Q_SLOTS:
    void setTitleMessage(const QString &title);

protected:
    void entering() override;
    void leaving() override;

private Q_SLOTS:
    void installationStarted();
    void installationFinished();
    void uninstallationStarted();
    void uninstallationFinished();
    void toggleDetailsWereChanged();
    void startRun();
    void wizardPageChanged(int id);

private:
    void refuse(const QString &text);

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakmor

#endif // KW_INSTALLER_WIZARD_PERFORMINSTALLATIONPAGE_H
