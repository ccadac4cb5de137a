#include "installer/privileged/tcplisteners.h"

#include <QByteArray>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Pakmor {

namespace {

// The kernel's socket state number of a listening socket in /proc/net/tcp*.
const char scListenState[] = "0A";

enum class ReadResult { Ok, Missing, Failed };

ReadResult readProcFile(const char *path, QByteArray *contents)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    contents->clear();
    char buffer[16384];
    forever {
        const ssize_t count = ::read(fd, buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            ::close(fd);
            return ReadResult::Failed;
        }
        if (count == 0)
            break;
        contents->append(buffer, int(count));
    }
    ::close(fd);
    return ReadResult::Ok;
}

// Lines look like "0: 0100007F:7530 00000000:0000 0A ... uid timeout inode ...": the local
// address with the port in hex after the last colon, the state, and the owner's user id as
// the eighth field.
void collectOwners(const QByteArray &table, quint16 port, QList<uint> *owners)
{
    const QList<QByteArray> lines = table.split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 8 || fields.at(3) != scListenState)
            continue;
        const QByteArray &local = fields.at(1);
        const int colon = local.lastIndexOf(':');
        bool ok = false;
        const uint entryPort = local.mid(colon + 1).toUInt(&ok, 16);
        if (colon < 0 || !ok || entryPort != port)
            continue;
        const uint uid = fields.at(7).toUInt(&ok);
        if (ok)
            owners->append(uid);
    }
}

} // namespace

bool tcpListenerOwners(quint16 port, QList<uint> *owners)
{
    owners->clear();
    QByteArray table;
    if (readProcFile("/proc/net/tcp", &table) != ReadResult::Ok)
        return false;
    collectOwners(table, port, owners);
    // Without IPv6 the second table does not exist; that is no error.
    switch (readProcFile("/proc/net/tcp6", &table)) {
    case ReadResult::Ok:
        collectOwners(table, port, owners);
        break;
    case ReadResult::Missing:
        break;
    case ReadResult::Failed:
        return false;
    }
    return true;
}

} // namespace Pakmor
