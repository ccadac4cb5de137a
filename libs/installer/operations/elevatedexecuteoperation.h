// "Execute": runs an external program as an installation step, and optionally a second one as
// its undo. The argument list is the perform part, then optionally the marker "UNDOEXECUTE"
// and the undo part. Each part reads:
//   ["workingdirectory=<dir>"] [{allowed,exit,codes}] program [arguments...] ["&"]
//   ["...showStandardError"]
// An argument holding "workingdirectory=" (any case, anywhere) names the working directory;
// a first argument such as "{0,1}" lists the allowed exit codes (only 0 without it); a last
// argument "&" starts the program detached; a last argument ending in "showStandardError"
// merges the program's standard error into the output it reports.
//
// The program runs through QProcessWrapper, so it runs inside the privileged helper while the
// installation holds administrator rights. It gets the installer's environment with the
// overrides of VexoUpdater::Environment on top. Its output is passed on through
// outputTextChanged(). cancelOperation() stops a running program (terminate, then kill after
// 10 s) whether the step runs on the main thread or on a worker thread: the run waits in an
// event loop of its own thread, so the cancel request reaches the process there. A program run
// in the privileged helper holds the step no longer than the helper answers: a helper that
// stops answering within its reply timeout, or ends, fails the step with a text that says so
// (QProcessWrapper::helperLost()).
#ifndef KW_INSTALLER_OPERATIONS_ELEVATEDEXECUTEOPERATION_H
#define KW_INSTALLER_OPERATIONS_ELEVATEDEXECUTEOPERATION_H

#include "installer/operations/operationhelpers.h"

#include <QObject>

#include <memory>

namespace Pakmor {

class ElevatedExecuteOperation : public QObject, public Operation
{
    Q_OBJECT
    Q_DISABLE_COPY(ElevatedExecuteOperation)

public:
    ElevatedExecuteOperation();
    ~ElevatedExecuteOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;

Q_SIGNALS:
    void cancelProcess();
    void outputTextChanged(const QString &text);

public Q_SLOTS:
    void cancelOperation();
    void readProcessOutput();

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakmor

#endif // KW_INSTALLER_OPERATIONS_ELEVATEDEXECUTEOPERATION_H
