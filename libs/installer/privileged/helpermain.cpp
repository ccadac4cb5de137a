#include "installer/privileged/helpermain.h"

#include "installer/privileged/fsengineserver.h"
#include "installer/privileged/helperplatform.h"
#include "installer/privileged/helperprotocol.h"
#include "updater/files/filenamecodec.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRandomGenerator>
#include <QSet>
#include <QSocketNotifier>

namespace Pakmor {

namespace {

// A server on a port that nobody holds: one of the range, tried from a random one on, or, when
// other programs hold every port of the range (any user may listen on a thousand ports), one
// that the system picks among all it hands out. Null when no port is free at all. One that
// cannot listen for another reason is returned as it is.
FSEngineServer *listenOnFreePort()
{
    // Ports that are taken are passed over without a try; the tables may be out of date, the
    // system's answer to each try is what counts.
    QSet<quint16> taken;
    tcpListenedPorts(QHostAddress(QHostAddress::LocalHost), &taken);
    const int first = int(QRandomGenerator::global()->bounded(HelperProtocol::PortCount));
    for (int i = 0; i < HelperProtocol::PortCount; ++i) {
        const auto port
            = quint16(HelperProtocol::FirstPort + (first + i) % HelperProtocol::PortCount);
        if (taken.contains(port))
            continue;
        auto *server = new FSEngineServer(port);
        if (server->isListening() || server->serverError() != QAbstractSocket::AddressInUseError)
            return server;
        delete server;
    }
    auto *server = new FSEngineServer(0);
    if (server->isListening() || server->serverError() != QAbstractSocket::AddressInUseError)
        return server;
    delete server;
    return nullptr;
}

} // namespace

int helperMain(const QStringList &arguments, const HelperLimits &limits)
{
    if (arguments.size() < 3 || arguments.at(1) != HelperProtocol::scStartServerArgument) {
        qCritical("Usage: %s --startserver <port>|- [<key>|- [<user id>]]",
                  qPrintable(arguments.value(0)));
        return 1;
    }

    // The file names it is sent reach the disk with the bytes the installer means, also those
    // that are not UTF-8.
    FileNameCodec::install();
    keepRunningOnInterrupts();

    // "-": a port of the range that the helper picks itself, and tells.
    const bool portChosenHere = arguments.at(2) == HelperProtocol::scPortChosenByHelper;
    bool ok = portChosenHere;
    const int port = portChosenHere ? 0 : arguments.at(2).toInt(&ok);
    if (!ok || (!portChosenHere && (port < 1 || port > 0xffff))) {
        qCritical("The helper's port \"%s\" is not a number from 1 to 65535.",
                  qPrintable(arguments.at(2)));
        return 1;
    }

    QString key;
    bool keyFromInput = false;
    if (arguments.size() > 3) {
        key = arguments.at(3);
        if (key == HelperProtocol::scKeyFromStandardInput) {
            keyFromInput = true;
            QByteArray line;
            QString error;
            if (!readStandardInputLine(limits.keyReadTimeout, HelperProtocol::MaxHandshakeString,
                                       &line, &error)) {
                qCritical("The helper got no authorization key on standard input: %s.",
                          qPrintable(error));
                return 1;
            }
            key = QString::fromUtf8(line);
            if (key.isEmpty()) {
                qCritical("The helper got an empty authorization key on standard input.");
                return 1;
            }
        }
    }

    // The user whose installer started the helper: named on the command line, or left in
    // the environment by the program that gave the helper its rights.
    uint installerUser = 0;
    bool hasInstallerUser = false;
    if (arguments.size() > 4) {
        if (!HelperProtocol::parseUserId(arguments.at(4), &installerUser)) {
            qCritical("The helper's user id \"%s\" is not a number.", qPrintable(arguments.at(4)));
            return 1;
        }
        hasInstallerUser = true;
    } else {
        QStringList ignored;
        hasInstallerUser = launchingUserId(&installerUser, &ignored);
        for (const QString &variable : qAsConst(ignored))
            qWarning("Ignoring %s, which is not a user id.", qPrintable(variable));
    }

    QPointer<FSEngineServer> server
        = portChosenHere ? listenOnFreePort() : new FSEngineServer(quint16(port));
    if (!server) {
        qCritical("The helper cannot listen on %s: every port from %d to %d is taken, and so is "
                  "every port the system hands out.",
                  qPrintable(QHostAddress(QHostAddress::LocalHost).toString()),
                  HelperProtocol::FirstPort,
                  HelperProtocol::FirstPort + HelperProtocol::PortCount - 1);
        return HelperProtocol::PortTakenExitCode;
    }
    if (!server->isListening()) {
        qCritical("The helper cannot listen on %s:%d: %s",
                  qPrintable(QHostAddress(QHostAddress::LocalHost).toString()),
                  int(server->serverPort() ? server->serverPort() : port),
                  qPrintable(server->errorString()));
        // The installer starts it on another port then.
        const bool taken = server->serverError() == QAbstractSocket::AddressInUseError;
        delete server;
        return taken ? HelperProtocol::PortTakenExitCode : 1;
    }
    server->setAuthorizationKey(key);
    server->setServesWhileInputOpen(keyFromInput);
    if (hasInstallerUser)
        server->addAllowedUser(installerUser);
    server->setIdleInterval(limits.idleInterval);
    server->setPeerTimeout(limits.peerTimeout);
    server->setShutdownTimeout(limits.shutdownTimeout);
    QObject::connect(server, &QObject::destroyed, QCoreApplication::instance(),
                     &QCoreApplication::quit);
    // The installer that handed over the key holds the other end of standard input for as
    // long as it lives: its end is the installer's, whether it ended normally, by a signal or
    // was killed. Nobody is left to serve then, and a helper with administrator rights must
    // not stay behind.
    QSocketNotifier *installerWatch = nullptr;
    if (keyFromInput) {
        installerWatch
            = new QSocketNotifier(standardInputDescriptor(), QSocketNotifier::Read, server);
        QObject::connect(installerWatch, &QSocketNotifier::activated, installerWatch,
                         [installerWatch] {
                             if (!standardInputHasEnded())
                                 return;
                             installerWatch->setEnabled(false);
                             qDebug("The installer that started the helper has ended.");
                             QCoreApplication::quit();
                         });
    }
    qDebug("The helper listens on %s:%d.", qPrintable(server->serverAddress().toString()),
           int(server->serverPort()));
    // Only now is the port known to anybody but this process: the installer reads it here.
    QString told;
    if (portChosenHere
        && !tellOnStandardOutput(HelperProtocol::listeningLine(server->serverPort()), &told)) {
        qCritical("The helper cannot tell its port: %s.", qPrintable(told));
        delete server;
        return 1;
    }

    const int exitCode = QCoreApplication::exec();
    // Ended by the idle timer: the server still stands, and its connections are stopped now
    // rather than left running while the process exits.
    delete server;
    return exitCode;
}

} // namespace Pakmor
