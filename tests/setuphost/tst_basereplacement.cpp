// "--update-setuphost": the running program is replaced by a new base with an empty
// maintenance-tool payload trailer, in one step, the replaced program kept beside it as
// "<program>.bak", once the new base has been started with "--version", printed this program's
// version text and ended with exit code 0. A file that does not show itself so (a text, an
// empty file, a program cut short, another program) leaves the program as it was, and so do a
// base larger than a base may be and one its folder has no room for. Every test runs its own
// name of the built program, since that is the file replaced.
#include "setuphost/setuphostrun.h"

#include "common/archivefixture.h"
#include "common/httptestserver.h"
#include "common/serverthread.h"
#include "common/smalldisk.h"
#include "common/testfolder.h"
#include "common/testutils.h"

#include "installer/payload/binarycontent.h"
#include "installer/payload/lib7z.h"

#include <QtEndian>
#include <QtTest>

using KwTest::InstallerRun;
using KwTest::runInstaller;

Q_DECLARE_METATYPE(KwTest::ArchiveItem)

namespace {

QByteArray trailer()
{
    QByteArray bytes;
    for (const qint64 value : { qint64(0), qint64(0), qint64(0), qint64(32),
                                Pakmor::BinaryContent::MagicUninstallerMarker,
                                qint64(Pakmor::BinaryContent::MagicCookie) }) {
        char le[8];
        qToLittleEndian(value, le);
        bytes.append(le, 8);
    }
    return bytes;
}

const QFile::Permissions scAllBits = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
    | QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
    | QFile::ExeOther;
const QFile::Permissions scMode0755 = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
    | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

const QByteArray scNewBase = KwTest::newBaseScript();

} // namespace

class tst_BaseReplacement : public QObject
{
    Q_OBJECT

private:
    KwTest::TestFolder m_folder;
    QString m_program;
    QString m_temp;
    qint64 m_originalSize = 0;

