// A repository that tries to fool an installation, met as a user meets it: the built setuphost
// in the demo kit's bundle, driven offscreen by the demo's control scripts, against the kit's
// repository served over HTTP by this test and changed the way a hostile or broken server
// would change it.
//
// An archive that a component lists under a name that is no plain file name ("sub/y.7z",
// "../y.7z", an absolute name) is refused when it is to be fetched: the installer, the
// maintenance tool adding the component and the updater each end with exit code 1 and the
// archive's name on standard error, and install nothing of the component, where they used to
// pass the archive over and report success.
//
// A repository address that carries a user's password: no output of the run and no log shows
// the password, whatever characters it holds, whether the run succeeds or an archive cannot be
// fetched, and the maintenance tool's files that must keep it (its INI file, network.xml and its
// data file) only their owner can read.
//
// A metadata archive of some kilobytes that unpacks to more than metadata may (bytes, items with
// the folders its paths make, or paths too deep) ends the installer with exit code 1 and a line
// that names the archive's address and the bound, and leaves nothing in the temporary folder.
//
// A document type of 200 KB whose declaration nests its parentheses a hundred thousand deep, in
// Updates.xml or in a package's form, ended the installer with a crash (the parser goes one call
// deeper for each): it ends with exit code 1 and the bound on standard error, and leaves nothing
// in the temporary folder.
#include "common/archivefixture.h"
#include "common/demokit.h"
#include "common/httptestserver.h"
#include "common/installerrun.h"
#include "common/repobuilder.h"
#include "common/serverthread.h"
#include "common/testfolder.h"
#include "common/testutils.h"
#include "setuphost/setuphostrun.h"

#include <QtTest>

#include <algorithm>

namespace {

const QString scTool
    = QStringLiteral("DemoKitMaintenanceTool.app/Contents/MacOS/DemoKitMaintenanceTool");
const QString scInstallScript = QStringLiteral(KW_SOURCE_DIR "/demo/install.qs");

// The password of the installer's repository and of one the command line adds, this one with
// the characters that end a run of text, or the user information where not encoded.
const QByteArray scPassword = "Pa55-in-the-url";
const QByteArray scAddedPassword = "Bl4nk sp#ce@sl4sh/x";

} // namespace

class tst_HostileRepository : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void archiveNamesRefused_data();
    void archiveNamesRefused();
    void metadataBombRefused_data();
    void metadataBombRefused();
    void deepDocumentTypeRefused_data();
    void deepDocumentTypeRefused();
    void passwordsStayHidden();
    void typedAddresses_data();
    void typedAddresses();

private:
    // The demo kit's installer, its repository at url served from the test's folder.
    QString writeInstaller(const QUrl &url, const QMap<QString, QByteArray> &baseForms = {});
    // Runs the installer of the demo kit to install its base package, with a temporary folder
    // of its own (temp).
    KwTest::InstallerRun installInto(const QString &installer, const QString &temp) const;
    QString repository() const { return m_folder.filePath(QStringLiteral("repository")); }
    QString target() const { return m_folder.filePath(QStringLiteral("Kit")); }
    // Lists archives as the component's DownloadableArchives in the repository's Updates.xml.
    bool listArchives(const QString &component, const QByteArray &archives) const;
    // maintain.qs, with a finished page that is left open: the run's outcome alone gives the
    // exit code, whichever button would close the page.
    QString maintenanceScript() const;
    KwTest::InstallerRun run(const QString &program, const QStringList &arguments) const;

    KwTest::TestFolder m_folder;
    std::unique_ptr<KwTest::ServerThread> m_serverThread;
    KwTest::HttpTestServer *m_server = nullptr;
};

void tst_HostileRepository::initTestCase()
{
    m_serverThread = std::make_unique<KwTest::ServerThread>();
    m_server = m_serverThread->server();
    QVERIFY(m_serverThread->start());
}

void tst_HostileRepository::cleanupTestCase()
{
    m_serverThread.reset();
    m_server = nullptr;
}

