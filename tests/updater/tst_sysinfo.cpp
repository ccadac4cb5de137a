/*
 * Tests the updater's system queries: the process list, installed memory, mounted volumes, mapping
 * a path to its volume, ending a process, and debug output. Two helpers build a volume from a
 * mount path and a descriptor, and look a process id up in a fresh process list. volumeForPath
 * runs against a hand-made volume list over a temporary directory, so its results depend on no
 * real mount. The kill tests start their own child processes and make sure each one has ended
 * before returning.
 */
#include "updater/system/sysinfo.h"
#include "updater/system/sysinfo_p.h"

#include "common/testutils.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace VexoUpdater;

namespace {

// Sets only the mount path and the descriptor; every other field keeps whatever default VolumeInfo
// gives it.
VolumeInfo volume(const QString &mountPath, const QString &descriptor)
{
    VolumeInfo v;
    v.setMountPath(mountPath);
    v.setVolumeDescriptor(descriptor);
    return v;
}

// Takes a new snapshot of the running processes on each call and returns the name of the first
// entry with that id, or an empty string when none matches.
QString nameOf(qint64 pid)
{
    const QList<ProcessInfo> processes = runningProcesses();
    for (const ProcessInfo &p : processes) {
        if (p.id == pid)
            return p.name;
    }
    return QString();
}

} // namespace

class tst_SysInfo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ownProcessIsListed();
    void installedMemory();
    void mountedVolumesHoldRoot();
    void fromPathOfNewPath();
    void volumeForPath_data();
    void volumeForPath();
    void equality();
    void killProcess_data();
    void killProcess();
    void killRefusesOtherProgram();
    void debugOutput();
};

void tst_SysInfo::ownProcessIsListed()
{
    const QString name = nameOf(QCoreApplication::applicationPid());
    // The listed name is the full executable path, not just the file name.
    QCOMPARE(name, QCoreApplication::applicationFilePath());
    QVERIFY(runningProcesses().size() > 1);
}

void tst_SysInfo::installedMemory()
{
    QVERIFY(VexoUpdater::installedMemory() > 0);
    QVERIFY(pathIsOnLocalDevice(QStringLiteral("/")));
}

void tst_SysInfo::mountedVolumesHoldRoot()
{
    const QList<VolumeInfo> volumes = mountedVolumes();
    QVERIFY(!volumes.isEmpty());
    // Asking for "/" must resolve to the root mount itself, with its type, device, and sizes
    // filled in.
    const VolumeInfo root = VolumeInfo::fromPath(QStringLiteral("/"));
    QCOMPARE(root.mountPath(), QStringLiteral("/"));
    QVERIFY(!root.fileSystemType().isEmpty());
    QVERIFY(!root.volumeDescriptor().isEmpty());
    QVERIFY(root.size() > 0);
    QVERIFY(root.availableSize() <= root.size());
    for (const VolumeInfo &v : volumes)
        QVERIFY2(QFileInfo(v.mountPath()).isAbsolute(), qPrintable(v.mountPath()));
}

void tst_SysInfo::fromPathOfNewPath()
{
    QTemporaryDir dir;
    const VolumeInfo existing = VolumeInfo::fromPath(dir.path());
    QVERIFY(!existing.mountPath().isEmpty());
    // A path that does not exist yet resolves to the same volume as the existing directory it
    // would be created in.
    const VolumeInfo fresh = VolumeInfo::fromPath(dir.path() + QStringLiteral("/new/target"));
    QCOMPARE(fresh.mountPath(), existing.mountPath());
    QCOMPARE(fresh.volumeDescriptor(), existing.volumeDescriptor());
    // An empty path is the current directory.
    QCOMPARE(VolumeInfo::fromPath(QString()).mountPath(),
             VolumeInfo::fromPath(QDir::currentPath()).mountPath());
}

void tst_SysInfo::volumeForPath_data()
{
    QTest::addColumn<QString>("path"); // below the fixture directory
    QTest::addColumn<QString>("descriptor");

    // Each row is resolved against the fake mount table built in volumeForPath, with the path
    // taken relative to the temporary directory.
    QTest::newRow("below the mount") << "data/file"
                                     << "data";
    QTest::newRow("the mount itself") << "data"
                                      << "data";
    QTest::newRow("new path below the mount") << "data/new/deeper"
                                              << "data";
    // "database" starts with the same characters as "data" but is not below it, so the match must
    // stop at a path separator and fall back to the root mount.
    QTest::newRow("name with the mount as prefix") << "database/x"
                                                   << "root";
    QTest::newRow("new name with the mount as prefix") << "datab"
                                                       << "root";
    QTest::newRow("beside the mount") << "other"
                                      << "root";
    // When two entries share one mount path, the later one in the list is chosen.
    QTest::newRow("later of two at one place") << "twice/x"
                                               << "second";
}

