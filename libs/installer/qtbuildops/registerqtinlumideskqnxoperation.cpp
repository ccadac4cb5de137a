/*
 * Registers a QNX Qt version by building its type keys (type, architecture and NDK path) and
 * handing them, together with this operation, to LumideskQtVersions::registerQtVersion. Undo is
 * delegated to LumideskQtVersions::unregisterQtVersion. Backup and test do nothing.
 */
#include "installer/qtbuildops/registerqtinlumideskqnxoperation.h"

#include "installer/qtbuildops/lumideskqtversions.h"

namespace Pakmor {

RegisterQtInLumideskQNXOperation::RegisterQtInLumideskQNXOperation()
{
    setName(QStringLiteral("RegisterQtInLumideskQNX"));
}

void RegisterQtInLumideskQNXOperation::backup() { }

bool RegisterQtInLumideskQNXOperation::performOperation()
{
    QVariantMap typeKeys;
    typeKeys.insert(QStringLiteral("QtVersion.Type"),
                    QStringLiteral("Qt4ProjectManager.QtVersion.QNX"));
    // The architecture is stored as the integer 1, not as a string.
    typeKeys.insert(QStringLiteral("Arch"), 1);
    // The NDK path is the IDE's own notation; it is stored as given.
    typeKeys.insert(QStringLiteral("NDKPath"), arguments().value(2));
    // The operation itself is passed along with the keys, so the shared helper can read its
    // arguments and report errors on it.
    return LumideskQtVersions::registerQtVersion(this, typeKeys);
}

bool RegisterQtInLumideskQNXOperation::undoOperation()
{
    return LumideskQtVersions::unregisterQtVersion(this);
}

bool RegisterQtInLumideskQNXOperation::testOperation()
{
    return true;
}

VexoUpdater::UpdateOperation *RegisterQtInLumideskQNXOperation::clone() const
{
    return new RegisterQtInLumideskQNXOperation();
}

} // namespace Pakmor
