// "Mkdir" (path): creates a directory with all missing parents. backup() records the topmost
// directory that will be created ("createddir"), which undo removes again; "forceremoval" removes
// it with its contents, "uninstall-only" removes the whole argument path.
#ifndef KW_UPDATER_OPERATIONS_MKDIROPERATION_H
#define KW_UPDATER_OPERATIONS_MKDIROPERATION_H

#include "updater/operations/updateoperation.h"

namespace VexoUpdater {

class MkdirOperation : public UpdateOperation
{
public:
    MkdirOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_OPERATIONS_MKDIROPERATION_H
