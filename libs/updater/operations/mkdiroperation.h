// "Mkdir" (path): creates a directory with all missing parents. backup() records the topmost
// directory that will be created ("createddir"); undo removes each folder the step made, from
// the argument up to that one, the deepest first and each only when it is empty (one that holds
// anything, or that could not be looked at, stays, with the folders above it, and the undo
// fails saying why; one found missing is gone). "forceremoval"
// removes the topmost one with its contents, "uninstall-only" removes the whole argument path.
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
