#include "common/lockholder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>

namespace KwTest {

LockHolder::~LockHolder()
{
    kill();
}

bool LockHolder::start(const QString &path)
{
    // A lock folder that no run of this user has made yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // One process holds the descriptor and with it the lock: the shell opens the file, flock(1)
    // locks it and ends, the shell becomes the sleeping process that keeps the descriptor.
    m_process.start(
        QStringLiteral("/bin/sh"),
        { QStringLiteral("-c"),
          QStringLiteral("exec 9>>\"$0\" && flock -x 9 && echo locked && exec sleep 600"), path });
    if (!m_process.waitForStarted(60000))
        return false;
    QByteArray output;
    const QDeadlineTimer deadline(60000);
    while (!output.contains("locked\n") && m_process.state() == QProcess::Running
           && !deadline.hasExpired()) {
        m_process.waitForReadyRead(int(qMax(qint64(1), deadline.remainingTime())));
        output += m_process.readAllStandardOutput();
    }
    return output.contains("locked\n");
}

void LockHolder::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(60000);
}

} // namespace KwTest
