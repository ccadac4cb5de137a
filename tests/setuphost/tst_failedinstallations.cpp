// Installations that fail, run as a user runs them: the built unattended installer
// (kw-unattended) in an application bundle of its own, beside an installer.dat that points it at
// a repository served by this test. The server fails on command (an error status, a connection
// cut in the middle, a transfer that stops), an archive is altered or damaged, the target fills
// up, or the installer.dat itself is damaged. Every run must end with exit code 1, say why on
// standard error, and leave the target as it was, byte for byte (a new target: gone).
#include "common/archivefaults.h"
#include "common/httptestserver.h"
#include "common/installerrun.h"
#include "common/payloadbuilder.h"
#include "common/repobuilder.h"
#include "common/serverthread.h"
#include "common/smalldisk.h"
#include "common/testfolder.h"
#include "common/testutils.h"

#include <QRandomGenerator>
#include <QtTest>

#include <unistd.h>

namespace {

const QString scTool = QStringLiteral("maintain");
// The stall limit of the run whose transfer stalls.
const int scStallSeconds = 2;

// A repository of two default components: kit.a with one small file, and kit.b, whose archive
// the scenarios break, with files in the folder "kit.b" (payload bytes each, incompressible when
// large, so that they really take that much room on disk).
bool writeRepository(const QString &dir, int kitBFiles, int kitBFileSize)
{
    KwTest::RepoPackage a;
    a.name = QStringLiteral("kit.a");
    a.version = QStringLiteral("1.0");
    a.isDefault = QStringLiteral("true");
    a.archives.insert(QStringLiteral("content.7z"),
                      { { QStringLiteral("kit.a/readme.txt"), "kit.a 1.0" } });

    KwTest::RepoPackage b;
    b.name = QStringLiteral("kit.b");
    b.version = QStringLiteral("1.0");
    b.isDefault = QStringLiteral("true");
    QMap<QString, QByteArray> files;
    QRandomGenerator random(39);
    for (int i = 0; i < kitBFiles; ++i) {
        QByteArray data(kitBFileSize, Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32 *>(data.data()), kitBFileSize / 4);
        files.insert(QStringLiteral("kit.b/part%1.bin").arg(i), data);
    }
    b.archives.insert(QStringLiteral("content.7z"), files);

    KwTest::RepoBuilder builder;
    builder.setApplication(QStringLiteral("Kit"), QStringLiteral("1.0"));
    builder.setChecksum(true);
    builder.addPackage(a);
    builder.addPackage(b);
    return builder.write(dir);
}

QByteArray installerConfig(const QUrl &repository)
{
    return "<?xml version=\"1.0\"?>\n<Installer><Name>Kit</Name><Version>1.0</Version>"
           "<Title>Kit</Title><Publisher>Maker</Publisher>"
           "<UninstallerName>"
        + scTool.toUtf8() + "</UninstallerName><RemoteRepositories><Repository><Url>"
        + repository.toEncoded()
        + "</Url><Enabled>1</Enabled></Repository></RemoteRepositories></Installer>";
}

// The installer's payload: its configuration only, stored uncompressed so that the test can
// damage the text itself.
QByteArray installerPayload(const QUrl &repository)
{
    const QByteArray image = KwTest::PayloadBuilder::resourceImage(
        { { QStringLiteral("installer-config/config.xml"), installerConfig(repository) } },
        { QStringLiteral("-no-compress") });
    if (image.isEmpty())
        return QByteArray();
    KwTest::PayloadBuilder builder;
    builder.addResource(image);
    return builder.data();
}

// "<dir>/Setup.app/Contents/MacOS/Setup", a copy of the unattended installer, with payload as
// its installer.dat; returns the executable's path.
QString makeInstallerBundle(const QString &dir, const QByteArray &payload)
{
    const QString contents = dir + QLatin1String("/Setup.app/Contents");
    const QString executable = contents + QLatin1String("/MacOS/Setup");
    if (!QDir().mkpath(contents + QLatin1String("/MacOS"))
        || !QFile::copy(KwTest::buildPath(QStringLiteral("demo/kw-unattended")), executable)
        || !KwTest::writeFile(contents + QLatin1String("/Resources/installer.dat"), payload)) {
        return QString();
    }
    QFile::setPermissions(executable, QFile::permissions(executable) | QFile::ExeOwner);
    return executable;
}

// Inverts the byte at the middle of the first occurrence of text in data; false without one.
bool invertByteOf(QByteArray *data, const QByteArray &text)
{
    const int at = data->indexOf(text);
    if (at < 0)
        return false;
    const int middle = at + text.size() / 2;
    (*data)[middle] = char(~data->at(middle));
    return true;
}

} // namespace

class tst_FailedInstallations : public QObject
{
    Q_OBJECT

private:
    KwTest::TestFolder m_folder;

private Q_SLOTS:
    void init() { QVERIFY(m_folder.renew()); }

    void failedRunSaysWhyAndLeavesTheTarget_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("targetExists");
        // Texts that standard error must hold: the question nobody answered, and the reason.
        QTest::addColumn<QStringList>("reasons");

