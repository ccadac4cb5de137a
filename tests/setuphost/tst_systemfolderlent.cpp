// Runs into a folder that only root may write (the fixture: setuphost/systemfolderfixture.h),
// where another user was lent a folder of the installation and changes what it holds while a
// package's steps act there through root's helper (tst_systemfolderlinks.cpp: while runs remove
// and write in folders swapped for links):
// - links that user put there: a settings file at a link to a file of root's outside is
//   refused, and the file stays as it was; a file a step moved there and that user replaced by
//   a link is not moved back as the link;
// - a Replace of a file there that the other user exchanges for a link to a file only root may
//   read: root never reads it through the link, and the rewritten file keeps the mode of the
//   file it read;
// - a Copy and a Move from there of a file that user put in the place of the installation's:
//   the copy is root's, which nobody else may write; the move does not take their file, and an
//   update that fails so is taken back whole;
// - a settings file there that the user replaced by a sparse file of many megabytes: refused
//   for its size, and no copy of it made dense;
// - root's rewrites and copies of that user's own file: never more widely readable than it, and
//   never root's in its place (the installation's records stay the installing user's to read);
// - a rewrite whose folder that user exchanges for a link once the new file is written: the new
//   file is synced as written, and nothing outside is opened;
// - a pipe or a hard link to a file of root's put at a file a step writes in place: the step
//   fails at once with its reason, or writes a new file, and root's file stays as it was;
// - a file of that user's left in the lent folder when everything is removed: the step that
//   made the folder says why it cannot remove it, and the run ends on what is left at its end;
//   one they put at the name of a file a Copy made there stays theirs, also past the removal
//   of the target.
// Skipped where there is no root, setpriv or sudo.
#include "setuphost/setuphostrun.h"
#include "setuphost/systemfolderfixture.h"

#include "common/testutils.h"

#include <QDirIterator>
#include <QtTest>

#include <csignal>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace KwTest;

namespace {

const uint scUser = scSystemFolderUser;
const uint scStranger = scSystemFolderStranger;
const char *const scPython = scSystemPython;

// What only root may read, outside the installation.
const QByteArray scRootsSecret = "[General]\nname=demo, root's own secret\n";

// The other user's exchange of path and a new link at it to target, in one step (renameat2
// with RENAME_EXCHANGE), as a loop of theirs does again and again.
const char scExchangeScript[]
    = "import ctypes, os, sys\n"
      "path, target = sys.argv[1:3]\n"
      "link = path + '.link'\n"
      "os.symlink(target, link)\n"
      "libc = ctypes.CDLL(None, use_errno=True)\n"
      "if libc.renameat2(-100, path.encode(), -100, link.encode(), 2) != 0:\n"
      "    raise OSError(ctypes.get_errno(), 'renameat2')\n"
      "print('exchanged', flush=True)\n";

// Notes every open of a file in a folder while it lives (inotify), to tell afterwards whether
// something opened a file there: what the file system shows of an act, whatever it answered.
class OpenWatch
{
public:
    explicit OpenWatch(const QString &folder)
        : m_descriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_descriptor >= 0
            && ::inotify_add_watch(m_descriptor, QFile::encodeName(folder).constData(),
                                   IN_OPEN | IN_MODIFY | IN_ATTRIB)
                < 0) {
            ::close(m_descriptor);
            m_descriptor = -1;
        }
    }
    ~OpenWatch()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    bool isValid() const { return m_descriptor >= 0; }
    // The names of the files in the folder opened or changed since the watch began.
    QStringList touched() const
    {
        QStringList names;
        alignas(struct inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t length = ::read(m_descriptor, buffer, sizeof buffer);
            if (length <= 0)
                return names;
            for (ssize_t at = 0; at < length;) {
                const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
                if (event->len > 0)
                    names.append(QFile::decodeName(event->name));
                at += ssize_t(sizeof(struct inotify_event)) + event->len;
            }
        }
    }

private:
    int m_descriptor;
};

// The regular files below folder whose content holds text.
QStringList filesHolding(const QString &folder, const QByteArray &text)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (readFile(path).contains(text))
            found.append(path);
    }
    return found;
}

struct stat statusOf(const QString &path)
{
    struct stat status
    {
    };
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status;
}

// The bytes the files below folder take on the disk (not what holes in them stand for).
qint64 allocatedBelow(const QString &folder)
{
    qint64 bytes = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        bytes += qint64(statusOf(it.next()).st_blocks) * 512;
    return bytes;
}

