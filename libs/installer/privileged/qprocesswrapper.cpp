#include "installer/privileged/qprocesswrapper.h"

#include "installer/privileged/helperprotocol.h"
#include "installer/privileged/remotecall.h"
#include "updater/files/fileaccess.h"
#include "updater/system/childprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QPointer>
#include <QTimerEvent>

using namespace Pakmor::HelperProtocol;

namespace {

const int scPollInterval = 250;
const int scOutputPollInterval = 1;
const int scCancelTimeout = 10000;
// A wait in the helper is asked for in pieces of this long at most: each is answered within
// the reply timeout, so a helper that stops answering is noticed within about that timeout,
// however long the wait.
const int scWaitPiece = 1000;

// Marks a call in progress for its whole duration, so that the signal poll never puts a
// request of its own between a call's request and its reply, should events be processed while
// a call waits. Restores the earlier state, since calls nest (cancel, startDetached).
class CallGuard
{
public:
    explicit CallGuard(bool &flag)
        : m_flag(flag)
        , m_previous(flag)
    {
        m_flag = true;
    }
    ~CallGuard() { m_flag = m_previous; }

private:
    Q_DISABLE_COPY(CallGuard)
    bool &m_flag;
    const bool m_previous;
};

int takeInt(QVariantList &records)
{
    return records.isEmpty() ? 0 : records.takeFirst().toInt();
}

} // namespace

class QProcessWrapper::Private
{
public:
    explicit Private(QProcessWrapper *q)
        : q(q)
    { }

    enum class Route { Local, Helper, Lost };
    // Decides where the current call goes: to the helper (connecting and creating the remote
    // process first when needed), to the local process, or nowhere: forwarding is on but the
    // helper cannot be had, or the helper that ran the started program was lost. A program
    // meant to run with administrator rights never runs without them instead.
    Route route();
    bool createSocket() { return route() == Route::Helper; }
    // The program that was started in the helper is lost with it: the facade reports its end
    // (an error, the state, the two finished signals) from the event loop, once.
    void loseHelper(const QString &reason);
    // A wait in the helper (msecs -1: without a limit), asked for in pieces (scWaitPiece).
    bool remoteWait(const QString &command, int msecs);

    QProcessWrapper *const q;
    bool ignoreTimer = false;
    VexoUpdater::StepProcess process;
    Pakmor::HelperConnection *connection = nullptr;
    int pollTimer = 0;
    int pollInterval = scPollInterval;
    // A program was started in the helper on the current connection.
    bool remoteStarted = false;
    bool lost = false;
    QString lostReason;
    // The folder the local program starts in, held open until it has started (or another is
    // named): reached as the acts below the installation reach it, never again by its name.
    FileAccess::WorkingFolder workingFolder;

    void setLocalWorkingDirectory(const QString &dir)
    {
        QString reason;
        if (!workingFolder.open(dir, &reason))
            qWarning().noquote()
                << QProcessWrapper::tr("The program cannot start in %1: %2").arg(dir, reason);
        process.setWorkingDirectory(workingFolder.startPath());
    }
};

QProcessWrapper::Private::Route QProcessWrapper::Private::route()
{
    if (lost)
        return Route::Lost;
    if (!RemoteCall::isForwardingActive())
        return Route::Local;
    if (RemoteCall::isUsable(connection))
        return Route::Helper;
    // The program started there went with the connection: there is nothing to ask a new one.
    if (remoteStarted) {
        loseHelper(connection->errorString());
        return Route::Lost;
    }

    // A broken connection took its remote process with it: start over with a new one.
    QString reason;
    RemoteCall::closeConnection(connection, Command::DestroyProcess);
    connection = RemoteCall::openConnection(Command::CreateProcess, &reason);
    if (!connection) {
        loseHelper(reason);
        return Route::Lost;
    }
    if (pollTimer == 0)
        pollTimer = q->startTimer(scPollInterval);
    return Route::Helper;
}

void QProcessWrapper::Private::loseHelper(const QString &reason)
{
    if (lost)
        return;
    lost = true;
    lostReason
        = reason.isEmpty() ? QProcessWrapper::tr("The privileged helper did not answer.") : reason;
    qDebug().noquote() << "The process in the privileged helper is lost:" << lostReason;
    if (!remoteStarted)
        return;
    QMetaObject::invokeMethod(
        q,
        [wrapper = q] {
            QPointer<QProcessWrapper> self(wrapper);
            Q_EMIT wrapper->error(QProcess::UnknownError);
            if (self)
                Q_EMIT wrapper->stateChanged(QProcess::NotRunning);
            if (self)
                Q_EMIT wrapper->finished(-1);
            if (self)
                Q_EMIT wrapper->finished(-1, QProcess::CrashExit);
        },
        Qt::QueuedConnection);
}