void tst_HostileRepository::init()
{
    QVERIFY(m_folder.renew());
    m_server->clearResponses();
    m_server->clearRequests();
}

QString tst_HostileRepository::writeInstaller(const QUrl &url,
                                              const QMap<QString, QByteArray> &baseForms)
{
    KwTest::DemoKitOptions options;
    options.packages = 1;
    options.filesPerArchive = 1;
    options.url = url;
    options.baseForms = baseForms;
    const QString program = KwTest::writeDemoKitBundle(m_folder.path(), options);
    if (!program.isEmpty())
        m_server->serveFolder(QStringLiteral("/repository"), repository());
    return program;
}

bool tst_HostileRepository::listArchives(const QString &component, const QByteArray &archives) const
{
    const QString path = repository() + QStringLiteral("/Updates.xml");
    QByteArray xml = KwTest::readFile(path);
    const int at = xml.indexOf("<Name>" + component.toUtf8() + "</Name>");
    const int start = xml.indexOf("<DownloadableArchives>", at);
    const int end = xml.indexOf("</DownloadableArchives>", start);
    if (at < 0 || start < 0 || end < 0)
        return false;
    const int from = start + int(qstrlen("<DownloadableArchives>"));
    xml.replace(from, end - from, archives);
    return KwTest::writeFile(path, xml);
}

QString tst_HostileRepository::maintenanceScript() const
{
    const QString path = m_folder.filePath(QStringLiteral("maintain.qs"));
    const QByteArray script = KwTest::readFile(QStringLiteral(KW_SOURCE_DIR "/demo/maintain.qs"))
        + "\nController.prototype.FinishedPageCallback = function()\n{\n}\n";
    return KwTest::writeFile(path, script) ? path : QString();
}

KwTest::InstallerRun tst_HostileRepository::run(const QString &program,
                                                const QStringList &arguments) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("KITWARDEN_UNATTENDED_IDLE_TIMEOUT"), QStringLiteral("2"));
    return KwTest::runInstaller(program, arguments, m_folder.path(), environment);
}

void tst_HostileRepository::archiveNamesRefused_data()
{
    QTest::addColumn<QString>("mode"); // installer, Add= of the maintenance tool, updater
    QTest::addColumn<QString>("component");
    QTest::addColumn<QByteArray>("archives"); // as the repository lists them
    QTest::addColumn<QString>("refused"); // the name under installer://

    QTest::newRow("installer, a folder in the name")
        << "installer"
        << "demokit.base" << QByteArray("base.7z, sub/y.7z") << "1.0.0sub/y.7z";
    QTest::newRow("installer, a parent in the name")
        << "installer"
        << "demokit.base" << QByteArray("../y.7z") << "1.0.0../y.7z";
    QTest::newRow("installer, an absolute name")
        << "installer"
        << "demokit.base" << QByteArray("/tmp/y.7z") << "1.0.0/tmp/y.7z";
    QTest::newRow("maintenance tool, Add=")
        << "add"
        << "demokit.extra.p0" << QByteArray("data0.7z, sub/y.7z") << "1.0.0sub/y.7z";
    QTest::newRow("updater") << "updater"
                             << "demokit.base" << QByteArray("base.7z, sub/y.7z")
                             << "1.1.0sub/y.7z";
}