// The names in root's temporary folder of what a maintenance tool (its helper) made there.
QStringList toolsTemporaryEntries()
{
    return QDir(QStringLiteral("/tmp"))
        .entryList({ QStringLiteral("DemoKitMaintenanceTool-*") },
                   QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

class tst_SystemFolderLent : public QObject, public SystemFolderFixture
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { initSystemFolder(); }
    void cleanupTestCase() { tearDownSystemFolder(); }
    void cleanup() { cleanUpSystemFolder(); }

    void settingsFileAtALink_data();
    void settingsFileAtALink();
    void moveBackMeetsALink_data();
    void moveBackMeetsALink();
    void replaceOverAnExchangedLink_data();
    void replaceOverAnExchangedLink();
    void plantedFileInALentFolder_data();
    void plantedFileInALentFolder();
    void sparseSettingsFile();
    void othersFileRewrittenOrCopied_data();
    void othersFileRewrittenOrCopied();
    void syncUnderAnExchange();
    void writeTargetReplaced_data();
    void writeTargetReplaced();
    void removalMeetsTheirFile_data();
    void removalMeetsTheirFile();
    void removalMeetsTheirFileAtACopy_data();
    void removalMeetsTheirFileAtACopy();

private:
    // The kit written with options into the folder name, installed by the user into
    // kitTarget(name), its target removed whole at its removal or not: what went wrong, or
    // empty. removeAsUser(): its removal by the user, with the same choice.
    QString installAsUser(const QString &name, const DemoKitOptions &options, bool removeTargetDir);
    InstallerRun removeAsUser(const QString &name, bool removeTargetDir);
    // Installs base and p0 of a kit written once into the folder name, whose p0 (at 1.0.0 and
    // 2.0.0) runs operations, into kitTarget(name); lends the folder lent below it to the other
    // user and offers p0 at 2.0.0. What went wrong, or empty.
    QString installToUpdate(const QString &name, const QByteArray &operations, const QString &lent);
    // The update of the kit in kitTarget(name) as the user, started with the variable set to
    // value and stopped where the run stopped itself for it.
    bool startStoppedUpdate(QProcess *process, const QString &name, const char *variable,
                            const QString &value) const;
    // The user's Add of p1 to the kit in kitTarget(name), as startStoppedUpdate() starts the
    // update.
    bool startStoppedAdd(QProcess *process, const QString &name, const char *variable,
                         const QString &value) const;
};

void tst_SystemFolderLent::settingsFileAtALink_data()
{
    QTest::addColumn<QByteArray>("content"); // of root's file outside
    QTest::newRow("settings") << QByteArray("[General]\nrootkey=rootvalue\n");
    QTest::newRow("no settings") << QByteArray("root:x:0:0:root:/root:/bin/bash\n");
}

// The other user puts at shared/gc.ini a link to a file of root's outside the installation,
// which only root may read; the user adds p1, whose step writes a key into shared/gc.ini
// (GlobalConfig): the step is refused and says why, the Add ends with exit code 1, and root's
// file, its mode and owner stay as they were, and so does the link.
void tst_SystemFolderLent::settingsFileAtALink()
{
    QFETCH(QByteArray, content);
    const QString name = QStringLiteral("GcKit");
    const QString target = kitTarget(name);
    const auto removeTarget = qScopeGuard([&target] { QDir(target).removeRecursively(); });
    const QString failure = installLent(
        name, R"(    component.addOperation("GlobalConfig", "@TargetDir@/shared/gc.ini", "kwkey",
                           "kwvalue");)");
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString outside = filePath(QStringLiteral("roots-settings"));
    QVERIFY(writeFile(outside, content));
    QCOMPARE(::chmod(QFile::encodeName(outside).constData(), 0600), 0);
    const QString link = target + QStringLiteral("/shared/gc.ini");
    QVERIFY(strangersLink(outside, link));

    const InstallerRun added
        = runAs(scUser, kitTool(name),
                { QStringLiteral("--script"), demoScript(QStringLiteral("maintain.qs")),
                  QStringLiteral("--manage-packages"), QStringLiteral("Add=demokit.extra.p1") });
    QCOMPARE(readFile(outside), content);
    struct stat status;
    QCOMPARE(::stat(QFile::encodeName(outside).constData(), &status), 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0600));
    QCOMPARE(status.st_uid, uid_t(0));
    QCOMPARE(QFileInfo(link).symLinkTarget(), outside);
    QVERIFY2(added.finished && added.exitCode == 1, qPrintable(describeRun(added)));
    QVERIFY2(lines(added.err).contains(link + QStringLiteral(" is a symbolic link")),
             qPrintable(lines(added.err)));
    QVERIFY(helpersLeftAfter(kitTool(name), 10000).isEmpty());
    QCOMPARE(installedComponents(target).keys(),
             QStringList({ "demokit.base", "demokit.extra.p0" }));
}

void tst_SystemFolderLent::moveBackMeetsALink_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("link"); // the other user's link, or a file of theirs
    for (const char *operation : { "SimpleMoveFile", "Move" }) {
        QTest::addRow("%s: a link to a file of theirs", operation)
            << QString::fromLatin1(operation) << true;
        QTest::addRow("%s: a file of theirs", operation) << QString::fromLatin1(operation) << false;
    }
}

// p1's step moves p0's file p0/a0/file1.bin into the lent folder as shared/smf (SimpleMoveFile,
// or Move, which copies it there and deletes it). The other user replaces shared/smf by a link
// to a file of theirs, or by a file of theirs, and the user removes p1: that is not moved into
// p0's folder, which only root may write, but stays where it is, named on standard error with
// exit code 1.
void tst_SystemFolderLent::moveBackMeetsALink()
{
    QFETCH(QString, operation);
    QFETCH(bool, link);
    const QString name = operation + QStringLiteral("Kit");
    const QString target = kitTarget(name);
    const QString tool = kitTool(name);
    const auto removeTarget = qScopeGuard([&target] { QDir(target).removeRecursively(); });
    const QString failure = installLent(
        name,
        QStringLiteral(R"(    component.addOperation("%1", "@TargetDir@/p0/a0/file1.bin",
                           "@TargetDir@/shared/smf");)")
            .arg(operation)
            .toUtf8());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QStringList script { QStringLiteral("--script"),
                               demoScript(QStringLiteral("maintain.qs")),
                               QStringLiteral("--manage-packages") };
    const InstallerRun added
        = runAs(scUser, tool, script + QStringList(QStringLiteral("Add=demokit.extra.p1")));
    QVERIFY2(added.exitCode == 0, qPrintable(describeRun(added)));
    const QString source = target + QStringLiteral("/p0/a0/file1.bin");
    const QString moved = target + QStringLiteral("/shared/smf");
    QVERIFY(QFileInfo(moved).isFile());
    QVERIFY(!QFileInfo::exists(source));

    // The other user's file, and their link to it or a copy of it in the place of the moved one.
    const QString theirs = filePath(QStringLiteral("theirs/file.bin"));
    QVERIFY(writeFile(theirs, "the other user's"));
    QVERIFY(giveTo(theirs, scStranger) && giveTo(QFileInfo(theirs).absolutePath(), scStranger));
    QVERIFY(QFile::remove(moved));
    if (link)
        QVERIFY(strangersLink(theirs, moved));
    else
        QVERIFY(QFile::copy(theirs, moved) && giveTo(moved, scStranger));
    const QMap<QString, QByteArray> lent = folderSnapshot(target + QStringLiteral("/shared"));

    const InstallerRun removed
        = runAs(scUser, tool, script + QStringList(QStringLiteral("Remove=demokit.extra.p1")));
    QCOMPARE(QDir(QFileInfo(source).absolutePath())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList(QStringLiteral("file0.bin")));
    QCOMPARE(folderSnapshot(target + QStringLiteral("/shared")), lent);
    QVERIFY2(removed.finished && removed.exitCode == 1, qPrintable(describeRun(removed)));
    QVERIFY2(lines(removed.err).contains(moved), qPrintable(lines(removed.err)));
    QVERIFY(helpersLeftAfter(tool, 10000).isEmpty());
    QCOMPARE(readFile(theirs), QByteArray("the other user's"));
    QCOMPARE(installedComponents(target).keys(),
             QStringList({ "demokit.base", "demokit.extra.p0" }));
}

