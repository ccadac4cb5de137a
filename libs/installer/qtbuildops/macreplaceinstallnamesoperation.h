// "ReplaceInstallNames" (indicator, installation directory, directory to search...): makes the
// Qt frameworks, libraries and executables below each search directory refer to the Qt
// libraries in "<root>/lib/" instead of the build machine's install names. The Mach-O load
// commands are read with otool and rewritten with install_name_tool (see MachOTools), both run
// through QProcessWrapper so that they work with administrator rights when those are in force.
//
// The root of the new install names is set with setComponentRootPath(); the relocator sets the
// Qt directory there. An operation created by name gets no root, and each search directory is
// then its own root (a Qt build's libraries are in its "lib" folder). Undo restores nothing.
#ifndef KW_INSTALLER_QTBUILDOPS_MACREPLACEINSTALLNAMESOPERATION_H
#define KW_INSTALLER_QTBUILDOPS_MACREPLACEINSTALLNAMESOPERATION_H

#include "updater/operations/updateoperation.h"

#include <QStringList>

namespace Pakmor {

class MacReplaceInstallNamesOperation : public VexoUpdater::UpdateOperation
{
public:
    MacReplaceInstallNamesOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;

    void setComponentRootPath(const QString &path);

    // Relocates everything below searchDirectory; false when a step failed (the walk goes on,
    // the last failure is the operation's error).
    bool apply(const QString &indicator, const QString &installationDir,
               const QString &searchDirectory);

private:
    void relocateFramework(const QString &directoryPath);
    void relocateBinary(const QString &fileName);
    void extractExecutableInfo(const QString &fileName, QString &frameworkId,
                               QStringList &frameworks, QString &originalBuildDir);
    bool execCommand(const QString &program, const QStringList &arguments);

    QString m_indicator;
    QString m_installationDir;
    QString m_componentRootPath;
    QString m_searchRoot;
};

} // namespace Pakmor

#endif // KW_INSTALLER_QTBUILDOPS_MACREPLACEINSTALLNAMESOPERATION_H
