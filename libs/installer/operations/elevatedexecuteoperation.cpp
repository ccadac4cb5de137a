#include "installer/operations/elevatedexecuteoperation.h"

#include "installer/privileged/qprocesswrapper.h"
#include "updater/files/fileaccess.h"
#include "updater/operations/executeoperation.h"
#include "updater/system/environment.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QProcessEnvironment>
#include <QThread>

#include <climits>

namespace Pakmor {

namespace {

const QLatin1String UndoMarker("UNDOEXECUTE");
const QLatin1String ElevatedWorkingDirectoryOption("workingdirectory=");
const QLatin1String ShowStandardErrorOption("showStandardError");
const QLatin1String ExitCodeValue("ExitCode");
// A bounded start wait keeps a window that waits for its program from hanging when the helper
// that should start it does not answer.
const int MainThreadStartTimeout = 30000;
// What a run keeps of a program's output: the first bytes are passed on as they come, the last
// ones when the program has ended; what lies between is read and dropped. A program may write
// without end (a build log, a tool in a loop), and every byte passed on stays in the
// installation log and in the window's details for the rest of the run.
const int ShownOutputHead = 64 * 1024;
const int KeptOutputTail = 64 * 1024;

QString helperLostText(const QString &command, const QString &reason)
{
    return QCoreApplication::translate("Pakmor::ElevatedExecuteOperation",
                                       "Execution failed: \"%1\": %2")
        .arg(command, reason);
}

bool onMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

class ElevatedExecuteOperation::Private
{
public:
    explicit Private(ElevatedExecuteOperation *owner)
        : owner(owner)
    { }

    bool run(const QStringList &arguments);
    void readProcessOutput();
    void passOutputOn(const QByteArray &output);
    // After the program's end: what was dropped, and the tail of the output.
    void passTailOn();

    ElevatedExecuteOperation *const owner;
    QProcessWrapper *process = nullptr;
    // The output of the running program: how much was read, and its last bytes past the head.
    qint64 outputRead = 0;
    QByteArray outputTail;
    // Once set by a run it holds for later runs of the same object too.
    bool showStandardError = false;
};

bool ElevatedExecuteOperation::Private::run(const QStringList &arguments)
{
    QStringList args = arguments;

    QString workingDirectory;
    const QStringList directoryArguments
        = args.filter(ElevatedWorkingDirectoryOption, Qt::CaseInsensitive);
    if (!directoryArguments.isEmpty()) {
        const QString option = directoryArguments.first();
        workingDirectory = option;
        workingDirectory.remove(ElevatedWorkingDirectoryOption, Qt::CaseInsensitive);
        args.removeAll(option);
    }

    if (!args.isEmpty() && args.last().endsWith(ShowStandardErrorOption)) {
        showStandardError = true;
        args.removeLast();
    }

    const QList<int> allowedExitCodes = VexoUpdater::takeAllowedExitCodes(&args);

    if (args.isEmpty()) {
        owner->setError(UpdateOperation::InvalidArguments,
                        tr("Invalid arguments in %1: no program given in \"%2\".")
                            .arg(owner->name(), arguments.join(QLatin1Char(' '))));
        return false;
    }

    const QString command = args.join(QLatin1Char(' '));

    if (args.count() >= 2 && args.last() == QLatin1String("&")) {
        args.removeLast();
        const bool started = QProcessWrapper::startDetached(args.first(), args.mid(1));
        if (!started) {
            owner->setError(UpdateOperation::UserDefinedError,
                            tr("Execution failed: Could not start detached: \"%1\"").arg(command));
        }
        return started;
    }

    // A working folder that cannot be reached as the program would be started in it (beyond a
    // link below the installation, say) fails the step here with its reason; the privileged
    // helper judges the folders it starts programs in itself.
    if (!workingDirectory.isEmpty() && !FileAccess::isForwarded(workingDirectory)) {
        FileAccess::WorkingFolder folder;
        QString reason;
        if (!folder.open(workingDirectory, &reason)) {
            owner->setError(
                UpdateOperation::UserDefinedError,
                tr("Execution failed: Could not start: \"%1\": %2").arg(command, reason));
            return false;
        }
    }

    process = new QProcessWrapper();
    if (!workingDirectory.isEmpty()) {
        process->setWorkingDirectory(workingDirectory);
        qDebug() << "ElevatedExecuteOperation setWorkingDirectory:" << workingDirectory;
    }

    // The overrides come on top of the installer's environment: with the overrides alone the
    // program would lose PATH, HOME and the rest. Without overrides the list stays empty and
    // the program inherits the environment of whoever starts it.
    const VexoUpdater::Environment &overrides = VexoUpdater::Environment::instance();
    if (!overrides.applyTo(QProcessEnvironment()).isEmpty()) {
        process->setEnvironment(
            overrides.applyTo(QProcessEnvironment::systemEnvironment()).toStringList());
    }

    if (showStandardError)
        process->setProcessChannelMode(QProcessWrapper::MergedChannels);

    connect(owner, &ElevatedExecuteOperation::cancelProcess, process, &QProcessWrapper::cancel);

    // The loop runs on every thread, not only on the main one: a worker thread that blocked in
    // waitForFinished() would process no events, and a cancel request queued to the process
    // would only arrive after the program had ended on its own.
    QEventLoop loop;
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcessWrapper::finished), &loop,
            &QEventLoop::quit);
    connect(process, &QProcessWrapper::readyRead, owner,
            &ElevatedExecuteOperation::readProcessOutput, Qt::DirectConnection);

