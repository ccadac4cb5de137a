// The worked example of docs/vendor-guide.md, made and run as the guide tells a vendor to: the
// example's files stand in the guide word for word, its build script makes the repository (each
// package announcing its archive's real size) and the installer's payload from them with 7z,
// sha1sum and rcc, and the built setuphost, copied into the bundle, installs the kit from that
// repository over HTTP, offscreen with the demo's control scripts. The maintenance tool it wrote
// then finds and installs an update published as the guide says (a higher Version, the archives
// made again), and removes everything. Each run ends with exit code 0, and the files, the link the
// package's script adds and the record are checked after each.
#include "common/httptestserver.h"
#include "common/installerrun.h"
#include "common/serverthread.h"
#include "common/testfolder.h"
#include "common/testutils.h"
#include "setuphost/setuphostrun.h"

#include <QtTest>

#include <memory>

namespace {

const QString scExample = QStringLiteral(KW_SOURCE_DIR "/docs/vendor-example");
const QString scGuide = QStringLiteral(KW_SOURCE_DIR "/docs/vendor-guide.md");
const QString scTool = QStringLiteral("AcmeMaintenanceTool.app/Contents/MacOS/AcmeMaintenanceTool");

using KwTest::demoScript;
using KwTest::installedComponents;

// A command of the guide, run as typed; false with what it printed when it failed.
bool runCommand(const QString &program, const QStringList &arguments, QString *output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool ended = process.waitForFinished(KwTest::scInstallerRunTimeout);
    *output = QStringLiteral("%1 %2: %3")
                  .arg(program, arguments.join(QLatin1Char(' ')),
                       QString::fromLocal8Bit(process.readAll()));
    return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

class tst_VendorExample : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void guideShowsTheExample_data();
    void guideShowsTheExample();
    void guideNamesEveryFile();
    void installUpdateAndRemove();

private:
    KwTest::InstallerRun run(const QString &program, const QStringList &arguments) const;

    KwTest::TestFolder m_folder;
    std::unique_ptr<KwTest::ServerThread> m_serverThread;
};

void tst_VendorExample::initTestCase()
{
    QVERIFY(m_folder.renew());
    m_serverThread = std::make_unique<KwTest::ServerThread>();
    QVERIFY(m_serverThread->start());
}

void tst_VendorExample::cleanupTestCase()
{
    m_serverThread.reset();
}

KwTest::InstallerRun tst_VendorExample::run(const QString &program,
                                            const QStringList &arguments) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // A run that cannot go on ends after this long; one that goes on never does.
    environment.insert(QStringLiteral("KITWARDEN_UNATTENDED_IDLE_TIMEOUT"), QStringLiteral("10"));
    return KwTest::runInstaller(program, arguments, m_folder.path(), environment);
}

void tst_VendorExample::guideShowsTheExample_data()
{
    QTest::addColumn<QString>("file");
    for (const char *file : { "config.xml", "Updates.xml", "packages/acme.runtime/meta/license.txt",
                              "packages/acme.tools/meta/installscript.qs", "build" }) {
        QTest::newRow(file) << QString::fromLatin1(file);
    }
}

// What the guide shows is what the test builds: each file whole, as the body of a code block.
void tst_VendorExample::guideShowsTheExample()
{
    QFETCH(QString, file);
    const QByteArray guide = KwTest::readFile(scGuide);
    const QByteArray content = KwTest::readFile(scExample + QLatin1Char('/') + file);
    QVERIFY(!guide.isEmpty());
    QVERIFY(content.endsWith('\n'));
    QVERIFY2(
        guide.contains("\n" + content + "```\n"),
        qPrintable(QStringLiteral("docs/vendor-guide.md does not show %1 as it is").arg(file)));
}

// A file added to the example is one the guide lists.
void tst_VendorExample::guideNamesEveryFile()
{
    const QByteArray guide = KwTest::readFile(scGuide);
    QDirIterator it(scExample, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        const QString file = QDir(scExample).relativeFilePath(it.next());
        QVERIFY2(guide.contains(file.toUtf8()), qPrintable(file));
        ++files;
    }
    QVERIFY(files > 0);
}

