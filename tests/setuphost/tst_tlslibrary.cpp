// Which starts of setuphost load the TLS library, seen through the loader's own report
// (LD_DEBUG=files on standard error): the modes that never use the network start without it,
// and a run that downloads loads it for its set-up before Qt's network module loads it. When Qt
// loads another copy than the one set up, the log says so; when no TLS library can be loaded,
// the run says which and why, also where an archive download passes over an https archive.
#include "setuphost/setuphostrun.h"

#include "common/testfolder.h"
#include "common/testutils.h"

#include "updater/downloads/tlslibrary.h"

#include <QSslSocket>
#include <QtTest>

using KwTest::InstallerRun;
using KwTest::runInstaller;

namespace {

// The loader's lines about the TLS libraries ("file=libcrypto.so.3 [0];  dynamically loaded
// by ..."), in the order it loaded them.
QStringList tlsLibraryLines(const QByteArray &standardError)
{
    QStringList lines;
    for (const QByteArray &line : standardError.split('\n')) {
        if (line.contains("file=libcrypto") || line.contains("file=libssl"))
            lines.append(QString::fromLocal8Bit(line.trimmed()));
    }
    return lines;
}

// The file behind the mapping of a library this process has loaded; empty when there is none.
QString loadedLibrary(const QByteArray &name)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return QString();
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const int slash = line.indexOf('/');
        if (slash < 0 || !line.mid(line.lastIndexOf('/') + 1).startsWith(name))
            continue;
        return QString::fromLocal8Bit(line.mid(slash).trimmed());
    }
    return QString();
}

bool copyLoadedLibrary(const QByteArray &name, const QString &target)
{
    const QString file = loadedLibrary(name);
    return !file.isEmpty() && QFile::copy(file, target);
}

} // namespace

