/*
 * Tests the payload helpers: variable and environment substitution, the Latin-1 text that
 * Error::what() reports, hashing from a device's current position, and VerboseWriter's log output.
 * The log-file cases run the LOGWRITER helper as a separate process for each run, so every run
 * appends to the file as a new invocation would. Two cases drive one writer from several threads.
 * One of them also installs a message handler that feeds Qt messages back into the same writer
 * while it is writing its file.
 */
#include "installer/payload/errors.h"
#include "installer/payload/utils.h"
#include "installer/payload/verbosewriter.h"
#include "common/testutils.h"

#include <QtCore/private/qabstractfileengine_p.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using namespace Pakmor;

class tst_VerboseWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void replaceVariables_data();
    void replaceVariables();
    void replaceEnvironmentVariables();
    void errorTexts();
    void calculateHash();
    void logFile();
    void noLogFile();
    void concurrentMessages();
    void messageWhileWritingTheFile();

private:
    int runHelper(const QStringList &args);
};

// Rows trace the '@' rules. "@name@x@name" replaces the first pair and keeps the unclosed third
// delimiter. "@@" names an empty variable and yields nothing. An unknown name also yields nothing.
// "no rescan" inserts loop's value "@name@" without expanding it again.
void tst_VerboseWriter::replaceVariables_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("result");
    QTest::newRow("one reference") << "a@name@b"
                                   << "avalueb";
    QTest::newRow("adjacent delimiters") << "a@@b"
                                         << "ab";
    QTest::newRow("final delimiter") << "abc@"
                                     << "abc@";
    QTest::newRow("three delimiters") << "@name@x@name"
                                      << "valuex@name";
    QTest::newRow("unknown name") << "<@other@>"
                                  << "<>";
    QTest::newRow("no rescan") << "@loop@"
                               << "@name@";
    QTest::newRow("no delimiter") << "plain"
                                  << "plain";
}

void tst_VerboseWriter::replaceVariables()
{
    QFETCH(QString, text);
    QFETCH(QString, result);
    QHash<QString, QString> vars;
    vars.insert(QLatin1String("name"), QLatin1String("value"));
    vars.insert(QLatin1String("loop"), QLatin1String("@name@"));
    // The table maps name to "value" and loop to "@name@"; every row uses it.
    QCOMPARE(Pakmor::replaceVariables(vars, text), result);
}

void tst_VerboseWriter::replaceEnvironmentVariables()
{
    qputenv("KW_TEST_VAR", "set");
    qunsetenv("KW_TEST_UNSET");
    // A set variable is replaced, an unset one vanishes with its percent signs, and a lone '%'
    // with no closing partner stays as written.
    QCOMPARE(replaceWindowsEnvironmentVariables("x%KW_TEST_VAR%y"), QLatin1String("xsety"));
    QCOMPARE(replaceWindowsEnvironmentVariables("x%KW_TEST_UNSET%y"), QLatin1String("xy"));
    QCOMPARE(replaceWindowsEnvironmentVariables("100% sure"), QLatin1String("100% sure"));
}

void tst_VerboseWriter::errorTexts()
{
    // UTF-8 for an e with acute accent and the euro sign.
    const QString text = QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac");
    try {
        throw Error(text);
    } catch (const std::exception &e) {
        // what() gives Latin-1 bytes, where the accented e becomes byte 0xE9 and the euro sign,
        // which Latin-1 lacks, becomes '?'. message() still returns the full Unicode text.
        QCOMPARE(QByteArray(e.what()), QByteArray("caf\xe9 ?"));
        QCOMPARE(static_cast<const Error &>(e).message(), text);
    }
}

void tst_VerboseWriter::calculateHash()
{
    // After seek(4) the hash must cover only the bytes from position 4 to the end: 1048576 + 4 - 4
    // = 1048576 bytes.
    QByteArray data(1 << 20, 'q');
    data.append("tail");
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    buffer.seek(4);
    QCOMPARE(Pakmor::calculateHash(&buffer, QCryptographicHash::Sha1),
             QCryptographicHash::hash(data.mid(4), QCryptographicHash::Sha1));
}

// Returns the helper's exit code, or -1 if it runs past 60 seconds or does not exit normally.
int tst_VerboseWriter::runHelper(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(LOGWRITER), args);
    if (!p.waitForFinished(60000))
        return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

void tst_VerboseWriter::logFile()
{
    QTemporaryDir dir;
    const QString log = dir.filePath("InstallationLog.txt");
    // Arguments are the log path, the message and an optional mode ("flush" or "date"); each run
    // must exit with 0.
    QCOMPARE(runHelper({ log, "first run" }), 0);
    QCOMPARE(runHelper({ log, "second run", "flush" }), 0);
    QCOMPARE(runHelper({ log, "third run", "date" }), 0);

    const QString content = QString::fromLocal8Bit(KwTest::readFile(log));
    // Thirty-seven asterisks, "Invoked:", then weekday, month, a day that may be space-padded, the
    // time and a four-digit year.
    const QString header
        = QStringLiteral("\\*{37}Invoked:\\w{3} \\w{3} [ \\d]?\\d \\d\\d:\\d\\d:\\d\\d \\d{4}");
    // Anchored at both ends, so the file holds exactly three runs, each a header, its message and
    // "second line", in run order.
    const QRegularExpression expected(QStringLiteral("^") + header + "first run\nsecond line\n"
                                      + header + "second run\nsecond line\n" + header
                                      + "third run\nsecond line\n$");
    QVERIFY2(expected.match(content).hasMatch(), qPrintable(content));
}

