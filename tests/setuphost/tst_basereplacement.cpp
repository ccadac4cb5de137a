// "--update-setuphost": the running program is replaced by a new base with an empty
// maintenance-tool payload trailer, in one step and with no backup beside it, once the new base
// has been started with "--version" and ended with exit code 0. A file that is no program that
// starts so (a text, an empty file, a program cut short) leaves the program as it was. Every
// test runs its own name of the built program, since that is the file replaced.
#include "setuphost/setuphostrun.h"

#include "common/testfolder.h"
#include "common/testutils.h"

#include "installer/payload/binarycontent.h"
#include "installer/payload/lib7z.h"

#include <QtEndian>
#include <QtTest>

using KwTest::InstallerRun;
using KwTest::runInstaller;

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

        // A program that starts: it ends before the trailer, with exit code 0.
        const QByteArray newBase = "#!/bin/sh\necho new base\nexit 0\n";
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

        const InstallerRun run
            = runInstaller(m_program, { QStringLiteral("--update-setuphost"), source },
                           m_folder.path(), environment());
        QVERIFY(run.finished);
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.exitCode, 0);

        QCOMPARE(KwTest::readFile(m_program), newBase + trailer());
        QCOMPARE(QFileInfo(m_program).permissions() & scAllBits, scMode0755);
        // No backup is made, and one of an earlier replacement is not this one's to touch.
        if (staleBackup)
            QCOMPARE(KwTest::readFile(m_program + QStringLiteral(".bak")), QByteArray("stale"));
        else
            QVERIFY(!QFileInfo::exists(m_program + QStringLiteral(".bak")));
        QVERIFY(!QFileInfo::exists(m_program + QStringLiteral(".new")));
        QVERIFY(QFileInfo::exists(source));
        QCOMPARE(leftInTemp(), QStringList());
    }

    // The base a replacement is for: the program itself, which afterwards starts as before.
    void replaceWithTheProgram()
    {
        const QString source = m_folder.filePath(QStringLiteral("source/setuphost"));
        QVERIFY(QDir().mkpath(QFileInfo(source).absolutePath()));
        QVERIFY(QFile::copy(KwTest::setupHostPath(), source));
        const InstallerRun run
            = runInstaller(m_program, { QStringLiteral("--update-setuphost"), source },
                           m_folder.path(), environment());
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(KwTest::describeRun(run)));
        QCOMPARE(KwTest::readFile(m_program), KwTest::readFile(source) + trailer());
        const InstallerRun version = runInstaller(m_program, { QStringLiteral("--version") });
        QVERIFY2(version.exitCode == 0 && version.out.contains("Installer base SHA1"),
                 qPrintable(KwTest::describeRun(version)));
        QVERIFY(!QFileInfo::exists(m_program + QStringLiteral(".bak")));
    }

    // A file that does not start as a program of this platform never takes the program's
    // place: the reason is on standard error and the program stays as it was, byte for byte.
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
    }

    void notAProgram()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);

        if (content == "{cut}")
            content = KwTest::readFile(KwTest::setupHostPath()).left(30 * 1024);
        const QString source = m_folder.filePath(QStringLiteral("source/newbase"));
        QVERIFY(KwTest::writeFile(source, content));
        const QByteArray original = KwTest::readFile(m_program);

        const InstallerRun run
            = runInstaller(m_program, { QStringLiteral("--update-setuphost"), source },
                           m_folder.path(), environment());
        QVERIFY2(run.finished && run.exitCode == 1, qPrintable(KwTest::describeRun(run)));
        const QString line = QStringLiteral("Not replacing %1: the new base %2 is no program that "
                                            "starts here: ")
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
        QVERIFY(KwTest::writeFile(source, "#!/bin/sh\nexit 0\n"));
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
        QCOMPARE(KwTest::readFile(m_program), QByteArray("#!/bin/sh\nexit 0\n") + trailer());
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
};

QTEST_MAIN(tst_BaseReplacement)

#include "tst_basereplacement.moc"
