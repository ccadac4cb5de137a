// Installations that fail, run as a user runs them: the built unattended installer
// (kw-unattended) in an application bundle of its own, beside an installer.dat that points it at
// a repository served by this test. The server fails on command (an error status, a connection
// cut in the middle, a transfer that stops), an archive is altered or damaged, the target fills
// up, or the installer.dat itself is damaged. Every run must end with exit code 1, say why on
// standard error, and leave the target as it was, byte for byte (a new target: gone).
#include "common/httptestserver.h"
#include "common/payloadbuilder.h"
#include "common/repobuilder.h"
#include "common/smalldisk.h"
#include "common/testfolder.h"
#include "common/testutils.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

#include <unistd.h>

namespace {

const QString scTool = QStringLiteral("maintain");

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

struct Run
{
    int exitCode = -1;
    QByteArray err;
};

// Runs the installer and waits, keeping this thread's server answering.
Run runInstaller(const QString &program, const QStringList &arguments,
                 const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    QSignalSpy finished(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    process.start(program, arguments);
    Run run;
    if (!process.waitForStarted(60000))
        return run;
    if (!finished.wait(240000)) {
        process.kill();
        process.waitForFinished(60000);
    } else if (process.exitStatus() == QProcess::NormalExit) {
        run.exitCode = process.exitCode();
    }
    run.err = process.readAllStandardError();
    if (run.exitCode != 1) {
        qWarning().noquote() << "The installer wrote:\n"
                             << QString::fromLocal8Bit(process.readAllStandardOutput())
                             << QString::fromLocal8Bit(run.err);
    }
    return run;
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
    void initTestCase() { qRegisterMetaType<QProcess::ExitStatus>(); }

    void init() { QVERIFY(m_folder.renew()); }

    void failedRunSaysWhyAndLeavesTheTarget_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("targetExists");
        // Texts that standard error must hold: the question nobody answered, and the reason.
        QTest::addColumn<QStringList>("reasons");

        const QString downloadQuestion = QStringLiteral(
            "Download Error (archiveDownloadError, answered nothing without a user)");
        QTest::newRow("HTTP 500 on an archive")
            << "status 500" << true
            << QStringList { downloadQuestion, QStringLiteral("Internal Server Error") };
        QTest::newRow("HTTP 404 on an archive, new target")
            << "status 404" << false
            << QStringList { downloadQuestion, QStringLiteral("Not Found") };
        QTest::newRow("connection cut in an archive")
            << "cut" << true << QStringList { downloadQuestion, QStringLiteral("closed") };
        QTest::newRow("transfer stalls in an archive")
            << "stall" << true
            << QStringList { downloadQuestion, QStringLiteral("No data received for 2 seconds") };
        QTest::newRow("archive altered on the server")
            << "altered" << true
            << QStringList { QStringLiteral("Hash verification while downloading failed"),
                             QStringLiteral("Could not verify Hash") };
        // Its checksum fits: the archive arrives, and unpacking it fails.
        QTest::newRow("archive damaged")
            << "damaged" << true
            << QStringList { QStringLiteral("Installer Error (installationErrorWithRetry, "
                                            "answered Retry without a user)"),
                             QStringLiteral("Error during installation process (kit.b)") };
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

        const QString archive = repo + QLatin1String("/kit.b/1.0content.7z");
        if (failure == QLatin1String("altered"))
            QVERIFY(KwTest::RepoBuilder::alterArchive(archive));
        else if (failure == QLatin1String("damaged"))
            QVERIFY(KwTest::RepoBuilder::damageArchive(archive));

        KwTest::HttpTestServer server;
        QVERIFY(server.start());
        server.serveFolder(QStringLiteral("/repo"), repo);
        const QString archivePath = QStringLiteral("/repo/kit.b/1.0content.7z");
        if (failure == QLatin1String("status 500"))
            server.setResponse(archivePath, KwTest::HttpTestServer::failing(500));
        else if (failure == QLatin1String("status 404"))
            server.setResponse(archivePath, KwTest::HttpTestServer::failing(404));
        else if (failure == QLatin1String("cut"))
            server.setResponse(archivePath, KwTest::HttpTestServer::cutHalfway(archive));
        else if (failure == QLatin1String("stall"))
            server.setResponse(archivePath, KwTest::HttpTestServer::stallHalfway(archive));

        QByteArray payload = installerPayload(server.url(QStringLiteral("/repo")));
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
                               QStringLiteral("2"));
        }
        const Run run
            = runInstaller(installer, { QLatin1String("TargetDir=") + target }, environment);

        QCOMPARE(run.exitCode, 1);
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
