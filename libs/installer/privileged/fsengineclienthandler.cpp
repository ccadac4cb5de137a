#include "installer/privileged/fsengineclienthandler.h"
#include "installer/privileged/fsengineclienthandler_p.h"

#include "installer/privileged/adminauthorization.h"
#include "installer/privileged/fsengineclient.h"
#include "installer/privileged/helperlauncher.h"
#include "installer/privileged/helperplatform.h"
#include "installer/privileged/helperprotocol.h"
#include "installer/core/messageboxhandler.h"
#include "updater/files/fileaccess.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDebug>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>

namespace Pakmor {

namespace {

// The connection routine tries this often; attempts that fail without a known socket error
// are not counted, but no more than scMaxAttempts attempts are made in any case.
const int scCountedAttempts = 3;
const int scMaxAttempts = 10;
const int scConnectTimeout = 10000;
// Pause between two polls for a helper that is starting.
const int scStartPollInterval = 100;

bool onMainThread()
{
    QCoreApplication *application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

// Processes events for about msecs, so that windows keep painting while the user types a
// password for the helper; user input is held back, since it could start another run.
void pause(int msecs)
{
    QDeadlineTimer deadline(msecs);
    while (!deadline.hasExpired()) {
        if (onMainThread())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(quint64(qBound(qint64(1), deadline.remainingTime(), qint64(20))));
    }
}

// "^[a-z0-9]*://.*$" as a whole: archive URLs ("installer://") and any other lower-case
// scheme stay with their own engines.
bool hasLowerCaseScheme(const QString &fileName)
{
    const int separator = fileName.indexOf(QLatin1String("://"));
    if (separator < 0)
        return false;
    for (int i = 0; i < separator; ++i) {
        const QChar c = fileName.at(i);
        if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z'))
              || (c >= QLatin1Char('0') && c <= QLatin1Char('9')))) {
            return false;
        }
    }
    return true;
}

// How many LocalScope objects live on this thread.
thread_local int t_localScopes = 0;

} // namespace

FSEngineClientHandler::LocalScope::LocalScope()
{
    ++t_localScopes;
}

FSEngineClientHandler::LocalScope::~LocalScope()
{
    --t_localScopes;
}

// -- StillAliveThread

StillAliveThread::StillAliveThread(FSEngineClientHandler::Private *handler)
    : m_handler(handler)
{
    moveToThread(this);
}

void StillAliveThread::run()
{
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, this, &StillAliveThread::stillAlive,
                     Qt::DirectConnection);
    timer.start(1000);
    exec();
}

void StillAliveThread::stillAlive()
{
    if (!m_handler->serverStarted)
        return;
    // Each tick is a new connection: that restarts the helper's idle period.
    QTcpSocket socket;
    if (m_handler->connectSocket(&socket))
        socket.waitForBytesWritten(1000);
    socket.abort();
}

// -- FSEngineClientHandler::Private

FSEngineClientHandler::Private::Endpoint FSEngineClientHandler::Private::endpoint() const
{
    QMutexLocker locker(&dataMutex);
    Endpoint endpoint;
    endpoint.address = address;
    endpoint.port = port;
    endpoint.key = key;
    endpoint.expectedOwner = startServerAsAdmin ? 0 : effectiveUserId();
    return endpoint;
}

bool FSEngineClientHandler::Private::listenerTrusted(quint16 port, uint expectedOwner) const
{
    QList<uint> owners;
    if (!tcpListenerOwners(port, &owners)) {
        qWarning() << "Cannot tell who listens on port" << port
                   << "- the authorization key is not sent.";
        return false;
    }
    for (const uint owner : qAsConst(owners)) {
        if (owner != expectedOwner) {
            qWarning() << "The program listening on port" << port << "belongs to user" << owner
                       << "instead of" << expectedOwner << "- the authorization key is not sent.";
            return false;
        }
    }
    // Nobody listens any more (the connection was made to a program that has just gone):
    // nothing to trust.
    return !owners.isEmpty();
}

bool FSEngineClientHandler::Private::connectSocket(QTcpSocket *socket)
{
    LocalScope local;
    const Endpoint target = endpoint();
    if (target.port == 0)
        return false;

    int counted = 0;
    for (int attempt = 0; attempt < scMaxAttempts && counted < scCountedAttempts; ++attempt) {
        socket->connectToHost(target.address, target.port, QIODevice::ReadWrite);
        if (socket->waitForConnected(scConnectTimeout)) {
            if (!listenerTrusted(target.port, target.expectedOwner)) {
                socket->abort();
                return false;
            }
            QDataStream stream(socket);
            stream << QString(HelperProtocol::Command::Authorize) << target.key;
            socket->flush();
            return true;
        }
        const QAbstractSocket::SocketError error = socket->error();
        socket->abort();
        if (error != QAbstractSocket::UnknownSocketError)
            ++counted;
    }
    return false;
}

