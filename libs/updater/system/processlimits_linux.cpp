// The limits of the process on Linux: getrlimit() and setrlimit(); descriptors probed with
// eventfd(), what a thread's event loop opens for its wake-up; the user's processes counted in
// /proc; address space probed with a reservation that commits no memory, and told from
// /proc/self/statm.
#include "updater/system/processlimits.h"

#include <QVarLengthArray>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VexoUpdater {

namespace {

qint64 softLimitOf(int resource)
{
    struct rlimit limit;
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -1;
    return qint64(qMin(limit.rlim_cur, rlim_t(std::numeric_limits<qint64>::max())));
}

// Where this process's own threads stay this far below the limit of processes, the user's other
// processes are not counted again.
const qint64 scProcessCountMargin = 1024;

// The value of the field (ending in ':') in the status text of /proc; -1 when it is not there.
qint64 statusField(const char *text, const char *field)
{
    const char *const found = std::strstr(text, field);
    return found ? std::strtoll(found + std::strlen(field), nullptr, 10) : -1;
}

// The status text of /proc/<process>/status, read into text; false when it cannot be read.
bool readStatus(const char *process, char (&text)[4096])
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/status", process);
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    const ssize_t size = ::read(file, text, sizeof text - 1);
    ::close(file);
    if (size <= 0)
        return false;
    text[size] = '\0';
    return true;
}

qint64 ownThreads()
{
    char text[4096];
    return readStatus("self", text) ? statusField(text, "\nThreads:") : -1;
}

} // namespace

qint64 openFileLimit()
{
    return softLimitOf(RLIMIT_NOFILE);
}

qint64 raiseOpenFileLimit(qint64 wanted)
{
    struct rlimit limit;
    if (wanted > 0 && ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
        && limit.rlim_cur < rlim_t(wanted)) {
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? rlim_t(wanted)
                                                         : qMin(limit.rlim_max, rlim_t(wanted));
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    return openFileLimit();
}

bool openFilesLeft(int count)
{
    QVarLengthArray<int, 16> taken;
    while (taken.size() < count) {
        const int descriptor = ::eventfd(0, EFD_CLOEXEC);
        if (descriptor < 0)
            break;
        taken.append(descriptor);
    }
    const bool left = taken.size() >= count;
    for (const int descriptor : qAsConst(taken))
        ::close(descriptor);
    return left;
}

qint64 processLimit()
{
    // Root's processes are not held to it (nor is a process with CAP_SYS_RESOURCE, which is
    // root's as a rule).
    if (::getuid() == 0 || ::geteuid() == 0)
        return -1;
    return softLimitOf(RLIMIT_NPROC);
}

qint64 processesInUse()
{
    // The limit counts the threads of every process whose real user is this one's.
    DIR *const proc = ::opendir("/proc");
    if (!proc)
        return -1;
    const qint64 user = ::getuid();
    qint64 count = 0;
    while (const struct dirent *entry = ::readdir(proc)) {
        char text[4096];
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9' || !readStatus(entry->d_name, text))
            continue;
        // The first of the user ids is the real one.
        if (statusField(text, "\nUid:") == user)
            count += qMax<qint64>(0, statusField(text, "\nThreads:"));
    }
    ::closedir(proc);
    return count;
}

bool processesLeft(int count)
{
    const qint64 limit = processLimit();
    if (limit < 0)
        return true;
    // The count of every process walks all of /proc, a few milliseconds asked before every
    // thread a run starts: it is made only where this process's own threads come near the
    // limit. The start made sure the user's other processes left room (startlimits.h).
    const qint64 own = ownThreads();
    if (own >= 0 && own + count + scProcessCountMargin <= limit)
        return true;
    const qint64 inUse = processesInUse();
    return inUse < 0 || inUse + count <= limit;
}

qint64 fileSizeLimit()
{
    return softLimitOf(RLIMIT_FSIZE);
}

qint64 programFileSize()
{
    struct stat status;
    if (::stat("/proc/self/exe", &status) != 0)
        return -1;
    return qint64(status.st_size);
}

void failWritesPastFileSizeLimit()
{
    ::signal(SIGXFSZ, SIG_IGN);
}

void failWritesToGonePipeReaders()
{
    ::signal(SIGPIPE, SIG_IGN);
}

qint64 stackSizeLimit()
{
    return softLimitOf(RLIMIT_STACK);
}

qint64 addressSpaceLimit()
{
    return softLimitOf(RLIMIT_AS);
}

qint64 addressSpaceInUse()
{
    // The first field is the size of every mapping, in pages: what the limit is held against.
    const int file = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return 0;
    char text[64] = {};
    const ssize_t size = ::read(file, text, sizeof text - 1);
    ::close(file);
    qint64 pages = 0;
    for (ssize_t i = 0; i < size && text[i] >= '0' && text[i] <= '9'; ++i)
        pages = pages * 10 + (text[i] - '0');
    return pages * qint64(::sysconf(_SC_PAGESIZE));
}

bool addressSpaceLeft(qint64 size)
{
    if (addressSpaceLimit() < 0)
        return true;
    void *const reserved = ::mmap(nullptr, size_t(size), PROT_NONE,
                                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED)
        return false;
    ::munmap(reserved, size_t(size));
    return true;
}

} // namespace VexoUpdater
