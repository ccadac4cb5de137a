/*
 * Tests the file update operations Copy, Move, Delete, AppendFile and PrependFile, created by name
 * through the operation factory, each working in a folder that is renewed before and removed after
 * every test. Tests call setArguments, backup, performOperation and undoOperation in that order.
 * After each step they compare every plain file of the folder with its content, and the error code
 * and text. Error 1 marks a wrong argument count and 128 a failed file step. Several tests rebuild
 * an operation from its stored XML form to check what undo can still do once the first object and
 * its backup files are gone.
 */
#include "updater/operations/appendfileoperation.h"
#include "updater/operations/copyoperation.h"
#include "updater/operations/deleteoperation.h"
#include "updater/operations/moveoperation.h"
#include "updater/operations/prependfileoperation.h"
#include "updater/operations/updateoperationfactory.h"
#include "updater/files/fileaccess.h"

#include "common/testfolder.h"
#include "common/testutils.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

#include <sys/stat.h>

using namespace VexoUpdater;

class tst_FileOperations : public QObject
{
    Q_OBJECT

    KwTest::TestFolder m_dir;

    // Resolves a name inside the per-test folder.
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Every file in the fixture folder with its content, so that a test sees leftovers.
    QMap<QString, QByteArray> tree() const
    {
        // Only files, hidden ones included, are listed: a folder standing at a file's name counts
        // as absent from this map.
        QMap<QString, QByteArray> files;
        const QStringList names = QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden);
        for (const QString &name : names)
            files.insert(name, KwTest::readFile(path(name)));
        return files;
    }

    // Replaces "%d" in an argument or an expected text with the fixture folder.
    QString expand(QString text) const { return text.replace(QLatin1String("%d"), m_dir.path()); }

    // The caller owns the returned operation; the tests hold it in a QScopedPointer.
    static UpdateOperation *create(const QString &name)
    {
        return UpdateOperationFactory::instance().create(name);
    }

