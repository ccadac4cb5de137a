#include "installer/privileged/fsengineclienthandler.h"
#include "installer/privileged/fsengineclienthandler_p.h"

#include "installer/privileged/adminauthorization.h"
#include "installer/privileged/fsengineclient.h"
#include "installer/privileged/helperlauncher.h"
#include "installer/privileged/helperplatform.h"
#include "installer/privileged/helperprotocol.h"
#include "installer/privileged/helpersocket.h"
#include "installer/core/messageboxhandler.h"
#include "updater/files/fileaccess.h"
#include "updater/system/sysinfo.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDebug>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include <system_error>

namespace Pakmor {

namespace {

// While a helper starts, each poll makes one attempt of this long: a program that holds the
// port and takes no connections must not hide the launcher's end for long.
const int scStartPollConnectTimeout = 1000;
// Pauses between two polls for a helper that is starting: short at first (a helper started
// without a question answers within a fraction of a second), then at most this long.
const int scFirstStartPoll = 10;
const int scStartPollInterval = 100;
// How often the helper is started on another port when the one it was given turned out to be
// taken, before the start counts as failed.
const int scLaunchAttempts = 5;
// Idle connections kept for the remote file engines; more are closed.
const int scIdleConnectionLimit = 8;
// A given-up helper and its launcher are let go on this often, for at most this long, and the
// end of this process waits at most this long for them to end.
const int scLettingGoInterval = 100;
const int scLettingGoLimit = 30000;
const int scLettingGoAtExit = 10000;
// A launcher ended by the signal of a cancel sent to the whole process group (Ctrl-C at the
// terminal, a build job canceled) may be seen to end before this process has taken the same
// signal: it is waited for this long.
const int scGroupInterruptGrace = 2000;

QString handlerText(const char *text)
{
    return QCoreApplication::translate("FSEngineClientHandler", text);
}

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

QString noFreePortText()
{
    return handlerText("No port from %1 to %2 is free for the privileged helper: other programs "
                       "hold them.")
        .arg(HelperProtocol::FirstPort)
        .arg(HelperProtocol::FirstPort + HelperProtocol::PortCount - 1);
}

// A helper that picks its port found none free, in its range or among those the system hands
// out.
QString noPortAtAllText()
{
    return handlerText("No port is free for the privileged helper: other programs hold every "
                       "port from %1 to %2 and every port the system hands out.")
        .arg(HelperProtocol::FirstPort)
        .arg(HelperProtocol::FirstPort + HelperProtocol::PortCount - 1);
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
    m_handler->tick();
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

FSEngineClientHandler::Private::Peer FSEngineClientHandler::Private::peerOf(HelperSocket *socket,
                                                                            quint16 port,
                                                                            uint expectedOwner,
                                                                            int msecs) const
{
    // Whoever listens on the port says nothing about who takes this connection: a listening
    // socket may be handed to a program of another user, which then accepts. The connection's
    // own other end tells, once a program has accepted it; until then it is nobody's.
    QDeadlineTimer deadline(msecs);
    int pause = 1;
    forever {
        uint owner = 0;
        switch (tcpPeerOwner(socket->socketDescriptor(), &owner)) {
        case TcpPeer::Known:
            if (owner == expectedOwner)
                return Peer::Trusted;
            qWarning() << "The other end of the connection to port" << port << "belongs to user"
                       << owner << "instead of" << expectedOwner
                       << "- the authorization key is not sent.";
            return Peer::Untrusted;
        case TcpPeer::Closed:
        case TcpPeer::Unknown:
            qWarning() << "Cannot tell who is on the other end of the connection to port" << port
                       << "- the authorization key is not sent.";
            return Peer::Untrusted;
        case TcpPeer::NotAccepted:
            break;
        }
        // Given up meanwhile (by another thread's call): nothing to wait for.
        if (deadline.hasExpired() || lost)
            return Peer::NotAccepted;
        QThread::msleep(quint64(qBound(qint64(1), deadline.remainingTime(), qint64(pause))));
        pause = qMin(pause * 2, 50);
    }
}

int FSEngineClientHandler::Private::initialReplyTimeout()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("KITWARDEN_HELPER_REPLY_TIMEOUT", &ok);
    return ok && seconds > 0 && seconds <= 3600 ? seconds * 1000 : 30000;
}

QString FSEngineClientHandler::Private::stalledText() const
{
    const int seconds = qMax(1, (replyTimeout.load() + 999) / 1000);
    return handlerText("The privileged helper stopped answering: it did not reply within %1 "
                       "seconds.")
        .arg(seconds);
}

bool FSEngineClientHandler::Private::connectSocket(HelperSocket *socket, int attempts,
                                                   int connectTimeout, int acceptTimeout)
{
    LocalScope local;
    // A helper given up is not asked again: each try would wait for it once more.
    if (lost)
        return false;
    const quint64 ownGeneration = generation;
    const Endpoint target = endpoint();
    if (target.port == 0)
        return false;

    bool refused = true;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (!socket->connectToHost(target.address, target.port, connectTimeout)) {
            refused = refused && socket->connectionRefused();
            continue;
        }
        const Peer peer = peerOf(socket, target.port, target.expectedOwner,
                                 acceptTimeout >= 0 ? acceptTimeout : replyTimeout.load());
        if (peer != Peer::Trusted) {
            socket->close();
            if (peer == Peer::NotAccepted)
                giveUp(ownGeneration, stalledText());
            return false;
        }
        if (socket->write(HelperProtocol::request(HelperProtocol::Command::Authorize, target.key),
                          replyTimeout.load())
            == HelperSocket::Result::Done) {
            return true;
        }
        socket->close();
        return false;
    }
    // Nothing listens on its port any more.
    if (refused && attempts > 0)
        giveUp(ownGeneration, handlerText("The privileged helper has ended."));
    return false;
}

void FSEngineClientHandler::Private::giveUp(quint64 connectionGeneration, const QString &reason)
{
    // Only a helper of this process's own, and only while it counts as running: one being
    // stopped on purpose has stopped counting before.
    if (!launched || connectionGeneration != generation || !serverStarted.exchange(false))
        return;
    LocalScope local;
    lost = true;
    // The reason first: a call that sees its helper given up reads it at once.
    {
        QMutexLocker locker(&dataMutex);
        lossReason = reason;
    }
    givenUpGeneration = connectionGeneration;
    qWarning().noquote() << reason;
    closeChildInput(lifeline.exchange(-1));
    dropIdleConnections();
    // A stopped helper stopped its launcher too (sudo does), or somebody stopped both: once they
    // go on, the helper finds its standard input closed and ends without doing anything more, and
    // its launcher with it. Nothing of it stays behind, stopped, holding its port.
    std::function<bool()> resume;
    {
        QMutexLocker locker(&dataMutex);
        resume.swap(resumeLauncher);
    }
    if (resume)
        letGoOn(std::move(resume));
}

void FSEngineClientHandler::Private::letGoOn(std::function<bool()> resume)
{
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread thread;
    try {
        thread = std::thread([resume, ended] {
            // sudo that somebody stopped together with its helper stops itself again when it
            // goes on and finds the helper stopped, and lets the helper go on only when it is
            // told once more: one signal is not enough.
            const QDeadlineTimer deadline(scLettingGoLimit);
            while (!resume() && !deadline.hasExpired())
                QThread::msleep(scLettingGoInterval);
            *ended = true;
        });
    } catch (const std::system_error &) {
        // No thread to be had: once at least.
        resume();
        return;
    }
    QMutexLocker locker(&goingOnMutex);
    // Threads that are done are collected here.
    for (auto it = goingOn.begin(); it != goingOn.end();) {
        if (*it->ended) {
            it->thread.join();
            it = goingOn.erase(it);
        } else {
            ++it;
        }
    }
    goingOn.push_back({ std::move(thread), ended });
}

void FSEngineClientHandler::Private::waitForLetGo(int msecs)
{
    std::vector<GoingOn> waited;
    {
        QMutexLocker locker(&goingOnMutex);
        waited.swap(goingOn);
    }
    const QDeadlineTimer deadline(msecs);
    for (GoingOn &going : waited) {
        while (!*going.ended && !deadline.hasExpired())
            QThread::msleep(10);
        if (*going.ended)
            going.thread.join();
        else
            going.thread.detach();
    }
}

namespace {

// Asks the helper on a connection that has just been made for a reply, and waits for it (or for
// the connection's end). The helper takes a connection, and sees whose it is, before it reads
// from it: a connection that ended before could not be told from a stranger's.
HelperSocket::Result helperAnswer(HelperSocket *socket, int msecs)
{
    const HelperSocket::Result written
        = socket->write(HelperProtocol::request(HelperProtocol::Command::FileCaseSensitive), msecs);
    return written == HelperSocket::Result::Done ? socket->waitForBytes(4, msecs) : written;
}

bool helperAnswers(HelperSocket *socket, int msecs)
{
    return helperAnswer(socket, msecs) == HelperSocket::Result::Done;
}

} // namespace

void FSEngineClientHandler::Private::tick()
{
    const quint64 ownGeneration = generation;
    HelperSocket socket;
    socket.setAbandoned([this, ownGeneration] { return ownGeneration <= givenUpGeneration; });
    if (!connectSocket(&socket))
        return;
    const HelperSocket::Result answer = helperAnswer(&socket, replyTimeout.load());
    if (answer == HelperSocket::Result::TimedOut)
        giveUp(ownGeneration, stalledText());
    else if (answer != HelperSocket::Result::Done)
        giveUp(ownGeneration, handlerText("The privileged helper has ended."));
}

bool FSEngineClientHandler::Private::takeToldPort(int portOutput, QByteArray *received)
{
    readChildOutput(portOutput, received);
    // Whole lines only; a launcher may write lines of its own there too.
    int end;
    while ((end = received->indexOf('\n')) >= 0) {
        const QByteArray line = received->left(end);
        received->remove(0, end + 1);
        quint16 told = 0;
        if (HelperProtocol::parseListeningLine(line, &told)) {
            QMutexLocker locker(&dataMutex);
            port = told;
            return true;
        }
    }
    return false;
}

bool FSEngineClientHandler::Private::waitForServer(const std::function<bool()> &failed,
                                                   int portOutput)
{
    QDeadlineTimer deadline(startTimeout.load());
    int interval = scFirstStartPoll;
    bool portKnown = portOutput < 0;
    QByteArray received;
    forever {
        if (!portKnown)
            portKnown = takeToldPort(portOutput, &received);
        if (portKnown) {
            HelperSocket socket;
            if (connectSocket(&socket, 1, scStartPollConnectTimeout, scStartPollConnectTimeout)
                && helperAnswers(&socket, replyTimeout.load())) {
                return true;
            }
        }
        if (startCanceled || (failed && failed()) || deadline.hasExpired())
            return false;
        // A cancel that comes meanwhile is taken from the event loop (cancelStart()).
        pause(int(qMin(deadline.remainingTime(), qint64(interval))));
        interval = qMin(interval * 2, scStartPollInterval);
    }
}

void FSEngineClientHandler::Private::dropIdleConnections()
{
    std::vector<std::unique_ptr<HelperConnection>> dropped;
    {
        QMutexLocker locker(&idleMutex);
        ++generation;
        dropped.swap(idle);
    }
}

bool FSEngineClientHandler::Private::takeFreePort(QStringList *arguments, QList<quint16> *tried,
                                                  QString *failure)
{
    QHostAddress host;
    quint16 current = 0;
    {
        QMutexLocker locker(&dataMutex);
        host = address;
        current = port;
    }
    const int portIndex = arguments->indexOf(HelperProtocol::scStartServerArgument) + 1;
    // Without the port on the command line the helper goes where it is told.
    if (portIndex <= 0 || portIndex >= arguments->size()
        || arguments->at(portIndex) != QString::number(current)) {
        return true;
    }
    // Read once for the whole range, which may be taken port by port. Where the tables cannot
    // be read, the helper's own start tells.
    QSet<quint16> taken;
    tcpListenedPorts(host, &taken);
    const auto isFree = [&taken](quint16 candidate) {
        return !taken.contains(candidate);
    };
    quint16 chosen = 0;
    if (!tried->contains(current) && isFree(current)) {
        chosen = current;
    } else {
        const int first = int(QRandomGenerator::global()->bounded(HelperProtocol::PortCount));
        for (int i = 0; i < HelperProtocol::PortCount && chosen == 0; ++i) {
            const quint16 candidate
                = quint16(HelperProtocol::FirstPort + (first + i) % HelperProtocol::PortCount);
            if (!tried->contains(candidate) && isFree(candidate))
                chosen = candidate;
        }
    }
    if (chosen == 0) {
        *failure = noFreePortText();
        return false;
    }
    tried->append(chosen);
    if (chosen != current) {
        qDebug().noquote() << QStringLiteral("Another program holds port %1; the privileged "
                                             "helper starts on port %2.")
                                  .arg(current)
                                  .arg(chosen);
        QMutexLocker locker(&dataMutex);
        port = chosen;
        (*arguments)[portIndex] = QString::number(chosen);
        // A later start (after this helper was given up) names the port it moved to, where the
        // client looks for it.
        const int storedIndex = serverArguments.indexOf(HelperProtocol::scStartServerArgument) + 1;
        if (storedIndex > 0 && storedIndex < serverArguments.size()
            && serverArguments.at(storedIndex) == QString::number(current)) {
            serverArguments[storedIndex] = QString::number(chosen);
        }
    }
    return true;
}

FSEngineClientHandler::Private::Launch
FSEngineClientHandler::Private::launch(const QString &command, const QStringList &launchArguments,
                                       const QByteArray &input, bool asAdmin, bool portFromHelper,
                                       QString *failure, bool *launcherFound)
{
    // A launcher that ends with an error (sudo: 1 without the rights, pkexec: 126 dismissed,
    // 127 not authorized; the helper: another program holds its port) has started no helper;
    // one that ends with 0 may have left it in the background.
    int exitCode = 0;
    QString launcherName;
    const auto outcome = [&](bool answered, bool ended) {
        if (answered)
            return Launch::Answered;
        if (startCanceled) {
            *failure = handlerText("The start of the privileged helper was canceled.");
            return Launch::Canceled;
        }
        if (ended && exitCode == HelperProtocol::PortTakenExitCode)
            return Launch::PortTaken;
        if (ended && exitCode != 0 && failure->isEmpty()) {
            *failure = handlerText("%1 ended with exit code %2 before the privileged helper "
                                   "answered.")
                           .arg(launcherName)
                           .arg(exitCode);
        }
        return Launch::Failed;
    };
    // Waits for the helper that started (an AdminAuthorization or a HelperLauncher) to answer.
    const auto awaitHelper = [&](const auto &launched) {
        auto &started = *launched;
        const auto ended = [&started, &exitCode] {
            return started.hasFinished(&exitCode) && exitCode != 0;
        };
        // Read only until the helper has told its port.
        const int portOutput = started.takeOutputEnd();
        const bool answered = waitForServer(ended, portOutput);
        closeChildInput(portOutput);
        // The launcher ended by the signal of a cancel that the whole process group got: so
        // does this process, and the run is canceled, not failed.
        if (!answered && !startCanceled && ended()
            && VexoUpdater::interruptSignals().contains(exitCode - 128)) {
            const QDeadlineTimer grace(scGroupInterruptGrace);
            while (!startCanceled && !grace.hasExpired())
                pause(10);
        }
        const auto resume = [launched] {
            launched->resume();
            return launched->hasFinished();
        };
        if (answered) {
            lifeline = started.takeInputEnd();
            // Kept while the helper runs, for giveUp().
            QMutexLocker locker(&dataMutex);
            resumeLauncher = resume;
            return outcome(answered, ended());
        }
        const Launch result = outcome(answered, ended());
        // A launcher that is still there, its helper not having answered in time (stopped before
        // that, say, together with it), is let go of as a given-up helper is: the helper finds
        // its standard input closed and ends, and the launcher with it. One that still waits
        // for a password when the run is canceled is told to end: nobody types it any more.
        if (!started.hasFinished()) {
            closeChildInput(started.takeInputEnd());
            if (result == Launch::Canceled)
                started.terminate();
            letGoOn(resume);
        }
        return result;
    };
    *launcherFound = true;
    if (asAdmin) {
        const auto authorization = std::make_shared<AdminAuthorization>();
        *launcherFound = authorization->authorize();
        if (*launcherFound
            && authorization->executeWithLifeline(command, launchArguments, input,
                                                  portFromHelper)) {
            launcherName = QFileInfo(authorization->command().value(0)).fileName();
            return awaitHelper(authorization);
        }
        *failure = authorization->errorString();
        return Launch::Failed;
    }
    const auto launcher = std::make_shared<HelperLauncher>();
    if (!launcher->startWithLifeline(QStringList(command) + launchArguments, input,
                                     portFromHelper)) {
        *failure = launcher->errorString();
        return Launch::Failed;
    }
    launcherName = QFileInfo(command).fileName();
    return awaitHelper(launcher);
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
    startCanceled = false;
    // A helper given up before is no reason not to try the new one.
    lost = false;

    // The helper serves root and the user whose installer started it; a launcher that does
    // not tell the helper who that is (as pkexec and sudo do), or a person starting the
    // helper by hand, passes it as the argument after the key.
    QStringList helperArguments = arguments;
    if (!authorizationKey.isEmpty() && !arguments.isEmpty() && arguments.last() == authorizationKey)
        helperArguments.append(QString::number(currentUserId()));
    // The key never appears on the command line of the started helper, where any local user
    // could read it: it goes to the helper's standard input, which then stays open for as long
    // as this process lives.
    QStringList launchArguments = helperArguments;
    QByteArray input;
    int keyIndex = -1;
    for (int i = 0; i < launchArguments.size(); ++i) {
        if (!authorizationKey.isEmpty() && launchArguments.at(i) == authorizationKey) {
            launchArguments[i] = HelperProtocol::scKeyFromStandardInput;
            input = authorizationKey.toUtf8() + '\n';
            keyIndex = i;
        }
    }

    // With the port "-" the helper picks a free one itself and tells it: nobody can read the
    // port before the helper listens there, and take it first. A port named on the command
    // line that another program holds (it may have taken it on purpose, after reading the
    // port from the process list) makes the helper start on another one.
    const int portIndex = launchArguments.indexOf(HelperProtocol::scStartServerArgument) + 1;
    const bool portFromHelper = portIndex > 0 && portIndex < launchArguments.size()
        && launchArguments.at(portIndex) == HelperProtocol::scPortChosenByHelper;
    bool started = false;
    bool launcherFound = false;
    // Whether the last launch failed for want of the rights (not of a port): the person may
    // start the helper by hand then.
    bool refused = false;
    QString failure;
    QList<quint16> triedPorts;
    for (int attempt = 0; attempt < scLaunchAttempts; ++attempt) {
        failure.clear();
        refused = false;
        if (!portFromHelper && !takeFreePort(&launchArguments, &triedPorts, &failure))
            break;
        const Launch result = launch(command, launchArguments, input, asAdmin, portFromHelper,
                                     &failure, &launcherFound);
        started = result == Launch::Answered;
        refused = result == Launch::Failed && launcherFound;
        if (result == Launch::Canceled)
            break;
        if (result == Launch::PortTaken && portFromHelper) {
            failure = noPortAtAllText();
            break;
        }
        if (result != Launch::PortTaken)
            break;
        QStringList ports;
        for (const quint16 tried : qAsConst(triedPorts))
            ports.append(QString::number(tried));
        failure = handlerText("The privileged helper could not listen: other programs hold the "
                              "ports it tried (%1).")
                      .arg(ports.join(QLatin1String(", ")));
    }
    if (!started && !failure.isEmpty())
        qWarning().noquote() << failure;

    // The person may start the helper by hand. Where nobody can (no window that anybody sees,
    // no answer given for the question), the question would only wait, or be answered Ok for
    // nobody and wait for a helper that nobody starts: the start fails at once, with its
    // reason.
    const QString question = QLatin1String("Authorization Error");
    MessageBoxHandler *const boxes = MessageBoxHandler::instance();
    const bool nobodyAnswers = boxes->answeredByNobody(question)
        || (!boxes->answersWithoutUser(question) && MessageBoxHandler::showsNoWindows());
    if (!started && asAdmin && refused && !nobodyAnswers) {
        QStringList fallbackArguments = launchArguments;
        if (keyIndex >= 0)
            fallbackArguments[keyIndex] = authorizationKey;
        // A person's start has no pipe to tell a port on: it is named on the command line.
        if (portFromHelper) {
            fallbackArguments[portIndex] = QString::number(endpoint().port);
            takeFreePort(&fallbackArguments, &triedPorts, &failure);
        }
        const QString fallback
            = command + QLatin1Char(' ') + fallbackArguments.join(QLatin1Char(' '));
        // The person needs the key to start the helper by hand; the log must not keep it.
        boxes->hideInLog(authorizationKey);
        const QMessageBox::StandardButton answer = MessageBoxHandler::critical(
            MessageBoxHandler::currentBestSuitParent(), question,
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
    if (!started)
        qWarning() << "The privileged helper did not answer.";

    {
        QMutexLocker dataLocker(&dataMutex);
        startError = started ? QString() : failure;
    }
    if (started) {
        dropIdleConnections();
        QMutexLocker dataLocker(&dataMutex);
        lossReason.clear();
    }
    launched = started;
    serverStarted = started;
    serverStarting = false;
}

void FSEngineClientHandler::Private::maybeStopServer()
{
    if (!serverStarted)
        return;
    QMutexLocker locker(&mutex);
    // No longer counted as running from here on: its end is no loss (giveUp()).
    if (!serverStarted.exchange(false))
        return;
    // The helper waits for its other connections after "shutdown": idle ones would hold it.
    dropIdleConnections();
    HelperSocket socket;
    if (connectSocket(&socket)) {
        // The helper checks who is on the other end when it takes the connection; closing
        // before it did so would lose the request. It closes the connection itself once it
        // has read "shutdown".
        const int timeout = replyTimeout.load();
        if (socket.write(HelperProtocol::request(HelperProtocol::Command::Authorize, endpoint().key)
                             + HelperProtocol::request(HelperProtocol::Command::Shutdown),
                         timeout)
            == HelperSocket::Result::Done) {
            socket.waitForBytes(1, timeout);
        }
    }
    // Also when the stop request could not be delivered: the helper is no longer ours to use.
    // Its standard input ends with it, which ends a helper that did not get the request.
    launched = false;
    closeChildInput(lifeline.exchange(-1));
    dropIdleConnections();
    QMutexLocker dataLocker(&dataMutex);
    resumeLauncher = nullptr;
}

bool FSEngineClientHandler::Private::stopKeepAlive()
{
    thread->quit();
    // A tick in progress ends within its connection attempts.
    return !thread->isRunning() || thread->wait(5000);
}

void FSEngineClientHandler::Private::endWithApplication()
{
    Private *const d = instance()->d.get();
    d->stopKeepAlive();
    if (d->launched)
        d->maybeStopServer();
    // The launcher is let go of while the application still exists.
    {
        QMutexLocker locker(&d->dataMutex);
        d->resumeLauncher = nullptr;
    }
    // Once this process has ended, nobody may let a given-up helper go on any more.
    d->waitForLetGo(scLettingGoAtExit);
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
    qRemovePostRoutine(&Private::endWithApplication);
    closeChildInput(d->lifeline.exchange(-1));
    // The process is ending: a launcher still being let go on is left to its thread, which holds
    // all it uses.
    d->waitForLetGo(0);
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
    d->dropIdleConnections();
    if (!d->thread->isRunning()) {
        d->thread->start(QThread::InheritPriority);
        // Post routines are run once and then forgotten: one for each start.
        qAddPostRoutine(&Private::endWithApplication);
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
    d->dropIdleConnections();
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

bool FSEngineClientHandler::connect(HelperSocket *socket)
{
    return d->connectSocket(socket);
}

std::unique_ptr<HelperConnection> FSEngineClientHandler::takeIdleConnection()
{
    // Closed once the lock is let go.
    std::vector<std::unique_ptr<HelperConnection>> unusable;
    QMutexLocker locker(&d->idleMutex);
    while (!d->idle.empty()) {
        std::unique_ptr<HelperConnection> connection = std::move(d->idle.back());
        d->idle.pop_back();
        if (connection->generation() == d->generation && connection->isReusable())
            return connection;
        unusable.push_back(std::move(connection));
    }
    return nullptr;
}

void FSEngineClientHandler::giveBackConnection(std::unique_ptr<HelperConnection> connection)
{
    if (!connection || !connection->isOpen())
        return;
    QMutexLocker locker(&d->idleMutex);
    if (connection->generation() != d->generation || !d->serverStarted
        || int(d->idle.size()) >= scIdleConnectionLimit) {
        locker.unlock();
        connection.reset();
        return;
    }
    d->idle.push_back(std::move(connection));
}

quint64 FSEngineClientHandler::generation() const
{
    return d->generation;
}

void FSEngineClientHandler::enableTestMode()
{
    {
        QMutexLocker locker(&d->dataMutex);
        d->key = HelperProtocol::testAuthorizationKey();
    }
    d->dropIdleConnections();
    d->serverStarted = true;
}

void FSEngineClientHandler::giveUpHelper(quint64 generation, const QString &reason)
{
    d->giveUp(generation, reason.isEmpty() ? d->stalledText() : reason);
}

bool FSEngineClientHandler::isGivenUp(quint64 generation) const
{
    return generation != 0 && generation <= d->givenUpGeneration;
}

void FSEngineClientHandler::checkHelper(quint64 generation)
{
    if (generation == 0 || generation != d->generation || isGivenUp(generation) || !d->launched)
        return;
    d->tick();
}

QString FSEngineClientHandler::lossReason() const
{
    QMutexLocker locker(&d->dataMutex);
    return d->lossReason;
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

void FSEngineClientHandler::cancelStart()
{
    if (d->serverStarting)
        d->startCanceled = true;
}

} // namespace Pakmor
