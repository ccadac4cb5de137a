// System information on Linux: volumes from /proc/self/mounts with statvfs(), processes from
// /proc, memory from sysconf().
#include "updater/system/sysinfo.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>

#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace VexoUpdater {

namespace {

// Fields of the mounts table escape blanks, tabs, line ends and backslashes as \ooo.
QByteArray unescapeMountField(const QByteArray &field)
{
    QByteArray result;
    result.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            const QByteArray octal = field.mid(i + 1, 3);
            bool ok = false;
            const int value = octal.toInt(&ok, 8);
            if (ok && octal.size() == 3) {
                result.append(char(value));
                i += 3;
                continue;
            }
        }
        result.append(field.at(i));
    }
    return result;
}

QByteArray readProcFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QByteArray();
    return file.readAll();
}

// The path the process runs from: its executable link, else the first word of its command
// line, else its short command name; empty once the process is gone.
QString processName(int pid)
{
    const QString dir = QStringLiteral("/proc/%1/").arg(pid);
    QString exe = QFile::symLinkTarget(dir + QLatin1String("exe"));
    if (!exe.isEmpty()) {
        // An executable that was replaced while it runs (a maintenance tool that updated
        // itself) is reported as deleted; it was still started from that path.
        const QString deleted = QStringLiteral(" (deleted)");
        if (exe.endsWith(deleted) && !QFileInfo::exists(exe))
            exe.chop(deleted.size());
        return exe;
    }
    const QByteArray commandLine = readProcFile(dir + QLatin1String("cmdline"));
    const int end = commandLine.indexOf('\0');
    const QByteArray first = end < 0 ? commandLine : commandLine.left(end);
    if (!first.isEmpty())
        return QString::fromLocal8Bit(first);
    return QString::fromLocal8Bit(readProcFile(dir + QLatin1String("comm")).trimmed());
}

// Gone, or ended and only waiting for its parent to collect it.
bool processHasEnded(int pid)
{
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    const QByteArray stat = readProcFile(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.isEmpty())
        return true;
    const int close = stat.lastIndexOf(')');
    return close >= 0 && close + 2 < stat.size() && stat.at(close + 2) == 'Z';
}

bool waitForEnd(int pid, int msecs)
{
    QElapsedTimer clock;
    clock.start();
    while (!processHasEnded(pid)) {
        if (clock.elapsed() >= msecs)
            return false;
        QThread::msleep(10);
    }
    return true;
}

// The start time in a process's stat line: the fields after the command name, which is in
// parentheses and may hold any character; the state is the 3rd field of the line, the start
// time the 22nd. 0 when the line is not there.
quint64 startTimeFromStat(const QByteArray &stat)
{
    const int close = stat.lastIndexOf(')');
    if (close < 0)
        return 0;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    const int startTimeField = 22 - 3;
    return fields.size() > startTimeField ? fields.at(startTimeField).toULongLong() : 0;
}

} // namespace

QList<VolumeInfo> mountedVolumes()
{
    QList<VolumeInfo> volumes;
    const QList<QByteArray> lines = readProcFile(QStringLiteral("/proc/self/mounts")).split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 3)
            continue;
        const QByteArray mountPath = unescapeMountField(fields.at(1));
        VolumeInfo volume;
        volume.setVolumeDescriptor(QString::fromLocal8Bit(unescapeMountField(fields.at(0))));
        volume.setMountPath(QString::fromLocal8Bit(mountPath));
        volume.setFileSystemType(QString::fromLatin1(unescapeMountField(fields.at(2))));
        struct statvfs info;
        if (::statvfs(mountPath.constData(), &info) == 0) {
            volume.setSize(quint64(info.f_blocks) * info.f_frsize);
            volume.setAvailableSize(quint64(info.f_bavail) * info.f_frsize);
        }
        volumes.append(volume);
    }
    return volumes;
}