void tst_VendorExample::installUpdateAndRemove()
{
    // The example as a vendor has it: a folder of their own, made into a repository served over
    // HTTP and an installer that names it.
    const QString source = m_folder.filePath(QStringLiteral("acme"));
    const QString out = m_folder.filePath(QStringLiteral("out"));
    QString output;
    QVERIFY2(runCommand(QStringLiteral("cp"), { QStringLiteral("-R"), scExample, source }, &output),
             qPrintable(output));
    KwTest::HttpTestServer *server = m_serverThread->server();
    const QString url = server->url(QStringLiteral("/acme")).toString();
    const QString build = source + QStringLiteral("/build");
    QVERIFY2(runCommand(build, { out, url }, &output), qPrintable(output));
    // Each package announces its archive's real size: a download is held to it, and one that
    // announced none could bring gigabytes.
    const QString updatesXml
        = QString::fromUtf8(KwTest::readFile(out + QStringLiteral("/repository/Updates.xml")));
    for (const QString &package : { QStringLiteral("acme.runtime"), QStringLiteral("acme.tools"),
                                    QStringLiteral("acme.examples") }) {
        const int begin = updatesXml.indexOf(QStringLiteral("<Name>%1</Name>").arg(package));
        const int end = updatesXml.indexOf(QStringLiteral("</PackageUpdate>"), begin);
        QVERIFY2(begin > 0 && end > begin, qPrintable(package));
        const QRegularExpressionMatch size
            = QRegularExpression(QStringLiteral("<UpdateFile OS=\"Any\" CompressedSize=\"(\\d+)\""))
                  .match(updatesXml.mid(begin, end - begin));
        QVERIFY2(size.hasMatch(), qPrintable(package));
        const QFileInfo archive(out
                                + QStringLiteral("/repository/%1/1.0.0content.7z").arg(package));
        QCOMPARE(size.captured(1).toLongLong(), archive.size());
    }
    server->serveFolder(QStringLiteral("/acme"), out + QStringLiteral("/repository"));
    const QString installer = out + QStringLiteral("/AcmeSDK.app/Contents/MacOS/AcmeSDK");
    QVERIFY(KwTest::linkSetupHost(installer));

    // The tools and the examples; the runtime comes along as the tools' dependency.
    const QString target = m_folder.filePath(QStringLiteral("AcmeSDK"));
    KwTest::InstallerRun result
        = run(installer,
              { QStringLiteral("--script"), demoScript(QStringLiteral("install.qs")),
                QStringLiteral("TargetDir=") + target,
                QStringLiteral("Select=acme.tools,acme.examples") });
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(KwTest::describeRun(result)));
    const QMap<QString, QString> first {
        { QStringLiteral("acme.examples"), QStringLiteral("1.0.0") },
        { QStringLiteral("acme.runtime"), QStringLiteral("1.0.0") },
        { QStringLiteral("acme.tools"), QStringLiteral("1.0.0") },
    };
    QCOMPARE(installedComponents(target), first);
    const auto sourceFile = [&source](const QString &package, const QString &path) {
        return KwTest::readFile(source + QStringLiteral("/packages/") + package + QLatin1Char('/')
                                + path);
    };
    QCOMPARE(KwTest::readFile(target + QStringLiteral("/runtime/README")),
             sourceFile(QStringLiteral("acme.runtime"), QStringLiteral("data/runtime/README")));
    QCOMPARE(
        KwTest::readFile(target + QStringLiteral("/examples/hello.txt")),
        sourceFile(QStringLiteral("acme.examples"), QStringLiteral("data/examples/hello.txt")));
    QCOMPARE(KwTest::readFile(target + QStringLiteral("/Licenses/acme.runtime/license.txt")),
             sourceFile(QStringLiteral("acme.runtime"), QStringLiteral("meta/license.txt")));
    const QString tool = target + QStringLiteral("/tools/bin/acme");
    QCOMPARE(KwTest::readFile(tool),
             sourceFile(QStringLiteral("acme.tools"), QStringLiteral("data/tools/bin/acme")));
    QVERIFY(QFileInfo(tool).isExecutable());
    // The operation the package's script added.
    const QString link = target + QStringLiteral("/bin/acme");
    QCOMPARE(QFileInfo(link).symLinkTarget(), tool);

    // An update of the tools, published as the guide says: new files, a higher Version and a
    // later ReleaseDate, the archives made again.
    QVERIFY(KwTest::writeFile(source + QStringLiteral("/packages/acme.tools/data/tools/bin/acme"),
                              "#!/bin/sh\necho \"acme 1.1.0\"\n"));
    QString updates = QString::fromUtf8(KwTest::readFile(source + QStringLiteral("/Updates.xml")));
    const int tools = updates.indexOf(QStringLiteral("<Name>acme.tools</Name>"));
    const int end = updates.indexOf(QStringLiteral("</PackageUpdate>"), tools);
    QVERIFY(tools > 0 && end > tools);
    QString entry = updates.mid(tools, end - tools);
    QVERIFY(entry.contains(QStringLiteral("<Version>1.0.0</Version>")));
    entry.replace(QStringLiteral("<Version>1.0.0</Version>"),
                  QStringLiteral("<Version>1.1.0</Version>"));
    entry.replace(QRegularExpression(QStringLiteral("<ReleaseDate>[^<]*</ReleaseDate>")),
                  QStringLiteral("<ReleaseDate>2099-01-01</ReleaseDate>"));
    updates.replace(tools, end - tools, entry);
    QVERIFY(KwTest::writeFile(source + QStringLiteral("/Updates.xml"), updates.toUtf8()));
    QVERIFY2(runCommand(build, { out, url }, &output), qPrintable(output));
    // The server offers the files that are there now.
    server->serveFolder(QStringLiteral("/acme"), out + QStringLiteral("/repository"));

    const QString maintenanceTool = target + QLatin1Char('/') + scTool;
    result = run(maintenanceTool, { QStringLiteral("--checkupdates") });
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(KwTest::describeRun(result)));
    QVERIFY2(result.out.contains("<update name=\"Acme Tools\" version=\"1.1.0\""),
             result.out.constData());

    const QString maintain = demoScript(QStringLiteral("maintain.qs"));
    result = run(maintenanceTool,
                 { QStringLiteral("--updater"), QStringLiteral("--script"), maintain });
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(KwTest::describeRun(result)));
    QMap<QString, QString> updated = first;
    updated.insert(QStringLiteral("acme.tools"), QStringLiteral("1.1.0"));
    QCOMPARE(installedComponents(target), updated);
    QCOMPARE(KwTest::readFile(tool), QByteArray("#!/bin/sh\necho \"acme 1.1.0\"\n"));
    QCOMPARE(QFileInfo(link).symLinkTarget(), tool);

    // Nothing more to update: 1, and nothing printed.
    result = run(maintenanceTool, { QStringLiteral("--checkupdates") });
    QVERIFY2(result.finished && result.exitCode == 1, qPrintable(KwTest::describeRun(result)));
    QCOMPARE(result.out, QByteArray());

    result = run(maintenanceTool, { QStringLiteral("--script"), maintain });
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(KwTest::describeRun(result)));
    QVERIFY(!QFileInfo::exists(target));
}

QTEST_GUILESS_MAIN(tst_VendorExample)
#include "tst_vendorexample.moc"
