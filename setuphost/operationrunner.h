// Pakmor::OperationRunner: performs ("--runoperation") or undoes ("--undooperation") one
// installation operation named on the command line with its arguments, outside any
// installation run, and prints the operation's output and a result line. The engine built
// from the running program's payload is handed to the operation as its value "installer";
// without a readable payload the operation runs without one.
#ifndef KW_SETUPHOST_OPERATIONRUNNER_H
#define KW_SETUPHOST_OPERATIONRUNNER_H

#include <QStringList>

#include <memory>

namespace Pakmor {

class PackageManagerCore;

class OperationRunner
{
    Q_DISABLE_COPY(OperationRunner)

public:
    // Runs Pakmor::init().
    OperationRunner();
    ~OperationRunner();

    void setVerbose(bool verbose);

    // Builds the engine; false (the reason on standard error) when the payload cannot be read.
    bool init();

    // arguments: the whole argument list of the process. 0 on success, 1 on any failure.
    int runOperation(const QStringList &arguments);

    // A request to end (an interrupt): an operation that has not begun does not, and one that
    // runs is canceled where it can be (a program that Execute started is ended).
    void cancel();
    // Whether cancel() came before the operation had succeeded.
    bool wasCanceled() const { return m_canceled && !m_succeeded; }

private:
    std::unique_ptr<PackageManagerCore> m_core;
    QObject *m_running = nullptr;
    bool m_canceled = false;
    bool m_succeeded = false;
};

} // namespace Pakmor

#endif // KW_SETUPHOST_OPERATIONRUNNER_H