QString tst_SystemFolderLent::installToUpdate(const QString &name, const QByteArray &operations,
                                              const QString &lent)
{
    DemoKitOptions options = tinyKit();
    options.packages = 1;
    options.filesPerArchive = 4;
    options.packageOperations.insert(QStringLiteral("demokit.extra.p0"), operations);
    const QString installer = kitInstaller(name, options);
    QString error;
    // At 1.0.0 again, should an earlier test have offered 2.0.0.
    if (installer.isEmpty() || !writeDemoKitRepository(filePath(name), options, &error)
        || !writeRule(rootPrograms() << installer << kitTool(name))) {
        return QStringLiteral("cannot write the kit or the sudo rule %1").arg(error);
    }
    const InstallerRun installed
        = runAs(scUser, installer,
                { QStringLiteral("--script"), demoScript(QStringLiteral("install.qs")),
                  QStringLiteral("TargetDir=") + kitTarget(name),
                  QStringLiteral("Select=demokit.base,demokit.extra.p0") });
    if (installed.exitCode != 0)
        return describeRun(installed);
    if (!giveTo(kitTarget(name) + QLatin1Char('/') + lent, scStranger))
        return QStringLiteral("cannot lend the folder %1").arg(lent);
    options.versions.insert(QStringLiteral("demokit.extra.p0"), QStringLiteral("2.0.0"));
    if (!writeDemoKitRepository(filePath(name), options, &error))
        return error;
    return QString();
}

bool tst_SystemFolderLent::startStoppedUpdate(QProcess *process, const QString &name,
                                              const char *variable, const QString &value) const
{
    QProcessEnvironment stopping = environment();
    stopping.insert(QLatin1String(variable), value);
    return startStopped(process, kitTool(name),
                        { QStringLiteral("--updater"), QStringLiteral("--script"),
                          demoScript(QStringLiteral("maintain.qs")) },
                        stopping);
}

bool tst_SystemFolderLent::startStoppedAdd(QProcess *process, const QString &name,
                                           const char *variable, const QString &value) const
{
    QProcessEnvironment stopping = environment();
    stopping.insert(QLatin1String(variable), value);
    return startStopped(process, kitTool(name),
                        { QStringLiteral("--script"), demoScript(QStringLiteral("maintain.qs")),
                          QStringLiteral("--manage-packages"),
                          QStringLiteral("Add=demokit.extra.p1") },
                        stopping);
}

void tst_SystemFolderLent::replaceOverAnExchangedLink_data()
{
    QTest::addColumn<bool>("beforeTheRead"); // or after it, before the new file is written
    QTest::newRow("exchanged before the read") << true;
    QTest::newRow("exchanged after the read") << false;
}

// p0's steps write a key into p0/cfg/app.ini (GlobalConfig) and replace a word in it (Replace);
// p0/cfg is lent to another user. While the user's update of p0 runs these steps again, that
// user exchanges app.ini for a link to a file that only root may read, once, just before the
// Replace reads the file, or just after: root never reads that file through the link (the
// Replace fails, the update is rolled back and ends with exit code 1), and nothing of it ends up
// in the lent folder; exchanged after the read, the rewritten file replaces the link and keeps
// the mode of the file that was read, not that of what the link leads to.
void tst_SystemFolderLent::replaceOverAnExchangedLink()
{
    QFETCH(bool, beforeTheRead);
    if (!QFileInfo::exists(QLatin1String(scPython)))
        QSKIP("The other user's exchange is a python3 script.");
    const QString name = QStringLiteral("ReplaceKit");
    const QString target = kitTarget(name);
    const auto removeTarget = qScopeGuard([&target] { QDir(target).removeRecursively(); });
    const QString failure = installToUpdate(
        name, R"(    component.addOperation("GlobalConfig", "@TargetDir@/p0/cfg/app.ini",
                           "General/name", "demo");
    component.addOperation("Replace", "@TargetDir@/p0/cfg/app.ini", "demo", "DEMO");)",
        QStringLiteral("p0/cfg"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString file = target + QStringLiteral("/p0/cfg/app.ini");
    QVERIFY(readFile(file).contains("name=DEMO"));
    const mode_t mode = statusOf(file).st_mode & 07777;
    const QString secret = filePath(QStringLiteral("roots-secret"));
    QVERIFY(writeFile(secret, scRootsSecret));
    QCOMPARE(::chmod(QFile::encodeName(secret).constData(), 0600), 0);

    QProcess process;
    QVERIFY(startStoppedUpdate(&process, name, "KITWARDEN_TEST_STOP_REWRITING", file));
    auto resume = qScopeGuard([&process] { ::kill(pid_t(process.processId()), SIGCONT); });
    // Stopped before the read; after it, it stops before the new file is written.
    if (!beforeTheRead)
        QVERIFY(continueUntilStopped(&process));
    QProcess stranger;
    QCOMPARE(startStrangersScript(&stranger, QLatin1String(scExchangeScript), { file, secret }),
             QByteArray("exchanged"));
    stranger.waitForFinished(scInstallerRunTimeout);
    QVERIFY(QFileInfo(file).isSymLink());
    // Read through the link (as it must not be), the run stops once more before it writes.
    if (beforeTheRead && continueUntilStopped(&process))
        qWarning("The Replace read %s through the link.", qPrintable(file));
    resume.dismiss();
    QCOMPARE(::kill(pid_t(process.processId()), SIGCONT), 0);
    const InstallerRun updated = finishInstallerRun(&process);

    QCOMPARE(readFile(secret), scRootsSecret);
    QCOMPARE(statusOf(secret).st_mode & 07777, mode_t(0600));
    QCOMPARE(filesHolding(target, "secret"), QStringList());
    QVERIFY2(updated.finished && updated.exitCode == (beforeTheRead ? 1 : 0),
             qPrintable(describeRun(updated)));
    QVERIFY(helpersLeftAfter(kitTool(name), 10000).isEmpty());
    if (beforeTheRead) {
        QVERIFY2(
            lines(updated.err).contains(QStringLiteral("Failed to open %1 for reading").arg(file)),
            qPrintable(lines(updated.err)));
        // The update's copy of it put back in its place: the installation's own.
        QVERIFY(readFile(file).contains("name=DEMO"));
    } else {
        QVERIFY(!QFileInfo(file).isSymLink());
        QVERIFY(readFile(file).contains("name=DEMO"));
        QCOMPARE(statusOf(file).st_mode & 07777, mode);
    }
}

