/*
 * Runs CopyDirectoryOperation and SimpleMoveFileOperation against a scratch folder that init()
 * renews before each test function. copyAndUndo and existingFileStopsTheCopy copy a fixed tree
 * from makeSource and compare the result with tree(). They also check the recorded "files" value
 * that undoOperation() works from. Because the stored operation is undone from that value alone,
 * several tests set "files" or the arguments directly, without calling performOperation() first.
 * The remaining tests pin exact error codes and messages, the move and move-back of
 * SimpleMoveFileOperation, and that both classes reach their Operation base through the Qt
 * meta-object system and dynamic_cast.
 */
#include "installer/operations/copydirectoryoperation.h"
#include "installer/operations/simplemovefileoperation.h"
#include "updater/files/fileaccess.h"

#include "common/testfolder.h"
#include "common/testutils.h"

#include <QDir>
#include <QDirIterator>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Pakmor;

namespace {

// Every entry below root, relative, with links shown as "name -> target".
QStringList tree(const QString &root)
{
    QStringList entries;
    // Hidden and System pull in dot files and links, broken ones included, so the listing shows
    // every link the copy made.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // Relative paths let a copy and its source be compared regardless of where the scratch
        // folder lives.
        QString entry = QDir(root).relativeFilePath(it.filePath());
        // symLinkTarget() gives an absolute path, so the expected strings below use full paths for
        // both links.
        if (it.fileInfo().isSymLink())
            entry += " -> " + it.fileInfo().symLinkTarget();
        entries << entry;
    }
    // Sorted because the iteration order depends on the file system.
    entries.sort();
    return entries;
}

} // namespace

class tst_CopyDirectory : public QObject
{
    Q_OBJECT

private:
    // Recreated in init(), so every test function starts from an empty folder; all paths go
    // through path().
    KwTest::TestFolder m_folder;

    QString path(const QString &name) const { return m_folder.filePath(name); }

    // src/{.hidden, a/b.txt, top.txt, inner -> a/b.txt, outer -> <folder>/outside.txt}
    void makeSource(const QString &root)
    {
        // A dot file checks that hidden entries are copied too.
        QVERIFY(KwTest::writeFile(root + "/.hidden", "h"));
        QVERIFY(KwTest::writeFile(root + "/a/b.txt", "b"));
        QVERIFY(KwTest::writeFile(root + "/top.txt", "t"));
        QVERIFY(KwTest::writeFile(path("outside.txt"), "o"));
        // An absolute link that points inside the source tree; after the copy it must point into
        // the copy instead.
        QVERIFY(QFile::link(root + "/a/b.txt", root + "/inner"));
        // A link leaving the source tree keeps its target in the copy.
        QVERIFY(QFile::link(path("outside.txt"), root + "/outer"));
    }

private Q_SLOTS:
    void init() { QVERIFY(m_folder.renew()); }

    void copyAndUndo_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        // copyRoot is the folder that ends up holding .hidden, a/, top.txt and the links.
        QTest::addColumn<QString>("copyRoot"); // where the tree of src lands

