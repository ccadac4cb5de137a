// What a run does where the limits of its process are met, step by step. A step that would start
// a thread with an event loop of its own (a download's network thread, the XML reader's parser,
// a worker of the pool) while too few descriptors are left fails with the limit named, or does
// its work on the calling thread; Qt and GLib would end the process where such a thread finds no
// descriptor for its wake-up. A program is not started then, and one the system refuses to
// start is never taken for a running program, which Qt would end by signalling every process
// (-1). A script engine is made only where the address space it reserves is left; QtScript ends
// the process where it is not.
#include "common/downloadrecorder.h"
#include "common/openfilelimit.h"
#include "common/testutils.h"
#include "installer/core/scriptobjects.h"
#include "installer/core/workerwait.h"
#include "installer/payload/errors.h"
#include "updater/common/untrustedxmlreader.h"
#include "updater/downloads/httpdownloader.h"
#include "updater/system/childprocess.h"

#include <QProcess>
#include <QScriptEngine>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <memory>

#include <sys/resource.h>

namespace {

// The limit of open files while the rows take the descriptors left, but for two: fewer than a
// thread or a program start needs, and what the sanitizers' runtime needs to look at memory (it
// writes it into a pipe).
const rlim_t scOpenFiles = 256;
const int scLeftOpen = 2;

// The address space the process has mapped now.
qint64 addressSpaceInUse()
{
    const QList<QByteArray> status
        = KwTest::readFile(QStringLiteral("/proc/self/status")).split('\n');
    for (const QByteArray &line : status) {
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

// Under a limit of address space of size more than the process has mapped, for its lifetime.
class AddressSpaceLimit
{
public:
    explicit AddressSpaceLimit(qint64 size)
    {
        m_set = ::getrlimit(RLIMIT_AS, &m_before) == 0;
        struct rlimit limited = m_before;
        limited.rlim_cur = rlim_t(addressSpaceInUse() + size);
        m_set = m_set && ::setrlimit(RLIMIT_AS, &limited) == 0;
    }
    ~AddressSpaceLimit()
    {
        if (m_set)
            ::setrlimit(RLIMIT_AS, &m_before);
    }
    bool isSet() const { return m_set; }

private:
    struct rlimit m_before = {};
    bool m_set = false;
};

// What the script engine's making came to: empty where it was made, else the error.
QString makeScriptEngine()
{
    try {
        delete Pakmor::createScriptEngine();
    } catch (const Pakmor::Error &error) {
        return error.message();
    }
    return QString();
}

} // namespace

class tst_ProcessLimits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qRegisterMetaType<QProcess::ProcessError>(); }
    void threadStepWithoutDescriptors_data();
    void threadStepWithoutDescriptors();
    void programStartWithoutDescriptors();
    void refusedProgramStartTakenBack();
    void firstScriptEngineWithoutAddressSpace();
    void laterScriptEngineWithoutAddressSpace();
};

void tst_ProcessLimits::threadStepWithoutDescriptors_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("outcome");

    const QString limit = QStringLiteral("Too many open files: the limit of open files "
                                         "(ulimit -n) is %1.")
                              .arg(scOpenFiles);
    // Nothing listens there: the download fails before it asks.
    QTest::newRow("download") << "download"
                              << QStringLiteral("aborted:Cannot download http://127.0.0.1:9/file: ")
            + limit;
    QTest::newRow("XML reader")
        << "XML reader"
        << QStringLiteral("The document could not be read: no thread could be started for its "
                          "parser: ")
            + limit;
    // Where no worker can be started, the work is done on the calling thread.
    QTest::newRow("work on a worker") << "worker"
                                      << "ran on the calling thread";
    QTest::newRow("result of a worker") << "future"
                                        << "ran on the calling thread";
}

