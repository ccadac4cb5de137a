// The library initialisation: the operation names it binds and the message handler it
// installs. Also the shell's helpers that need no running program: the update document and
// the rename that puts a new base in place.
#include "setuphost/init.h"
#include "setuphost/setuphost.h"
#include "setuphost/updater.h"

#include "common/enginefixture.h"
#include "common/testfolder.h"
#include "common/testutils.h"

#include "installer/components/component.h"
#include "installer/payload/verbosewriter.h"
#include "updater/operations/executeoperation.h"
#include "updater/operations/updateoperationfactory.h"

#include <QtTest>

#include <iostream>
#include <memory>
#include <sstream>
#include <typeinfo>

namespace {

// Every name the installer binds, in the order it binds them.
const char *const scOperationOrder[] = { "CreateShortcut",
                                         "CreateDesktopEntry",
                                         "CreateLocalRepository",
                                         "Extract",
                                         "GlobalConfig",
                                         "EnvironmentVariable",
                                         "RegisterFileType",
                                         "SelfRestart",
                                         "InstallIcons",
                                         "Execute",
                                         "FakeStopProcessForUpdate",
                                         "SimpleMoveFile",
                                         "CopyDirectory",
                                         "RegisterDocumentation",
                                         "RegisterQtInLumidesk",
                                         "RegisterQtInLumideskV2",
                                         "RegisterQtInLumideskV23",
                                         "RegisterQtInLumideskQNX",
                                         "RegisterToolChain",
                                         "RegisterDefaultDebugger",
                                         "SetDemosPathOnQt",
                                         "SetExamplesPathOnQt",
                                         "SetPluginPathOnQtCore",
                                         "SetImportsPathOnQtCore",
                                         "SetPathOnQtCore",
                                         "SetLumideskValue",
                                         "AddLumideskArrayValue",
                                         "QtPatch",
                                         "Replace",
                                         "LineReplace",
                                         "UpdateLumideskSettingsFrom21To22",
                                         "CreateLink",
                                         "MinimumProgress",
                                         "License",
                                         "ReplaceInstallNames" };

const char *const scUpdaterOperations[]
    = { "Copy",       "Move",        "Delete",        "Mkdir",       "Rmdir",
        "AppendFile", "PrependFile", "UpdatePackage", "UpdateCompat" };

// What the message handler echoes to standard output while it lives.
class StdoutCapture
{
public:
    // Swaps std::cout's buffer for m_buffer and keeps the old one, so whatever the handler writes
    // to standard output lands in the string until the destructor puts the old buffer back. The
    // destructor body runs before the members are destroyed, so cout never points at a dead
    // buffer.
    StdoutCapture() { m_old = std::cout.rdbuf(m_buffer.rdbuf()); }
    ~StdoutCapture() { std::cout.rdbuf(m_old); }
    QByteArray text() const { return QByteArray::fromStdString(m_buffer.str()); }

private:
    std::stringstream m_buffer;
    std::streambuf *m_old = nullptr;
};

// The log written since a mark.
class LogMark
{
public:
    // Records how long the log already is, so text() returns only what was appended later.
    // Messages logged by earlier test functions do not disturb a comparison.
    LogMark() { m_size = Pakmor::verbose().logContent().size(); }
    QByteArray text() const { return Pakmor::verbose().logContent().mid(m_size); }

private:
    int m_size = 0;
};

} // namespace

