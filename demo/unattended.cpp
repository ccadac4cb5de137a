// kw-unattended: runs the engine without a window, for the demo and the installation
// benchmark. Placed in an application bundle beside a payload (Name.app/Contents/MacOS/Name,
// Contents/Resources/installer.dat) it does what the payload's marker says:
//   installer             fetches the repositories, installs the default components (every
//                         component with --all) and writes the maintenance tool, which is a
//                         copy of this program;
//   maintenance tool      removes the installation (the tool deletes itself along with it).
// Arguments key=value set engine values (TargetDir=...); -v echoes the log. Every question is
// answered with its default button, as without a user, and written to standard error with that
// answer; a failed run ends with its error there. Exit code 0 on success, 3 when canceled, 1
// otherwise.
#include "setuphost/init.h"
#include "setuphost/payloadlocation.h"

#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"
#include "installer/payload/binarycontent.h"
#include "installer/payload/errors.h"
#include "installer/payload/utils.h"
#include "installer/payload/verbosewriter.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <memory>

namespace {

void checkAll(const QList<Pakmor::Component *> &components)
{
    for (Pakmor::Component *component : components) {
        component->setCheckState(Qt::Checked);
        checkAll(component->childComponents(false, Pakmor::AllComponentsMode));
    }
}

int runEngine(Pakmor::PackageManagerCore *core, bool all)
{
    if (core->isInstaller()) {
        if (!core->fetchRemotePackagesTree()) {
            std::fprintf(stderr, "Cannot read the repositories: %s\n", qPrintable(core->error()));
            return 1;
        }
        if (all)
            checkAll(core->rootComponents());
        if (!core->calculateComponentsToInstall()) {
            std::fprintf(stderr, "Cannot resolve the components: %s\n",
                         qPrintable(core->componentsToInstallError()));
            return 1;
        }
        std::printf("Installing %d components into %s\n",
                    int(core->orderedComponentsToInstall().size()),
                    qPrintable(core->value(QStringLiteral("TargetDir"))));
    } else if (core->isUninstaller()) {
        // The installed components, so that the removal can mark them uninstalled.
        core->fetchLocalPackagesTree();
        std::printf("Removing the installation in %s\n",
                    qPrintable(core->value(QStringLiteral("TargetDir"))));
    } else {
        std::fprintf(stderr, "Only installation and removal run without a window.\n");
        return 1;
    }
    std::fflush(stdout);

    const bool ok = core->run();
    // A pending tool (after an update) is written here, as the shell does at exit.
    core->writeUninstaller();
    if (ok && core->finishedWithSuccess())
        return 0;
    if (!core->error().isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(core->error()));
    return core->status() == Pakmor::PackageManagerCore::Canceled ? 3 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.contains(QStringLiteral("-v")))
        Pakmor::setVerbose(true);
    Pakmor::init();

    int exitCode = 1;
    try {
        const Pakmor::BinaryContent content
            = Pakmor::BinaryContent::readAndRegisterFromBinary(Pakmor::bundlePayloadPath());
        Pakmor::PackageManagerCore core(content.magicMarker(), content.performedOperations());
        for (const QString &argument : arguments.mid(1)) {
            if (argument.contains(QLatin1Char('=')))
                core.setValue(argument.section(QLatin1Char('='), 0, 0),
                              argument.section(QLatin1Char('='), 1));
        }
        exitCode = runEngine(&core, arguments.contains(QStringLiteral("--all")));
    } catch (const Pakmor::Error &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
    }
    Pakmor::verbose().writeLogFile();
    return exitCode;
}