    // The program's temporary folder is one of the test's own, so whatever it leaves there
    // shows.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), m_temp);
        return env;
    }

    // program (the test's own name of the built program unless given) started to replace
    // itself with source, as a user starts it.
    InstallerRun replaceWith(const QString &source, const QString &program = QString()) const
    {
        return runInstaller(program.isEmpty() ? m_program : program,
                            { QStringLiteral("--update-setuphost"), source }, m_folder.path(),
                            environment());
    }

    QStringList leftInTemp() const
    {
        return QDir(m_temp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_folder.renew());
        m_program = m_folder.filePath(QStringLiteral("bin/setuphost"));
        QVERIFY(KwTest::linkSetupHost(m_program));
        m_originalSize = QFileInfo(m_program).size();
        m_temp = m_folder.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(m_temp));
    }

    void replace_data()
    {
        QTest::addColumn<bool>("packed");
        QTest::addColumn<bool>("staleBackup");
        QTest::newRow("plain file") << false << false;
        QTest::newRow("7z archive") << true << false;
        QTest::newRow("plain file, stale backup") << false << true;
        QTest::newRow("7z archive, stale backup") << true << true;
    }

    void replace()
    {
        QFETCH(bool, packed);
        QFETCH(bool, staleBackup);

        const QByteArray newBase = scNewBase;
        QString source = m_folder.filePath(QStringLiteral("source/newbase"));
        if (packed) {
            const QString dir = m_folder.filePath(QStringLiteral("pack"));
            QVERIFY(KwTest::writeFile(dir + QStringLiteral("/.tempKitwarden"), newBase));
            source = m_folder.filePath(QStringLiteral("source/base.7z"));
            QVERIFY(QDir().mkpath(QFileInfo(source).absolutePath()));
            QFile archive(source);
            QVERIFY(archive.open(QIODevice::WriteOnly));
            Lib7z::createArchive(&archive, { dir + QStringLiteral("/.tempKitwarden") });
        } else {
            QVERIFY(KwTest::writeFile(source, newBase));
            QVERIFY(QFile::setPermissions(source, QFile::ReadOwner | QFile::WriteOwner));
        }
        if (staleBackup)
            QVERIFY(KwTest::writeFile(m_program + QStringLiteral(".bak"), "stale"));
        const QByteArray original = KwTest::readFile(m_program);

        const InstallerRun run = replaceWith(source);
        QVERIFY(run.finished);
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.exitCode, 0);

        QCOMPARE(KwTest::readFile(m_program), newBase + trailer());
        QCOMPARE(QFileInfo(m_program).permissions() & scAllBits, scMode0755);
        // The replaced program stays beside it, in the place of an older backup.
        QVERIFY(KwTest::readFile(m_program + QStringLiteral(".bak")) == original);
        QVERIFY(!QFileInfo::exists(m_program + QStringLiteral(".new")));
        QVERIFY(!QFileInfo::exists(m_program + QStringLiteral(".bak.new")));
        QVERIFY(QFileInfo::exists(source));
        QCOMPARE(leftInTemp(), QStringList());
    }

    // The base a replacement is for: the program itself, which afterwards starts as before.
    void replaceWithTheProgram()
    {
        const QString source = m_folder.filePath(QStringLiteral("source/setuphost"));
        QVERIFY(QDir().mkpath(QFileInfo(source).absolutePath()));
        QVERIFY(QFile::copy(KwTest::setupHostPath(), source));
        const InstallerRun run = replaceWith(source);
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(KwTest::describeRun(run)));
        QCOMPARE(KwTest::readFile(m_program), KwTest::readFile(source) + trailer());
        const InstallerRun version = runInstaller(m_program, { QStringLiteral("--version") });
        QVERIFY2(version.exitCode == 0 && version.out.contains("Installer base SHA1"),
                 qPrintable(KwTest::describeRun(version)));
        // The user can go back to the program as it was.
        QVERIFY(KwTest::readFile(m_program + QStringLiteral(".bak"))
                == KwTest::readFile(KwTest::setupHostPath()));
    }

    // A file that is not this program never takes the program's place: the reason is on
    // standard error and the program stays as it was, byte for byte.
    void notAProgram_data()
    {
        QTest::addColumn<QByteArray>("content"); // "{cut}": the program's first 30 kB
        QTest::addColumn<QString>("reason");

        QTest::newRow("a text") << QByteArray("These are the release notes.\n")
                                << QStringLiteral("it does not start: ");
        QTest::newRow("an empty file") << QByteArray() << QStringLiteral("it does not start: ");
        QTest::newRow("the program cut short") << QByteArray("{cut}") << QString();
        QTest::newRow("a program that fails")
            << QByteArray("#!/bin/sh\nexit 2\n")
            << QStringLiteral("started with --version, it ended with exit code 2");
        // Programs that start and end with exit code 0 as well, and are not this one.
        QTest::newRow("a copy of true") << QByteArray("{true}")
                                        << QStringLiteral("started with --version, it does not "
                                                          "print the version of this program but "
                                                          "\"true ");
        QTest::newRow("another program's version")
            << QByteArray("#!/bin/sh\necho 'Other 2.0'\nexit 0\n")
            << QStringLiteral("started with --version, it does not print the version of this "
                              "program but \"Other 2.0\"");
        QTest::newRow("the version line among others")
            << QByteArray("#!/bin/sh\necho 'Brix Version: \"1\", Installer base SHA1: \"2\", "
                          "Build date: \"3\".'\necho more\nexit 0\n")
            << QStringLiteral("started with --version, it does not print the version of this "
                              "program but ");
    }

    void notAProgram()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);

        if (content == "{cut}")
            content = KwTest::readFile(KwTest::setupHostPath()).left(30 * 1024);
        if (content == "{true}") {
            const QString program = QStandardPaths::findExecutable(QStringLiteral("true"));
            QVERIFY(!program.isEmpty());
            content = KwTest::readFile(program);
        }
        const QString source = m_folder.filePath(QStringLiteral("source/newbase"));
        QVERIFY(KwTest::writeFile(source, content));
        const QByteArray original = KwTest::readFile(m_program);

        const InstallerRun run = replaceWith(source);
        QVERIFY2(run.finished && run.exitCode == 1, qPrintable(KwTest::describeRun(run)));
        const QString line = QStringLiteral("Not replacing %1: the new base %2 is not this "
                                            "program: ")
                                 .arg(QFileInfo(m_program).canonicalFilePath(), source);
        const QString err = QString::fromLocal8Bit(run.err);
        QVERIFY2(err.count(line) == 1, qPrintable(KwTest::describeRun(run)));
        QVERIFY2(err.contains(line + reason), qPrintable(KwTest::describeRun(run)));
        QVERIFY(KwTest::readFile(m_program) == original);
        QVERIFY(!QFileInfo::exists(m_program + QStringLiteral(".new")));
        QVERIFY(!QFileInfo::exists(m_program + QStringLiteral(".bak")));
        QCOMPARE(leftInTemp(), QStringList());
        const InstallerRun version = runInstaller(m_program, { QStringLiteral("--version") });
        QCOMPARE(version.exitCode, 0);
    }

    // A program found through PATH has a bare name as its first argument; the file replaced
    // is still the one that runs, and nothing is written where the program was started.
    void startedThroughPath()
    {
        const QString source = m_folder.filePath(QStringLiteral("newbase"));
        QVERIFY(KwTest::writeFile(source, scNewBase));
        const QString work = m_folder.filePath(QStringLiteral("work"));
        QVERIFY(QDir().mkpath(work));

        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("PATH"),
                   QFileInfo(m_program).absolutePath() + QStringLiteral(":/usr/bin:/bin"));
        const InstallerRun run
            = runInstaller(QStringLiteral("/bin/sh"),
                           { QStringLiteral("-c"),
                             QStringLiteral("exec setuphost --update-setuphost \"$0\""), source },
                           work, env);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(KwTest::readFile(m_program), scNewBase + trailer());
        QCOMPARE(QDir(work).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    void failures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("verboseMessage");

        QTest::newRow("no source") << QStringList { QStringLiteral("--update-setuphost") }
                                   << QByteArray("Scheme not supported: ");
        // A plain path names the file that is missing, and what a URL looks like.
        QTest::newRow("missing file")
            << QStringList { QStringLiteral("--update-setuphost"),
                             QStringLiteral("/nonexistent/base") }
            << QByteArray("The new base /nonexistent/base does not exist (no file "
                          "/nonexistent/base). A URL begins with its scheme: file://, http://, "
                          "https:// or ftp://.");
        QTest::newRow("missing file, relative path")
            << QStringList { QStringLiteral("--update-setuphost"), QStringLiteral("builds/base") }
            << QByteArray("The new base builds/base does not exist (no file {t}/builds/base).");
        QTest::newRow("URL of an unknown scheme")
            << QStringList { QStringLiteral("--update-setuphost"),
                             QStringLiteral("gopher://127.0.0.1/base") }
            << QByteArray("Scheme not supported: gopher (gopher://127.0.0.1/base)");
        QTest::newRow("archive without a base") << QStringList() << QByteArray("Cannot open file ");
    }

    void failures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, verboseMessage);
        verboseMessage.replace("{t}", QFile::encodeName(m_folder.path()));
        if (arguments.isEmpty()) {
            const QString dir = m_folder.filePath(QStringLiteral("pack"));
            QVERIFY(KwTest::writeFile(dir + QStringLiteral("/otherfile"), "not the base"));
            const QString source = m_folder.filePath(QStringLiteral("base.7z"));
            QFile archive(source);
            QVERIFY(archive.open(QIODevice::WriteOnly));
            Lib7z::createArchive(&archive, { dir + QStringLiteral("/otherfile") });
            arguments = QStringList { QStringLiteral("--update-setuphost"), source };
        }

        InstallerRun run = runInstaller(m_program, arguments, m_folder.path(), environment());
        QCOMPARE(run.out, QByteArray());
        // Without -v the reason is on standard error, once.
        QCOMPARE(run.err.count(verboseMessage), 1);
        QCOMPARE(run.exitCode, 1);

        run = runInstaller(m_program, arguments + QStringList { QStringLiteral("-v") },
                           m_folder.path(), environment());
        QVERIFY2(run.out.contains(verboseMessage), run.out.constData());
        QCOMPARE(run.exitCode, 1);

        QCOMPARE(QFileInfo(m_program).size(), m_originalSize);
        QVERIFY(!QFileInfo::exists(m_program + QStringLiteral(".bak")));
        QVERIFY(!QFileInfo::exists(m_program + QStringLiteral(".new")));
        QCOMPARE(leftInTemp(), QStringList());
    }

    // Another user who may write in the program's bundle (a group's installation) exchanges its
    // "Contents/MacOS" for a link to a private folder while the new base comes in: nothing is
    // written, renamed or kept there, and the run fails with the reason.
    void bundleFolderExchangedMeanwhile()
    {
        const QString bundle = m_folder.filePath(QStringLiteral("kit/Tool.app/Contents"));
        const QString program = bundle + QStringLiteral("/MacOS/Tool");
        QVERIFY(KwTest::linkSetupHost(program));
        const QString privateFolder = m_folder.filePath(QStringLiteral("private"));
        QVERIFY(KwTest::writeFile(privateFolder + QStringLiteral("/Tool"), "private"));
        const QMap<QString, QString> privateBefore = KwTest::entriesBelow(privateFolder);
        KwTest::ServerThread serverThread;
        QVERIFY(serverThread.start());
        KwTest::HttpTestServer::Response held;
        held.body = scNewBase;
        held.held = true;
        serverThread.server()->setResponse(QStringLiteral("/base"), held);
        const QString url = serverThread.server()->url(QStringLiteral("/base")).toString();

        QProcess process;
        QVERIFY(KwTest::startInstaller(&process, program,
                                       { QStringLiteral("--update-setuphost"), url },
                                       m_folder.path(), environment()));
        // Once the run asks for the base, the folder is exchanged; then the base comes.
        QTRY_VERIFY_WITH_TIMEOUT(!serverThread.server()->requests().isEmpty(),
                                 KwTest::scInstallerRunTimeout);
        QVERIFY(QDir().rename(bundle + QStringLiteral("/MacOS"), bundle + QStringLiteral("/away")));
        QVERIFY(QFile::link(privateFolder, bundle + QStringLiteral("/MacOS")));
        serverThread.server()->releaseHeld();

        const InstallerRun run = KwTest::finishInstallerRun(&process);
        QVERIFY2(run.finished && run.exitCode == 1
                     && QString::fromLocal8Bit(run.err).contains(
                         QStringLiteral("is reached through the link %1/MacOS").arg(bundle)),
                 qPrintable(KwTest::describeRun(run)));
        QCOMPARE(KwTest::entriesBelow(privateFolder), privateBefore);
        QCOMPARE(KwTest::readFile(privateFolder + QStringLiteral("/Tool")), QByteArray("private"));
        QVERIFY(KwTest::readFile(bundle + QStringLiteral("/away/Tool"))
                == KwTest::readFile(KwTest::setupHostPath()));
    }

    // A server that never stops sending: the download ends at what a base may be, with the
    // bound named, and takes nothing of the temporary folder with it.
    void endlessBase()
    {
        KwTest::ServerThread serverThread;
        QVERIFY(serverThread.start());
        KwTest::HttpTestServer::Response endless;
        endless.endless = true;
        endless.body = QByteArray(256 * 1024, 'b');
        serverThread.server()->setResponse(QStringLiteral("/base"), endless);
        const QString url = serverThread.server()->url(QStringLiteral("/base")).toString();
        const QByteArray original = KwTest::readFile(m_program);

        const InstallerRun run = replaceWith(url);
        QVERIFY2(run.finished && run.exitCode == 1, qPrintable(KwTest::describeRun(run)));
        const QString reason
            = QStringLiteral("Could not download file %1: . Error: Cannot download "
                             "%1: The file is larger than 128.00 MiB..")
                  .arg(url);
        QVERIFY2(QString::fromLocal8Bit(run.err).contains(reason),
                 qPrintable(KwTest::describeRun(run)));
        QVERIFY(KwTest::readFile(m_program) == original);
        QVERIFY(!QFileInfo::exists(m_program + QStringLiteral(".bak")));
        QCOMPARE(leftInTemp(), QStringList());
    }

    void baseArchiveBounded_data()
    {
        QTest::addColumn<QVector<KwTest::ArchiveItem>>("items"); // beside the new base
        QTest::addColumn<QString>("reason");

        using KwTest::ArchiveItem;
        QVector<ArchiveItem> files;
        for (int i = 0; i < 1024; ++i)
            files.append(ArchiveItem::file(QStringLiteral("f%1").arg(i), QByteArray()));
        QTest::newRow("many empty files")
            << files << QStringLiteral("The archive holds more than 1024 items, more than it may.");
        // Folders that only a path names: 20 files 62 levels deep make 1,220 folders.
        QTest::newRow("folders of paths")
            << KwTest::deepFiles(QString(), 20, 62)
            << QStringLiteral("The archive holds more than 1024 items, more than it may.");
        QTest::newRow("a path 2,000 folders deep")
            << KwTest::deepFiles(QString(), 1, 2000)
            << QStringLiteral("The archive holds a path more than 64 folders deep, more than it "
                              "may.");
    }

    // An archive that brings the new base is held to what a base may be: its items and paths as
    // well.
    void baseArchiveBounded()
    {
        QFETCH(QVector<KwTest::ArchiveItem>, items);
        QFETCH(QString, reason);
        items.prepend(KwTest::ArchiveItem::file(QStringLiteral(".tempKitwarden"), scNewBase));
        const QString source = m_folder.filePath(QStringLiteral("source/base.tar.gz"));
        QVERIFY(KwTest::writeFile(source, KwTest::makeArchive(QStringLiteral("tar.gz"), items)));
        const QByteArray original = KwTest::readFile(m_program);

        const InstallerRun run = replaceWith(source);
        QVERIFY2(run.finished && run.exitCode == 1, qPrintable(KwTest::describeRun(run)));
        QVERIFY2(QString::fromLocal8Bit(run.err).contains(": Extraction failed: " + reason),
                 qPrintable(KwTest::describeRun(run)));
        QVERIFY(KwTest::readFile(m_program) == original);
        QCOMPARE(leftInTemp(), QStringList());
    }

    // The new base is written beside the program: a folder without room for it is found out
    // before anything is written there.
    void noRoomBesideTheProgram()
    {
        KwTest::SmallDisk disk;
        const QString small = m_folder.filePath(QStringLiteral("small"));
        if (!disk.mount(small, 4 * 1024 * 1024))
            QSKIP("No small file system can be mounted here.");
        const QString program = small + QStringLiteral("/setuphost");
        QVERIFY(KwTest::linkSetupHost(program));
        const QString source = m_folder.filePath(QStringLiteral("source/newbase"));
        // Larger than what is left of the 4 MiB beside the program.
        QVERIFY(KwTest::writeFile(source, scNewBase + QByteArray(4 * 1024 * 1024, '#')));
        const QByteArray original = KwTest::readFile(program);

        const InstallerRun run = replaceWith(source, program);
        QVERIFY2(run.finished && run.exitCode == 1, qPrintable(KwTest::describeRun(run)));
        const QString reason = QStringLiteral("Not replacing %1: the new base needs 4.00 MiB, and "
                                              "%2 has ")
                                   .arg(QFileInfo(program).canonicalFilePath(),
                                        QFileInfo(small).canonicalFilePath());
        QVERIFY2(QString::fromLocal8Bit(run.err).contains(reason),
                 qPrintable(KwTest::describeRun(run)));
        QVERIFY(KwTest::readFile(program) == original);
        QCOMPARE(QDir(small).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({ QStringLiteral("setuphost") }));
        QCOMPARE(leftInTemp(), QStringList());
    }

    void passwordsHidden_data()
    {
        QTest::addColumn<QString>("password"); // as the address holds it
        QTest::newRow("a blank") << "pw x";
        QTest::newRow("'#', '@' and '/', encoded") << "p%23w%40x%2Fy";
    }

    // A new base at an address with a user's password: neither the line on standard error nor
    // the log on standard output (-v) shows it, in any form.
    void passwordsHidden()
    {
        QFETCH(QString, password);
        KwTest::ServerThread serverThread;
        QVERIFY(serverThread.start());
        const QUrl server = serverThread.server()->url(QStringLiteral("/missing/base"));
        const QString url = QStringLiteral("http://carol:%1@127.0.0.1:%2/missing/base")
                                .arg(password, QString::number(server.port()));
        const QString decoded = QUrl::fromPercentEncoding(password.toUtf8());
        for (const QStringList &options : { QStringList(), QStringList { QStringLiteral("-v") } }) {
            const InstallerRun run = runInstaller(
                m_program, QStringList { QStringLiteral("--update-setuphost"), url } + options,
                m_folder.path(), environment());
            QVERIFY2(run.finished && run.exitCode == 1, qPrintable(KwTest::describeRun(run)));
            const QString output = QString::fromLocal8Bit(run.out + run.err);
            QVERIFY2(output.contains(QStringLiteral("http://carol@127.0.0.1:")),
                     qPrintable(output));
            for (const QString &form :
                 { password, decoded, QString::fromLatin1(QUrl::toPercentEncoding(decoded)) }) {
                QVERIFY2(!output.contains(form), qPrintable(output));
            }
        }
    }
};

QTEST_MAIN(tst_BaseReplacement)

#include "tst_basereplacement.moc"
