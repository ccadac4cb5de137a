// "GlobalConfig": writes one key of a settings store, either a settings file (file, key, value)
// or the user settings of an application (organization, application, key, value), and puts
// the earlier value ("oldvalue", of whatever type the store held, and "oldvaluepresent") back
// on undo unless somebody changed the key since; a key that was not there is removed again. A
// key whose value the record could not give back as it was is not changed. Performed again
// from its record (a failed update puts the earlier version back), it writes the key only
// while the key is as that perform found it. An undo whose write fails says so and fails. The
// store is in the native format; on Linux that is an INI file.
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

private:
    // Whether the record holds what an earlier perform found: this is a perform again.
    bool performedBefore() const;
    // Whether the key was there before the earlier perform.
    bool earlierPresent() const;
    // Whether the key (there or not, with the value current) is as the earlier perform found it.
    bool holdsEarlierValue(bool present, const QVariant &current) const;
};

} // namespace Pakmor

#endif // KW_INSTALLER_OPERATIONS_GLOBALSETTINGSOPERATION_H