    outputRead = 0;
    outputTail.clear();
    const QString program = args.takeFirst();
    process->start(program, args, QIODevice::ReadWrite);
    qDebug() << program << "started, arguments:" << args.join(QLatin1Char(' '));

    bool success = true;
    // Without a limit on a worker the helper is still asked within its reply timeout.
    const bool started = process->waitForStarted(onMainThread() ? MainThreadStartTimeout : -1);
    if (!started) {
        success = false;
        owner->setError(UpdateOperation::UserDefinedError,
                        process->helperLost() ? helperLostText(command, process->errorString())
                                              : tr("Execution failed: Could not start: \"%1\": %2")
                                                    .arg(command, process->errorString()));
    } else {
        if (process->state() != QProcessWrapper::NotRunning) {
            if (QCoreApplication::instance())
                loop.exec();
            else
                process->waitForFinished(-1);
        }
        readProcessOutput();
        passTailOn();
    }

    const int exitCode = process->exitCode();
    owner->setValue(ExitCodeValue, exitCode);

    // A program that never ran has no exit status worth judging, and a crashed one has no exit
    // code (the number is the signal's): the message to keep is the start failure or the crash.
    if (started) {
        // The program ran in the privileged helper, which was lost before it told the end: what
        // became of the program nobody knows, and the step fails with the helper's reason.
        if (process->helperLost()) {
            success = false;
            owner->setError(UpdateOperation::UserDefinedError,
                            helperLostText(command, process->errorString()));
        } else if (process->exitStatus() == QProcessWrapper::CrashExit) {
            success = false;
            owner->setError(UpdateOperation::UserDefinedError,
                            tr("Execution failed(Crash): \"%1\"").arg(command));
        } else if (!allowedExitCodes.contains(exitCode)) {
            success = false;
            owner->setError(UpdateOperation::UserDefinedError,
                            tr("Execution failed(Unexpected exit code: %1): \"%2\"")
                                .arg(QString::number(exitCode), command));
        }
    }

    process->deleteLater();
    process = nullptr;
    return success;
}

void ElevatedExecuteOperation::Private::readProcessOutput()
{
    if (!process)
        return;
    // The process object is not thread-safe: reading it from another thread would race with
    // the thread that drives it.
    if (QThread::currentThread() != process->thread()) {
        qDebug() << Q_FUNC_INFO << "can only be called from the same thread as the process is.";
        return;
    }
    const QByteArray output = process->readAll();
    if (output.isEmpty())
        return;
    const qint64 before = outputRead;
    outputRead += output.size();
    if (before < ShownOutputHead) {
        const int shown = int(qMin<qint64>(output.size(), ShownOutputHead - before));
        passOutputOn(output.left(shown));
        if (shown == output.size())
            return;
        outputTail = output.mid(shown);
    } else {
        outputTail += output;
    }
    if (outputTail.size() > KeptOutputTail)
        outputTail.remove(0, outputTail.size() - KeptOutputTail);
}

void ElevatedExecuteOperation::Private::passOutputOn(const QByteArray &output)
{
    qDebug() << output;
    Q_EMIT owner->outputTextChanged(QString::fromLocal8Bit(output));
}

void ElevatedExecuteOperation::Private::passTailOn()
{
    const qint64 dropped = outputRead - ShownOutputHead - outputTail.size();
    if (dropped > 0) {
        const QString note = tr("[%1 bytes of the program's output were not kept; its last %2 "
                                "bytes follow.]")
                                 .arg(dropped)
                                 .arg(outputTail.size());
        qDebug().noquote() << note;
        Q_EMIT owner->outputTextChanged(QLatin1Char('\n') + note + QLatin1Char('\n'));
    }
    if (!outputTail.isEmpty())
        passOutputOn(outputTail);
    outputTail.clear();
}

ElevatedExecuteOperation::ElevatedExecuteOperation()
    : d(new Private(this))
{
    setName(QStringLiteral("Execute"));
}

ElevatedExecuteOperation::~ElevatedExecuteOperation() = default;

void ElevatedExecuteOperation::backup() { }

bool ElevatedExecuteOperation::performOperation()
{
    if (!checkArgumentCount(this, 1, INT_MAX,
                            tr("Invalid arguments in %1: %2 arguments given, at least 1 "
                               "expected."))) {
        return false;
    }
    const QStringList args = arguments();
    const int marker = args.indexOf(UndoMarker);
    return d->run(args.mid(0, marker));
}

bool ElevatedExecuteOperation::undoOperation()
{
    const QStringList args = arguments();
    const int marker = args.indexOf(UndoMarker);
    if (marker < 0 || marker == args.count() - 1)
        return true;
    return d->run(args.mid(marker + 1));
}

bool ElevatedExecuteOperation::testOperation()
{
    return true;
}

Operation *ElevatedExecuteOperation::clone() const
{
    return new ElevatedExecuteOperation();
}

void ElevatedExecuteOperation::cancelOperation()
{
    Q_EMIT cancelProcess();
}

void ElevatedExecuteOperation::readProcessOutput()
{
    d->readProcessOutput();
}

} // namespace Pakmor