private Q_SLOTS:
    // Every test starts from an empty folder, so tree() shows only what that test made.
    void init() { QVERIFY(m_dir.renew()); }
    void cleanup() { m_dir.remove(); }

    // Delete takes one argument and the others two. The message names both the given and the
    // expected count.
    void invalidArgumentCounts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("text");
        QTest::newRow("Delete 2") << "Delete" << QStringList { "a", "b" }
                                  << "Invalid arguments: 2 arguments given, 1 expected.";
        QTest::newRow("Copy 1") << "Copy" << QStringList { "a" }
                                << "Invalid arguments: 1 arguments given, 2 expected.";
        QTest::newRow("Move 3") << "Move" << QStringList { "a", "b", "c" }
                                << "Invalid arguments: 3 arguments given, 2 expected.";
        QTest::newRow("AppendFile 0")
            << "AppendFile" << QStringList() << "Invalid arguments: 0 arguments given, 2 expected.";
        QTest::newRow("PrependFile 1") << "PrependFile" << QStringList { "a" }
                                       << "Invalid arguments: 1 arguments given, 2 expected.";
    }

    void invalidArgumentCounts()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, args);
        QFETCH(QString, text);
        QScopedPointer<UpdateOperation> op(create(name));
        op->setArguments(args);
        QVERIFY(!op->performOperation());
        // Error 1 marks an argument-count failure; the file failures below use 128.
        QCOMPARE(op->error(), 1);
        QCOMPARE(op->errorString(), text);
    }

    // Each row: the files before, the operation, the files after perform and after undo.
    void performAndUndo_data()
    {
        using Tree = QMap<QString, QByteArray>;
        QTest::addColumn<Tree>("before");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<Tree>("performed");
        QTest::addColumn<Tree>("undone");

        QTest::newRow("copy") << Tree { { "s", "S" } } << "Copy" << QStringList { "%d/s", "%d/t" }
                              << Tree { { "s", "S" }, { "t", "S" } } << Tree { { "s", "S" } };
        QTest::newRow("copy over existing")
            << Tree { { "s", "S" }, { "t", "old" } } << "Copy" << QStringList { "%d/s", "%d/t" }
            << Tree { { "s", "S" }, { "t", "S" } } << Tree { { "s", "S" }, { "t", "old" } };
        QTest::newRow("move") << Tree { { "s", "S" } } << "Move" << QStringList { "%d/s", "%d/t" }
                              << Tree { { "t", "S" } } << Tree { { "s", "S" } };
        QTest::newRow("move over existing")
            << Tree { { "s", "S" }, { "t", "old" } } << "Move" << QStringList { "%d/s", "%d/t" }
            << Tree { { "t", "S" } } << Tree { { "s", "S" }, { "t", "old" } };
        QTest::newRow("delete") << Tree { { "f", "F" } } << "Delete" << QStringList { "%d/f" }
                                << Tree() << Tree { { "f", "F" } };
        QTest::newRow("append") << Tree { { "f", "one\n" } } << "AppendFile"
                                << QStringList { "%d/f", "two\n" } << Tree { { "f", "one\ntwo\n" } }
                                << Tree { { "f", "one\n" } };
        QTest::newRow("append creates") << Tree() << "AppendFile" << QStringList { "%d/f", "x" }
                                        << Tree { { "f", "x" } } << Tree();
        // The explicit length of 13 keeps the embedded zero bytes, which the char-pointer
        // constructor alone would stop at.
        const QByteArray binary("\x00\xff\xfe raw \x00 tail", 13);
        // The prepended text is written as its UTF-8 bytes ahead of the original bytes, which stay
        // unchanged.
        QTest::newRow("prepend keeps bytes")
            << Tree { { "f", binary } } << "PrependFile"
            << QStringList { "%d/f", QString::fromUtf8("h\xc3\xa4 ") }
            << Tree { { "f", QByteArray("h\xc3\xa4 ") + binary } } << Tree { { "f", binary } };
    }

    void performAndUndo()
    {
        using Tree = QMap<QString, QByteArray>;
        QFETCH(Tree, before);
        QFETCH(QString, name);
        QFETCH(QStringList, args);
        QFETCH(Tree, performed);
        QFETCH(Tree, undone);

        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QVERIFY(KwTest::writeFile(path(it.key()), it.value()));
        for (QString &arg : args)
            arg = expand(arg);

        {
            QScopedPointer<UpdateOperation> op(create(name));
            op->setArguments(args);
            op->backup();
            // Error 0 after backup() means the backup succeeded before perform is tried.
            QCOMPARE(op->error(), 0);
            QVERIFY2(op->performOperation(), qPrintable(op->errorString()));
            // Backups are hidden from this comparison: they are the operation's business.
            Tree now = tree();
            // The test's own file names contain no dot, so erasing dotted names removes only the
            // operation's backup files; erase returns the next iterator.
            for (auto it = now.begin(); it != now.end();)
                it = it.key().contains(QLatin1Char('.')) ? now.erase(it) : it + 1;
            QCOMPARE(now, performed);
            QVERIFY2(op->undoOperation(), qPrintable(op->errorString()));
        }
        // With the operation gone, nothing of it may be left behind.
        QCOMPARE(tree(), undone);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("perform");
        QTest::addColumn<QString>("text");

        // With perform false, undoOperation runs on an operation never performed. Each row starts
        // with a file s holding "S" and a FIFO named pipe.
        QTest::newRow("copy missing source")
            << "Copy" << QStringList { "%d/missing", "%d/t" } << true
            << "Could not copy %d/missing to %d/t: Cannot open %d/missing for input";
        QTest::newRow("copy undo without destination")
            << "Copy" << QStringList { "%d/s", "%d/t" } << false
            << "Could not delete file %d/t: No such file or directory";
        QTest::newRow("move undo when the source is back")
            << "Move" << QStringList { "%d/s", "%d/t" } << false
            << "Cannot copy %d/t to %d/s: Destination file exists";
        QTest::newRow("prepend missing file")
            << "PrependFile" << QStringList { "%d/missing", "x" } << true
            << "Could not open file %d/missing for reading: No such file or directory";
        // s is a plain file, so s/f has no directory for a parent.
        QTest::newRow("append under a file")
            << "AppendFile" << QStringList { "%d/s/f", "x" } << true
            << "Could not open file %d/s/f for writing: Not a directory";
        // Never waited at for a reader, nor taken for a file that is busy and copied.
        QTest::newRow("append to a pipe")
            << "AppendFile" << QStringList { "%d/pipe", "x" } << true
            << "Could not open file %d/pipe for writing: %d/pipe is no plain file (a pipe, a "
               "socket or a device): it is not opened.";
    }

    void failures()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, args);
        QFETCH(bool, perform);
        QFETCH(QString, text);
        QVERIFY(KwTest::writeFile(path(QStringLiteral("s")), "S"));
        // mkfifo returns 0 on success. The FIFO is made for every row but is used only by the pipe
        // row.
        QCOMPARE(::mkfifo(QFile::encodeName(path(QStringLiteral("pipe"))).constData(), 0666), 0);
        for (QString &arg : args)
            arg = expand(arg);

        QScopedPointer<UpdateOperation> op(create(name));
        op->setArguments(args);
        QVERIFY(!(perform ? op->performOperation() : op->undoOperation()));
        QCOMPARE(op->error(), 128);
        QCOMPARE(op->errorString(), expand(text));
    }

    void failedPerformUndoRestoresDestination_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("copy") << "Copy";
        QTest::newRow("move") << "Move";
    }

    void failedPerformUndoRestoresDestination()
    {
        // Backup moved the destination aside, then perform failed before it wrote a new one.
        // The core undoes such a step on rollback; the old destination must come back, not
        // go with the backup when the operation is deleted.
        QFETCH(QString, name);
        QVERIFY(KwTest::writeFile(path(QStringLiteral("t")), "old"));
        {
            QScopedPointer<UpdateOperation> op(create(name));
            op->setArguments({ path(QStringLiteral("missing")), path(QStringLiteral("t")) });
            op->backup();
            QCOMPARE(op->error(), 0);
            QVERIFY(!op->performOperation());
            QCOMPARE(op->error(), 128);
            QVERIFY2(op->undoOperation(), qPrintable(op->errorString()));
        }
        // Only the old destination remains: the undo brought it back, and no backup file is left
        // behind once the operation is deleted.
        QCOMPARE(tree(), (QMap<QString, QByteArray> { { "t", "old" } }));
    }

    void copyOfInstalledFileUndoneWithoutBackup()
    {
        // The core records installed files as unperformed copies with an empty source.
        QVERIFY(KwTest::writeFile(path(QStringLiteral("t")), "T"));
        CopyOperation op;
        op.setArguments({ QString(), path(QStringLiteral("t")) });
        // Undo of such a copy deletes the destination even with no backup and no perform.
        QVERIFY(op.undoOperation());
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("t"))));
    }

    void storedFormOfCopyAndDeleteNamesNoBackup()
    {
        QVERIFY(KwTest::writeFile(path(QStringLiteral("s")), "S"));
        QVERIFY(KwTest::writeFile(path(QStringLiteral("t")), "old"));

        QString stored;
        {
            CopyOperation op;
            op.setArguments({ path(QStringLiteral("s")), path(QStringLiteral("t")) });
            op.backup();
            // The backup's name is held in the operation's values but left out of the XML text, as
            // the next two checks show.
            QVERIFY(op.hasValue(QStringLiteral("backupOfExistingDestination")));
            QVERIFY(op.performOperation());
            stored = op.toXml().toString(1);
            QVERIFY(!stored.contains(QStringLiteral("backupOfExistingDestination")));
            QVERIFY(op.hasValue(QStringLiteral("backupOfExistingDestination")));
        }
        // A later run: undo removes the copy; the earlier content is gone with the backup.
        CopyOperation restored;
        QVERIFY(restored.fromXml(stored));
        // The restored copy has no backup name, so undo only deletes t; its earlier content "old"
        // is not brought back and only s is left.
        QVERIFY(restored.undoOperation());
        QCOMPARE(tree().keys(), QStringList { QStringLiteral("s") });

        DeleteOperation del;
        del.setArguments({ path(QStringLiteral("s")) });
        del.backup();
        // The stored delete has no backup name either: its undo reports success yet cannot bring s
        // back.
        QVERIFY(!del.toXml().toString().contains(QStringLiteral("backupOfExistingFile")));
        QVERIFY(del.performOperation());
        DeleteOperation restoredDelete;
        QVERIFY(restoredDelete.fromXml(del.toXml()));
        QVERIFY(restoredDelete.undoOperation());
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("s"))));
    }

    void restoredMoveFailsWithoutBackup()
    {
        QVERIFY(KwTest::writeFile(path(QStringLiteral("s")), "S"));
        QVERIFY(KwTest::writeFile(path(QStringLiteral("t")), "old"));
        QString stored;
        {
            MoveOperation op;
            op.setArguments({ path(QStringLiteral("s")), path(QStringLiteral("t")) });
            op.backup();
            QVERIFY(op.performOperation());
            stored = op.toXml().toString(1);
        }
        MoveOperation restored;
        QVERIFY(restored.fromXml(stored));
        // The restored move has no backup of the old t. Undo leaves s with "S" and t absent, and
        // fails with 128.
        QVERIFY(!restored.undoOperation());
        QCOMPARE(restored.error(), 128);
        QVERIFY(restored.errorString().startsWith(
            QStringLiteral("Cannot restore backup file for %1: ").arg(path("t"))));
        QCOMPARE(tree(), (QMap<QString, QByteArray> { { "s", "S" } }));
    }

    void deleteOfMissingFile()
    {
        DeleteOperation op;
        op.setArguments({ path(QStringLiteral("missing")) });
        op.backup();
        // Backing up a missing file fails with 128, yet perform still succeeds with nothing to
        // delete, and undo fails for lack of a backup.
        QCOMPARE(op.error(), 128);
        QVERIFY(op.errorString().startsWith(
            QStringLiteral("Cannot create backup of %1: ").arg(path("missing"))));
        QVERIFY(op.performOperation());
        QVERIFY(!op.undoOperation());
        QVERIFY(op.errorString().startsWith(
            QStringLiteral("Cannot restore backup file for %1: ").arg(path("missing"))));
    }

    // Each row: an operation on %f, an existing file, and the start of the error of its backup;
    // the undo's error, empty where undo has nothing to do.
    void failedBackupKeepsFileOnUndo_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("undoText");
        QTest::newRow("append") << "AppendFile" << QStringList { "%f", "x" }
                                << "Cannot backup file %f: "
                                << "Cannot find backup file for %f.";
        QTest::newRow("prepend") << "PrependFile" << QStringList { "%f", "x" }
                                 << "Cannot backup file %f: "
                                 << "Cannot find backup file for %f.";
        // An empty undo text means undo has nothing to do and returns true.
        QTest::newRow("copy over")
            << "Copy" << QStringList { "%d/s", "%f" } << "Could not backup file %f." << QString();
        QTest::newRow("move over")
            << "Move" << QStringList { "%d/s", "%f" } << "Could not backup file %f." << QString();
        QTest::newRow("delete") << "Delete" << QStringList { "%f" }
                                << "Cannot create backup of %f: " << QString();
    }

    void failedBackupKeepsFileOnUndo()
    {
        // A name of the longest length allowed leaves no room for a backup name beside it, so
        // the backup fails even for root. The step then leaves its files as they are and fails
        // with the backup's reason: its undo could not put the file back. Undo, in this run and
        // from the stored form, must not take the file for one that the step wrote either: it
        // was there before and is kept.
        QFETCH(QString, name);
        QFETCH(QStringList, args);
        QFETCH(QString, reason);
        QFETCH(QString, undoText);
        // The name is 255 characters of 'f' inside the per-test folder.
        const QString file = path(QString(255, QLatin1Char('f')));
        const auto expandFile = [this, &file](QString text) {
            return expand(text.replace(QLatin1String("%f"), file));
        };
        for (QString &arg : args)
            arg = expandFile(arg);
        reason = expandFile(reason);
        QVERIFY(KwTest::writeFile(file, "F"));
        QVERIFY(KwTest::writeFile(path(QStringLiteral("s")), "S"));
        const QMap<QString, QByteArray> before = tree();

        {
            QScopedPointer<UpdateOperation> op(create(name));
            op->setArguments(args);
            op->backup();
            QCOMPARE(op->error(), 128);
            QVERIFY(op->errorString().startsWith(reason));
            QVERIFY(!op->performOperation());
            QCOMPARE(op->error(), 128);
            QVERIFY2(op->errorString().startsWith(reason), qPrintable(op->errorString()));
            QCOMPARE(tree(), before);

            QScopedPointer<UpdateOperation> stored(create(name));
            // The stored copy is rebuilt from the first operation's XML text, so undo is tried
            // both with the in-memory state and without it.
            QVERIFY(stored->fromXml(op->toXml().toString(1)));
            for (UpdateOperation *undo : { op.data(), stored.data() }) {
                // Undo succeeds exactly when the row expects no error, and in either case the
                // files stay as they were before.
                QCOMPARE(undo->undoOperation(), undoText.isEmpty());
                if (!undoText.isEmpty()) {
                    QCOMPARE(undo->error(), 128);
                    QCOMPARE(undo->errorString(), expandFile(undoText));
                }
                QCOMPARE(tree(), before);
            }
        }
        QCOMPARE(tree(), before);
    }

    void performMakesBackupThatFailed_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("args");
        // key is the value name under which each operation records its backup path.
        QTest::addColumn<QString>("key");
        QTest::newRow("append") << "AppendFile" << QStringList { "%d/t", "x" } << "backupOfFile";
        QTest::newRow("copy over")
            << "Copy" << QStringList { "%d/s", "%d/t" } << "backupOfExistingDestination";
        QTest::newRow("move over")
            << "Move" << QStringList { "%d/s", "%d/t" } << "backupOfExistingDestination";
        QTest::newRow("delete") << "Delete" << QStringList { "%d/t" } << "backupOfExistingFile";
    }

    void performMakesBackupThatFailed()
    {
        // Its backup step recorded a backup that it could not make (no room, say); room was
        // made since, and the step is performed again (a Retry). Perform then makes the backup
        // first, and undo puts the file back.
        QFETCH(QString, name);
        QFETCH(QStringList, args);
        QFETCH(QString, key);
        for (QString &arg : args)
            arg = expand(arg);
        QVERIFY(KwTest::writeFile(path(QStringLiteral("s")), "S"));
        QVERIFY(KwTest::writeFile(path(QStringLiteral("t")), "old"));
        const QMap<QString, QByteArray> before = tree();
        // No file is ever created at this path; it stands for a recorded backup that was never
        // made.
        const QString neverMade = path(QStringLiteral("t.never"));
        {
            QScopedPointer<UpdateOperation> op(create(name));
            op->setArguments(args);
            // Setting the value directly, without calling backup(), reproduces a step whose backup
            // was recorded but failed.
            op->setValue(key, neverMade);
            QVERIFY2(op->performOperation(), qPrintable(op->errorString()));
            // Perform has replaced the recorded name with the backup it actually made.
            QVERIFY(op->value(key).toString() != neverMade);
            QVERIFY2(op->undoOperation(), qPrintable(op->errorString()));
        }
        QCOMPARE(tree(), before);
    }

    void appendUndoWithLostBackup()
    {
        QVERIFY(KwTest::writeFile(path(QStringLiteral("f")), "F"));
        AppendFileOperation op;
        op.setArguments({ path(QStringLiteral("f")), QStringLiteral("x") });
        op.backup();
        QVERIFY(op.performOperation());
        // Deleting the backup file after perform leaves undo nothing to restore from.
        QVERIFY(QFile::remove(op.value(QStringLiteral("backupOfFile")).toString()));
        QVERIFY(!op.undoOperation());
        QCOMPARE(op.errorString(),
                 QStringLiteral("Cannot find backup file for %1.").arg(path("f")));
        // The failed undo leaves the appended content "Fx" in place.
        QCOMPARE(KwTest::readFile(path(QStringLiteral("f"))), QByteArray("Fx"));
    }

    // The user put a folder of theirs, with a file in it, at the name of the file the step
    // wrote: the undo leaves it where it is, under its own name, lists nothing for a deletion at
    // the next start, and fails with the reason; the folder counts as left, as what is there is
    // not the installation's.
    void folderAtTheFilesName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("existed"); // the file was there before the step (a backup)
        QTest::addColumn<QString>("error"); // %1: the file
        QTest::newRow("AppendFile, its own file")
            << "AppendFile" << false << "Could not restore backup file for %1: Is a directory";
        QTest::newRow("PrependFile, a file there before")
            << "PrependFile" << true << "Cannot restore backup file for %1: Is a directory";
    }

    void folderAtTheFilesName()
    {
        QFETCH(QString, name);
        QFETCH(bool, existed);
        QFETCH(QString, error);
        const QString file = path(QStringLiteral("notes.txt"));
        if (existed)
            QVERIFY(KwTest::writeFile(file, "notes\n"));
        QScopedPointer<UpdateOperation> op(create(name));
        op->setArguments({ file, QStringLiteral("x") });
        op->backup();
        QVERIFY2(op->performOperation(), qPrintable(op->errorString()));
        // The file the step wrote or changed is replaced by a folder of the same name holding a
        // file of the user's.
        QVERIFY(QFile::remove(file));
        QVERIFY(KwTest::writeFile(file + QStringLiteral("/mine.txt"), "the user's"));
        const QStringList before
            = QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        // Called once and discarded so that only the entries left by the undo below are read
        // afterwards.
        FileAccess::takeLeftEntries();

        QVERIFY(!op->undoOperation());
        QCOMPARE(op->errorString(), error.arg(file));
        QCOMPARE(
            QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            before);
        QCOMPARE(KwTest::readFile(file + QStringLiteral("/mine.txt")), QByteArray("the user's"));
        QVERIFY(op->filesForDelayedDeletion().isEmpty());
        // Exactly one entry is recorded for the folder, with the reason "Is a directory". It is
        // marked foreign and not kept.
        const QList<FileAccess::LeftEntry> left = FileAccess::takeLeftEntries();
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first().path, file);
        QCOMPARE(left.first().reason, QStringLiteral("Is a directory"));
        QVERIFY(left.first().foreign && !left.first().kept);
    }
};

QTEST_GUILESS_MAIN(tst_FileOperations)
#include "tst_fileoperations.moc"