void tst_SystemFolderLent::plantedFileInALentFolder_data()
{
    QTest::addColumn<QByteArray>("operation");
    QTest::addColumn<QString>("destination"); // below the target
    QTest::addColumn<bool>("moves");
    // Planted once more where the failed update's rollback has put back the installation's own
    // file, just before it moves that again.
    QTest::addColumn<bool>("plantedAgain");
    const QByteArray copy = R"(    component.addOperation("Copy",
        "@TargetDir@/p0/a0/file2.bin", "@TargetDir@/demokit/copied.bin");)";
    const QByteArray move = R"(    component.addOperation("Move",
        "@TargetDir@/p0/a0/file3.bin", "@TargetDir@/demokit/movedhere.bin");)";
    QTest::newRow("Copy") << copy << QStringLiteral("demokit/copied.bin") << false << false;
    QTest::newRow("Move") << move << QStringLiteral("demokit/movedhere.bin") << true << false;
    QTest::newRow("Move, planted again for the rollback's move")
        << move << QStringLiteral("demokit/movedhere.bin") << true << true;
}

// p0's step copies (or moves) a file of p0/a0 into demokit/, root's folder; p0/a0 is lent to
// another user. While the user's update of p0 runs, just after it extracted p0/a0, that user
// puts a file of their own, which anybody may write, in the place of the one the step takes.
// Root never hands them a file: the copy is root's, in root's group, and nobody else may write
// it. Their file is not moved out of their folder: the Move fails, and the update is rolled
// back. The rollback moves the installation's own file again (the one 1.0.0 moved, which it put
// back), or, when that user put theirs in its place once more, does not move theirs and takes
// the move back: demokit/ holds the installation's own file under its own name, and nothing
// else, and their file stays theirs, where they put it.
void tst_SystemFolderLent::plantedFileInALentFolder()
{
    QFETCH(QByteArray, operation);
    QFETCH(QString, destination);
    QFETCH(bool, moves);
    QFETCH(bool, plantedAgain);
    if (!QFileInfo::exists(QLatin1String(scPython)))
        QSKIP("The other user's file is made by a python3 script.");
    const QString name = moves ? QStringLiteral("MoveKit") : QStringLiteral("CopyKit");
    const QString target = kitTarget(name);
    const auto removeTarget = qScopeGuard([&target] { QDir(target).removeRecursively(); });
    const QString failure = installToUpdate(name, operation, QStringLiteral("p0/a0"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString copy = target + QLatin1Char('/') + destination;
    const QByteArray own = readFile(copy);
    QVERIFY(!own.isEmpty());
    const QString source = target
        + (moves ? QStringLiteral("/p0/a0/file3.bin") : QStringLiteral("/p0/a0/file2.bin"));
    const QMap<QString, QByteArray> demokitBefore
        = folderSnapshot(target + QStringLiteral("/demokit"));
    const QByteArray planted = "the other user's own, which anybody may write\n";
    const auto plant = [this, &source, &planted] {
        QProcess stranger;
        const QByteArray said = startStrangersScript(
            &stranger,
            QStringLiteral("import os, sys\n"
                           "os.unlink(sys.argv[1])\n"
                           "fd = os.open(sys.argv[1], os.O_CREAT | os.O_EXCL | os.O_WRONLY)\n"
                           "os.fchmod(fd, 0o666)\n"
                           "os.write(fd, sys.argv[2].encode())\n"
                           "print('planted', flush=True)\n"),
            { source, QString::fromLatin1(planted) });
        stranger.waitForFinished(scInstallerRunTimeout);
        if (said != "planted")
            qWarning().noquote() << stranger.readAllStandardError();
        return said == "planted" && statusOf(source).st_uid == scStranger;
    };

    QProcess process;
    QProcessEnvironment stopping = environment();
    stopping.insert(QStringLiteral("KITWARDEN_TEST_STOP_BEFORE_FOLDER_MODE"),
                    target + QStringLiteral("/p0/a0"));
    if (plantedAgain)
        stopping.insert(QStringLiteral("KITWARDEN_TEST_STOP_BEFORE_PERFORMED_AGAIN"),
                        QStringLiteral("Move"));
    QVERIFY(startStopped(&process, kitTool(name),
                         { QStringLiteral("--updater"), QStringLiteral("--script"),
                           demoScript(QStringLiteral("maintain.qs")) },
                         stopping));
    auto resume = qScopeGuard([&process] { ::kill(pid_t(process.processId()), SIGCONT); });
    // The update took away p0/a0 with the files of 1.0.0 and made it anew: lent again.
    QVERIFY(giveTo(target + QStringLiteral("/p0/a0"), scStranger));
    QVERIFY(plant());
    if (plantedAgain) {
        QVERIFY(continueUntilStopped(&process));
        QCOMPARE(readFile(source), own);
        QVERIFY(plant());
    }
    resume.dismiss();
    QCOMPARE(::kill(pid_t(process.processId()), SIGCONT), 0);
    const InstallerRun updated = finishInstallerRun(&process);

    QVERIFY2(updated.finished && updated.exitCode == (moves ? 1 : 0),
             qPrintable(describeRun(updated)));
    QVERIFY(helpersLeftAfter(kitTool(name), 10000).isEmpty());
    const struct stat status = statusOf(copy);
    QCOMPARE(status.st_uid, uid_t(0));
    QCOMPARE(status.st_gid, gid_t(0));
    QCOMPARE(status.st_mode & (S_IWGRP | S_IWOTH), mode_t(0));
    if (!moves) {
        QCOMPARE(readFile(copy), planted);
        return;
    }
    QVERIFY2(lines(updated.err).contains(QStringLiteral("it is not moved out of it")),
             qPrintable(lines(updated.err)));
    const QMap<QString, QByteArray> demokit = folderSnapshot(target + QStringLiteral("/demokit"));
    QCOMPARE(demokit.keys(), demokitBefore.keys());
    QCOMPARE(demokit, demokitBefore);
    if (plantedAgain)
        QCOMPARE(readFile(source), planted);
    QCOMPARE(installedComponents(target).value(QStringLiteral("demokit.extra.p0")),
             QStringLiteral("1.0.0"));
}

// p0's step writes a key into p0/cfg/settings.ini (GlobalConfig); p0/cfg is lent to another
// user, who replaced the file by a sparse one of 64 MiB, which costs them next to nothing. The
// user's update of p0 keeps a copy of it (an update's backup) that stays sparse, refuses to
// read it as settings, with the reason, and ends with exit code 1, rolled back: nothing in the
// installation takes more room than it did, and root's temporary folder holds nothing of the
// run.
void tst_SystemFolderLent::sparseSettingsFile()
{
    const QString name = QStringLiteral("SparseKit");
    const QString target = kitTarget(name);
    const auto removeTarget = qScopeGuard([&target] { QDir(target).removeRecursively(); });
    const QString failure = installToUpdate(
        name, R"(    component.addOperation("GlobalConfig", "@TargetDir@/p0/cfg/settings.ini",
                           "General/key", "value");)",
        QStringLiteral("p0/cfg"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString file = target + QStringLiteral("/p0/cfg/settings.ini");
    const qint64 size = 64 * 1024 * 1024;
    QVERIFY(QFile::remove(file));
    QVERIFY(writeFile(file, "[General]\nkey=theirs\n"));
    QVERIFY(giveTo(file, scStranger));
    QVERIFY(QFile::resize(file, size));
    if (qint64(statusOf(file).st_blocks) * 512 >= size / 2)
        QSKIP("The file system here keeps no holes in files.");
    const qint64 allocated = allocatedBelow(target);
    const QStringList temporaryBefore = toolsTemporaryEntries();

    const InstallerRun updated = runAs(scUser, kitTool(name),
                                       { QStringLiteral("--updater"), QStringLiteral("--script"),
                                         demoScript(QStringLiteral("maintain.qs")) });
    QVERIFY2(updated.finished && updated.exitCode == 1, qPrintable(describeRun(updated)));
    QVERIFY2(lines(updated.err).contains(QStringLiteral("more than a settings file may")),
             qPrintable(lines(updated.err)));
    QVERIFY(helpersLeftAfter(kitTool(name), 10000).isEmpty());
    QCOMPARE(statusOf(file).st_size, off_t(size));
    QVERIFY2(allocatedBelow(target) < allocated + 1024 * 1024,
             qPrintable(
                 QStringLiteral("%1 bytes, %2 before").arg(allocatedBelow(target)).arg(allocated)));
    QCOMPARE(toolsTemporaryEntries(), temporaryBefore);
}

void tst_SystemFolderLent::othersFileRewrittenOrCopied_data()
{
    QTest::addColumn<QByteArray>("operation");
    QTest::addColumn<uint>("owner"); // of shared/theirs.txt
    QTest::addColumn<QString>("copy"); // below the target; empty: the step rewrites the file
    const QByteArray replace
        = R"(    component.addOperation("Replace", "@TargetDir@/shared/theirs.txt",
                           "own", "root's");)";
    QTest::newRow("Replace") << replace << scStranger << QString();
    QTest::newRow("LineReplace") << QByteArray(
        R"(    component.addOperation("LineReplace", "@TargetDir@/shared/theirs.txt",
                           "their", "root's line");)")
                                 << scStranger << QString();
    QTest::newRow("Copy") << QByteArray(R"(    component.addOperation("Copy",
        "@TargetDir@/shared/theirs.txt", "@TargetDir@/copied.txt");)")
                          << scStranger << QStringLiteral("copied.txt");
    QTest::newRow("Replace of root's file") << replace << 0u << QString();
}

