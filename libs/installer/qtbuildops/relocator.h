// Relocator: the last step of patching a Qt build on macOS. It runs "ReplaceInstallNames" on
// a Qt directory below an installation's target directory, so the build's binaries load the
// Qt libraries from where the build now is, and keeps the error text of its last run.
#ifndef KW_INSTALLER_QTBUILDOPS_RELOCATOR_H
#define KW_INSTALLER_QTBUILDOPS_RELOCATOR_H

#include <QCoreApplication>
#include <QString>

namespace Pakmor {

class Relocator
{
    Q_DECLARE_TR_FUNCTIONS(Relocator)

public:
    // True when the relocation ran without an error; errorString() tells why not.
    bool apply(const QString &qtInstallDir, const QString &targetDir);
    QString errorString() const { return m_errorString; }

private:
    QString m_errorString;
};

} // namespace Pakmor

#endif // KW_INSTALLER_QTBUILDOPS_RELOCATOR_H
