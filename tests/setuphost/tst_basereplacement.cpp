// "--update-setuphost": the running program is replaced by a new base with an empty
// maintenance-tool payload trailer, the old one kept as ".bak". Every test runs its own name
// of the built program, since that is the file replaced.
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

        const QByteArray newBase = "#!/bin/sh\necho new base\n";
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
        QCOMPARE(QFileInfo(m_program + QStringLiteral(".bak")).size(), m_originalSize);
        QVERIFY(!QFileInfo::exists(m_program + QStringLiteral(".new")));
        QVERIFY(QFileInfo::exists(source));
        QCOMPARE(leftInTemp(), QStringList());
    }

    // A program found through PATH has a bare name as its first argument; the file replaced
    // is still the one that runs, and nothing is written where the program was started.
    void startedThroughPath()
    {
        const QString source = m_folder.filePath(QStringLiteral("newbase"));
        QVERIFY(KwTest::writeFile(source, "new"));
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
        QCOMPARE(KwTest::readFile(m_program), QByteArray("new") + trailer());
        QCOMPARE(QDir(work).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    void failures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("verboseMessage");

        QTest::newRow("no source") << QStringList { QStringLiteral("--update-setuphost") }
                                   << QByteArray("Scheme not supported: ");
        QTest::newRow("missing file") << QStringList { QStringLiteral("--update-setuphost"),
                                                       QStringLiteral("/nonexistent/base") }
                                      << QByteArray("Scheme not supported: ");
        QTest::newRow("archive without a base") << QStringList() << QByteArray("Cannot open file ");
    }

    void failures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, verboseMessage);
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