// A file in the lent folder that only its owner may read (0600), the other user's own or one
// of root's, is the one a step of p1 rewrites (Replace, LineReplace) or copies (Copy), as the
// user adds p1 (-v: the log on standard output). What root writes from it is never readable
// more widely than it: not given to the installing user's group. Root never puts its own file
// in the place of the other user's: the rewrite fails, the log says why, the Add ends with exit
// code 1, and their file stays theirs as it was. Root's copy of it is root's alone. The
// installation's records stay the installing user's to read all the same.
void tst_SystemFolderLent::othersFileRewrittenOrCopied()
{
    QFETCH(QByteArray, operation);
    QFETCH(uint, owner);
    QFETCH(QString, copy);
    // A kit for each step: the first word of the row's name.
    const QString name = QStringLiteral("TheirsKit")
        + QString::fromLatin1(QTest::currentDataTag()).section(QLatin1Char(' '), 0, 0);
    const QString target = kitTarget(name);
    const auto removeTarget = qScopeGuard([&target] { QDir(target).removeRecursively(); });
    const QString failure = installLent(name, operation);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString theirs = target + QStringLiteral("/shared/theirs.txt");
    const QByteArray text = "their own text\n";
    QVERIFY(writeFile(theirs, text));
    QVERIFY(giveTo(theirs, owner));
    QCOMPARE(::chmod(QFile::encodeName(theirs).constData(), 0600), 0);
    const bool refused = owner != 0 && copy.isEmpty();

    const InstallerRun added
        = runAs(scUser, kitTool(name),
                { QStringLiteral("-v"), QStringLiteral("--script"),
                  demoScript(QStringLiteral("maintain.qs")), QStringLiteral("--manage-packages"),
                  QStringLiteral("Add=demokit.extra.p1") });
    QVERIFY2(added.finished && added.exitCode == (refused ? 1 : 0), qPrintable(describeRun(added)));
    QVERIFY(helpersLeftAfter(kitTool(name), 10000).isEmpty());
    const struct stat status = statusOf(theirs);
    QCOMPARE(readFile(theirs), owner == 0 ? QByteArray("their root's text\n") : text);
    QCOMPARE(status.st_uid, uid_t(owner));
    QCOMPARE(status.st_gid, gid_t(owner));
    QCOMPARE(status.st_mode & 07777, mode_t(0600));
    const QString records = recordsProblem(target, gid_t(scUser));
    QVERIFY2(records.isEmpty(), qPrintable(records));
    if (refused) {
        QVERIFY2(
            lines(added.err).contains(QStringLiteral("Failed to open %1 for writing").arg(theirs)),
            qPrintable(lines(added.err)));
        QVERIFY2(lines(added.out).contains(
                     QStringLiteral("%1 is a file of another user (%2): root does not put a file "
                                    "of its own in its place.")
                         .arg(theirs)
                         .arg(owner)),
                 qPrintable(lines(added.out)));
        QCOMPARE(installedComponents(target).keys(),
                 QStringList({ "demokit.base", "demokit.extra.p0" }));
    }
    if (copy.isEmpty())
        return;
    const struct stat copied = statusOf(target + QLatin1Char('/') + copy);
    QCOMPARE(readFile(target + QLatin1Char('/') + copy), text);
    QCOMPARE(copied.st_uid, uid_t(0));
    QCOMPARE(copied.st_gid, gid_t(0));
    QCOMPARE(copied.st_mode & 07777, mode_t(0600));
}