        // kw-unattended answers each question with its default button.
        const QVector<KwTest::ArchiveFault> faults
            = KwTest::archiveFaults(QStringLiteral("kit.b"), scStallSeconds,
                                    QStringLiteral("nothing"), QStringLiteral("Retry"));
        for (const KwTest::ArchiveFault &fault : faults)
            QTest::newRow(fault.row) << fault.failure << fault.targetExists << fault.reasons;
        QTest::newRow("disk full while unpacking")
            << "full disk" << true << QStringList { QStringLiteral("No space left on device") };
        QTest::newRow("disk full for the maintenance tool")
            << "no room for the tool" << true
            << QStringList { QStringLiteral("No space left on device") };
        QTest::newRow("installer.dat damaged")
            << "installer.dat" << true << QStringList { QStringLiteral("Could not parse Config") };
    }

    void failedRunSaysWhyAndLeavesTheTarget()
    {
        QFETCH(QString, failure);
        QFETCH(bool, targetExists);
        QFETCH(QStringList, reasons);

        const bool fullDisk = failure == QLatin1String("full disk")
            || failure == QLatin1String("no room for the tool");
        KwTest::SmallDisk disk;
        const QString disks = m_folder.filePath(QStringLiteral("disk"));
        if (fullDisk) {
            if (::geteuid() != 0)
                QSKIP("A small disk of its own needs administrator rights to mount.");
            // At most 5 MiB for the target, and less than the maintenance tool (a copy of the
            // installer) takes, so that the tool never fits: with the libraries shared it is
            // well below a megabyte. kit.b fits in the second case only, so that the tool is
            // what fails there.
            const qint64 tool
                = QFileInfo(KwTest::buildPath(QStringLiteral("demo/kw-unattended"))).size();
            const qint64 room = qMin<qint64>(5 * 1024 * 1024, (tool - 1) / 4096 * 4096);
            QVERIFY2(room >= 128 * 1024, "The installer is expected to exceed the small disk.");
            if (!disk.mount(disks, room))
                QSKIP("Could not mount a small tmpfs for the target.");
        }

        // kit.b: 48 KiB, or 6 MiB when it must not fit beside the user's files.
        const QString repo = m_folder.filePath(QStringLiteral("repo"));
        if (failure == QLatin1String("full disk"))
            QVERIFY(writeRepository(repo, 3, 2 * 1024 * 1024));
        else
            QVERIFY(writeRepository(repo, 3, 16 * 1024));

        KwTest::ServerThread serverThread;
        KwTest::HttpTestServer *server = serverThread.server();
        QVERIFY(serverThread.start());
        server->serveFolder(QStringLiteral("/repo"), repo);
        if (KwTest::isArchiveFault(failure)) {
            QVERIFY(KwTest::applyArchiveFault(failure, repo + QLatin1String("/kit.b/1.0content.7z"),
                                              server, QStringLiteral("/repo/kit.b/1.0content.7z")));
        }

        QByteArray payload = installerPayload(server->url(QStringLiteral("/repo")));
        QVERIFY(!payload.isEmpty());
        if (failure == QLatin1String("installer.dat"))
            QVERIFY(invertByteOf(&payload, "<Installer>"));
        const QString installer = makeInstallerBundle(m_folder.path(), payload);
        QVERIFY(!installer.isEmpty());

        // The user's own files, one of them in a folder that kit.b unpacks into as well.
        const QString target
            = fullDisk ? disks + QLatin1String("/Kit") : m_folder.filePath(QStringLiteral("Kit"));
        if (targetExists) {
            QVERIFY(KwTest::writeFile(target + QLatin1String("/mine.txt"), "mine"));
            QVERIFY(KwTest::writeFile(target + QLatin1String("/kit.b/notes.txt"), "notes"));
            QVERIFY(KwTest::writeFile(target + QLatin1String("/.hidden"), QByteArray(1024, 'h')));
        }
        const QMap<QString, QByteArray> before = KwTest::folderSnapshot(target);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Short for the stalled transfer only: a loaded machine may pause the others for longer.
        if (failure == QLatin1String("stall")) {
            environment.insert(QStringLiteral("KITWARDEN_DOWNLOAD_STALL_TIMEOUT"),
                               QString::number(scStallSeconds));
        }
        const KwTest::InstallerRun run = KwTest::runInstaller(
            installer, { QLatin1String("TargetDir=") + target }, QString(), environment);

        QVERIFY2(run.exitCode == 1, qPrintable(KwTest::describeRun(run)));
        const QString err = QString::fromLocal8Bit(run.err);
        for (const QString &reason : qAsConst(reasons))
            QVERIFY2(err.contains(reason), qPrintable(reason + QLatin1String(" not in:\n") + err));
        if (targetExists) {
            const QMap<QString, QByteArray> after = KwTest::folderSnapshot(target);
            QCOMPARE(after.keys(), before.keys());
            QCOMPARE(after, before);
        } else {
            QVERIFY(!QFileInfo::exists(target));
        }
    }
};

QTEST_GUILESS_MAIN(tst_FailedInstallations)
#include "tst_failedinstallations.moc"
