// "GlobalConfig": writes one key of a settings store, either a settings file (file, key, value)
// or the user settings of an application (organization, application, key, value), and puts
// the earlier value ("oldvalue", of whatever type the store held, and "oldvaluepresent") back
// on undo unless somebody changed the key since; a key that was not there is removed again. A
// key whose value the record could not give back as it was is not changed. The store is in
// the native format; on Linux that is an INI file.
#ifndef KW_INSTALLER_OPERATIONS_GLOBALSETTINGSOPERATION_H
#define KW_INSTALLER_OPERATIONS_GLOBALSETTINGSOPERATION_H

#include "updater/operations/updateoperation.h"

class QSettingsWrapper;

namespace Pakmor {

class GlobalSettingsOperation : public VexoUpdater::UpdateOperation
{
public:
    GlobalSettingsOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    VexoUpdater::UpdateOperation *clone() const override;

    // A new store for the argument form (owned by the caller), with key and value filled in;
    // null with the error set for any other argument count.
    QSettingsWrapper *setup(QString *key, QString *value, const QStringList &arguments);
};

} // namespace Pakmor

#endif // KW_INSTALLER_OPERATIONS_GLOBALSETTINGSOPERATION_H