// p1's step replaces a word in shared/sub/rep.txt (Replace). Once the new file is written
// beside it, the other user exchanges shared/sub, in their lent folder, for a link to a folder
// of root's outside that holds a file of root's at the new file's name: the new file was synced
// as written, nothing in root's folder is opened or changed, and the new file does not take the
// place of anything through the link: the Add fails with exit code 1.
void tst_SystemFolderLent::syncUnderAnExchange()
{
    if (!QFileInfo::exists(QLatin1String(scPython)))
        QSKIP("The other user's exchange is a python3 script.");
    const QString name = QStringLiteral("SyncKit");
    const QString target = kitTarget(name);
    const auto removeTarget = qScopeGuard([&target] { QDir(target).removeRecursively(); });
    const QString failure = installLent(
        name,
        R"(    component.addOperation("Replace", "@TargetDir@/shared/sub/rep.txt", "demo", "DEMO");)",
        { { QStringLiteral("shared/sub/rep.txt"), "name=demo\n" } });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString file = target + QStringLiteral("/shared/sub/rep.txt");
    const QString outside = filePath(QStringLiteral("roots-folder"));
    const QString rootsFile = outside + QStringLiteral("/.rep.txt.new0");
    QVERIFY(writeFile(rootsFile, scRootsSecret));
    QCOMPARE(::chmod(QFile::encodeName(rootsFile).constData(), 0600), 0);

    QProcess process;
    QVERIFY(startStoppedAdd(&process, name, "KITWARDEN_TEST_STOP_BEFORE_REPLACING", file));
    auto resume = qScopeGuard([&process] { ::kill(pid_t(process.processId()), SIGCONT); });
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/shared/sub/.rep.txt.new0")));
    const OpenWatch watch(outside);
    QVERIFY(watch.isValid());
    QProcess stranger;
    QCOMPARE(startStrangersScript(&stranger, QLatin1String(scExchangeScript),
                                  { target + QStringLiteral("/shared/sub"), outside }),
             QByteArray("exchanged"));
    stranger.waitForFinished(scInstallerRunTimeout);
    QVERIFY(QFileInfo(target + QStringLiteral("/shared/sub")).isSymLink());
    resume.dismiss();
    QCOMPARE(::kill(pid_t(process.processId()), SIGCONT), 0);
    const InstallerRun added = finishInstallerRun(&process);

    QCOMPARE(watch.touched(), QStringList());
    QCOMPARE(readFile(rootsFile), scRootsSecret);
    QCOMPARE(statusOf(rootsFile).st_mode & 07777, mode_t(0600));
    QVERIFY2(added.finished && added.exitCode == 1, qPrintable(describeRun(added)));
    QVERIFY2(lines(added.err).contains(QStringLiteral("Failed to open %1 for writing").arg(file)),
             qPrintable(lines(added.err)));
    QVERIFY(helpersLeftAfter(kitTool(name), 10000).isEmpty());
}