void tst_HostileRepository::archiveNamesRefused()
{
    QFETCH(QString, mode);
    QFETCH(QString, component);
    QFETCH(QByteArray, archives);
    QFETCH(QString, refused);

    const QString installer = writeInstaller(m_server->url(QStringLiteral("/repository")));
    QVERIFY(!installer.isEmpty());
    const QStringList install { QStringLiteral("--script"), scInstallScript,
                                QStringLiteral("TargetDir=") + target(),
                                QStringLiteral("Select=demokit.base") };
    QString program = installer;
    QStringList arguments = install;
    if (mode != QLatin1String("installer")) {
        const KwTest::InstallerRun installed = run(installer, install);
        QVERIFY2(installed.finished && installed.exitCode == 0,
                 qPrintable(KwTest::describeRun(installed)));
        program = target() + QLatin1Char('/') + scTool;
        const QString script = maintenanceScript();
        QVERIFY(!script.isEmpty());
        arguments = mode == QLatin1String("add")
            ? QStringList { QStringLiteral("--manage-packages"), QStringLiteral("--script"), script,
                            QStringLiteral("Add=") + component }
            : QStringList { QStringLiteral("--updater"), QStringLiteral("--script"), script };
        if (mode == QLatin1String("updater")) {
            KwTest::DemoKitOptions options;
            options.packages = 1;
            options.filesPerArchive = 1;
            options.url = m_server->url(QStringLiteral("/repository"));
            options.versions.insert(QStringLiteral("demokit.base"), QStringLiteral("1.1.0"));
            QString error;
            QVERIFY2(KwTest::writeDemoKitRepository(m_folder.path(), options, &error),
                     qPrintable(error));
            m_server->serveFolder(QStringLiteral("/repository"), repository());
        }
    }
    QVERIFY(listArchives(component, archives));
    const QMap<QString, QByteArray> before = KwTest::folderSnapshot(target());

    const KwTest::InstallerRun result = run(program, arguments);
    QVERIFY2(result.finished && result.exitCode == 1, qPrintable(KwTest::describeRun(result)));
    const QString reason = QStringLiteral("Refusing the archive installer://%1/%2: its component "
                                          "or archive name is no plain file name.")
                               .arg(component, refused);
    QVERIFY2(QString::fromLocal8Bit(result.err).contains(reason),
             qPrintable(KwTest::describeRun(result)));
    // Nothing of the component is installed, nor recorded.
    if (mode == QLatin1String("installer")) {
        QVERIFY(!QFileInfo::exists(target()));
        return;
    }
    const QMap<QString, QByteArray> after = KwTest::folderSnapshot(target());
    QCOMPARE(after.value(QStringLiteral("components.xml")),
             before.value(QStringLiteral("components.xml")));
    QCOMPARE(after.value(QStringLiteral("demokit/README")), QByteArray("Demo kit 1.0.0.\n"));
    QVERIFY(!QFileInfo::exists(target() + QStringLiteral("/p0")));
}

void tst_HostileRepository::metadataBombRefused_data()
{
    QTest::addColumn<QByteArray>("archive"); // put in the place of demokit.base's metadata
    QTest::addColumn<QString>("reason");

    using KwTest::ArchiveItem;
    QTest::newRow("gigabytes of zeros")
        << KwTest::makeArchive(QStringLiteral("tar.gz"),
                               { ArchiveItem::file(QStringLiteral("demokit.base/zeros"),
                                                   QByteArray(65 * 1024 * 1024, '\0')) })
        << QStringLiteral("The archive unpacks to more than 64.00 MiB, more than it may.");
    QVector<ArchiveItem> many;
    for (int i = 0; i <= 4096; ++i)
        many.append(ArchiveItem::file(QStringLiteral("demokit.base/%1").arg(i), QByteArray()));
    QTest::newRow("many empty files") << KwTest::makeArchive(QStringLiteral("tar.gz"), many)
                                      << QStringLiteral("The archive holds more than 4096 items, "
                                                        "more than it may.");
    // Empty files whose paths name their folders: 100 files 60 levels deep make 5,801 folders,
    // 50 files 2,000 levels deep would make 99,901.
    const auto deepFiles = [](int files, int depth) {
        return KwTest::makeArchive(
            QStringLiteral("tar.gz"),
            KwTest::deepFiles(QStringLiteral("demokit.base/"), files, depth - 1));
    };
    QTest::newRow("folders of paths") << deepFiles(100, 60)
                                      << QStringLiteral("The archive holds more than 4096 items, "
                                                        "more than it may.");
    QTest::newRow("paths 2,000 folders deep")
        << deepFiles(50, 2000)
        << QStringLiteral("The archive holds a path more than 64 folders deep, more than it may.");
}

