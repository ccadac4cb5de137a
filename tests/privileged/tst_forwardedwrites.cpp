// Writing into an installation that only root may write: an extraction, a safe save and a
// Copy operation run by a client of another user (nobody) with forwarding to a real helper running
// as root. The client cannot write there itself, so every file, folder and link that appears was
// made by the helper; the files belong to root. The extraction keeps its guarantees meanwhile.
// Whatever the client asks in the installation it works in, the helper changes nothing outside
// it, also where a folder of the installation leads outside now; and the copies it makes of the
// records stay readable for the user.
#include "installer/privileged/helperprotocol.h"
#include "common/archivefixture.h"
#include "common/testutils.h"

#include <QDeadlineTimer>
#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using KwTest::ArchiveItem;

Q_DECLARE_METATYPE(QVector<ArchiveItem>)

namespace {

const QStringList scNobody = { "--reuid=65534", "--regid=65534", "--clear-groups" };

uint ownerOf(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_uid : uint(-1);
}

// Everything below root, as paths relative to it.
QStringList entriesBelow(const QString &root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(QDir(root).relativeFilePath(it.next()));
    entries.sort();
    return entries;
}

} // namespace

class tst_ForwardedWrites : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_base;
    QProcess m_helper;
    quint16 m_port = 0;

    // Runs the writer as nobody: with the helper, or with "local" on its own.
    bool runWriter(const QStringList &arguments, bool forwarded, QByteArray *errors = nullptr)
    {
        QProcess writer;
        writer.start(QStringLiteral("setpriv"),
                     QStringList(scNobody)
                         << QStringLiteral(KW_FORWARDED_WRITER)
                         << (forwarded ? QString::number(m_port) : QStringLiteral("local"))
                         << arguments);
        const bool finished = writer.waitForFinished(120000);
        const QByteArray output = writer.readAllStandardError();
        if (errors)
            *errors = output;
        else if (!output.isEmpty())
            qDebug().noquote() << output;
        return finished && writer.exitStatus() == QProcess::NormalExit && writer.exitCode() == 0;
    }

    // A folder of root that nobody may read but not write.
    QString rootFolder(const QString &name)
    {
        const QString path = m_base + QLatin1Char('/') + name;
        if (!QDir().mkpath(path))
            return QString();
        ::chmod(QFile::encodeName(path).constData(), 0755);
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("needs root and setpriv: the client runs as another user than the helper");
        QVERIFY(m_dir.isValid());
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
        m_base = m_dir.path();

        // The helper serves root and nobody, with the test key on its standard input.
        m_helper.setProcessChannelMode(QProcess::MergedChannels);
        for (int attempt = 0; attempt < 5 && m_port == 0; ++attempt) {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            const quint16 port = probe.serverPort();
            probe.close();
            m_helper.start(QStringLiteral(KW_HELPER_SERVER),
                           { "--startserver", QString::number(port), "-", "65534" });
            QVERIFY(m_helper.waitForStarted(30000));
            // Its standard input stays open, as an installer holds it while it lives.
            m_helper.write(Pakmor::HelperProtocol::testAuthorizationKey().toUtf8() + '\n');
            QByteArray log;
            QDeadlineTimer deadline(30000);
            while (!log.contains("listens on") && m_helper.state() == QProcess::Running
                   && !deadline.hasExpired()) {
                m_helper.waitForReadyRead(100);
                log += m_helper.readAll();
            }
            if (log.contains("listens on"))
                m_port = port;
            else
                m_helper.waitForFinished(30000); // the port was taken meanwhile
        }
        QVERIFY(m_port != 0);
    }

    void cleanupTestCase()
    {
        if (m_helper.state() != QProcess::NotRunning) {
            m_helper.kill();
            m_helper.waitForFinished(30000);
        }
    }

    void extraction_data()
    {
        QTest::addColumn<QVector<ArchiveItem>>("items");
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<bool>("succeeds");
        // The target holds a folder a and an installation's layout link b -> a before.
        QTest::addColumn<bool>("layoutLink");
        const QVector<ArchiveItem> installation
            = { ArchiveItem::directory("bin"), ArchiveItem::file("bin/tool", "#!/bin/sh\n", 0750),
                ArchiveItem::symLink("bin/alias", "tool"),
                ArchiveItem::file("share/doc.txt", QByteArray(100000, 'd'), 0644),
                ArchiveItem::hardLink("share/copy.txt", "share/doc.txt") };
        QTest::newRow("installation") << installation << false << true << false;
        QTest::newRow("file through a link")
            << QVector<ArchiveItem> { ArchiveItem::file("ok.txt", "ok"),
                                      ArchiveItem::symLink("escape", "../outside"),
                                      ArchiveItem::file("escape/evil", "x") }
            << false << false << false;
        QTest::newRow("link at the target")
            << QVector<ArchiveItem> { ArchiveItem::symLink(".", "../outside"),
                                      ArchiveItem::file("evil", "x") }
            << false << false << false;
        // b/c was inside when b/c/x went there; then a/c, the same folder, leads out.
        QTest::newRow("file through a replaced link's alias") << QVector<ArchiveItem> {
            ArchiveItem::directory("a/d"), ArchiveItem::symLink("a/c", "d"),
            ArchiveItem::file("b/c/x", "x"), ArchiveItem::symLink("a/c", "../../outside"),
            ArchiveItem::file("b/c/y", "y")
        } << false << false << true;
        QTest::newRow("damaged") << installation << true << false << false;
    }

    void extraction()
    {
        QFETCH(QVector<ArchiveItem>, items);
        QFETCH(bool, damaged);
        QFETCH(bool, succeeds);
        QFETCH(bool, layoutLink);
        QByteArray data = KwTest::makeArchive(QStringLiteral("tar.gz"), items);
        QVERIFY(!data.isEmpty());
        if (damaged)
            data[data.size() - 8] = char(data.at(data.size() - 8) ^ 0x55); // the gzip checksum
        const QString folder = rootFolder(QTest::currentDataTag());
        const QString archive = folder + QLatin1String("/archive.tar.gz");
        QVERIFY(KwTest::writeFile(archive, data));
        QVERIFY(!rootFolder(QString::fromLatin1(QTest::currentDataTag()) + "/outside").isEmpty());
        const QString target = rootFolder(QString::fromLatin1(QTest::currentDataTag()) + "/target");
        if (layoutLink) {
            QVERIFY(
                !rootFolder(QString::fromLatin1(QTest::currentDataTag()) + "/target/a").isEmpty());
            QVERIFY(QFile::link("a", target + "/b"));
        }

        // Without the helper, nobody cannot write there at all.
        QByteArray errors;
        QVERIFY(!runWriter({ "extract", archive, target }, false, &errors));
        QCOMPARE(QDir(target).isEmpty(), !layoutLink);

        QCOMPARE(runWriter({ "extract", archive, target }, true), succeeds);
        // Nothing outside the target, whatever the archive said.
        QStringList expected = { "archive.tar.gz", "outside", "target" };
        for (const QString &entry : entriesBelow(target))
            expected.append("target/" + entry);
        expected.sort();
        QCOMPARE(entriesBelow(folder), expected);
        if (!succeeds)
            return;

        QCOMPARE(entriesBelow(target),
                 QStringList({ "bin", "bin/alias", "bin/tool", "share", "share/copy.txt",
                               "share/doc.txt" }));
        for (const QString &entry : entriesBelow(target))
            QCOMPARE(ownerOf(target + QLatin1Char('/') + entry), uint(0));
        QCOMPARE(KwTest::readFile(target + "/bin/tool"), QByteArray("#!/bin/sh\n"));
        QCOMPARE(QFileInfo(target + "/bin/tool").permissions() & 0x777,
                 QFile::ReadUser | QFile::WriteUser | QFile::ExeUser | QFile::ReadGroup
                     | QFile::ExeGroup);
        QCOMPARE(QFile::symLinkTarget(target + "/bin/alias"), target + "/bin/tool");
        QCOMPARE(QFileInfo(target + "/bin/alias").isSymLink(), true);
        QCOMPARE(KwTest::readFile(target + "/share/copy.txt"), QByteArray(100000, 'd'));
    }

    void safeSave()
    {
        const QString folder = rootFolder(QStringLiteral("save"));
        const QString target = folder + QLatin1String("/tool");
        QVERIFY(KwTest::writeFile(target, "old"));
        QVERIFY(KwTest::writeFile(m_base + "/victim", "victim"));
        // A link at the first temporary name is skipped, never written through.
        QVERIFY(QFile::link(m_base + "/victim", target + "tmp.dsfdf.1"));

        QVERIFY(!runWriter({ "save", target, "new" }, false, nullptr));
        QCOMPARE(KwTest::readFile(target), QByteArray("old"));

        QVERIFY(runWriter({ "save", target, "new" }, true));
        QCOMPARE(KwTest::readFile(target), QByteArray("new"));
        QCOMPARE(KwTest::readFile(target + "~"), QByteArray("old"));
        QCOMPARE(KwTest::readFile(m_base + "/victim"), QByteArray("victim"));
        QCOMPARE(entriesBelow(folder), QStringList({ "tool", "tooltmp.dsfdf.1", "tool~" }));
        QCOMPARE(ownerOf(target), uint(0));
        QCOMPARE(QFileInfo(target).permissions() & 0x777,
                 QFile::ReadUser | QFile::WriteUser | QFile::ExeUser | QFile::ReadGroup
                     | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    }

    // The Copy operation over an existing file: the helper finds the name for the old file's
    // backup, moves it there and makes the copy (the operation removes its backup when it
    // ends).
    void copyOperation()
    {
        const QString folder = rootFolder(QStringLiteral("copy"));
        QVERIFY(KwTest::writeFile(folder + "/source", "source"));
        QVERIFY(KwTest::writeFile(folder + "/destination", "old"));

        QVERIFY(!runWriter({ "copy", folder + "/source", folder + "/destination" }, false));
        QCOMPARE(KwTest::readFile(folder + "/destination"), QByteArray("old"));

        QVERIFY(runWriter({ "copy", folder + "/source", folder + "/destination" }, true));
        QCOMPARE(KwTest::readFile(folder + "/destination"), QByteArray("source"));
        QCOMPARE(ownerOf(folder + "/destination"), uint(0));
        QCOMPARE(entriesBelow(folder), QStringList({ "destination", "source" }));
    }

    // What an update removes goes into its backup and comes back, all through the helper.
    void removalBackup()
    {
        const QString folder = rootFolder(QStringLiteral("backup"));
        QVERIFY(KwTest::writeFile(folder + "/kit/bin/tool", "#!/bin/sh\n"));
        QVERIFY(QFile::setPermissions(folder + "/kit/bin/tool",
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                          | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser));
        QVERIFY(KwTest::writeFile(folder + "/kit/doc.txt", "doc"));
        const QString backup = folder + "/.backup";
        const QStringList installed = entriesBelow(folder);

        QVERIFY(!runWriter({ "setaside", backup, folder + "/kit" }, false));
        QCOMPARE(entriesBelow(folder), installed);

        QVERIFY(runWriter({ "setaside", backup, folder + "/kit" }, true));
        QVERIFY(!QFileInfo::exists(folder + "/kit"));
        QCOMPARE(ownerOf(backup + "/journal"), uint(0));
        QVERIFY(runWriter({ "putback", backup, "-" }, true));
        QCOMPARE(entriesBelow(folder), installed);
        QCOMPARE(KwTest::readFile(folder + "/kit/bin/tool"), QByteArray("#!/bin/sh\n"));
        QCOMPARE(QFileInfo(folder + "/kit/bin/tool").permissions() & 0x777,
                 QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    }

    // An undo that removes a recorded file: the helper removes it where it still lies inside
    // the target, and nothing where a link now leads outside. The target is root's alone, so
    // only the helper can see where its paths lead.
    void undoRemoval_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("removed");
        QTest::newRow("inside") << "target/e/x" << true;
        QTest::newRow("through a link that leads outside") << "target/d/x" << false;
    }

    void undoRemoval()
    {
        QFETCH(QString, path);
        QFETCH(bool, removed);
        const QString folder = rootFolder(QStringLiteral("undo-") + QTest::currentDataTag());
        const QString target = folder + QLatin1String("/target");
        QVERIFY(KwTest::writeFile(folder + "/outside/x", "outside's x"));
        QVERIFY(KwTest::writeFile(target + "/e/x", "installed x"));
        QVERIFY(QFile::link(folder + "/outside", target + "/d"));
        QVERIFY(QFile::setPermissions(target,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                          | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser));
        const QStringList before = entriesBelow(folder);

        QByteArray errors;
        QCOMPARE(
            runWriter({ "undoremove", target, folder + QLatin1Char('/') + path }, true, &errors),
            removed);
        QStringList expected = before;
        if (removed)
            expected.removeAll(path);
        else
            QVERIFY2(
                errors.contains("and no link below " + QFile::encodeName(target) + " is followed"),
                errors);
        QCOMPARE(entriesBelow(folder), expected);
        QCOMPARE(KwTest::readFile(folder + "/outside/x"), QByteArray("outside's x"));
    }

    // What the installer asks of the helper after it judged a path (once per folder), when
    // another user swapped a folder of the installation ("d") for a link to a folder of root's
    // outside it meanwhile: nothing outside changes, whatever the act, and nothing outside is
    // read, neither there nor through a link at a file's own name ("to-x"). Through a link that
    // leads inside ("lib") the helper does not act either: what it leads to is not what the path
    // named, and nothing there changes.
    void actsInsideTheInstallation_data()
    {
        QTest::addColumn<QString>("act");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("second"); // where the act renames, links or copies to
        QTest::addColumn<bool>("done");
        const auto row = [](const char *act, const char *path, const char *second, bool done) {
            QTest::addRow("%s %s%s%s", act, path, *second ? " to " : "", second)
                << QString::fromLatin1(act) << QString::fromLatin1(path)
                << QString::fromLatin1(second) << done;
        };
        row("remove", "d/x", "", false);
        row("remove", "lib/a.so", "", false);
        row("remove", "lib64/a.so", "", true);
        row("removeDir", "d/sub", "", false);
        row("rename", "d/x", "moved", false);
        row("rename", "file", "d/moved", false);
        row("rename", "lib/a.so", "b.so", false);
        row("read", "d/x", "", false);
        row("read", "lib/a.so", "", false);
        row("read", "to-x", "", false);
        row("read", "lib64/a.so", "", true);
        row("write", "d/x", "", false);
        row("write", "lib/a.so", "", false);
        row("write", "lib64/a.so", "", true);
        row("createNew", "d/new", "", false);
        row("createNew", "lib/new", "", false);
        row("makeDir", "d/new/deeper", "", false);
        row("makeDir", "lib/new/deeper", "", false);
        row("setPermissions", "d/x", "", false);
        row("resize", "d/x", "", false);
        row("symLink", "d/link", "", false);
        row("hardLink", "d/x", "hard", false);
        row("hardLink", "file", "d/hard", false);
        row("copy", "d/x", "copy", false);
        row("copy", "file", "d/copy", false);
        row("copy", "file", "lib/copy", false);
        row("copy", "file", "lib64/copy", true);
        row("take", "d/x", "", false);
        row("take", "lib/a.so", "", false);
        row("take", "lib64/a.so", "", true);
    }

    void actsInsideTheInstallation()
    {
        QFETCH(QString, act);
        QFETCH(QString, path);
        QFETCH(QString, second);
        QFETCH(bool, done);
        const QString folder = rootFolder(QStringLiteral("acts-") + QTest::currentDataTag());
        const QString kit = folder + QLatin1String("/kit");
        const QString outside = folder + QLatin1String("/outside");
        QVERIFY(KwTest::writeFile(outside + "/x", "outside's x"));
        QVERIFY(QDir().mkpath(outside + "/sub"));
        QVERIFY(KwTest::writeFile(kit + "/lib64/a.so", "a"));
        QVERIFY(KwTest::writeFile(kit + "/file", "f"));
        QVERIFY(QFile::link("lib64", kit + "/lib"));
        QVERIFY(QFile::link(outside, kit + "/d"));
        QVERIFY(QFile::link(outside + "/x", kit + "/to-x"));
        const QMap<QString, QString> before = KwTest::entriesBelow(outside);

        QStringList arguments { "act", kit, act, kit + QLatin1Char('/') + path };
        if (!second.isEmpty())
            arguments.append(kit + QLatin1Char('/') + second);
        QByteArray errors;
        const QMap<QString, QString> lib64Before = KwTest::entriesBelow(kit + "/lib64");
        QCOMPARE(runWriter(arguments, true, &errors), done);
        QCOMPARE(KwTest::entriesBelow(outside), before);
        if (!done)
            QCOMPARE(KwTest::entriesBelow(kit + "/lib64"), lib64Before);
        // QFile answers a rename or copy the helper refused with its own way round, which fails
        // too; the folder calls say no reason.
        const QStringList ownReason { "remove",    "read",           "write",
                                      "createNew", "setPermissions", "resize",
                                      "symLink",   "hardLink",       "take" };
        if (!done && ownReason.contains(act)) {
            QVERIFY2(
                errors.contains("and no link below " + QFile::encodeName(kit) + " is followed"),
                errors);
        }
    }

    // A copy that the helper makes of a record others may not read (an update keeps one of each
    // record it rewrites) is the user's to read, as the record was: put back over the record when
    // the update fails, it leaves the record root's, in the user's group.
    void recordPutBackStaysReadable()
    {
        const QString folder = rootFolder(QStringLiteral("records"));
        const QString record = folder + QLatin1String("/Tool.ini");
        QVERIFY(KwTest::writeFile(record, "[Variables]\n"));
        QCOMPARE(::chown(QFile::encodeName(record).constData(), 0, 65534), 0);
        QCOMPARE(::chmod(QFile::encodeName(record).constData(), 0640), 0);
        const QString backup = folder + QLatin1String("/.backup");

        QVERIFY(runWriter({ "keepcopy", backup, record }, true));
        QVERIFY(KwTest::writeFile(record, "[Variables]\nchanged\n"));
        QVERIFY(runWriter({ "putback", backup, "-" }, true));
        QCOMPARE(KwTest::readFile(record), QByteArray("[Variables]\n"));
        struct stat status;
        QCOMPARE(::stat(QFile::encodeName(record).constData(), &status), 0);
        QCOMPARE(status.st_uid, uid_t(0));
        QCOMPARE(status.st_gid, gid_t(65534));
        QCOMPARE(status.st_mode & 0777, mode_t(0640));
        QVERIFY(!QFileInfo::exists(backup));
    }
};

QTEST_GUILESS_MAIN(tst_ForwardedWrites)
#include "tst_forwardedwrites.moc"
