// "ReplaceInstallNames" (indicator, installation directory, directory to search...): makes the
// Qt frameworks, libraries and executables below each search directory refer to the Qt
// libraries in "<root>/lib/" instead of the build machine's install names. The Mach-O load
// commands are read with otool and rewritten with install_name_tool (see MachOTools), both run
// through QProcessWrapper so that they work with administrator rights when those are in force.
// The tools act on a copy of each binary in a temporary folder of this process's own; the
// binary is read, and replaced by the rewritten copy, through FileAccess (filerewrite.h), and
// the walk follows no link: nothing that a link in the installation leads to is touched.
//
// The root of the new install names is set with setComponentRootPath(); the relocator sets the
// Qt directory there. An operation created by name gets no root, and each search directory is
// then its own root (a Qt build's libraries are in its "lib" folder). Undo restores nothing.
#ifndef KW_INSTALLER_QTBUILDOPS_MACREPLACEINSTALLNAMESOPERATION_H
#define KW_INSTALLER_QTBUILDOPS_MACREPLACEINSTALLNAMESOPERATION_H

#include "updater/operations/updateoperation.h"

#include <QPair>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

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
    // The tools' work on copy, a copy of the binary at fileName.
    bool relocateCopy(const QString &fileName, const QString &copy);
    // False when otool could not be started (the operation's error says so).
    bool extractExecutableInfo(const QString &fileName, QString &frameworkId,
                               QStringList &frameworks, QString &originalBuildDir);
    bool execCommand(const QString &program, const QStringList &arguments);

    QString m_indicator;
    QString m_installationDir;
    QString m_componentRootPath;
    QString m_searchRoot;
    // A folder of this process's own for the copies the tools work on, made when needed.
    std::unique_ptr<QTemporaryDir> m_copies;
    // The copy the tools work on now, and the binary it stands for.
    QPair<QString, QString> m_copyNames;
};

} // namespace Pakmor

#endif // KW_INSTALLER_QTBUILDOPS_MACREPLACEINSTALLNAMESOPERATION_H