void tst_SysInfo::volumeForPath()
{
    QFETCH(QString, path);
    QFETCH(QString, descriptor);

    QTemporaryDir dir;
    // The fake mounts are built on the canonical directory, so the mount paths and the queried
    // paths are spelled the same way.
    const QString base = QFileInfo(dir.path()).canonicalFilePath();
    QVERIFY(KwTest::writeFile(base + "/data/file", "x"));
    QVERIFY(KwTest::writeFile(base + "/database/x", "x"));
    QVERIFY(KwTest::writeFile(base + "/other", "x"));
    QVERIFY(KwTest::writeFile(base + "/twice/x", "x"));
    const QList<VolumeInfo> volumes { volume("/", "root"), volume(base + "/data", "data"),
                                      volume(base + "/twice", "first"),
                                      volume(base + "/twice", "second") };

    QCOMPARE(Internal::volumeForPath(base + '/' + path, volumes).volumeDescriptor(), descriptor);
    // A path below no listed mount gives a VolumeInfo with an empty mount path. Here the only
    // mount is the temporary directory, and "/x" is not below it.
    QVERIFY(Internal::volumeForPath("/x", { volume(base, "none") }).mountPath().isEmpty());
}

void tst_SysInfo::equality()
{
    // Equality goes by the descriptor alone: a and b differ in mount path and size yet compare
    // equal, while another descriptor at a's path does not.
    VolumeInfo a = volume("/a", "/dev/sda1");
    VolumeInfo b = volume("/b", "/dev/sda1");
    b.setSize(5);
    QVERIFY(a == b);
    QVERIFY(a != volume("/a", "/dev/sda2"));
}

void tst_SysInfo::killProcess_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("msecs");
    // msecs is the wait given to the process. sleep ends on its own within it, but the shell row
    // ignores TERM, so only a forced end after 200 ms can stop it.
    QTest::newRow("ends on request") << "sleep" << QStringList { "60" } << 10000;
    QTest::newRow("ignores the request")
        << "/bin/sh"
        << QStringList { "-c", "trap '' TERM; echo ready; while :; do sleep 0.2; done" } << 200;
}

void tst_SysInfo::killProcess()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, msecs);

    QProcess child;
    child.start(program, arguments);
    QVERIFY(child.waitForStarted(30000));
    if (program == QLatin1String("/bin/sh"))
        QVERIFY(child.waitForReadyRead(30000)); // the trap is set
    // The name comes from the process list, so it is the same name that killProcess checks the
    // running program against.
    const ProcessInfo process { int(child.processId()), nameOf(child.processId()) };
    QVERIFY(!process.name.isEmpty());

    QVERIFY(VexoUpdater::killProcess(process, msecs));
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    // A process that is gone already counts as ended.
    QVERIFY(VexoUpdater::killProcess(process, msecs));
}

void tst_SysInfo::killRefusesOtherProgram()
{
    // The id no longer belongs to the program that was listed: it is left alone.
    QProcess child;
    child.start("sleep", { "60" });
    QVERIFY(child.waitForStarted(30000));
    // The id is live, but the name does not match the running program, so killProcess must return
    // false and leave the child running.
    const ProcessInfo stale { int(child.processId()), QStringLiteral("/opt/tool/othertool") };
    QVERIFY(!VexoUpdater::killProcess(stale, 100));
    QCOMPARE(child.state(), QProcess::Running);
    child.kill();
    QVERIFY(child.waitForFinished(30000));
}

void tst_SysInfo::debugOutput()
{
    QString text;
    QDebug(&text) << ProcessInfo { 12, QStringLiteral("/bin/x") } << volume("/mnt", "d");
    QCOMPARE(
        text.trimmed(),
        QStringLiteral("VexoUpdater::ProcessInfo(12, \"/bin/x\") VexoUpdater::Volume(\"/mnt\")"));
}

QTEST_MAIN(tst_SysInfo)

#include "tst_sysinfo.moc"
