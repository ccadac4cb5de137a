// Unattended runs that fail, as a build machine makes them (see unattendedruns.h): the built
// setuphost in the demo kit's bundle, driven by demo/install.qs on the offscreen platform, against
// a repository this test serves over HTTP. Each row breaks one thing: a damaged configuration in
// installer.dat, too little room on the target's volume, a folder the installation cannot use, a
// callback that throws, a fetch or a download that fails (a repository that asks for credentials
// nobody can give among them), an archive that is damaged or altered. Every run must end by
// itself, long before the kill limit, with its exit code and the reason on standard error, and
// leave the target as it was. A script that cancels gets exit code 3, and one that leaves the
// finished page open keeps its installation and success. A repository whose HTTPS certificate is
// not trusted ends the run with the certificate's errors, asked for once. Transfers that stall are
// tst_unattendedstalls', interrupted runs tst_unattendedinterrupts'.
#include "setuphost/unattendedruns.h"

#include "common/demokit.h"
#include "common/testutils.h"
#include "setuphost/setuphostrun.h"

#include <QSslCertificate>
#include <QSslKey>
#include <QtTest>

#include <algorithm>

class tst_Unattended : public KwTest::UnattendedRuns
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { startServer(); }
    void cleanupTestCase() { stopServer(); }
    void init() { renew(); }

    void runEndsAndSaysWhy_data() { addRunEndRows(false); }
    void runEndsAndSaysWhy();
    void finishedPageLeftOpen();
    void untrustedCertificate();
};

void tst_Unattended::runEndsAndSaysWhy()
{
    QFETCH(QString, failure);
    QFETCH(bool, targetExists);
    QFETCH(int, exitCode);
    QFETCH(QStringList, reasons);
    runEndsAndChecks(failure, targetExists, exitCode, reasons);
}

// A script that never presses Finish: the run is over, and so is the waiting, but the
// installation stands and so does its success.
void tst_Unattended::finishedPageLeftOpen()
{
    const QString installer = writeDemoKit();
    QVERIFY(!installer.isEmpty());
    const QString script
        = controlScript("Controller.prototype.FinishedPageCallback = function()\n{\n}\n");
    QVERIFY(!script.isEmpty());
    const QString target = m_folder.filePath(QStringLiteral("Kit"));

    const KwTest::InstallerRun run = runScript(installer, script, target);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(KwTest::describeRun(run)));
    QVERIFY2(run.err.contains("The wizard stayed on the page FinishedPage for 3 seconds"),
             qPrintable(KwTest::describeRun(run)));
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/components.xml")));
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/p0/a0/file0.bin")));
}

// A repository over HTTPS whose certificate nobody trusts: the line that ends the run names
// the host and what the verification found, without -v, and the certificate is not asked for
// again and again before the run gives up.
void tst_Unattended::untrustedCertificate()
{
    QSslCertificate certificate;
    QSslKey key;
    QVERIFY(KwTest::HttpTestServer::makeCertificate(m_folder.path(), &certificate, &key));
    KwTest::ServerThread secure;
    QVERIFY(secure.startTls(certificate, key));
    const QList<QSslError> expected = QSslCertificate::verify({ certificate }, "127.0.0.1");
    QVERIFY(!expected.isEmpty());

    KwTest::DemoKitOptions options;
    const QString installer
        = KwTest::writeDemoKitInstaller(m_folder.path(), options, secure.server());
    QVERIFY(!installer.isEmpty());
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    const KwTest::InstallerRun run = runScript(installer, controlScript(QByteArray()), target);
    QVERIFY2(run.finished && run.exitCode == 1, qPrintable(KwTest::describeRun(run)));

    const QStringList lines = QString::fromLocal8Bit(run.err).split(QLatin1Char('\n'));
    const auto last = std::find_if(lines.crbegin(), lines.crend(), [](const QString &line) {
        return line.startsWith(
            QLatin1String("The wizard cannot go on from the page IntroductionPage"));
    });
    QVERIFY2(last != lines.crend(), qPrintable(KwTest::describeRun(run)));
    QVERIFY2(last->contains(QLatin1String("SSL handshake failed: the certificate of 127.0.0.1 "
                                          "was refused: ")),
             qPrintable(*last));
    for (const QSslError &error : expected)
        QVERIFY2(last->contains(error.errorString()), qPrintable(*last));
    // One handshake, for the first request: a retry would be shown the same certificate.
    QCOMPARE(secure.server()->connectionCount(), 1);
    QVERIFY(!QFileInfo::exists(target));
}

QTEST_GUILESS_MAIN(tst_Unattended)
#include "tst_unattended.moc"