// Runs with the library initialised once for all test functions, in initTestCase, before any of
// them.
class tst_Init : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        Pakmor::init();
        // Together with registrationOrder, this also guards against duplicates: a second
        // registration of any name would repeat it, and a repeated name fails the strictly
        // increasing order check.
        Pakmor::init(); // a second call changes nothing
    }

    // Resets the mode after every test function. Otherwise messageText's last pass (verbose) or
    // messagesFromThreads would leave later tests echoing to standard output.
    void cleanup() { Pakmor::setVerbose(false); }

    void registrationOrder()
    {
        QStringList expected;
        for (const char *name : scOperationOrder)
            expected.append(QString::fromLatin1(name));

        const QStringList registered = Pakmor::registeredOperationNames();
        // Registered names must form a subsequence of scOperationOrder. Each name must be found,
        // and at a strictly greater index than the one before. Example: if Extract (3) is followed
        // by CreateShortcut (0), the check fails because 0 is not greater than 3. Names that were
        // never registered are allowed here.
        int position = -1;
        for (const QString &name : registered) {
            const int at = expected.indexOf(name);
            QVERIFY2(at >= 0, qPrintable(name + QLatin1String(" is not an operation name")));
            QVERIFY2(at > position, qPrintable(name + QLatin1String(" is out of order")));
            position = at;
        }
    }

    void registeredOperation_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : scOperationOrder)
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void registeredOperation()
    {
        QFETCH(QString, name);
        // Rows for names the program does not bind end as skips, not failures. This keeps the data
        // table equal to scOperationOrder.
        if (!Pakmor::registeredOperationNames().contains(name))
            QSKIP("This operation is not part of the program yet.");

        auto &factory = VexoUpdater::UpdateOperationFactory::instance();
        // The caller owns what the factory creates. An unknown name yields null, as the checks
        // below and updaterOperationsStay rely on.
        std::unique_ptr<VexoUpdater::UpdateOperation> operation(factory.create(name));
        QVERIFY(operation);
        // The factory matches names exactly.
        QVERIFY(!factory.create(name.toLower()));
        QVERIFY(!factory.create(name.toUpper()));
        QVERIFY(!factory.create(name + QLatin1Char(' ')));

        // A clone is a fresh operation of the same class: it keeps the name and nothing else.
        operation->setArguments({ QStringLiteral("a"), QStringLiteral("b") });
        operation->setValue(QStringLiteral("component"), QStringLiteral("kit.base"));
        operation->setError(VexoUpdater::UpdateOperation::UserDefinedError,
                            QStringLiteral("failed"));
        // The operation's arguments, value and error are set first, so the checks below show that
        // none of them is carried into the clone.
        std::unique_ptr<VexoUpdater::UpdateOperation> clone(operation->clone());
        QVERIFY(clone);
        // Compares the dynamic types, through their names, so that a mismatch prints readable
        // class names. A clone built as a base or sibling class would fail here.
        QCOMPARE(typeid(*clone).name(), typeid(*operation).name());
        QCOMPARE(clone->name(), operation->name());
        QVERIFY(clone->arguments().isEmpty());
        QVERIFY(!clone->value(QStringLiteral("component")).isValid());
        // Zero means the clone starts with no error, although the original holds UserDefinedError.
        QCOMPARE(clone->error(), 0);
    }

    void executeBinding()
    {
        std::unique_ptr<VexoUpdater::UpdateOperation> execute(
            VexoUpdater::UpdateOperationFactory::instance().create(QStringLiteral("Execute")));
        QVERIFY(execute);
        // typeid equality is exact: a subclass of ExecuteOperation registered under "Execute"
        // compares unequal, which is what the test expects once the installer's own operation is
        // bound.
        const bool basic = typeid(*execute) == typeid(VexoUpdater::ExecuteOperation);
        // The installer's own "Execute" takes the name over once it is registered.
        QCOMPARE(basic, !Pakmor::registeredOperationNames().contains(QStringLiteral("Execute")));
    }

    void updaterOperationsStay()
    {
        auto &factory = VexoUpdater::UpdateOperationFactory::instance();
        for (const char *name : scUpdaterOperations) {
            std::unique_ptr<VexoUpdater::UpdateOperation> operation(
                factory.create(QString::fromLatin1(name)));
            QVERIFY2(operation, name);
        }
        // Lower case "mkdir" fails while "Mkdir" above succeeds. The empty name is also rejected.
        QVERIFY(!factory.create(QStringLiteral("mkdir")));
        QVERIFY(!factory.create(QStringLiteral("NoSuchOperation")));
        QVERIFY(!factory.create(QString()));
    }

    void messageText_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("line");

        // Each row gives the exact bytes the handler must produce for one message, newline
        // included.
        QTest::newRow("debug") << int(QtDebugMsg) << "plain text" << QByteArray("plain text\n");
        // Quotes are removed only when they sit at both ends, as the "quote at one end only" row
        // shows.
        QTest::newRow("quoted") << int(QtDebugMsg) << "\"quoted\"" << QByteArray("quoted\n");
        QTest::newRow("one trailing blank") << int(QtDebugMsg) << "blank " << QByteArray("blank\n");
        QTest::newRow("quoted with trailing blank")
            << int(QtDebugMsg) << "\"text\" " << QByteArray("text\n");
        // "two" followed by two blanks loses just one, leaving "two \n".
        QTest::newRow("only one blank removed")
            << int(QtDebugMsg) << "two  " << QByteArray("two \n");
        QTest::newRow("quote at one end only")
            << int(QtDebugMsg) << "\"open" << QByteArray("\"open\n");
        // Warnings and criticals get a prefix; debug messages do not.
        QTest::newRow("warning") << int(QtWarningMsg) << "careful"
                                 << QByteArray("Warning: careful\n");
        QTest::newRow("critical") << int(QtCriticalMsg) << "broken"
                                  << QByteArray("Critical: broken\n");
        // The expected line is the UTF-8 encoding. This row is of debug type, so it goes through
        // the branch that passes UTF-8 bytes.
        QTest::newRow("non-ASCII") << int(QtDebugMsg) << QString::fromUtf8("Grüße")
                                   << QString::fromUtf8("Grüße\n").toUtf8();
    }

    void messageText()
    {
        QFETCH(int, type);
        QFETCH(QString, message);
        QFETCH(QByteArray, line);

        // Each row runs in both modes, with a fresh capture and log mark for each pass.
        for (const bool verbose : { false, true }) {
            Pakmor::setVerbose(verbose);
            StdoutCapture out;
            LogMark log;
            switch (type) {
            case QtWarningMsg:
                // The message is passed through "%s" so any percent signs in it are not read as
                // format directives.
                qWarning("%s", qPrintable(message));
                break;
            case QtCriticalMsg:
                qCritical("%s", qPrintable(message));
                break;
            default:
                qDebug("%s", message.toUtf8().constData());
                break;
            }
            // Always logged; on standard output only in verbose mode.
            QCOMPARE(log.text(), line);
            // In non-verbose mode nothing at all may reach standard output.
            QCOMPARE(out.text(), verbose ? line : QByteArray());
        }
    }

    void debugStreamQuotes()
    {
        LogMark log;
        // Streaming a QString into qDebug normally wraps it in quotes. The log holds it unquoted,
        // following the both-ends quote rule above.
        qDebug() << QStringLiteral("from the stream");
        QCOMPARE(log.text(), QByteArray("from the stream\n"));
    }

    // Lines that threads log at once stay whole.
    void messagesFromThreads()
    {
        LogMark log;
        const int threads = 4;
        // Four threads of 200 lines each give 800 lines in total.
        const int lines = 200;
        QVector<QThread *> workers;
        for (int t = 0; t < threads; ++t) {
            // The threads are created but not started. Capturing t by value gives each thread its
            // own number.
            workers.append(QThread::create([t] {
                for (int i = 0; i < lines; ++i)
                    qDebug("thread %d line %d", t, i);
            }));
        }
        // Verbose mode and the capture are set up before any thread starts, so every line reaches
        // both the log and standard output.
        Pakmor::setVerbose(true);
        StdoutCapture out;
        for (QThread *worker : workers)
            worker->start();
        for (QThread *worker : workers) {
            // Each thread must finish within 60 s before it is deleted. Deleting a running QThread
            // is not allowed.
            QVERIFY(worker->wait(60000));
            delete worker;
        }

        // The same checks apply to the log and to the captured standard output.
        for (const QByteArray &text : { log.text(), out.text() }) {
            const QList<QByteArray> written = text.split('\n');
            // Splitting 800 newline-terminated lines gives 801 pieces; the last is the empty text
            // after the final newline. Interleaved or split lines would change the count or fail
            // the pattern below.
            QCOMPARE(written.size(), threads * lines + 1);
            QSet<QByteArray> unique;
            for (const QByteArray &line : written.mid(0, threads * lines)) {
                // A single digit is enough for the thread number, because t only runs from 0 to 3.
                QVERIFY2(QRegularExpression(QStringLiteral("^thread \\d line \\d+$"))
                             .match(QString::fromLatin1(line))
                             .hasMatch(),
                         line.constData());
                unique.insert(line);
            }
            // 800 distinct lines means none was lost, merged or written twice.
            QCOMPARE(unique.size(), threads * lines);
        }
    }

    void updatesDocument()
    {
        KwTest::TestFolder folder;
        QVERIFY(folder.renew());
        // An engine set up for the updater in the fresh folder. The components below need it as
        // their core.
        auto core
            = KwTest::EngineFixture::engine(KwTest::EngineFixture::UpdaterMarker, folder.path());
        Pakmor::Component first(core.get());
        // The ampersand and angle brackets must come out as &amp;, &lt; and &gt; in the name
        // attribute.
        first.setValue(QStringLiteral("DisplayName"), QStringLiteral("Kit & <Tools>"));
        first.setValue(QStringLiteral("Version"), QStringLiteral("2.0.1"));
        first.setValue(QStringLiteral("UncompressedSize"), QStringLiteral("123456"));
        Pakmor::Component second(core.get());
        // Without Version and UncompressedSize, the version and size attributes stay present but
        // empty.
        second.setValue(QStringLiteral("DisplayName"), QStringLiteral("Docs"));

        QCOMPARE(Pakmor::Updater::updatesDocument({ &first, &second }),
                 QStringLiteral("<updates>\n"
                                "    <update name=\"Kit &amp; &lt;Tools&gt;\" version=\"2.0.1\" "
                                "size=\"123456\"/>\n"
                                "    <update name=\"Docs\" version=\"\" size=\"\"/>\n"
                                "</updates>\n"));
        // An empty list gives a self-closing root and no update elements.
        QCOMPARE(Pakmor::Updater::updatesDocument({}), QStringLiteral("<updates/>\n"));
    }

    void deferredRename()
    {
        KwTest::TestFolder folder;
        QVERIFY(folder.renew());
        const QString program = folder.filePath(QStringLiteral("program"));
        const QString next = program + QStringLiteral(".new");
        const QString backup = program + QStringLiteral(".bak");

        // The replaced program is kept, in the place of an older backup; nothing else stays.
        QVERIFY(KwTest::writeFile(program, "old"));
        QVERIFY(KwTest::writeFile(next, "new"));
        QVERIFY(KwTest::writeFile(backup, "stale"));
        QString error;
        // After the rename, program holds the new content, backup holds the replaced one, and the
        // .bak content is lost.
        QVERIFY2(SetupHost::deferredRename(next, program, &error), qPrintable(error));
        QCOMPARE(KwTest::readFile(program), QByteArray("new"));
        QCOMPARE(KwTest::readFile(backup), QByteArray("old"));
        QVERIFY(!QFile::exists(next));
        // Hidden files are listed too, so a leftover temporary file from the rename would make
        // this comparison fail.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList({ QStringLiteral("program"), QStringLiteral("program.bak") }));

        // Nothing to move in: the program stays.
        QVERIFY(!SetupHost::deferredRename(next, program, &error));
        // The earlier success consumed next, so this call has no source. The error must name the
        // missing path.
        QVERIFY(error.contains(next));
        QCOMPARE(KwTest::readFile(program), QByteArray("new"));

        // A folder in the program's place is not replaced by a file.
        QVERIFY(QFile::remove(program));
        // The program path becomes a folder that is not empty.
        QVERIFY(QDir().mkpath(program + QStringLiteral("/inside")));
        QVERIFY(KwTest::writeFile(next, "newer"));
        QVERIFY(!SetupHost::deferredRename(next, program, &error));
        // The error names the target. Neither the folder with its content nor the source file is
        // touched, so the new file can still be moved in later.
        QVERIFY(error.contains(program));
        QVERIFY(QFileInfo(program + QStringLiteral("/inside")).isDir());
        QCOMPARE(KwTest::readFile(next), QByteArray("newer"));
    }
};

QTEST_MAIN(tst_Init)

#include "tst_init.moc"
