// Sets the compatibility level of the installation in the installed-packages record of the
// operation's application object (or, when none is set, the process's). Registered as
// "UpdateCompat", it names itself "UpdateCompatLevel".
#ifndef KW_UPDATER_OPERATIONS_UPDATECOMPATOPERATION_H
#define KW_UPDATER_OPERATIONS_UPDATECOMPATOPERATION_H

#include "updater/operations/updateoperation.h"

namespace VexoUpdater {

class UpdateCompatOperation : public UpdateOperation
{
public:
    UpdateCompatOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_OPERATIONS_UPDATECOMPATOPERATION_H
