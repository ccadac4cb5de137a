// kw-processstart: starts /bin/true with VexoUpdater::startProcess() where the system refuses
// every new process (RLIMIT_NPROC of 0, for user 65534 when started as root, whose processes
// the limit would not hold), lets the event loop run a while, and prints what the QProcess says
// then: "state <state> pid <process id> error <error> <error text>". It never destroys the
// QProcess: one that took the refusal for a start would send SIGKILL to -1 as it goes.
#include "updater/system/childprocess.h"

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>

#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (::geteuid() == 0
        && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
        std::perror("kw-processstart: cannot become user 65534");
        return 2;
    }
    const struct rlimit none = { 0, 0 };
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) {
        std::perror("kw-processstart: cannot limit the processes");
        return 2;
    }
    auto *const process = new QProcess;
    VexoUpdater::startProcess(process, QStringLiteral("/bin/true"), QStringList());
    // Whatever Qt queued about the start is delivered before the look.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    std::printf("state %d pid %lld error %d %s\n", int(process->state()),
                static_cast<long long>(process->processId()), int(process->error()),
                qPrintable(process->errorString()));
    std::fflush(stdout);
    ::_exit(0);
}