class tst_TlsLibrary : public QObject
{
    Q_OBJECT

private:
    KwTest::TestFolder m_folder;
    QString m_program;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
        env.insert(QStringLiteral("TMPDIR"), m_folder.filePath(QStringLiteral("tmp")));
        return env;
    }

    // unshare's arguments that run the command after them with library replaced by an empty
    // file, in a mount namespace of its own; empty when no such namespace can be made here.
    QStringList hidingArguments(const QString &library) const
    {
        const QString empty = m_folder.filePath(QStringLiteral("empty.so"));
        if (!KwTest::writeFile(empty, QByteArray()))
            return {};
        const QStringList hide { QStringLiteral("--mount"),
                                 QStringLiteral("--propagation"),
                                 QStringLiteral("private"),
                                 QStringLiteral("/bin/sh"),
                                 QStringLiteral("-c"),
                                 QStringLiteral(
                                     "mount --bind \"$0\" \"$1\" && shift && exec \"$@\""),
                                 empty,
                                 library };
        const bool works = runInstaller(QStringLiteral("unshare"),
                                        hide + QStringList { QStringLiteral("/bin/true") })
                               .exitCode
            == 0;
        return works ? hide : QStringList();
    }

    // A program that starts, as the replacement checks before it takes the program's place.
    QString newBase()
    {
        const QString path = m_folder.filePath(QStringLiteral("newbase"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(KwTest::newBaseScript()) < 0)
            return QString();
        return QUrl::fromLocalFile(path).toString();
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_folder.renew());
        QVERIFY(QDir().mkpath(m_folder.filePath(QStringLiteral("tmp"))));
        // Its own name: the base replacement replaces the program that runs.
        m_program = m_folder.filePath(QStringLiteral("bin/setuphost"));
        QVERIFY(KwTest::linkSetupHost(m_program));
    }

    void modesWithoutNetwork_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("version") << QStringList { QStringLiteral("--version") } << 0;
        QTest::newRow("operation runner")
            << QStringList { QStringLiteral("--runoperation"), QStringLiteral("MinimumProgress") }
            << 0;
        QTest::newRow("undo in the operation runner")
            << QStringList { QStringLiteral("--undooperation"), QStringLiteral("MinimumProgress") }
            << 0;
        // Refuses the port after its start, which is what counts here.
        QTest::newRow("privileged helper")
            << QStringList { QStringLiteral("--startserver"), QStringLiteral("0") } << 1;
    }

    void modesWithoutNetwork()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        const InstallerRun run = runInstaller(m_program, arguments, m_folder.path(), environment());
        QVERIFY2(run.finished, qPrintable(KwTest::describeRun(run)));
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.err.contains("file="), "the loader reported nothing");
        QCOMPARE(tlsLibraryLines(run.err), QStringList());
    }

    // The base replacement downloads its new base, even from a local file, through the same
    // downloaders as the installer's fetches.
    void downloadSetsTheLibraryUpFirst()
    {
        const QString source = newBase();
        QVERIFY(!source.isEmpty());
        const InstallerRun run = runInstaller(
            m_program, { QStringLiteral("-v"), QStringLiteral("--update-setuphost"), source },
            m_folder.path(), environment());
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(KwTest::describeRun(run)));

        const QStringList lines = tlsLibraryLines(run.err);
        QVERIFY2(!lines.isEmpty(), qPrintable(KwTest::describeRun(run)));
        // The first to load it is the set-up (in the program or its libraries), not Qt.
        QVERIFY2(lines.first().contains(QLatin1String("file=libcrypto"))
                     && lines.first().contains(QLatin1String("dynamically loaded by"))
                     && !lines.first().contains(QLatin1String("libQt5")),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY2(!run.out.contains("TLS library"), run.out.constData());
    }

    // Qt looks for the library under names and in folders of its own; a copy found there first
    // is not the one set up, and still frees its state at exit.
    void anotherCopyIsLogged()
    {
        // This process loads the library as a download would, which gives the file to copy.
        QVERIFY(VexoUpdater::loadTlsLibrary());
        const QString other = m_folder.filePath(QStringLiteral("other"));
        QVERIFY(QDir().mkpath(other));
        // The names Qt loads first when its own build names no version.
        QVERIFY(copyLoadedLibrary("libcrypto.so", other + QStringLiteral("/libcrypto.so")));
        QVERIFY(QSslSocket::supportsSsl());
        QVERIFY(copyLoadedLibrary("libssl.so", other + QStringLiteral("/libssl.so")));

        const QString source = newBase();
        QVERIFY(!source.isEmpty());
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), other);
        const InstallerRun run = runInstaller(
            m_program, { QStringLiteral("-v"), QStringLiteral("--update-setuphost"), source },
            m_folder.path(), env);
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(KwTest::describeRun(run)));
        const QRegularExpression line(
            QStringLiteral("^Warning: The TLS library in use is .* from %1, "
                           "not .*, which was set up")
                .arg(QRegularExpression::escape(other + QStringLiteral("/libcrypto.so"))),
            QRegularExpression::MultilineOption);
        QVERIFY2(line.match(QString::fromLocal8Bit(run.out)).hasMatch(),
                 qPrintable(KwTest::describeRun(run)));
    }

    // Without a TLS library that can be loaded there is no HTTPS, and the run says what is
    // missing and the loader's reason: the base replacement in its log, an installation from an
    // HTTPS repository on standard error. An empty file stands for the library in a mount
    // namespace of the run's own (a missing system library cannot be hidden by the loader's
    // search path).
    void unusableLibraryIsNamed_data()
    {
        QTest::addColumn<QByteArray>("hidden");
        QTest::addColumn<bool>("installation"); // or the base replacement
        QTest::addColumn<QString>("reason"); // a pattern
        const QString missing = QStringLiteral("HTTPS needs the TLS library libcrypto\\.so\\S*, "
                                               "which could not be loaded: \\S*libcrypto\\.so"
                                               "\\S*: file too short");
        QTest::newRow("libcrypto, base replacement")
            << QByteArray("libcrypto.so") << false << missing;
        QTest::newRow("libcrypto, installation") << QByteArray("libcrypto.so") << true << missing;
        QTest::newRow("libssl, base replacement")
            << QByteArray("libssl.so") << false
            << QStringLiteral("HTTPS needs the TLS library: \\S*libcrypto\\.so\\S* was loaded, "
                              "but the network module could not load the rest of it "
                              "\\(built for .+\\)");
    }

    // The archive download's own test, run where the library cannot be loaded: the text that
    // passes an https archive over names the reason.
    void archiveDownloadNamesTheReason()
    {
        QVERIFY(VexoUpdater::loadTlsLibrary());
        const QString library = loadedLibrary("libcrypto.so");
        QVERIFY(!library.isEmpty());
        const QStringList hide = hidingArguments(library);
        if (hide.isEmpty())
            QSKIP("No mount namespace can be made here (it needs root and unshare).");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const InstallerRun run
            = runInstaller(QStringLiteral("unshare"),
                           hide
                               + QStringList { KwTest::buildPath(QStringLiteral(
                                                   "tests/tst_core_downloadarchivesjob")),
                                               QStringLiteral("unsupportedSchemeSaysWhy") },
                           m_folder.path(), env);
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(KwTest::describeRun(run)));
        QVERIFY2(run.out.contains("PASS   : tst_DownloadArchivesJob::unsupportedSchemeSaysWhy()"),
                 qPrintable(KwTest::describeRun(run)));
    }

    void unusableLibraryIsNamed()
    {
        QFETCH(QByteArray, hidden);
        QFETCH(bool, installation);
        QFETCH(QString, reason);
        QVERIFY(VexoUpdater::loadTlsLibrary());
        const QString library = loadedLibrary(hidden);
        QVERIFY2(!library.isEmpty(), hidden.constData());
        const QStringList hide = hidingArguments(library);
        if (hide.isEmpty())
            QSKIP("No mount namespace can be made here (it needs root and unshare).");

        QStringList arguments { m_program, QStringLiteral("-v"),
                                QStringLiteral("--update-setuphost"),
                                QStringLiteral("https://127.0.0.1:1/base") };
        QString line = QStringLiteral("^Scheme not supported: https \\(%1\\): ")
                           .arg(QRegularExpression::escape(arguments.last()));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (installation) {
            // No server: without the library no request is made.
            KwTest::DemoKitOptions options;
            options.url = QUrl(QStringLiteral("https://127.0.0.1:1/repository"));
            const QString installer = KwTest::writeDemoKitBundle(m_folder.path(), options);
            QVERIFY(!installer.isEmpty());
            arguments = QStringList { installer, QStringLiteral("--script"),
                                      QStringLiteral(KW_SOURCE_DIR "/demo/install.qs"),
                                      QStringLiteral("TargetDir=")
                                          + m_folder.filePath(QStringLiteral("Kit")) };
            line = QStringLiteral("^IntroductionPage: URL scheme not supported: https \\(%1\\): ")
                       .arg(QRegularExpression::escape(options.url.toString()));
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            env.insert(QStringLiteral("KITWARDEN_UNATTENDED_IDLE_TIMEOUT"), QStringLiteral("3"));
        }
        const InstallerRun run
            = runInstaller(QStringLiteral("unshare"), hide + arguments, m_folder.path(), env);
        QVERIFY2(run.finished && run.exitCode == 1, qPrintable(KwTest::describeRun(run)));
        const QRegularExpression pattern(line + reason + QLatin1Char('$'),
                                         QRegularExpression::MultilineOption);
        QVERIFY2(pattern.match(QString::fromLocal8Bit(installation ? run.err : run.out)).hasMatch(),
                 qPrintable(KwTest::describeRun(run)));
    }
};

QTEST_GUILESS_MAIN(tst_TlsLibrary)

#include "tst_tlslibrary.moc"
