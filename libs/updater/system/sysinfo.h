// What the rest of the system needs to know about the machine: the mounted volumes and the
// volume that holds a path (free-space checks before installing), the running processes
// (run-once check, finding and ending processes before an update) and the installed memory.
// Every function is reentrant and keeps no state. The platform part lives in
// sysinfo_<platform>.cpp.
#ifndef KW_UPDATER_SYSTEM_SYSINFO_H
#define KW_UPDATER_SYSTEM_SYSINFO_H

#include <QList>
#include <QString>

class QDebug;

namespace VexoUpdater {

struct ProcessInfo
{
    int id = 0;
    // The executable path the process was started from, or its short command name when the
    // path cannot be read.
    QString name;
};

class VolumeInfo
{
public:
    QString mountPath() const { return m_mountPath; }
    void setMountPath(const QString &path) { m_mountPath = path; }

    QString fileSystemType() const { return m_fileSystemType; }
    void setFileSystemType(const QString &type) { m_fileSystemType = type; }

    // What the volume is mounted from (a device, a share, a pseudo file system's name).
    QString volumeDescriptor() const { return m_volumeDescriptor; }
    void setVolumeDescriptor(const QString &descriptor) { m_volumeDescriptor = descriptor; }

    quint64 size() const { return m_size; }
    void setSize(quint64 size) { m_size = size; }

    quint64 availableSize() const { return m_availableSize; }
    void setAvailableSize(quint64 available) { m_availableSize = available; }

    // Two values describe one volume when they are mounted from the same thing.
    bool operator==(const VolumeInfo &other) const
    {
        return m_volumeDescriptor == other.m_volumeDescriptor;
    }
    bool operator!=(const VolumeInfo &other) const { return !(*this == other); }

    // The volume that holds path; for a path that does not exist yet, the volume of its
    // nearest existing ancestor. An empty value when no volume matches.
    static VolumeInfo fromPath(const QString &path);

private:
    QString m_mountPath;
    QString m_fileSystemType;
    QString m_volumeDescriptor;
    quint64 m_size = 0;
    quint64 m_availableSize = 0;
};

QList<VolumeInfo> mountedVolumes();
QList<ProcessInfo> runningProcesses();
// When the process started, in the system's clock ticks since boot: a later start has a larger
// value (or an equal one within a tick). 0 when the process is gone or its start cannot be read.
quint64 processStartTime(int pid);
// This process as runningProcesses() and processStartTime() know it. In a PID namespace whose
// process table is another namespace's (a container that shows its host's processes), the id
// the process has for itself names some other process there: its own entry is read instead.
// The id is 0, and the start time 0, when the table does not show this process.
int ownListedProcessId();
quint64 ownProcessStartTime();
// The process that started pid (its parent), by the numbers of the table runningProcesses()
// reads; 0 when it cannot be read.
int parentProcessId(int pid);
// The arguments pid was started with, the program first; empty when they cannot be read.
QStringList processArguments(int pid);
// The user whose rights the process uses (its effective user id), and this process's own.
// False when the process is gone or its owner cannot be read.
bool processUserId(int pid, uint *userId);
uint ownUserId();
// The user who owns what is at path (a link itself, not what it leads to) or, for a path that
// does not exist yet, its nearest existing parent folder; existing, when given, takes that
// entry's path (path made absolute and clean when it is the entry itself). False when nothing
// on the way can be looked at.
bool pathOwner(const QString &path, uint *userId, QString *existing = nullptr);
quint64 installedMemory();
bool pathIsOnLocalDevice(const QString &path);

// How many bytes of a file's start isProgramHeader() looks at.
int programHeaderSize();
// Whether start, the first programHeaderSize() bytes of a file, begins a program this machine's
// system can load: the magic of its executable format (ELF here, Mach-O on macOS). What follows
// the magic is the loader's to judge.
bool isProgramHeader(const QByteArray &start);

// The signals by which a process is asked from outside to end: Ctrl-C in the terminal, the
// terminal closed, a job canceled or a service stopped (SIGINT, SIGHUP and SIGTERM here). The
// installer takes them as the user's cancel, and its privileged helper lives through them.
QList<int> interruptSignals();

// Ends the process: asks it to terminate, waits up to msecs for it, then kills it. True only
// when the process is gone (also when it had ended before the call).
bool killProcess(const ProcessInfo &process, int msecs = 30000);

QDebug operator<<(QDebug debug, const ProcessInfo &process);
QDebug operator<<(QDebug debug, const VolumeInfo &volume);

} // namespace VexoUpdater

#endif // KW_UPDATER_SYSTEM_SYSINFO_H