QList<ProcessInfo> runningProcesses()
{
    QList<ProcessInfo> processes;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (!ok || pid <= 0)
            continue;
        ProcessInfo process;
        process.id = pid;
        process.name = processName(pid);
        if (process.name.isEmpty())
            continue; // ended while the table was read
        processes.append(process);
    }
    return processes;
}

quint64 processStartTime(int pid)
{
    return startTimeFromStat(readProcFile(QStringLiteral("/proc/%1/stat").arg(pid)));
}

int ownListedProcessId()
{
    // "/proc/self" leads to this process's entry in the table /proc shows, whichever PID
    // namespace that table belongs to.
    bool ok = false;
    const int id
        = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self"))).fileName().toInt(&ok);
    return ok && id > 0 ? id : 0;
}

quint64 ownProcessStartTime()
{
    return startTimeFromStat(readProcFile(QStringLiteral("/proc/self/stat")));
}

int parentProcessId(int pid)
{
    // The parent is the 4th field of the stat line, the 2nd after the command name.
    const QByteArray stat = readProcFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const int close = stat.lastIndexOf(')');
    if (close < 0)
        return 0;
    return stat.mid(close + 2).split(' ').value(1).toInt();
}

QStringList processArguments(int pid)
{
    QByteArray commandLine = readProcFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (commandLine.endsWith('\0'))
        commandLine.chop(1);
    QStringList arguments;
    if (commandLine.isEmpty())
        return arguments;
    const QList<QByteArray> parts = commandLine.split('\0');
    for (const QByteArray &part : parts)
        arguments.append(QString::fromLocal8Bit(part));
    return arguments;
}

bool processUserId(int pid, uint *userId)
{
    // "Uid:" then the real, effective, saved and file system user ids, tab-separated.
    const QList<QByteArray> lines
        = readProcFile(QStringLiteral("/proc/%1/status").arg(pid)).split('\n');
    for (const QByteArray &line : lines) {
        if (!line.startsWith("Uid:"))
            continue;
        const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
        bool ok = false;
        const uint id = fields.value(1).toUInt(&ok);
        if (ok)
            *userId = id;
        return ok;
    }
    return false;
}

uint ownUserId()
{
    return uint(::geteuid());
}

bool pathOwner(const QString &path, uint *userId, QString *existing)
{
    QString entry = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    struct stat status;
    while (::lstat(QFile::encodeName(entry).constData(), &status) != 0) {
        const QString parent = QFileInfo(entry).path();
        if ((errno != ENOENT && errno != ENOTDIR) || parent == entry)
            return false;
        entry = parent;
    }
    *userId = uint(status.st_uid);
    if (existing)
        *existing = entry;
    return true;
}

quint64 installedMemory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return quint64(pages) * quint64(pageSize);
}

int programHeaderSize()
{
    return 4;
}

bool isProgramHeader(const QByteArray &start)
{
    return start.startsWith(QByteArrayLiteral("\x7f"
                                              "ELF"));
}

bool pathIsOnLocalDevice(const QString &path)
{
    Q_UNUSED(path)
    return true;
}

QList<int> interruptSignals()
{
    return { SIGINT, SIGHUP, SIGTERM };
}

bool killProcess(const ProcessInfo &process, int msecs)
{
    // 0 and negative ids address process groups; they never name one process.
    if (process.id <= 0)
        return false;
    if (processHasEnded(process.id))
        return true;
    // The id may have been given to another program since the process was listed: that one
    // is not ours to end.
    if (!process.name.isEmpty()) {
        const QString current = processName(process.id);
        if (current != process.name
            && QFileInfo(current).fileName() != QFileInfo(process.name).fileName())
            return processHasEnded(process.id);
    }

    if (::kill(process.id, SIGTERM) != 0)
        return errno == ESRCH;
    if (waitForEnd(process.id, qMax(msecs, 0)))
        return true;
    if (::kill(process.id, SIGKILL) != 0 && errno != ESRCH)
        return false;
    return waitForEnd(process.id, qMax(msecs, 1000));
}

} // namespace VexoUpdater