bool QProcessWrapper::Private::remoteWait(const QString &command, int msecs)
{
    const QDeadlineTimer deadline(msecs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(msecs));
    const auto broken = [this] {
        if (RemoteCall::isUsable(connection))
            return false;
        if (remoteStarted)
            loseHelper(connection->errorString());
        return true;
    };
    forever {
        const int piece = deadline.isForever()
            ? scWaitPiece
            : int(qBound(qint64(0), deadline.remainingTime(), qint64(scWaitPiece)));
        bool done = false;
        {
            const RemoteCall::ExtendedWait wait(connection, piece);
            done = callRemoteMethod<bool>(connection, command, piece);
        }
        if (broken())
            return false;
        if (done)
            return true;
        if (deadline.hasExpired())
            return false;
        const auto state = ProcessState(callRemoteMethod<int>(connection, Command::ProcessState));
        if (broken() || state == NotRunning)
            return false;
        if (command == Command::ProcessWaitForStarted && state == Running)
            return true;
    }
}

QProcessWrapper::QProcessWrapper(QObject *parent)
    : QObject(parent)
    , d(new Private(this))
{
    QProcess *process = &d->process;
    connect(process, &QIODevice::bytesWritten, this, &QProcessWrapper::bytesWritten);
    connect(process, &QIODevice::aboutToClose, this, &QProcessWrapper::aboutToClose);
    connect(process, &QIODevice::readChannelFinished, this, &QProcessWrapper::readChannelFinished);
    connect(process, &QProcess::errorOccurred, this, &QProcessWrapper::error);
    connect(process, &QProcess::readyReadStandardOutput, this,
            &QProcessWrapper::readyReadStandardOutput);
    connect(process, &QProcess::readyReadStandardError, this,
            &QProcessWrapper::readyReadStandardError);
    // QProcess announces an ending with the one-argument signal first, then the other.
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this](int exitCode, QProcess::ExitStatus exitStatus) {
                QPointer<QProcessWrapper> self(this);
                Q_EMIT finished(exitCode);
                if (self)
                    Q_EMIT finished(exitCode, exitStatus);
            });
    connect(process, &QIODevice::readyRead, this, &QProcessWrapper::readyRead);
    connect(process, &QProcess::started, this, &QProcessWrapper::started);
    connect(process, &QProcess::stateChanged, this, &QProcessWrapper::stateChanged);
}

QProcessWrapper::~QProcessWrapper()
{
    RemoteCall::closeConnection(d->connection, Command::DestroyProcess);
}

void QProcessWrapper::start(const QString &program, const QStringList &arguments,
                            QIODevice::OpenMode mode)
{
    const CallGuard guard(d->ignoreTimer);
    switch (d->route()) {
    case Private::Route::Helper:
        d->remoteStarted = true;
        callRemoteVoidMethod(d->connection, Command::ProcessStart, program, arguments, int(mode));
        break;
    case Private::Route::Local:
        VexoUpdater::startProcess(&d->process, program, arguments, mode);
        break;
    case Private::Route::Lost:
        // As a program that cannot be started.
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT error(QProcess::FailedToStart); }, Qt::QueuedConnection);
        break;
    }
}

void QProcessWrapper::start(const QString &command)
{
    // The helper only knows program and arguments, so the line is split here for both modes.
    QStringList arguments = QProcess::splitCommand(command);
    const QString program = arguments.isEmpty() ? QString() : arguments.takeFirst();
    start(program, arguments, QIODevice::ReadWrite);
}

bool QProcessWrapper::waitForStarted(int msecs)
{
    const CallGuard guard(d->ignoreTimer);
    switch (d->route()) {
    case Private::Route::Helper:
        return d->remoteWait(Command::ProcessWaitForStarted, msecs);
    case Private::Route::Local:
        return d->process.waitForStarted(msecs);
    case Private::Route::Lost:
        break;
    }
    return false;
}

