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

private:
    std::unique_ptr<PackageManagerCore> m_core;
};

} // namespace Pakmor

#endif // KW_SETUPHOST_OPERATIONRUNNER_H