void tst_VerboseWriter::noLogFile()
{
    QTemporaryDir dir;
    // No file name set (an uninstallation or a cancelled run): nothing is written.
    QCOMPARE(runHelper({ QString(), "message" }), 0);
    QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    // The target directory does not exist: nothing is written and nothing is created.
    QCOMPARE(runHelper({ dir.filePath("missing/InstallationLog.txt"), "message" }), 0);
    // The helper must not create a missing parent directory.
    QVERIFY(!QFileInfo::exists(dir.filePath("missing")));
}

// Worker threads (operations, extraction, the helper's connections) log through the same
// writer as the main thread: every message must arrive whole.
void tst_VerboseWriter::concurrentMessages()
{
    VerboseWriter writer;
    const int threadCount = 8;
    const int messageCount = 2000;
    QVector<QThread *> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.append(QThread::create([&writer, t] {
            for (int i = 0; i < messageCount; ++i)
                writer << QStringLiteral("thread %1 message %2\n").arg(t).arg(i);
        }));
    }
    for (QThread *thread : qAsConst(threads))
        thread->start();
    for (QThread *thread : qAsConst(threads)) {
        QVERIFY(thread->wait(60000));
        delete thread;
    }

    // 8 × 2000 messages, each ending in '\n', split into 16000 lines plus one trailing empty
    // element, hence the + 1.
    const QList<QByteArray> lines = writer.logContent().split('\n');
    QCOMPARE(lines.size(), threadCount * messageCount + 1);
    QVector<int> next(threadCount, 0);
    const QRegularExpression pattern(QStringLiteral("^thread (\\d+) message (\\d+)$"));
    for (int i = 0; i < lines.size() - 1; ++i) {
        const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(lines.at(i)));
        QVERIFY2(match.hasMatch(), lines.at(i).constData());
        const int t = match.captured(1).toInt();
        // next[t] tracks what each thread sent, so every line must be whole and each thread's
        // messages must arrive in order.
        QCOMPARE(match.captured(2).toInt(), next[t]++);
    }
}

namespace {

// Global because a Qt message handler is a plain function and cannot capture the writer.
VerboseWriter *s_handlerWriter = nullptr;

void logToWriter(QtMsgType, const QMessageLogContext &, const QString &message)
{
    *s_handlerWriter << message << "\n";
}

// Stands for a file engine that logs while the log file is opened, as the privileged
// helper's client does when it loses its connection.
class LoggingEngineHandler : public QAbstractFileEngineHandler
{
public:
    explicit LoggingEngineHandler(const QString &fileName)
        : m_fileName(fileName)
    { }
    // Always returns nullptr so Qt keeps its default engine. Its only effect is a qDebug() when
    // the log path is resolved, which the installed handler sends into the writer mid-write.
    QAbstractFileEngine *create(const QString &fileName) const override
    {
        if (fileName == m_fileName)
            qDebug("engine asked for the log file");
        return nullptr;
    }

private:
    QString m_fileName;
};

} // namespace

// The message handler streams every message into the writer; a message logged while the
// writer appends its file must neither deadlock nor disturb what is written.
void tst_VerboseWriter::messageWhileWritingTheFile()
{
    QTemporaryDir dir;
    const QString log = dir.filePath("InstallationLog.txt");
    VerboseWriter writer;
    // 100000 bytes of log content written before the output path is set.
    writer << QByteArray(100000, 'm') << "\n";
    writer.setOutputStream(log);

    s_handlerWriter = &writer;
    const QtMessageHandler previous = qInstallMessageHandler(logToWriter);
    bool written = false;
    {
        LoggingEngineHandler engines(log);
        // The write runs on another thread, so a deadlock shows up as a wait timeout instead of a
        // hung test.
        QThread *thread = QThread::create([&writer, &written] { written = writer.writeLogFile(); });
        thread->start();
        const bool finished = thread->wait(30000);
        // The previous handler is restored before QVERIFY2 can return from the test.
        qInstallMessageHandler(previous);
        QVERIFY2(finished, "writing the log file deadlocked");
        delete thread;
    }
    QVERIFY(written);
    const QByteArray content = KwTest::readFile(log);
    QVERIFY(content.startsWith("*************************************Invoked:"));
    // The file must end with the buffered content, so the message logged during the write is not
    // appended after it.
    QVERIFY(content.endsWith(QByteArray(100000, 'm') + "\n"));
}

QTEST_GUILESS_MAIN(tst_VerboseWriter)
#include "tst_verbosewriter.moc"