void tst_HostileRepository::metadataBombRefused()
{
    QFETCH(QByteArray, archive);
    QFETCH(QString, reason);
    QVERIFY(!archive.isEmpty());

    const QUrl url = m_server->url(QStringLiteral("/repository"));
    const QString installer = writeInstaller(url);
    QVERIFY(!installer.isEmpty());
    const QString meta = repository() + QStringLiteral("/demokit.base/1.0.0meta.7z");
    const QByteArray sha1 = KwTest::RepoBuilder::sha1Hex(KwTest::readFile(meta));
    QVERIFY(KwTest::writeFile(meta, archive));
    const QString updates = repository() + QStringLiteral("/Updates.xml");
    QByteArray xml = KwTest::readFile(updates);
    QVERIFY(xml.contains(sha1));
    QVERIFY(KwTest::writeFile(updates, xml.replace(sha1, KwTest::RepoBuilder::sha1Hex(archive))));

    const QString temp = m_folder.filePath(QStringLiteral("tmp"));
    const KwTest::InstallerRun result = installInto(installer, temp);
    QVERIFY2(result.finished && result.exitCode == 1, qPrintable(KwTest::describeRun(result)));
    const QString line = QStringLiteral("Error while extracting %1/demokit.base/1.0.0meta.7z. "
                                        "Error: Extraction failed: %2")
                             .arg(url.toString(), reason);
    QVERIFY2(QString::fromLocal8Bit(result.err).contains(line),
             qPrintable(KwTest::describeRun(result)));
    QVERIFY(!QFileInfo::exists(target()));
    QCOMPARE(QDir(temp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

KwTest::InstallerRun tst_HostileRepository::installInto(const QString &installer,
                                                        const QString &temp) const
{
    QDir().mkpath(temp);
    // Qt's runtime folder would otherwise default to one in TMPDIR.
    const QString runtime = m_folder.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("TMPDIR"), temp);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    return KwTest::runInstaller(installer,
                                { QStringLiteral("--script"), scInstallScript,
                                  QStringLiteral("TargetDir=") + target(),
                                  QStringLiteral("Select=demokit.base") },
                                m_folder.path(), environment);
}

void tst_HostileRepository::deepDocumentTypeRefused_data()
{
    QTest::addColumn<QString>("where"); // "Updates.xml", or a form of the base package
    QTest::addColumn<QString>("line"); // the start of the line on standard error

    QTest::newRow("Updates.xml") << "Updates.xml"
                                 << "Could not fetch a valid version of Updates.xml from "
                                    "repository: URL. Error: line 2, column ";
    QTest::newRow("a form") << "form"
                            << "Could not load the requested UI file at page.ui: line 1, column ";
}

void tst_HostileRepository::deepDocumentTypeRefused()
{
    QFETCH(QString, where);
    QFETCH(QString, line);

    const QByteArray doctype = "<!DOCTYPE x [<!ELEMENT x " + QByteArray("(").repeated(100000) + "a"
        + QByteArray(")").repeated(100000) + ">]>";
    const QUrl url = m_server->url(QStringLiteral("/repository"));
    QMap<QString, QByteArray> forms;
    if (where == QLatin1String("form")) {
        forms.insert(QStringLiteral("page.ui"),
                     doctype
                         + "<ui version=\"4.0\"><widget class=\"QWidget\" name=\"Page\"/></ui>");
    }
    const QString installer = writeInstaller(url, forms);
    QVERIFY(!installer.isEmpty());
    if (where == QLatin1String("Updates.xml")) {
        const QString updates = repository() + QStringLiteral("/Updates.xml");
        QByteArray xml = KwTest::readFile(updates);
        QVERIFY(xml.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"));
        xml.insert(xml.indexOf('\n') + 1,
                   QByteArray(doctype).replace("DOCTYPE x", "DOCTYPE Updates") + "\n");
        QVERIFY(KwTest::writeFile(updates, xml));
    }

    const QString temp = m_folder.filePath(QStringLiteral("tmp"));
    const KwTest::InstallerRun result = installInto(installer, temp);
    QVERIFY2(result.finished && result.exitCode == 1, qPrintable(KwTest::describeRun(result)));
    line.replace(QStringLiteral("URL"), url.toString());
    const QString reason = QStringLiteral(": A declaration of the document type has more than 1024 "
                                          "parentheses open at once, too deep to process");
    const QString err = QString::fromLocal8Bit(result.err);
    const int at = err.indexOf(line);
    QVERIFY2(at >= 0, qPrintable(KwTest::describeRun(result)));
    QVERIFY2(err.indexOf(reason, at) > at, qPrintable(KwTest::describeRun(result)));
    QVERIFY(!QFileInfo::exists(target()));
    QCOMPARE(QDir(temp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

void tst_HostileRepository::passwordsStayHidden()
{
    QUrl url = m_server->url(QStringLiteral("/repository"));
    url.setUserName(QStringLiteral("alice"));
    url.setPassword(QString::fromLatin1(scPassword));
    const QString installer = writeInstaller(url);
    QVERIFY(!installer.isEmpty());
    // The base package once more, from a repository of the command line; demokit.extra.p0 comes
    // from the installer's repository alone.
    QByteArray updates = KwTest::readFile(repository() + QStringLiteral("/Updates.xml"));
    const int p0 = updates.indexOf("<Name>demokit.extra.p0</Name>");
    const int start = updates.lastIndexOf("<PackageUpdate>", p0);
    const int end = updates.indexOf("</PackageUpdate>", p0) + int(qstrlen("</PackageUpdate>"));
    QVERIFY(p0 > 0 && start > 0 && end > p0);
    updates.remove(start, end - start);
    m_server->serveFolder(QStringLiteral("/added"), repository());
    m_server->setResponse(QStringLiteral("/added/Updates.xml"),
                          KwTest::HttpTestServer::ok(updates));
    QUrl added = m_server->url(QStringLiteral("/added"));
    added.setUserName(QStringLiteral("bob"));
    added.setPassword(QString::fromLatin1(scAddedPassword));

    // Neither password, nor a piece of one, as written or encoded.
    const auto hidden = [](const KwTest::InstallerRun &run, const QByteArray &log) {
        for (const QByteArray &text : { run.out, run.err, log }) {
            for (const QByteArray &piece : { scPassword, QByteArray("Bl4nk"), QByteArray("sp#ce"),
                                             QByteArray("sp%23ce"), QByteArray("sl4sh") }) {
                if (text.contains(piece))
                    return false;
            }
        }
        return true;
    };

    // A verbose run writes every log line on standard output too.
    const KwTest::InstallerRun installed
        = run(installer,
              { QStringLiteral("-v"), QStringLiteral("--addRepository"), added.toString(),
                QStringLiteral("--script"), scInstallScript,
                QStringLiteral("TargetDir=") + target(), QStringLiteral("Select=demokit.base") });
    QVERIFY2(installed.finished && installed.exitCode == 0,
             qPrintable(KwTest::describeRun(installed)));
    const QString logPath = target() + QStringLiteral("/InstallationLog.txt");
    QByteArray log = KwTest::readFile(logPath);
    QVERIFY2(log.contains("Adding custom repository: \"http://bob:****@127.0.0.1:"),
             log.constData());
    QVERIFY2(hidden(installed, log), log.constData());
    // What must keep the password to work is for its owner alone.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther;
    for (const QString &file :
         { QStringLiteral("DemoKitMaintenanceTool.ini"), QStringLiteral("network.xml") }) {
        const QString path = target() + QLatin1Char('/') + file;
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        QVERIFY2(!(QFile::permissions(path) & others), qPrintable(path));
    }
    // Nor does any other file of the installation show it to others: the tool's data file
    // carries the installer's configuration, the repository's address among it.
    QDirIterator files(target(), QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QByteArray data = KwTest::readFile(path);
        if (data.contains(scPassword) || data.contains(scAddedPassword))
            QVERIFY2(!(QFile::permissions(path) & others), qPrintable(path));
    }

    // An archive that cannot be fetched: the failure names its address, without the password,
    // on standard error and in the log that the maintenance tool appends to.
    m_server->setResponse(QStringLiteral("/repository/demokit.extra.p0/1.0.0data0.7z"),
                          KwTest::HttpTestServer::failing(404));
    const QString named = QStringLiteral("Could not download archive: http://alice@127.0.0.1:");
    const QString script = maintenanceScript();
    QVERIFY(!script.isEmpty());
    const KwTest::InstallerRun failed
        = run(target() + QLatin1Char('/') + scTool,
              { QStringLiteral("-v"), QStringLiteral("--manage-packages"),
                QStringLiteral("--script"), script, QStringLiteral("Add=demokit.extra.p0") });
    QVERIFY2(failed.finished && failed.exitCode == 1, qPrintable(KwTest::describeRun(failed)));
    QVERIFY2(QString::fromLocal8Bit(failed.err).contains(named),
             qPrintable(KwTest::describeRun(failed)));
    log = KwTest::readFile(logPath);
    QVERIFY2(QString::fromUtf8(log).contains(named), log.constData());
    QVERIFY2(hidden(failed, log), log.constData());
}

void tst_HostileRepository::typedAddresses_data()
{
    QTest::addColumn<QString>("address"); // {authority}: the server's host and port
    QTest::addColumn<QString>("refusal"); // empty: read as typed, and the kit installs

    const QString ambiguous = QStringLiteral(
        "an '@' stands after its host, where it cannot be told from a user name or password "
        "that holds a '/', '?' or '#'; write these characters percent-encoded: '/' as %2F, '?' "
        "as %3F, '#' as %23 and '@' as %40");
    const QString refused = QStringLiteral("The repository address \"%1\" is refused: %2.");
    for (const char *scheme : { "http://", "" }) {
        const QString prefix = QLatin1String(scheme);
        const char *how = *scheme ? "with a scheme" : "without a scheme";
        for (const char *character : { "#", "/", "?" }) {
            QTest::addRow("'%s' in the password, %s", character, how)
                << prefix
                    + QStringLiteral("alice:Kw9%1zQx@{authority}/repository")
                          .arg(QLatin1String(character))
                << refused.arg(prefix + QStringLiteral("alice:****@{authority}/repository"),
                               ambiguous);
        }
        QTest::addRow("a port out of range, %s", how)
            << prefix + QStringLiteral("alice:Kw9zQx@127.0.0.1:70000/repository")
            << refused.arg(prefix + QStringLiteral("alice:****@127.0.0.1:70000/repository"),
                           QStringLiteral("its port is not a number from 0 to 65535"));
        QTest::addRow("',' in the password, %s", how)
            << prefix + QStringLiteral("alice:Kw9,zQx@{authority}/repository")
            << QStringLiteral("The repository list \"%1\" is refused: a ',' separates its "
                              "repositories, and one stands where it may be part of a user name "
                              "or password. Write a ',' in a user name or password as %2C, and "
                              "an address that names its user with its scheme.")
                   .arg(prefix + QStringLiteral("alice:****@{authority}/repository"));
        QTest::addRow("'@' in the password, %s", how)
            << prefix + QStringLiteral("alice:Kw9@zQx@{authority}/repository") << QString();
    }
    // Quoted as written, not as the address "http://127.0.0.1@b".
    QTest::newRow("an '@' after the port")
        << QStringLiteral("http://{authority}/a@b")
        << refused.arg(QStringLiteral("http://%1:****@b").arg(QStringLiteral("{host}")), ambiguous);
    // A query goes with every request, for the repository's files and their checksums alike; a
    // fragment would have them asked for elsewhere.
    QTest::newRow("a query") << QStringLiteral(
        "http://alice:Kw9%40zQx@{authority}/repository/?token=k3y")
                             << QString();
    QTest::newRow("a fragment")
        << QStringLiteral("http://alice:Kw9%40zQx@{authority}/repository#main")
        << refused.arg(QStringLiteral("http://alice:****@{authority}/repository#main"),
                       QStringLiteral("its '#' begins a fragment, which no request takes along; "
                                      "write a '#' of its path or query as %23"));
}

// An address typed with its password is read as typed, or refused before any host is asked: a
// '#', '/' or '?' not encoded would have the part of the password before it taken for the host
// ("Host http not found"), and the rest shown in the path. Neither the password nor a piece of
// it shows, with -v either.
void tst_HostileRepository::typedAddresses()
{
    QFETCH(QString, address);
    QFETCH(QString, refusal);
    const QString authority = m_server->url(QString()).authority();
    address.replace(QStringLiteral("{authority}"), authority);
    refusal.replace(QStringLiteral("{authority}"), authority);
    refusal.replace(QStringLiteral("{host}"), m_server->url(QString()).host());

    const QString installer = writeInstaller(m_server->url(QStringLiteral("/repository")));
    QVERIFY(!installer.isEmpty());
    // The repository answers only to the password as typed.
    m_server->setResponse(
        QStringLiteral("/repository/Updates.xml"),
        KwTest::HttpTestServer::secured(
            KwTest::readFile(repository() + QStringLiteral("/Updates.xml")), "alice", "Kw9@zQx"));

    const KwTest::InstallerRun result
        = run(installer,
              { QStringLiteral("-v"), QStringLiteral("--setTempRepository"), address,
                QStringLiteral("--script"), scInstallScript,
                QStringLiteral("TargetDir=") + target(), QStringLiteral("Select=demokit.base") });
    const QByteArray log = KwTest::readFile(target() + QStringLiteral("/InstallationLog.txt"));
    for (const QByteArray &text : { result.out, result.err, log }) {
        for (const char *piece : { "Kw9", "zQx", "zqx" })
            QVERIFY2(!text.contains(piece), qPrintable(KwTest::describeRun(result)));
    }
    if (!refusal.isEmpty()) {
        QVERIFY2(result.finished && result.exitCode == 1, qPrintable(KwTest::describeRun(result)));
        QCOMPARE(QString::fromLocal8Bit(result.err), refusal + QLatin1Char('\n'));
        QCOMPARE(m_server->requestLines(), QList<QByteArray>());
        QVERIFY(!QFileInfo::exists(target()));
        return;
    }
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(KwTest::describeRun(result)));
    const QByteArray credentials = "Basic " + QByteArray("alice:Kw9@zQx").toBase64();
    const QList<KwTest::HttpTestServer::Request> requests = m_server->requests();
    QVERIFY(std::any_of(requests.cbegin(), requests.cend(), [&](const auto &request) {
        return request.path.startsWith("/repository/Updates.xml")
            && request.headers.value("authorization") == credentials;
    }));
    QVERIFY2(!result.err.contains("not found"), qPrintable(KwTest::describeRun(result)));
    const int query = address.indexOf(QLatin1Char('?'));
    if (query >= 0) {
        const QByteArray token = address.mid(query + 1).toUtf8();
        for (const KwTest::HttpTestServer::Request &request : requests) {
            const int mark = request.path.indexOf('?');
            QVERIFY2(mark >= 0 && request.path.mid(mark + 1).split('&').contains(token)
                         && !request.path.left(mark).contains(token),
                     request.line.constData());
        }
        // The kit's files and their checksums were asked for below the repository's path.
        QVERIFY(std::any_of(requests.cbegin(), requests.cend(), [](const auto &request) {
            return request.path.startsWith("/repository/demokit.base/")
                && request.path.contains(".7z.sha1?");
        }));
    }
}

QTEST_GUILESS_MAIN(tst_HostileRepository)
#include "tst_hostilerepository.moc"