bool QProcessWrapper::waitForFinished(int msecs)
{
    const CallGuard guard(d->ignoreTimer);
    switch (d->route()) {
    case Private::Route::Helper:
        return d->remoteWait(Command::ProcessWaitForFinished, msecs);
    case Private::Route::Local:
        return d->process.waitForFinished(msecs);
    case Private::Route::Lost:
        break;
    }
    return false;
}

QProcessWrapper::ProcessState QProcessWrapper::state() const
{
    const CallGuard guard(d->ignoreTimer);
    if (d->createSocket())
        return ProcessState(callRemoteMethod<int>(d->connection, Command::ProcessState));
    return ProcessState(d->process.state());
}

int QProcessWrapper::exitCode() const
{
    const CallGuard guard(d->ignoreTimer);
    if (d->createSocket())
        return callRemoteMethod<int>(d->connection, Command::ProcessExitCode);
    // A program lost with the helper has no exit code to tell.
    return d->lost ? -1 : d->process.exitCode();
}

QProcessWrapper::ExitStatus QProcessWrapper::exitStatus() const
{
    const CallGuard guard(d->ignoreTimer);
    if (d->createSocket())
        return ExitStatus(callRemoteMethod<int>(d->connection, Command::ProcessExitStatus));
    return d->lost && d->remoteStarted ? CrashExit : ExitStatus(d->process.exitStatus());
}

QByteArray QProcessWrapper::readAll()
{
    const CallGuard guard(d->ignoreTimer);
    if (d->lost)
        return QByteArray();
    if (d->createSocket())
        return callRemoteMethod<QByteArray>(d->connection, Command::ProcessReadAll);
    return d->process.readAll();
}

QByteArray QProcessWrapper::readAllStandardOutput()
{
    const CallGuard guard(d->ignoreTimer);
    if (d->lost)
        return QByteArray();
    if (d->createSocket())
        return callRemoteMethod<QByteArray>(d->connection, Command::ProcessReadAllStandardOutput);
    return d->process.readAllStandardOutput();
}

qint64 QProcessWrapper::write(const QByteArray &data)
{
    const CallGuard guard(d->ignoreTimer);
    if (d->lost)
        return -1;
    if (d->createSocket())
        return callRemoteMethod<qint64>(d->connection, Command::ProcessWrite, data);
    return d->process.write(data);
}

void QProcessWrapper::closeWriteChannel()
{
    const CallGuard guard(d->ignoreTimer);
    if (d->createSocket())
        callRemoteVoidMethod(d->connection, Command::ProcessCloseWriteChannel);
    else
        d->process.closeWriteChannel();
}

void QProcessWrapper::setWorkingDirectory(const QString &dir)
{
    const CallGuard guard(d->ignoreTimer);
    if (d->createSocket())
        callRemoteVoidMethod(d->connection, Command::ProcessSetWorkingDirectory, dir);
    else
        d->setLocalWorkingDirectory(dir);
}

QString QProcessWrapper::workingDirectory() const
{
    const CallGuard guard(d->ignoreTimer);
    if (d->createSocket())
        return callRemoteMethod<QString>(d->connection, Command::ProcessWorkingDirectory);
    return d->workingFolder.path();
}

void QProcessWrapper::setEnvironment(const QStringList &environment)
{
    const CallGuard guard(d->ignoreTimer);
    if (d->createSocket())
        callRemoteVoidMethod(d->connection, Command::ProcessSetEnvironment, environment);
    else
        d->process.setEnvironment(environment);
}

QProcessWrapper::ProcessChannel QProcessWrapper::readChannel() const
{
    const CallGuard guard(d->ignoreTimer);
    if (d->createSocket())
        return ProcessChannel(callRemoteMethod<int>(d->connection, Command::ProcessReadChannel));
    return ProcessChannel(d->process.readChannel());
}

void QProcessWrapper::setReadChannel(ProcessChannel channel)
{
    const CallGuard guard(d->ignoreTimer);
    if (d->createSocket())
        callRemoteVoidMethod(d->connection, Command::ProcessSetReadChannel, int(channel));
    else
        d->process.setReadChannel(QProcess::ProcessChannel(channel));
}

QProcessWrapper::ProcessChannelMode QProcessWrapper::processChannelMode() const
{
    const CallGuard guard(d->ignoreTimer);
    if (d->createSocket())
        return ProcessChannelMode(
            callRemoteMethod<int>(d->connection, Command::ProcessProcessChannelMode));
    return ProcessChannelMode(d->process.processChannelMode());
}

