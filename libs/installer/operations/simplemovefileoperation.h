// "SimpleMoveFile" (source, target): moves one file or folder entry to a new path, replacing
// what is there; undo moves it back (a replaced file stays lost). What the undo finds at the
// target is moved into the source's place only when it is what perform moved there: the same
// link ("movedlink": what that link holds), or no link and of the same owner ("movedowner").
// Anything else (a link, a file of another user, which another user who may rename in the
// target's folder can put there) stays at the target and is noted as left
// (FileAccess::noteLeft()). A file that cannot go back (the source's folder is gone, or may not
// be written) stays at the target too, noted as the only copy of the one moved, and the undo
// fails saying why.
#ifndef KW_INSTALLER_OPERATIONS_SIMPLEMOVEFILEOPERATION_H
#define KW_INSTALLER_OPERATIONS_SIMPLEMOVEFILEOPERATION_H

#include "installer/operations/operationhelpers.h"

#include <QObject>

namespace Pakmor {

class SimpleMoveFileOperation : public QObject, public Operation
{
    Q_OBJECT

public:
    SimpleMoveFileOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;

Q_SIGNALS:
    void outputTextChanged(const QString &progress);
};

} // namespace Pakmor

#endif // KW_INSTALLER_OPERATIONS_SIMPLEMOVEFILEOPERATION_H
