// Which starts of setuphost load the TLS library, seen through the loader's own report
// (LD_DEBUG=files on standard error): the modes that never use the network start without it,
// and a run that downloads loads it for its set-up before Qt's network module loads it. When Qt
// loads another copy than the one set up, the log says so.
#include "setuphost/setuphostrun.h"

#include "common/testfolder.h"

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

// Copies the file behind the mapping of a library this process has loaded.
bool copyLoadedLibrary(const QByteArray &name, const QString &target)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const int slash = line.indexOf('/');
        if (slash < 0 || !line.mid(line.lastIndexOf('/') + 1).startsWith(name))
            continue;
        return QFile::copy(QString::fromLocal8Bit(line.mid(slash).trimmed()), target);
    }
    return false;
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

    QString newBase()
    {
        const QString path = m_folder.filePath(QStringLiteral("newbase"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("new base\n") < 0)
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
};

QTEST_GUILESS_MAIN(tst_TlsLibrary)

#include "tst_tlslibrary.moc"