void tst_SystemFolderLent::writeTargetReplaced_data()
{
    QTest::addColumn<QByteArray>("operation"); // on shared/notes.txt
    QTest::addColumn<bool>("pipe"); // a pipe of the other user's, else a hard link of root's file
    const QByteArray append = R"(    component.addOperation("AppendFile",
        "@TargetDir@/shared/notes.txt", "appended\n");)";
    const QByteArray prepend = R"(    component.addOperation("PrependFile",
        "@TargetDir@/shared/notes.txt", "prepended\n");)";
    QTest::newRow("a pipe at AppendFile's file") << append << true;
    QTest::newRow("a hard link at AppendFile's file") << append << false;
    QTest::newRow("a hard link at PrependFile's file") << prepend << false;
}

// p1's step appends to (or prepends to) shared/notes.txt in the lent folder. Just after the
// step's backup of it, as the user adds p1, the other user renames a pipe of theirs over it
// (their own file there before), or a second name of a file that only root may read takes its
// place (a hard link, which the other user may make where the system lets them: root makes it
// here). The pipe fails the step at once, with its reason, never waited at, and the Add is
// rolled back, exit code 1: their file is back at its name, theirs as it was, not root's.
// Root's file is never written in place: the step writes a new file at the name, which nobody
// else may read, and root's file stays as it was.
void tst_SystemFolderLent::writeTargetReplaced()
{
    QFETCH(QByteArray, operation);
    QFETCH(bool, pipe);
    if (pipe && !QFileInfo::exists(QLatin1String(scPython)))
        QSKIP("The other user's pipe is made by a python3 script.");
    const QString name = operation.contains("AppendFile") ? QStringLiteral("AppendKit")
                                                          : QStringLiteral("PrependKit");
    const QString target = kitTarget(name);
    const auto removeTarget = qScopeGuard([&target] { QDir(target).removeRecursively(); });
    const QString failure = installLent(
        name, operation, { { QStringLiteral("shared/notes.txt"), "the installation's notes\n" } });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString file = target + QStringLiteral("/shared/notes.txt");
    const QString secret = filePath(QStringLiteral("roots-notes"));
    QVERIFY(writeFile(secret, scRootsSecret));
    QCOMPARE(::chmod(QFile::encodeName(secret).constData(), 0600), 0);
    const QByteArray theirs = "the other user's own notes\n";
    if (pipe) {
        QVERIFY(QFile::remove(file));
        QVERIFY(writeFile(file, theirs));
        QVERIFY(giveTo(file, scStranger));
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0644), 0);
    }

    QProcess process;
    QVERIFY(startStoppedAdd(&process, name, "KITWARDEN_TEST_STOP_BEFORE_WRITING_IN_PLACE", file));
    auto resume = qScopeGuard([&process] { ::kill(pid_t(process.processId()), SIGCONT); });
    if (pipe) {
        QProcess stranger;
        QCOMPARE(startStrangersScript(&stranger,
                                      QStringLiteral("import os, sys\n"
                                                     "pipe = sys.argv[1] + '.pipe'\n"
                                                     "os.mkfifo(pipe)\n"
                                                     "os.rename(pipe, sys.argv[1])\n"
                                                     "print('planted', flush=True)\n"),
                                      { file }),
                 QByteArray("planted"));
        stranger.waitForFinished(scInstallerRunTimeout);
    } else {
        QVERIFY(QFile::remove(file));
        QCOMPARE(::link(QFile::encodeName(secret).constData(), QFile::encodeName(file).constData()),
                 0);
    }
    resume.dismiss();
    QCOMPARE(::kill(pid_t(process.processId()), SIGCONT), 0);
    const InstallerRun added = finishInstallerRun(&process);

    QCOMPARE(readFile(secret), scRootsSecret);
    const struct stat secretStatus = statusOf(secret);
    QCOMPARE(secretStatus.st_mode & 07777, mode_t(0600));
    QCOMPARE(secretStatus.st_uid, uid_t(0));
    QVERIFY(helpersLeftAfter(kitTool(name), 10000).isEmpty());
    if (pipe) {
        QVERIFY2(added.finished && added.exitCode == 1, qPrintable(describeRun(added)));
        QVERIFY2(
            lines(added.err).contains(
                QStringLiteral("%1 is no plain file (a pipe, a socket or a device)").arg(file)),
            qPrintable(lines(added.err)));
        QCOMPARE(installedComponents(target).keys(),
                 QStringList({ "demokit.base", "demokit.extra.p0" }));
        const struct stat status = statusOf(file);
        QCOMPARE(readFile(file), theirs);
        QCOMPARE(status.st_uid, uid_t(scStranger));
        QCOMPARE(status.st_mode & 07777, mode_t(0644));
        return;
    }
    QVERIFY2(added.finished && added.exitCode == 0, qPrintable(describeRun(added)));
    const struct stat written = statusOf(file);
    QVERIFY(written.st_ino != secretStatus.st_ino);
    QCOMPARE(written.st_uid, uid_t(0));
    QCOMPARE(written.st_mode & 077, mode_t(0));
}

void tst_SystemFolderLent::removalMeetsTheirFile_data()
{
    QTest::addColumn<bool>("removeTargetDir");
    // The complete removal takes the folder with their file later in the run: nothing is left.
    QTest::newRow("the target removed whole") << true;
    QTest::newRow("the target kept") << false;
}