        // The target's last name equals the source's, so the copy is the target folder itself.
        QTest::newRow("same last name") << "x/src"
                                        << "y/src"
                                        << "y/src";
        // With trailing slashes the contents of src go straight into dst.
        QTest::newRow("final slashes copy the contents") << "x/src/"
                                                         << "y/dst/"
                                                         << "y/dst";
        // Without slashes and with a different name, the tree lands in y/src, next to y/dst rather
        // than inside it.
        QTest::newRow("other name: beside the target") << "x/src"
                                                       << "y/dst"
                                                       << "y/src";
    }

    void copyAndUndo()
    {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(QString, copyRoot);

        // The source is always x/src; the rows differ only in the slash and the target.
        const QString sourceDir = path("x/src");
        makeSource(sourceDir);
        // The target exists before the copy in every row, which decides what undo may remove at
        // the end.
        QVERIFY(QDir().mkpath(path(target)));

        CopyDirectoryOperation op;
        op.setArguments({ path(source), path(target) });
        // Connected before performOperation() so every progress message is caught.
        QSignalSpy spy(&op, &CopyDirectoryOperation::outputTextChanged);
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));

        const QString copy = path(copyRoot);
        QCOMPARE(tree(copy),
                 QStringList({ ".hidden", "a", "a/b.txt", "inner -> " + copy + "/a/b.txt",
                               "outer -> " + path("outside.txt"), "top.txt" }));
        // Reading through the link proves it resolves inside the copy, not back to the source.
        QCOMPARE(KwTest::readFile(copy + "/inner"), QByteArray("b"));

        const QStringList files = op.value("files").toStringList();
        // Five entries: .hidden, a/b.txt, top.txt, inner and outer; the folder a is not listed.
        QCOMPARE(files.count(), 5);
        QCOMPARE(spy.count(), 5);
        // Newest first: the last signal names the first entry of the list.
        QCOMPARE(spy.last().first().toString(), files.first());

        // Undo: the copied files and links go, then every folder that became empty, up to
        // the first one that still holds something (here the test folder with x/ in it).
        QVERIFY(op.undoOperation());
        // Undo consumes the list, so a second undo would have nothing left to remove.
        QVERIFY(op.value("files").toStringList().isEmpty());
        QVERIFY(!QFileInfo::exists(copy));
        // For rows one and two, the target is the copy, so it goes and y goes with it. Both sides
        // are false. For row three, y/dst was empty before and was not emptied by undo, so y keeps
        // it. Both sides are true.
        QCOMPARE(QFileInfo::exists(path("y")), QFileInfo::exists(path(target)));
        // The source still holds all six entries: undo never touches it.
        QCOMPARE(tree(sourceDir).count(), 6);
    }

    void existingFileStopsTheCopy()
    {
        makeSource(path("x/src"));
        // A file the user owns sits where the copy's top.txt would go.
        QVERIFY(KwTest::writeFile(path("y/src/top.txt"), "mine"));

        CopyDirectoryOperation op;
        op.setArguments({ path("x/src"), path("y/src") });
        QVERIFY(!op.performOperation());
        // Error 1 with a message naming the colliding target path.
        QCOMPARE(op.error(), 1);
        QVERIFY(op.errorString().startsWith(QStringLiteral("Could not copy ")));
        QVERIFY(op.errorString().endsWith(path("y/src/top.txt")));
        // What was copied before the failure is listed, so undo removes it, and only it.
        const QStringList files = op.value("files").toStringList();
        // The colliding file is not recorded, so undo cannot delete the user's file.
        QVERIFY(!files.contains(path("y/src/top.txt")));
        QVERIFY(op.undoOperation());
        // Only the user's file remains, and y/src stays because it still holds it.
        QCOMPARE(tree(path("y/src")), QStringList("top.txt"));
        QCOMPARE(KwTest::readFile(path("y/src/top.txt")), QByteArray("mine"));
    }

    void errors_data()
    {
        // "<f>" is a placeholder that errors() replaces with the scratch folder path.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("text");
        QTest::newRow("one argument")
            << QStringList { "a" }
            << "Invalid arguments in CopyDirectory: 1 arguments given, 2 expected.";
        // A missing source makes both paths appear in the message.
        QTest::newRow("missing source")
            << QStringList { "<f>/nope", "<f>" }
            << "Invalid arguments in CopyDirectory: Directories are invalid: <f>/nope <f>";
        // A regular file as target is refused the same way as a missing source.
        QTest::newRow("file as target")
            << QStringList { "<f>", "<f>/file" }
            << "Invalid arguments in CopyDirectory: Directories are invalid: <f> <f>/file";
    }

    void errors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, text);
        // Provides the regular file the third row uses as a target.
        QVERIFY(KwTest::writeFile(path("file"), "x"));
        args.replaceInStrings("<f>", m_folder.path());
        CopyDirectoryOperation op;
        op.setArguments(args);
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), 1);
        // replace() changes the fetched copy of text, so the expected message gets real paths.
        QCOMPARE(op.errorString(), text.replace("<f>", m_folder.path()));
    }

    void undoStopsAtAFileThatCannotGo()
    {
        CopyDirectoryOperation op;
        // Nothing was performed; "gone" does not exist, so undo fails on the first entry.
        op.setValue("files", QStringList { path("gone"), path("never") });
        QVERIFY(!op.undoOperation());
        QCOMPARE(op.error(), 1);
        QCOMPARE(op.errorString(), "Could not remove " + path("gone"));
        // After the failure the list is left as it was, with both entries still recorded.
        QCOMPARE(op.value("files").toStringList().count(), 2);

        // A stored operation without the value has nothing to remove.
        CopyDirectoryOperation empty;
        QVERIFY(empty.undoOperation());
    }

    void simpleMove()
    {
        // b already exists, so the move replaces it.
        QVERIFY(KwTest::writeFile(path("a"), "new"));
        QVERIFY(KwTest::writeFile(path("b"), "old"));
        SimpleMoveFileOperation op;
        op.setArguments({ path("a"), path("b") });
        QSignalSpy spy(&op, &SimpleMoveFileOperation::outputTextChanged);
        QVERIFY(op.performOperation());
        QCOMPARE(KwTest::readFile(path("b")), QByteArray("new"));
        QVERIFY(!QFileInfo::exists(path("a")));
        // takeFirst() removes the message, so the next takeFirst() reads the undo's message.
        QCOMPARE(spy.takeFirst().first().toString(),
                 QString("Move %1 to %2.").arg(path("a"), path("b")));

        QVERIFY(op.undoOperation());
        QCOMPARE(KwTest::readFile(path("a")), QByteArray("new"));
        QVERIFY(!QFileInfo::exists(path("b"))); // the replaced file stays lost
        QCOMPARE(spy.takeFirst().first().toString(),
                 QString("Move %1 to %2.").arg(path("b"), path("a")));

        // A stored operation with too few arguments moves nothing back.
        SimpleMoveFileOperation broken;
        // With a single argument undo reports success and moves nothing.
        broken.setArguments({ path("a") });
        QVERIFY(broken.undoOperation());
        QVERIFY(QFileInfo::exists(path("a")));
    }

    // A file put at the source after the move keeps its place; the file moved in cannot go
    // back and is the only copy of the one moved: the undo fails, and it is noted as left.
    void simpleMoveUndoWithTheSourceTaken()
    {
        QVERIFY(KwTest::writeFile(path("a"), "moved"));
        SimpleMoveFileOperation op;
        op.setArguments({ path("a"), path("b") });
        QVERIFY(op.performOperation());
        QVERIFY(KwTest::writeFile(path("a"), "put there since"));
        // Discards entries any earlier test left behind, so the count below covers only this undo.
        FileAccess::takeLeftEntries();

        // The file now at a blocks the move back, so undo fails and leaves both files untouched.
        QVERIFY(!op.undoOperation());
        QCOMPARE(op.errorString(),
                 QString("Cannot move %1 back to %2: another file is there now")
                     .arg(path("b"), path("a")));
        QCOMPARE(KwTest::readFile(path("a")), QByteArray("put there since"));
        QCOMPARE(KwTest::readFile(path("b")), QByteArray("moved"));
        // Collects what the failed undo reported as left behind: b, flagged as the only copy.
        const QList<FileAccess::LeftEntry> left = FileAccess::takeLeftEntries();
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first().path, path("b"));
        QVERIFY(left.first().onlyCopy);
    }

    void simpleMoveErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        // Code 1 for a wrong argument count, 128 for failures met while moving.
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("three arguments")
            << QStringList { "a", "b", "c" } << 1
            << "Invalid arguments in SimpleMoveFile: 3 arguments given, exactly 2 expected.";
        QTest::newRow("empty target")
            << QStringList { "<f>/a", "" } << 128
            << "None of the arguments can be empty: source(<f>/a), target().";
        // "full" is a folder that is not empty, so it cannot be cleared to make room.
        QTest::newRow("target not removable")
            << QStringList { "<f>/a", "<f>/full" } << 128
            << "Can not copy source(<f>/a) to target(<f>/full), because target exists and is "
               "not removable.";
        // The message ends with a reason from the system, so only its start is compared.
        QTest::newRow("missing source") << QStringList { "<f>/nope", "<f>/b" } << 128
                                        << "Can not move source(<f>/nope) to target(<f>/b): ";
    }

    void simpleMoveErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, text);
        QVERIFY(KwTest::writeFile(path("a"), "x"));
        // Creates "full" as a non-empty folder for the third row.
        QVERIFY(KwTest::writeFile(path("full/inside"), "x"));
        args.replaceInStrings("<f>", m_folder.path());
        SimpleMoveFileOperation op;
        op.setArguments(args);
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), code);
        QVERIFY2(op.errorString().startsWith(text.replace("<f>", m_folder.path())),
                 qPrintable(op.errorString()));
        // Every failing row leaves the source file as it was.
        QCOMPARE(KwTest::readFile(path("a")), QByteArray("x"));
    }

    void qobjectOperationsCastToOperation()
    {
        CopyDirectoryOperation copy;
        // qt_metacast returns the address of the Operation base, which may differ from &copy,
        // hence the static_cast on the expected side.
        QCOMPARE(copy.qt_metacast("Operation"),
                 static_cast<void *>(static_cast<Operation *>(&copy)));
        QCOMPARE(copy.qt_metacast("Pakmor::CopyDirectoryOperation"), static_cast<void *>(&copy));
        // A class name outside the hierarchy yields null.
        QCOMPARE(copy.qt_metacast("QTimer"), nullptr);
        Operation *op = &copy;
        // Cross-cast from the Operation base back to the QObject part of the same object.
        QCOMPARE(dynamic_cast<QObject *>(op), static_cast<QObject *>(&copy));
        // clone() returns a new heap object of the same concrete type; unique_ptr deletes it.
        std::unique_ptr<Operation> clone(SimpleMoveFileOperation().clone());
        QCOMPARE(clone->name(), QStringLiteral("SimpleMoveFile"));
        QVERIFY(dynamic_cast<SimpleMoveFileOperation *>(clone.get()));
    }
};

// Builds main() around a QCoreApplication, so no GUI is needed.
QTEST_GUILESS_MAIN(tst_CopyDirectory)
#include "tst_copydirectory.moc"
