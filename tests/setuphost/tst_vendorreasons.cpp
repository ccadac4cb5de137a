// What a vendor reads when a kit of their own does not install: the built setuphost in the demo
// kit's bundle, driven offscreen by the demo's control script, against a repository of one
// package that this test writes with the vendor's mistake in it. Each run ends with exit code 1
// (a failure, not a user's cancel), leaves no target behind, and names on standard error what to
// mend: the package, its script file and line, the operation name, the character of the path.
#include "common/httptestserver.h"
#include "common/installerrun.h"
#include "common/repobuilder.h"
#include "common/serverthread.h"
#include "common/testfolder.h"
#include "common/testutils.h"
#include "setuphost/setuphostrun.h"

#include <QtTest>

namespace {

const QString scInstallScript = QStringLiteral(KW_SOURCE_DIR "/demo/install.qs");

} // namespace

class tst_VendorReasons : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { QVERIFY(m_folder.renew()); }

    void failedRunNamesTheCause_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("targetName");
        QTest::addColumn<QStringList>("reasons");

        const QByteArray archiveOnly;
        QTest::newRow("syntax error in the package's script")
            << QByteArray("function Component()\n{\n    var broken = ;\n}\n") << "Kit"
            << QStringList { QStringLiteral("Exception while loading the component script of "
                                            "acme.core: "),
                             QStringLiteral("acme.core/installscript.qs:3"),
                             QStringLiteral("SyntaxError") };
        QTest::newRow("operation that does not exist")
            << QByteArray("function Component() {}\n"
                          "Component.prototype.createOperations = function()\n{\n"
                          "    component.createOperations();\n"
                          "    component.addOperation(\"AppendFlie\", \"@TargetDir@/a.txt\", "
                          "\"x\");\n}\n")
            << "Kit"
            << QStringList { QStringLiteral("Error: Operation AppendFlie does not exist (package "
                                            "acme.core)"),
                             QStringLiteral("The package acme.core asks for the operation "
                                            "AppendFlie, which does not exist.") };
        QTest::newRow("space in the target path")
            << archiveOnly << "My Kit"
            << QStringList { QStringLiteral("The installation path must not contain a space, "
                                            "please specify a valid folder.") };
    }

    void failedRunNamesTheCause()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, targetName);
        QFETCH(QStringList, reasons);

        KwTest::ServerThread serverThread;
        KwTest::HttpTestServer *const server = serverThread.server();
        QVERIFY(serverThread.start());
        KwTest::DemoKitOptions options;
        options.packages = 0;
        const QString installer = KwTest::writeDemoKitInstaller(m_folder.path(), options, server);
        QVERIFY(!installer.isEmpty());

        // The demo kit's installer, with a repository of the vendor's one package in the place
        // of the kit's own.
        const QString repository = m_folder.filePath(QStringLiteral("repository"));
        QVERIFY(QDir(repository).removeRecursively());
        KwTest::RepoPackage package;
        package.name = QStringLiteral("acme.core");
        package.isDefault = QStringLiteral("true");
        if (!script.isEmpty()) {
            package.scriptName = QStringLiteral("installscript.qs");
            package.script = script;
        }
        package.archives.insert(QStringLiteral("content.7z"),
                                { { QStringLiteral("acme/readme.txt"), "acme" } });
        KwTest::RepoBuilder builder;
        builder.addPackage(package);
        QVERIFY(builder.write(repository));
        server->serveFolder(QStringLiteral("/repository"), repository);

        const QString target = m_folder.filePath(targetName);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        KwTest::setOwnXdgFolders(&environment, m_folder.path());
        const KwTest::InstallerRun run = KwTest::runInstaller(
            installer,
            { QStringLiteral("--script"), scInstallScript, QLatin1String("TargetDir=") + target },
            m_folder.path(), environment);

        QVERIFY2(run.exitCode == 1, qPrintable(KwTest::describeRun(run)));
        const QString err = QString::fromLocal8Bit(run.err);
        for (const QString &reason : qAsConst(reasons))
            QVERIFY2(err.contains(reason), qPrintable(reason + QLatin1String(" not in:\n") + err));
        QVERIFY2(!QFileInfo::exists(target), qPrintable(KwTest::describeRun(run)));
    }

private:
    KwTest::TestFolder m_folder;
};

QTEST_GUILESS_MAIN(tst_VendorReasons)
#include "tst_vendorreasons.moc"
