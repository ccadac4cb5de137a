/*
 * Registers a Qt version whose type is "Qt4ProjectManager.QtVersion." followed by the third
 * argument, through the shared LumideskQtVersions helpers. Undo goes through
 * LumideskQtVersions::unregisterQtVersion. Backup and test do nothing.
 */
#include "installer/qtbuildops/registerqtinlumideskv23operation.h"

#include "installer/qtbuildops/lumideskqtversions.h"

namespace Pakmor {

RegisterQtInLumideskV23Operation::RegisterQtInLumideskV23Operation()
{
    setName(QStringLiteral("RegisterQtInLumideskV23"));
}

void RegisterQtInLumideskV23Operation::backup() { }

bool RegisterQtInLumideskV23Operation::performOperation()
{
    QVariantMap typeKeys;
    // For example, the argument "Desktop" gives "Qt4ProjectManager.QtVersion.Desktop". A missing
    // third argument leaves an empty suffix.
    typeKeys.insert(QStringLiteral("QtVersion.Type"),
                    QLatin1String("Qt4ProjectManager.QtVersion.") + arguments().value(2));
    return LumideskQtVersions::registerQtVersion(this, typeKeys);
}

bool RegisterQtInLumideskV23Operation::undoOperation()
{
    return LumideskQtVersions::unregisterQtVersion(this);
}

bool RegisterQtInLumideskV23Operation::testOperation()
{
    return true;
}

VexoUpdater::UpdateOperation *RegisterQtInLumideskV23Operation::clone() const
{
    return new RegisterQtInLumideskV23Operation();
}

} // namespace Pakmor
