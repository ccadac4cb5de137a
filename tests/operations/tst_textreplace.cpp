/*
 * Tests the Replace and LineReplace file operations through perform, undo, argument checks and
 * clone. Replace substitutes each occurrence of a text in the file named by the first argument.
 * LineReplace swaps whole lines that start with a prefix once leading blanks are dropped. Data
 * rows give the bytes before and after. The tests also check that the rewritten file keeps its
 * mode and leaves no other file beside it. A write cut short by a lowered file size limit must
 * leave the original bytes.
 */
#include "installer/operations/linereplaceoperation.h"
#include "installer/operations/replaceoperation.h"

#include "common/testfolder.h"
#include "common/testutils.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>

using namespace Pakmor;
using VexoUpdater::UpdateOperation;

namespace {

std::unique_ptr<UpdateOperation> makeOperation(const QString &name)
{
    // Any other name, LineReplace included, gives a LineReplace operation.
    if (name == QLatin1String("Replace"))
        return std::make_unique<ReplaceOperation>();
    return std::make_unique<LineReplaceOperation>();
}

// Writes past this many bytes fail (SIGXFSZ ignored, so write() reports the error).
class FileSizeLimit
{
public:
    // Saves the current limit and SIGXFSZ handler, then lowers only the soft limit; the signal is
    // ignored before the limit drops, so no write in between can end the process.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        struct rlimit limited = m_saved;
        limited.rlim_cur = bytes;
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    // Puts the limit back before the handler, so the signal stays ignored until writes can no
    // longer pass the limit.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    // Limits in force before the constructor, restored whole by the destructor.
    struct rlimit m_saved;
    void (*m_handler)(int);
};

} // namespace

class tst_TextReplace : public QObject
{
    Q_OBJECT

private:
    KwTest::TestFolder m_folder;

private Q_SLOTS:
    void init() { QVERIFY(m_folder.renew()); }

    void perform_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("expected");

