// "SimpleMoveFile" (source, target): moves one file or folder entry to a new path, replacing
// what is there; undo moves it back (a replaced file stays lost).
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
