// "Execute" ([{allowed exit codes}], program, [arguments...], ["&"]): runs a program as a
// step of an installation and judges it by its exit code; a trailing "&" starts it detached.
// The program's standard output is passed on through outputTextChanged() while it runs, and
// cancelOperation() stops it from any thread. Undo cannot reverse a program and fails.
#ifndef KW_UPDATER_OPERATIONS_EXECUTEOPERATION_H
#define KW_UPDATER_OPERATIONS_EXECUTEOPERATION_H

#include "updater/operations/updateoperation.h"

#include <QObject>

#include <memory>

namespace VexoUpdater {

class ExecuteOperation : public QObject, public UpdateOperation
{
    Q_OBJECT
    Q_DISABLE_COPY(ExecuteOperation)

public:
    ExecuteOperation();
    ~ExecuteOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;

public Q_SLOTS:
    void cancelOperation();

Q_SIGNALS:
    void outputTextChanged(const QString &text);

private Q_SLOTS:
    void readProcessOutput();

private:
    class Private;
    std::unique_ptr<Private> d;
};

// Takes a leading list of allowed exit codes off arguments ("{0,1}": decimal numbers, each with
// an optional minus sign, separated by commas without blanks) and returns the codes; only 0
// when the first argument is no such list. Every operation that runs a program reads it so.
QList<int> takeAllowedExitCodes(QStringList *arguments);

} // namespace VexoUpdater

#endif // KW_UPDATER_OPERATIONS_EXECUTEOPERATION_H