bool FSEngineClientHandler::Private::waitForServer(const std::function<bool()> &failed)
{
    QDeadlineTimer deadline(startTimeout.load());
    forever {
        QTcpSocket socket;
        if (connectSocket(&socket)) {
            socket.waitForBytesWritten(replyTimeout.load());
            socket.abort();
            return true;
        }
        if ((failed && failed()) || deadline.hasExpired())
            return false;
        pause(int(qMin(deadline.remainingTime(), qint64(scStartPollInterval))));
    }
}

void FSEngineClientHandler::Private::maybeStartServer()
{
    if (serverStarted || serverStarting)
        return;
    QString command;
    QStringList arguments;
    QString authorizationKey;
    bool asAdmin = false;
    {
        QMutexLocker locker(&dataMutex);
        command = serverCommand;
        arguments = serverArguments;
        authorizationKey = key;
        asAdmin = startServerAsAdmin;
    }
    if (command.isEmpty())
        return;
    // Starting may ask the user and waits for the helper; worker threads (installation
    // operations run there) find the helper running or get engines that fail.
    if (!onMainThread()) {
        qWarning() << "The privileged helper is started only from the main thread.";
        return;
    }

    QMutexLocker locker(&mutex);
    if (serverStarted || serverStarting)
        return;
    serverStarting = true;

    // The helper serves root and the user whose installer started it; a launcher that does
    // not tell the helper who that is (as pkexec and sudo do), or a person starting the
    // helper by hand, passes it as the argument after the key.
    QStringList helperArguments = arguments;
    if (!authorizationKey.isEmpty() && !arguments.isEmpty() && arguments.last() == authorizationKey)
        helperArguments.append(QString::number(currentUserId()));
    // The key never appears on the command line of the started helper, where any local user
    // could read it: it goes to the helper's standard input.
    QStringList launchArguments = helperArguments;
    QByteArray input;
    for (QString &argument : launchArguments) {
        if (!authorizationKey.isEmpty() && argument == authorizationKey) {
            argument = HelperProtocol::scKeyFromStandardInput;
            input = authorizationKey.toUtf8() + '\n';
        }
    }

    bool started = false;
    QString failure;
    if (asAdmin) {
        AdminAuthorization authorization;
        const bool launcherFound = authorization.authorize();
        if (launcherFound && authorization.execute(nullptr, command, launchArguments, input)) {
            // A launcher that ends with an error (pkexec: 126 dismissed, 127 not authorized)
            // has started no helper; one that ends with 0 may have left it in the background.
            started = waitForServer([&authorization] {
                int exitCode = 0;
                return authorization.hasFinished(&exitCode) && exitCode != 0;
            });
        }
        failure = authorization.errorString();
        if (!started && !failure.isEmpty())
            qWarning().noquote() << failure;
        // Without any program that obtains the rights the question below would only wait:
        // answered without a person (Ok is its default), the run would then wait the whole
        // start time for a helper that nobody starts. It fails at once and says why.
        if (!started && launcherFound) {
            const QString fallback
                = command + QLatin1Char(' ') + helperArguments.join(QLatin1Char(' '));
            // The person needs the key to start the helper by hand; the log must not keep it.
            MessageBoxHandler::instance()->hideInLog(authorizationKey);
            const QMessageBox::StandardButton answer = MessageBoxHandler::critical(
                MessageBoxHandler::currentBestSuitParent(), QLatin1String("Authorization Error"),
                QCoreApplication::translate("QObject", "Couldn't get authorization."),
                QCoreApplication::translate(
                    "QObject",
                    "Couldn't get authorization that is needed for continuing the "
                    "installation.\nEither abort the installation or use the fallback solution "
                    "by running\n%1\nas root and then clicking ok.")
                    .arg(fallback),
                QMessageBox::Ok | QMessageBox::Abort, QMessageBox::Ok);
            // Ok: the user says the helper has been started by hand; it still has to answer.
            if (answer == QMessageBox::Ok)
                started = waitForServer(nullptr);
        }
    } else {
        HelperLauncher launcher;
        if (launcher.start(QStringList(command) + launchArguments, input)) {
            started = waitForServer([&launcher] {
                int exitCode = 0;
                return launcher.hasFinished(&exitCode) && exitCode != 0;
            });
        } else {
            failure = launcher.errorString();
            qWarning().noquote() << failure;
        }
    }
    if (!started)
        qWarning() << "The privileged helper did not answer.";

    {
        QMutexLocker dataLocker(&dataMutex);
        startError = started ? QString() : failure;
    }
    serverStarted = started;
    serverStarting = false;
}

