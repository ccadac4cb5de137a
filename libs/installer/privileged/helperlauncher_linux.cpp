#include "installer/privileged/helperlauncher.h"

#include <QCoreApplication>
#include <QFile>
#include <QVector>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace Pakmor {

class HelperLauncher::Private
{
public:
    pid_t pid = 0;
    bool finished = false;
    int exitCode = -1;
    QString errorString;
};

HelperLauncher::HelperLauncher()
    : d(new Private)
{ }

HelperLauncher::~HelperLauncher()
{
    if (d->pid > 0 && !hasFinished()) {
        // The helper outlives this object (it ends by itself when nobody keeps it alive);
        // its exit status is collected whenever that happens, so that no zombie is left.
        const pid_t pid = d->pid;
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        }).detach();
    }
}

bool HelperLauncher::start(const QStringList &command, const QByteArray &standardInput)
{
    if (d->pid > 0) {
        d->errorString
            = QCoreApplication::translate("HelperLauncher", "A program has been started already.");
        return false;
    }
    if (command.isEmpty() || command.first().isEmpty()) {
        d->errorString = QCoreApplication::translate("HelperLauncher", "No program to start.");
        return false;
    }
    // The input is written before the child exists, so it has to fit into the pipe; a
    // write to a pipe whose reader has gone would raise SIGPIPE in this process.
    if (standardInput.size() > PIPE_BUF) {
        d->errorString
            = QCoreApplication::translate("HelperLauncher", "The input for %1 is too long.")
                  .arg(command.first());
        return false;
    }

    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        d->errorString = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const char *data = standardInput.constData();
    qint64 left = standardInput.size();
    while (left > 0) {
        const ssize_t written = ::write(pipeEnds[1], data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            d->errorString = QString::fromLocal8Bit(std::strerror(errno));
            ::close(pipeEnds[0]);
            ::close(pipeEnds[1]);
            return false;
        }
        data += written;
        left -= written;
    }
    ::close(pipeEnds[1]);

    QVector<QByteArray> encoded;
    encoded.reserve(command.size());
    for (const QString &argument : command)
        encoded.append(QFile::encodeName(argument));
    QVector<char *> argv;
    for (QByteArray &argument : encoded)
        argv.append(argument.data());
    argv.append(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], STDIN_FILENO);

    // The child starts with a clean signal state, whatever this process blocks or ignores.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signalSet;
    sigemptyset(&signalSet);
    posix_spawnattr_setsigmask(&attributes, &signalSet);
    sigfillset(&signalSet);
    sigdelset(&signalSet, SIGKILL);
    sigdelset(&signalSet, SIGSTOP);
    posix_spawnattr_setsigdefault(&attributes, &signalSet);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int result
        = ::posix_spawnp(&pid, argv.first(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeEnds[0]);
    if (result != 0) {
        d->errorString = QCoreApplication::translate("HelperLauncher", "Cannot start %1: %2")
                             .arg(command.first(), QString::fromLocal8Bit(std::strerror(result)));
        return false;
    }
    d->pid = pid;
    return true;
}

bool HelperLauncher::hasFinished(int *exitCode)
{
    if (d->pid > 0 && !d->finished) {
        int status = 0;
        pid_t result;
        do {
            result = ::waitpid(d->pid, &status, WNOHANG);
        } while (result < 0 && errno == EINTR);
        if (result == d->pid) {
            d->finished = true;
            if (WIFEXITED(status))
                d->exitCode = WEXITSTATUS(status);
            else if (WIFSIGNALED(status))
                d->exitCode = 128 + WTERMSIG(status);
        } else if (result < 0) {
            // Somebody else collected it (or children are reaped automatically): it has
            // ended, with an exit code nobody can tell any more.
            d->finished = true;
        }
    }
    if (exitCode)
        *exitCode = d->exitCode;
    return d->finished;
}

qint64 HelperLauncher::processId() const
{
    return d->pid;
}

QString HelperLauncher::errorString() const
{
    return d->errorString;
}

} // namespace Pakmor
