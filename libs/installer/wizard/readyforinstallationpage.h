// Pakmor::ReadyForInstallationPage: the last page before the run starts (id 0x6000, object name
// "ReadyForInstallationPage"). It says what is about to happen, lists the tasks (the components
// to remove, then those to install grouped by why they are installed, or why the dependencies
// cannot be resolved), checks the free space of the target and temporary volumes and turns
// Next into the mode's commit button ("&Install", "U&pdate", "U&ninstall").
//
// The wizard allows going on only while the page is a commit page, and the page makes itself
// one only when nothing blocks the run: every blocking condition (unresolved dependencies, too
// little space) leaves it a non-commit page with the reason shown. A volume whose size cannot
// be read blocks nothing; it is only logged. Everything is worked out again on each visit.
#ifndef KW_INSTALLER_WIZARD_READYFORINSTALLATIONPAGE_H
#define KW_INSTALLER_WIZARD_READYFORINSTALLATIONPAGE_H

#include "installer/wizard/packagemanagerpage.h"
#include "updater/system/sysinfo.h"

#include <QString>

#include <functional>
#include <memory>

namespace Pakmor {

class ReadyForInstallationPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(ReadyForInstallationPage)

public:
    // The volume that holds a path; VexoUpdater::VolumeInfo::fromPath unless set otherwise.
    using VolumeLookup = std::function<VexoUpdater::VolumeInfo(const QString &path)>;

    explicit ReadyForInstallationPage(PackageManagerCore *core);
    ~ReadyForInstallationPage() override;

    // Whether the page made itself a commit page on entering.
    bool isComplete() const override;

    // Where the space check learns about volumes; a null lookup restores the system's.
    void setVolumeLookup(const VolumeLookup &lookup);

protected:
    void entering() override;
    // Gives the commit button the wizard's own text back.
    void leaving() override;

private Q_SLOTS:
    void toggleDetails();

private:
    // False on unresolved dependencies.
    bool refreshTaskDetailsBrowser();

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakmor

#endif // KW_INSTALLER_WIZARD_READYFORINSTALLATIONPAGE_H