void QProcessWrapper::setProcessChannelMode(ProcessChannelMode mode)
{
    const CallGuard guard(d->ignoreTimer);
    if (d->createSocket())
        callRemoteVoidMethod(d->connection, Command::ProcessSetProcessChannelMode, int(mode));
    else
        d->process.setProcessChannelMode(QProcess::ProcessChannelMode(mode));
}

void QProcessWrapper::kill()
{
    const CallGuard guard(d->ignoreTimer);
    if (d->createSocket())
        callRemoteVoidMethod(d->connection, Command::ProcessKill);
    else
        d->process.killGroup();
}

void QProcessWrapper::terminate()
{
    const CallGuard guard(d->ignoreTimer);
    if (d->createSocket())
        callRemoteVoidMethod(d->connection, Command::ProcessTerminate);
    else
        d->process.terminateGroup();
}

void QProcessWrapper::cancel()
{
    const CallGuard guard(d->ignoreTimer);
    if (state() == Running)
        terminate();
    if (!waitForFinished(scCancelTimeout))
        kill();
}

bool QProcessWrapper::startDetached(const QString &program, const QStringList &arguments,
                                    const QString &workingDirectory, qint64 *pid)
{
    QProcessWrapper wrapper;
    const CallGuard guard(wrapper.d->ignoreTimer);
    const Private::Route route = wrapper.d->route();
    if (route == Private::Route::Local)
        return QProcess::startDetached(program, arguments, workingDirectory, pid);
    if (route == Private::Route::Lost)
        return false;

    QByteArray block;
    if (!wrapper.d->connection->call(&block, Command::ProcessStartDetached, program, arguments,
                                     workingDirectory)) {
        return false;
    }
    QDataStream in(block);
    in.setVersion(StreamVersion);
    bool started = false;
    qint64 processId = 0;
    in >> started >> processId;
    if (in.status() != QDataStream::Ok)
        return false;
    if (started && pid)
        *pid = processId;
    return started;
}

bool QProcessWrapper::startDetached(const QString &program, const QStringList &arguments)
{
    return startDetached(program, arguments, QDir::currentPath());
}

bool QProcessWrapper::startDetached(const QString &program)
{
    return startDetached(program, QStringList());
}

QString QProcessWrapper::errorString() const
{
    return d->lost ? d->lostReason : d->process.errorString();
}

bool QProcessWrapper::helperLost() const
{
    return d->lost;
}

void QProcessWrapper::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != d->pollTimer) {
        QObject::timerEvent(event);
        return;
    }
    if (d->ignoreTimer || d->lost)
        return;
    // The connection broke in a call of the facade's user: the started program goes with it.
    if (!RemoteCall::isUsable(d->connection)) {
        if (d->remoteStarted && d->connection)
            d->loseHelper(d->connection->errorString());
        return;
    }

    QVariantList records;
    bool output = false;
    {
        const CallGuard guard(d->ignoreTimer);
        records = callRemoteMethod<QVariantList>(d->connection, Command::GetProcessSignals);
    }
    if (!RemoteCall::isUsable(d->connection)) {
        if (d->remoteStarted)
            d->loseHelper(d->connection->errorString());
        return;
    }

    // A receiver may delete the facade from any of these signals.
    QPointer<QProcessWrapper> self(this);
    while (self && !records.isEmpty()) {
        const QString name = records.takeFirst().toString();
        if (name == QLatin1String("started")) {
            Q_EMIT started();
        } else if (name == QLatin1String("readyRead")) {
            output = true;
            Q_EMIT readyRead();
        } else if (name == QLatin1String("stateChanged")) {
            Q_EMIT stateChanged(QProcess::ProcessState(takeInt(records)));
        } else if (name == QLatin1String("finished")) {
            const int code = takeInt(records);
            const auto status = QProcess::ExitStatus(takeInt(records));
            Q_EMIT finished(code);
            if (self)
                Q_EMIT finished(code, status);
        } else if (name == QLatin1String("error")) {
            Q_EMIT error(QProcess::ProcessError(takeInt(records)));
        }
    }
    // While the program writes, the next poll comes at once: what the helper read meanwhile
    // waits for it, and the program waits for the helper.
    if (self && d->pollTimer != 0) {
        const int interval = output ? scOutputPollInterval : scPollInterval;
        if (interval != d->pollInterval) {
            killTimer(d->pollTimer);
            d->pollTimer = startTimer(interval);
            d->pollInterval = interval;
        }
    }
}