void tst_ProcessLimits::threadStepWithoutDescriptors()
{
    QFETCH(QString, step);
    QFETCH(QString, outcome);
    // A pool thread left idle by an earlier row would do the work without a new descriptor.
    QThreadPool::globalInstance()->waitForDone();

    QString result;
    KwTest::OpenFileLimit limit;
    QVERIFY(limit.lower(scOpenFiles));
    QVERIFY(limit.takeAll(scLeftOpen) > 0);
    if (step == QLatin1String("download")) {
        VexoUpdater::HttpDownloader downloader;
        downloader.setUrl(QUrl(QStringLiteral("http://127.0.0.1:9/file")));
        KwTest::DownloadRecorder recorder(&downloader);
        downloader.download();
        recorder.waitForEnd();
        result = recorder.outcome().filter(QStringLiteral("aborted:")).value(0);
    } else if (step == QLatin1String("XML reader")) {
        VexoUpdater::UntrustedXmlReader reader(QByteArray("<a/>"));
        reader.readToEnd();
        result = reader.errorString();
    } else if (step == QLatin1String("worker")) {
        QThread *ranOn = nullptr;
        Pakmor::runOnWorkerAndWait([&ranOn] { ranOn = QThread::currentThread(); });
        if (ranOn == QThread::currentThread())
            result = QStringLiteral("ran on the calling thread");
    } else {
        QFuture<QThread *> ranOn
            = Pakmor::runOnWorkerOrHere([] { return QThread::currentThread(); });
        if (ranOn.isFinished() && ranOn.result() == QThread::currentThread())
            result = QStringLiteral("ran on the calling thread");
    }
    limit.restore();
    QCOMPARE(result, outcome);
}

// No program is started without the descriptors a start takes; the QProcess says why, as it
// says it of any program that did not start.
void tst_ProcessLimits::programStartWithoutDescriptors()
{
    QProcess process;
    QSignalSpy errors(&process, &QProcess::errorOccurred);
    KwTest::OpenFileLimit limit;
    QVERIFY(limit.lower(scOpenFiles));
    QVERIFY(limit.takeAll(scLeftOpen) > 0);
    VexoUpdater::startProcess(&process, QStringLiteral("/bin/true"), QStringList());
    const bool started = process.waitForStarted();
    limit.restore();
    QVERIFY(!started);
    QCOMPARE(process.state(), QProcess::NotRunning);
    QCOMPARE(process.error(), QProcess::FailedToStart);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(process.errorString(),
             QStringLiteral("Too many open files: the limit of open files (ulimit -n) is %1.")
                 .arg(scOpenFiles));

    // With the descriptors back, it starts.
    VexoUpdater::startProcess(&process, QStringLiteral("/bin/true"), QStringList());
    QVERIFY(process.waitForFinished());
    QCOMPARE(process.exitCode(), 0);
}

// The system refuses the new process: the QProcess is left not running, without a process id,
// and stays so while the event loop runs.
void tst_ProcessLimits::refusedProgramStartTakenBack()
{
    QProcess helper;
    helper.start(QStringLiteral(KW_PROCESSSTART), QStringList());
    QVERIFY(helper.waitForFinished());
    const QByteArray output = helper.readAllStandardOutput();
    QVERIFY2(helper.exitCode() == 0, helper.readAllStandardError().constData());
    QCOMPARE(output,
             QByteArray("state 0 pid 0 error 0 The system refused to start the program: the limit "
                        "of open files (ulimit -n) or of processes (ulimit -u) was met.\n"));
}

// The first engine of a process reserves 2 GiB at once: under a limit that leaves less, none is
// made, and the error names the limit. With the limit gone, it is made.
void tst_ProcessLimits::firstScriptEngineWithoutAddressSpace()
{
    QString error;
    {
        const AddressSpaceLimit limit(qint64(256) << 20);
        QVERIFY(limit.isSet());
        error = makeScriptEngine();
    }
    QVERIFY2(error.startsWith(QStringLiteral("Cannot make a script engine: it needs ")),
             qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("the limit of address space (ulimit -v, ")),
             qPrintable(error));
    QCOMPARE(makeScriptEngine(), QString());
}

// Every later engine reserves some megabytes of its own.
void tst_ProcessLimits::laterScriptEngineWithoutAddressSpace()
{
    std::unique_ptr<QScriptEngine> first(Pakmor::createScriptEngine());
    QString error;
    {
        const AddressSpaceLimit limit(qint64(2) << 20);
        QVERIFY(limit.isSet());
        error = makeScriptEngine();
    }
    QVERIFY2(error.contains(QStringLiteral("the limit of address space (ulimit -v, ")),
             qPrintable(error));
    QCOMPARE(makeScriptEngine(), QString());
}

QTEST_MAIN(tst_ProcessLimits)
#include "tst_processlimits.moc"
