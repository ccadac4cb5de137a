#include "common/smalldisk.h"

#include <QDir>
#include <QProcess>

#include <unistd.h>

namespace KwTest {

SmallDisk::~SmallDisk()
{
    unmount();
}

bool SmallDisk::mount(const QString &path, qint64 bytes, Access access)
{
    if (::geteuid() != 0)
        return false;
    QDir().mkpath(path);
    QString options = QStringLiteral("size=%1").arg(bytes);
    if (access == ReadOnly)
        options += QStringLiteral(",ro");
    if (QProcess::execute(QStringLiteral("mount"),
                          { QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                            options, QStringLiteral("tmpfs"), path })
        != 0) {
        return false;
    }
    m_path = path;
    return true;
}

void SmallDisk::unmount()
{
    // The test process may still hold a folder of the disk open (the file acts keep the last
    // folder they reached): the disk is then detached now and let go once that closes.
    if (!m_path.isEmpty() && QProcess::execute(QStringLiteral("umount"), { m_path }) != 0)
        QProcess::execute(QStringLiteral("umount"), { QStringLiteral("-l"), m_path });
    m_path.clear();
}

} // namespace KwTest