void FSEngineClientHandler::Private::maybeStopServer()
{
    if (!serverStarted)
        return;
    QMutexLocker locker(&mutex);
    if (!serverStarted)
        return;
    QTcpSocket socket;
    if (connectSocket(&socket)) {
        socket.write(HelperProtocol::request(HelperProtocol::Command::Authorize, endpoint().key));
        socket.write(HelperProtocol::request(HelperProtocol::Command::Shutdown));
        // The helper checks who is on the other end when it takes the connection; closing
        // before it did so would lose the request. It closes the connection itself once it
        // has read "shutdown".
        QDeadlineTimer deadline(replyTimeout.load());
        while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired())
            socket.waitForReadyRead(int(qMax(qint64(1), deadline.remainingTime())));
    }
    // Also when the stop request could not be delivered: the helper is no longer ours to use.
    serverStarted = false;
    socket.abort();
}

bool FSEngineClientHandler::Private::stopKeepAlive()
{
    thread->quit();
    // A tick in progress ends within its connection attempts.
    return !thread->isRunning() || thread->wait(5000);
}

void FSEngineClientHandler::Private::stopKeepAliveWithApplication()
{
    instance()->d->stopKeepAlive();
}

// -- FSEngineClientHandler

FSEngineClientHandler::FSEngineClientHandler()
    : d(new Private)
{
    d->key = QUuid::createUuid().toString();
    d->thread = new StillAliveThread(d.get());
    FileAccess::setForwarder(&d->fileAccess);
}

FSEngineClientHandler::~FSEngineClientHandler()
{
    FileAccess::setForwarder(nullptr);
    qRemovePostRoutine(&Private::stopKeepAliveWithApplication);
    // A thread that does not stop in time is left behind together with the data it uses (the
    // process is ending).
    if (d->stopKeepAlive())
        delete d->thread;
    else
        d.release();
}

FSEngineClientHandler *FSEngineClientHandler::instance()
{
    static FSEngineClientHandler handler;
    return &handler;
}

bool FSEngineClientHandler::forwards(const QString &fileName) const
{
    if (d->serverStarting || !d->active || t_localScopes > 0)
        return false;
    return !fileName.isEmpty() && !fileName.startsWith(QLatin1Char(':'))
        && !hasLowerCaseScheme(fileName);
}

QAbstractFileEngine *FSEngineClientHandler::create(const QString &fileName) const
{
    if (!forwards(fileName))
        return nullptr;
    LocalScope local;
    auto *engine = new FSEngineClient;
    engine->setFileName(fileName);
    return engine;
}

void FSEngineClientHandler::init(quint16 port, const QHostAddress &address)
{
    {
        QMutexLocker locker(&d->dataMutex);
        d->port = port;
        d->address = address;
    }
    if (!d->thread->isRunning()) {
        d->thread->start(QThread::InheritPriority);
        // Post routines are run once and then forgotten: one for each start.
        qAddPostRoutine(&Private::stopKeepAliveWithApplication);
    }
}

quint16 FSEngineClientHandler::port() const
{
    QMutexLocker locker(&d->dataMutex);
    return d->port;
}

void FSEngineClientHandler::setStartServerCommand(const QString &command,
                                                  const QStringList &arguments, bool startAsAdmin)
{
    d->maybeStopServer();
    QMutexLocker locker(&d->dataMutex);
    d->startServerAsAdmin = startAsAdmin;
    d->serverCommand = command;
    d->serverArguments = arguments;
}

void FSEngineClientHandler::setStartServerCommand(const QString &command, bool startAsAdmin)
{
    setStartServerCommand(command, QStringList(), startAsAdmin);
}

QString FSEngineClientHandler::authorizationKey() const
{
    QMutexLocker locker(&d->dataMutex);
    return d->key;
}

bool FSEngineClientHandler::isActive() const
{
    return d->active;
}

bool FSEngineClientHandler::isServerRunning() const
{
    return d->serverStarted;
}

void FSEngineClientHandler::setActive(bool active)
{
    d->active = active;
    if (active) {
        d->maybeStartServer();
        d->active = d->serverStarted.load();
    }
}

QString FSEngineClientHandler::errorString() const
{
    QMutexLocker locker(&d->dataMutex);
    return d->startError;
}

bool FSEngineClientHandler::connect(QTcpSocket *socket)
{
    return d->connectSocket(socket);
}

void FSEngineClientHandler::enableTestMode()
{
    {
        QMutexLocker locker(&d->dataMutex);
        d->key = HelperProtocol::testAuthorizationKey();
    }
    d->serverStarted = true;
}

int FSEngineClientHandler::replyTimeout() const
{
    return d->replyTimeout;
}

void FSEngineClientHandler::setReplyTimeout(int msecs)
{
    d->replyTimeout = msecs;
}

int FSEngineClientHandler::startTimeout() const
{
    return d->startTimeout;
}

void FSEngineClientHandler::setStartTimeout(int msecs)
{
    d->startTimeout = msecs;
}

} // namespace Pakmor