// The base package makes the folder "lent" (Mkdir), which is lent to the other user, who leaves
// a file of theirs in it. The user removes everything: the step's undo cannot remove the folder,
// and says so with the system's reason. Where the complete removal takes the folder later in the
// run, nothing is left: exit code 0, and the maintenance tool goes too; where the target is
// kept, the folder stays with their file, and the run ends with exit code 1, keeping the tool.
void tst_SystemFolderLent::removalMeetsTheirFile()
{
    QFETCH(bool, removeTargetDir);
    const QString name = QStringLiteral("MkdirKit");
    const QString target = kitTarget(name);
    const auto removeTarget = qScopeGuard([&target] { QDir(target).removeRecursively(); });
    DemoKitOptions options = tinyKit();
    options.baseOperations = R"(    component.addOperation("Mkdir", "@TargetDir@/lent");)";
    const QString failure = installAsUser(name, options, removeTargetDir);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString lent = target + QStringLiteral("/lent");
    QVERIFY(giveTo(lent, scStranger));
    QVERIFY(writeFile(lent + QStringLiteral("/theirs.txt"), "their notes\n"));
    QVERIFY(giveTo(lent + QStringLiteral("/theirs.txt"), scStranger));

    const InstallerRun removed = removeAsUser(name, removeTargetDir);
    QVERIFY2(removed.finished && removed.exitCode == (removeTargetDir ? 0 : 1),
             qPrintable(describeRun(removed)));
    const QString reason
        = QStringLiteral("Cannot remove directory %1: Directory not empty").arg(lent);
    QVERIFY2(lines(removed.err).contains(reason), qPrintable(lines(removed.err)));
    QCOMPARE(
        lines(removed.err).contains(QStringLiteral("Not everything could be removed: ") + reason),
        !removeTargetDir);
    QVERIFY(helpersLeftAfter(kitTool(name), 10000).isEmpty());
    QCOMPARE(QFileInfo::exists(kitTool(name)), !removeTargetDir);
    if (removeTargetDir) {
        QVERIFY(!QFileInfo::exists(target));
    } else {
        QCOMPARE(readFile(lent + QStringLiteral("/theirs.txt")), QByteArray("their notes\n"));
        QCOMPARE(statusOf(lent + QStringLiteral("/theirs.txt")).st_uid, uid_t(scStranger));
    }
}

void tst_SystemFolderLent::removalMeetsTheirFileAtACopy_data()
{
    QTest::addColumn<bool>("removeTargetDir");
    QTest::newRow("the target removed whole") << true;
    QTest::newRow("the target kept") << false;
}

// The base package makes the folder "lent" and copies a file into it; the folder is lent to
// the other user, who puts a file of theirs in the place of the copy. The user removes
// everything: root's undo of the Copy leaves their file, which is not the copy, and so does the
// removal of the target; the run ends with exit code 1 and the reason, keeping the tool.
void tst_SystemFolderLent::removalMeetsTheirFileAtACopy()
{
    QFETCH(bool, removeTargetDir);
    const QString name = QStringLiteral("CopyUndoKit");
    const QString target = kitTarget(name);
    const auto removeTarget = qScopeGuard([&target] { QDir(target).removeRecursively(); });
    DemoKitOptions options = tinyKit();
    options.baseFiles.insert(QStringLiteral("source.txt"), "the package's\n");
    options.baseOperations = R"(    component.addOperation("Mkdir", "@TargetDir@/lent");
    component.addOperation("Copy", "@TargetDir@/source.txt", "@TargetDir@/lent/copied.txt");)";
    const QString failure = installAsUser(name, options, removeTargetDir);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString lent = target + QStringLiteral("/lent");
    const QString theirs = lent + QStringLiteral("/copied.txt");
    QCOMPARE(readFile(theirs), QByteArray("the package's\n"));
    QVERIFY(giveTo(lent, scStranger));
    QVERIFY(QFile::remove(theirs));
    QVERIFY(writeFile(theirs, "their notes\n"));
    QVERIFY(giveTo(theirs, scStranger));

    const InstallerRun removed = removeAsUser(name, removeTargetDir);
    QVERIFY2(removed.finished && removed.exitCode == 1, qPrintable(describeRun(removed)));
    QVERIFY2(lines(removed.err)
                 .contains(QStringLiteral("a file of another user was put in the "
                                          "place of the copy")),
             qPrintable(lines(removed.err)));
    QVERIFY(helpersLeftAfter(kitTool(name), 10000).isEmpty());
    QVERIFY(QFileInfo::exists(kitTool(name)));
    QCOMPARE(readFile(theirs), QByteArray("their notes\n"));
    QCOMPARE(statusOf(theirs).st_uid, uid_t(scStranger));
}

QString tst_SystemFolderLent::installAsUser(const QString &name, const DemoKitOptions &options,
                                            bool removeTargetDir)
{
    const QString installer = kitInstaller(name, options);
    if (installer.isEmpty() || !writeRule(rootPrograms() << installer << kitTool(name)))
        return QStringLiteral("The kit or the rule to run it as root could not be written.");
    const InstallerRun installed
        = runAs(scUser, installer,
                { QStringLiteral("--script"), demoScript(QStringLiteral("install.qs")),
                  QStringLiteral("TargetDir=") + kitTarget(name),
                  QStringLiteral("RemoveTargetDir=") + QVariant(removeTargetDir).toString() });
    return installed.exitCode == 0 ? QString() : describeRun(installed);
}

InstallerRun tst_SystemFolderLent::removeAsUser(const QString &name, bool removeTargetDir)
{
    return runAs(scUser, kitTool(name),
                 { QStringLiteral("--script"), demoScript(QStringLiteral("maintain.qs")),
                   QStringLiteral("RemoveTargetDir=") + QVariant(removeTargetDir).toString() });
}

QTEST_GUILESS_MAIN(tst_SystemFolderLent)
#include "tst_systemfolderlent.moc"
