/*
 * Relocates a Qt build on macOS. It checks both directories and that bin/qmake is present, derives
 * an indicator path from where the Qt directory sits below the target, then runs
 * MacReplaceInstallNamesOperation directly with the indicator, target and Qt directory. That
 * operation's error string becomes the result and stays readable through errorString().
 */
#include "installer/qtbuildops/relocator.h"

#include "installer/qtbuildops/macreplaceinstallnamesoperation.h"

#include <QDebug>
#include <QFile>

namespace Pakmor {

bool Relocator::apply(const QString &qtInstallDir, const QString &targetDir)
{
    if (qtInstallDir.isEmpty()) {
        m_errorString = tr("qtInstallDir can't be empty");
        return false;
    }
    if (targetDir.isEmpty()) {
        m_errorString = tr("targetDir can't be empty");
        return false;
    }
    qDebug() << Q_FUNC_INFO << qtInstallDir;
    // Each check that fails after this point sets its own message; the empty-argument checks above
    // set theirs before returning.
    m_errorString.clear();

    if (!QFile::exists(qtInstallDir + QLatin1String("/bin/qmake"))) {
        m_errorString = tr("This is not a Qt installation directory.");
        return false;
    }

    // The first folder under the target directory: the part of a recorded build directory
    // that an install name shares with the build.
    QString indicator = qtInstallDir;
    // For example, Qt directory "/opt/SDK/Desktop/Qt/gcc" with target "/opt/SDK" leaves
    // "/Desktop/Qt/gcc". The slash after index 0 is found at 8, so the indicator becomes
    // "/Desktop".
    indicator.remove(targetDir);
    const int slash = indicator.indexOf(QLatin1Char('/'), 1);
    if (slash >= 0)
        indicator.truncate(slash);
    qDebug() << "Relocator uses indicator:" << indicator;

    MacReplaceInstallNamesOperation operation;
    operation.setComponentRootPath(qtInstallDir);
    operation.setArguments(QStringList() << indicator << targetDir << qtInstallDir);
    // The return value is ignored; success is judged only by whether the operation left an error
    // string.
    operation.performOperation();
    m_errorString = operation.errorString();
    return m_errorString.isEmpty();
}

} // namespace Pakmor
