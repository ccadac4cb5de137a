// The limits of the process on Linux: getrlimit() and setrlimit(); descriptors probed with
// eventfd(), what a thread's event loop opens for its wake-up; address space probed with a
// reservation that commits no memory, and told from /proc/self/statm.
#include "updater/system/processlimits.h"

#include <QVarLengthArray>

#include <limits>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/resource.h>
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
