// FileTransferOperation is what "Copy" and "Move" have in common: the arguments (source,
// destination), the copy of source over destination, and the backup of an existing destination.
// backup() moves that destination aside, undo puts it back, and it is deleted with the
// operation, so only the object that made it can restore it.
#ifndef KW_UPDATER_OPERATIONS_FILETRANSFEROPERATION_H
#define KW_UPDATER_OPERATIONS_FILETRANSFEROPERATION_H

#include "updater/operations/updateoperation.h"

namespace VexoUpdater {

class FileTransferOperation : public UpdateOperation
{
public:
    ~FileTransferOperation() override;

    void backup() override;
    // Copies source over destination (removing what is there first).
    bool performOperation() override;
    bool testOperation() override;

    // Deletes the destination that backup() moved aside, now: for a perform that no undo
    // follows (one performed again while a failed run is taken back), while this process may
    // still delete it.
    void discardBackup();

protected:
    FileTransferOperation();

    QString source() const;
    QString destination() const;

    // The first step of perform: whether an existing destination is aside, moved there once
    // more when its backup step could not (Internal::leftAloneWithoutBackup()). When not, the
    // perform stops with the backup's error and changes nothing.
    bool destinationBackupMade();
    // Whether undo has a destination of this operation's to take back: not when perform moved
    // an existing destination aside and then failed before it wrote one, nor when it stopped
    // for want of that backup.
    bool destinationWritten() const;
    // The last step of undo: renames the backup back to the destination (nothing to do
    // without one). On failure sets error 128 with failedText (destination and the reason).
    bool restoreBackup(const QString &failedText);
};

} // namespace VexoUpdater

#endif // KW_UPDATER_OPERATIONS_FILETRANSFEROPERATION_H