        // Each of the three a becomes aa, 3 × 2 = 6 bytes; were inserted text scanned again, the
        // result would keep growing.
        QTest::newRow("replace: inserted text is not scanned again")
            << "Replace" << QByteArray("aaa") << QStringList { "a", "aa" } << QByteArray("aaaaaa");
        QTest::newRow("replace: no occurrence")
            << "Replace" << QByteArray("xyz\n") << QStringList { "q", "r" } << QByteArray("xyz\n");
        QTest::newRow("replace: CRLF kept")
            << "Replace" << QByteArray("a=1\r\nb=1\r\n") << QStringList { "1", "2" }
            << QByteArray("a=2\r\nb=2\r\n");
        QTest::newRow("replace: case-sensitive")
            << "Replace" << QByteArray("Path path") << QStringList { "path", "dir" }
            << QByteArray("Path dir");
        QTest::newRow("replace: empty file")
            << "Replace" << QByteArray() << QStringList { "a", "b" } << QByteArray();
        // "  key=1" starts with key once its blanks go, so the whole line becomes key=9 and loses
        // its indent.
        QTest::newRow("line: leading blanks ignored, replaced whole")
            << "LineReplace" << QByteArray("  key=1\nother=2\n") << QStringList { "key", "key=9" }
            << QByteArray("key=9\nother=2\n");
        // Lines are written back with LF: "a\r\nkey=1" becomes "a\nkey=2\n".
        QTest::newRow("line: CRLF becomes LF, final LF added")
            << "LineReplace" << QByteArray("a\r\nkey=1") << QStringList { "key", "key=2" }
            << QByteArray("a\nkey=2\n");
        QTest::newRow("line: case-sensitive prefix")
            << "LineReplace" << QByteArray("KEY=1\n") << QStringList { "key", "key=2" }
            << QByteArray("KEY=1\n");
        // An empty file gains no final LF.
        QTest::newRow("line: empty file")
            << "LineReplace" << QByteArray() << QStringList { "a", "b" } << QByteArray();
    }

    void perform()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, content);
        QFETCH(QStringList, args);
        QFETCH(QByteArray, expected);

        const QString file = m_folder.filePath("file.txt");
        QVERIFY(KwTest::writeFile(file, content));
        // Owner execute is included so the check shows whether the rewrite keeps the mode; on Unix
        // QFile also reports the User flags for a file the test owns, hence six flags expected.
        QFile(file).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        auto op = makeOperation(operation);
        op->setArguments(QStringList(file) + args);
        QVERIFY2(op->performOperation(), qPrintable(op->errorString()));
        QCOMPARE(op->error(), 0);
        QCOMPARE(KwTest::readFile(file), expected);
        // The rewritten file keeps its mode, and nothing is left beside it.
        QCOMPARE(QFile(file).permissions(),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser
                     | QFile::WriteUser | QFile::ExeUser);
        // Hidden entries are listed too, so a temporary file left by the rewrite would show.
        QCOMPARE(QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden), { "file.txt" });

        // Undo keeps the new text.
        QVERIFY(op->undoOperation());
        QCOMPARE(KwTest::readFile(file), expected);
    }

    void errors_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("argumentCount");
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");

        QTest::newRow("replace, 2 arguments")
            << "Replace" << 2 << true << 1
            << "Invalid arguments in Replace: 2 arguments given, 3 expected.";
        QTest::newRow("replace, 4 arguments")
            << "Replace" << 4 << true << 1
            << "Invalid arguments in Replace: 4 arguments given, 3 expected.";
        // %1 is filled with the file path before the compare, and each operation's wording is
        // matched exactly.
        QTest::newRow("replace, missing file")
            << "Replace" << 3 << false << 128 << "Failed to open %1 for reading";
        QTest::newRow("line, 2 arguments")
            << "LineReplace" << 2 << true << 1
            << "Invalid arguments in LineReplace: 2 arguments given, exactly 3 expected.";
        QTest::newRow("line, 4 arguments")
            << "LineReplace" << 4 << true << 1
            << "Invalid arguments in LineReplace: 4 arguments given, exactly 3 expected.";
        QTest::newRow("line, missing file")
            << "LineReplace" << 3 << false << 128 << "Failed to open %1 for reading.";
    }

    void errors()
    {
        QFETCH(QString, operation);
        QFETCH(int, argumentCount);
        QFETCH(bool, fileExists);
        QFETCH(int, code);
        QFETCH(QString, text);

        const QString file = m_folder.filePath("file.txt");
        if (fileExists)
            QVERIFY(KwTest::writeFile(file, "a"));
        // Counts include the path: the list starts with it and is padded with "a", so 2 is one
        // argument short and 4 one too many.
        QStringList args { file };
        while (args.count() < argumentCount)
            args << "a";
        auto op = makeOperation(operation);
        op->setArguments(args);
        QVERIFY(!op->performOperation());
        QCOMPARE(op->error(), code);
        QCOMPARE(op->errorString(), text.arg(file));
        // A failed perform must leave the file's single byte as it was.
        if (fileExists)
            QCOMPARE(KwTest::readFile(file), QByteArray("a"));
    }

    // A write that fails half way (here: the file size limit) leaves the file as it was.
    void failedWriteKeepsTheFile_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("text");
        QTest::newRow("Replace") << "Replace"
                                 << "Failed to open %1 for writing";
        QTest::newRow("LineReplace") << "LineReplace"
                                     << "Failed to open %1 for writing.";
    }

    void failedWriteKeepsTheFile()
    {
        QFETCH(QString, operation);
        QFETCH(QString, text);

        const QString file = m_folder.filePath("big.txt");
        // 8193 bytes, twice the 4096 limit set below, so the rewrite fails part way.
        const QByteArray original = QByteArray(8 * 1024, 'a').append('\n');
        QVERIFY(KwTest::writeFile(file, original));
        auto op = makeOperation(operation);
        // zzz does not occur in the file; the failure the test expects comes from the size limit.
        op->setArguments({ file, "zzz", "x" });
        // The warning is expected here; without it the test fails.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Could not replace "));
        bool performed;
        {
            // Scoped so that limit and handler are back before the file is read and the results
            // checked.
            FileSizeLimit limit(4096);
            performed = op->performOperation();
        }
        QVERIFY(!performed);
        QCOMPARE(op->error(), 128);
        QCOMPARE(op->errorString(), text.arg(file));
        QCOMPARE(KwTest::readFile(file), original);
        // No partly written file is left beside the original, hidden or not.
        QCOMPARE(QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden), { "big.txt" });
    }

    void cloneKeepsOnlyTheName()
    {
        ReplaceOperation op;
        op.setArguments({ "a", "b", "c" });
        op.setValue("x", 1);
        op.setError(128, "e");
        // The copy is a fresh operation of the same kind: none of the arguments, value or error
        // set above carry over.
        std::unique_ptr<UpdateOperation> copy(op.clone());
        QCOMPARE(copy->name(), QStringLiteral("Replace"));
        QVERIFY(copy->arguments().isEmpty());
        QVERIFY(!copy->hasValue("x"));
        QCOMPARE(copy->error(), 0);
        QCOMPARE(std::unique_ptr<UpdateOperation>(LineReplaceOperation().clone())->name(),
                 QStringLiteral("LineReplace"));
    }
};

QTEST_GUILESS_MAIN(tst_TextReplace)
#include "tst_textreplace.moc"
