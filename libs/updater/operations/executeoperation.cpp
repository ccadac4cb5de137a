#include "updater/operations/executeoperation.h"

#include "updater/system/childprocess.h"
#include "updater/system/environment.h"

#include <QAtomicInt>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

namespace VexoUpdater {

namespace {
// How long perform waits for the program between two looks at the cancel flag.
const int PollInterval = 100;
// How long a cancelled program gets to end after the polite request before it is killed.
const int TerminateTimeout = 10000;
} // namespace

class ExecuteOperation::Private
{
public:
    // The process of the running perform; it belongs to the thread that performs, so other
    // threads only raise the cancel flag.
    QProcess *process = nullptr;
    QAtomicInt cancelRequested = 0;
};

ExecuteOperation::ExecuteOperation()
    : d(new Private)
{
    setName(QStringLiteral("Execute"));
}

ExecuteOperation::~ExecuteOperation() = default;

void ExecuteOperation::backup() { }

bool ExecuteOperation::performOperation()
{
    QStringList args = arguments();
    if (args.isEmpty()) {
        setError(InvalidArguments,
                 tr("Invalid arguments: %1 arguments given, at least 1 expected.").arg(0));
        return false;
    }

    const QList<int> allowedExitCodes = takeAllowedExitCodes(&args);

    if (args.isEmpty()) {
        setError(InvalidArguments,
                 tr("Invalid arguments: no program given after the exit codes %1.")
                     .arg(arguments().first()));
        return false;
    }

    bool success = false;
    if (args.count() >= 2 && args.last() == QLatin1String("&")) {
        args.removeLast();
        success = QProcess::startDetached(args.first(), args.mid(1));
    } else {
        d->cancelRequested.storeRelease(0);
        StepProcess process;
        connect(&process, &QProcess::readyRead, this, &ExecuteOperation::readProcessOutput,
                Qt::DirectConnection);
        d->process = &process;
        Environment::instance().applyTo(&process);
        startProcess(&process, args.first(), args.mid(1));

        if (process.waitForStarted(-1)) {
            // The loop runs on the performing thread, so the process's output arrives here,
            // and a cancel raised from any thread is seen within one poll interval.
            QEventLoop loop;
            connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop,
                    &QEventLoop::quit);
            bool cancelled = false;
            QTimer poll;
            poll.setInterval(PollInterval);
            connect(&poll, &QTimer::timeout, &loop, [&]() {
                if (cancelled || !d->cancelRequested.loadAcquire())
                    return;
                cancelled = true;
                process.terminateGroup();
                if (!process.waitForFinished(TerminateTimeout)) {
                    process.killGroup();
                    process.waitForFinished(-1);
                }
                loop.quit();
            });
            poll.start();
            if (process.state() != QProcess::NotRunning)
                loop.exec();
            poll.stop();
            readProcessOutput();
            setValue(QStringLiteral("ExitCode"), process.exitCode());
            success = !cancelled && allowedExitCodes.contains(process.exitCode());
        }
        d->process = nullptr;
    }

    if (!success) {
        setError(UserDefinedError, tr("Execution failed: %1").arg(args.join(QLatin1Char(' '))));
    }
    return success;
}

QList<int> takeAllowedExitCodes(QStringList *arguments)
{
    static const QRegularExpression exitCodeList(QStringLiteral("^\\{((-?\\d+,)*-?\\d+)\\}$"));
    const QRegularExpressionMatch match
        = arguments->isEmpty() ? QRegularExpressionMatch() : exitCodeList.match(arguments->first());
    if (!match.hasMatch())
        return { 0 };

    QList<int> codes;
    const QStringList items = match.captured(1).split(QLatin1Char(','));
    for (const QString &item : items)
        codes.append(item.toInt(nullptr, 10));
    arguments->removeFirst();
    return codes;
}

bool ExecuteOperation::undoOperation()
{
    // A program's effects cannot be reversed.
    return false;
}

bool ExecuteOperation::testOperation()
{
    return true;
}

UpdateOperation *ExecuteOperation::clone() const
{
    return new ExecuteOperation();
}

void ExecuteOperation::cancelOperation()
{
    d->cancelRequested.storeRelease(1);
}

void ExecuteOperation::readProcessOutput()
{
    if (!d->process)
        return;
    const QByteArray output = d->process->readAll();
    if (!output.isEmpty())
        Q_EMIT outputTextChanged(QString::fromLocal8Bit(output.constData()));
}

} // namespace VexoUpdater
