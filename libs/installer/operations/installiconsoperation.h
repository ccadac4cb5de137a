// "InstallIcons" (source folder): moves a tree of icons out of the source folder into the
// first usable icons folder of the XDG data folders (or into the folder in the value
// "targetdirectory", when one is given), backs up every icon it replaces, and removes the
// emptied source folder. outputTextChanged() names each target before it is handled.
//
// Every step is recorded at once in the values "files" (source, target pairs), "backupfiles"
// (target, backup pairs) and "createddirectories" (newest first), so that a failure at any
// point leaves values that say exactly what was done; a failed step undoes the operation's
// own work before perform returns. An installation that was canceled or failed stops the
// moving between two icons; what was moved stays moved and recorded.
//
// The backups are kept with keepReplacedFile(): in the installation for as long as the
// operation is installed, so that its undo, in the same run or a later one, restores the
// replaced icons; a link in an icon's place, dangling or not, is kept and put back as a link.
// What undo cannot put back is an error of the step.
#ifndef KW_INSTALLER_OPERATIONS_INSTALLICONSOPERATION_H
#define KW_INSTALLER_OPERATIONS_INSTALLICONSOPERATION_H

#include "installer/operations/operationhelpers.h"

#include <QObject>

namespace Pakmor {

class InstallIconsOperation : public QObject, public Operation
{
    Q_OBJECT
    Q_DISABLE_COPY(InstallIconsOperation)

public:
    InstallIconsOperation();
    // Deletes the backups of the replaced icons made beside them (without an installation).
    ~InstallIconsOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;

    QString targetDirectory();

Q_SIGNALS:
    void outputTextChanged(const QString &text);

private:
    bool failAndUndo(const QString &text);
};

} // namespace Pakmor

#endif // KW_INSTALLER_OPERATIONS_INSTALLICONSOPERATION_H
