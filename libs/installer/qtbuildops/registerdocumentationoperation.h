// Pakmor::RegisterDocumentationOperation ("RegisterDocumentation") makes a compressed help file
// (.qch) known to the IDE: it appends the file's absolute path to the custom value "AddedDocs"
// of the IDE's help collection ("lumidesk/helpcollection.qhc" beside the IDE's per-user ini
// file), and the IDE registers what it finds there when it next starts. Undo unregisters the
// help file's namespace from the collection; "AddedDocs" stays as it is. The one argument is
// the help file.
#ifndef KW_INSTALLER_QTBUILDOPS_REGISTERDOCUMENTATIONOPERATION_H
#define KW_INSTALLER_QTBUILDOPS_REGISTERDOCUMENTATIONOPERATION_H

#include "updater/operations/updateoperation.h"

namespace Pakmor {

class RegisterDocumentationOperation : public VexoUpdater::UpdateOperation
{
public:
    RegisterDocumentationOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;

    // Where Qt keeps the IDE's per-user ini file; the help collection lies beside it.
    static QString settingsFileName();
};

} // namespace Pakmor

#endif // KW_INSTALLER_QTBUILDOPS_REGISTERDOCUMENTATIONOPERATION_H
