/*
 * Checks three installer operations against a real file tree: one that places a symbolic link, one
 * that writes a desktop entry into an XDG applications folder, and one that moves an icon tree
 * into an XDG icons folder. Before each test function, init points HOME and both XDG variables
 * into a fresh test folder, so every file the operations touch lies inside it. Each test sets
 * arguments and optional values such as "installer" on an operation, calls backup,
 * performOperation and undoOperation in that order, and compares the files on disk. For the "later
 * run" cases the operation is written to XML, destroyed, and rebuilt with fromXml before the undo;
 * the engine pointer is cleared before serialising and set again afterwards.
 */
#include "installer/operations/createdesktopentryoperation.h"
#include "installer/operations/createshortcutoperation.h"
#include "installer/operations/installiconsoperation.h"

#include "installer/core/packagemanagercore_p.h"
#include "updater/files/fileaccess.h"

#include "common/enginefixture.h"
#include "common/testfolder.h"
#include "common/testutils.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <vector>

using Pakmor::CreateDesktopEntryOperation;
using Pakmor::CreateShortcutOperation;
using Pakmor::InstallIconsOperation;

namespace {

// rw-r--r--. The "User" flags say what the running user may do, not the mode: they are left out.
const QFile::Permissions EntryPermissions
    = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;

// Drops the User flags, which depend on who runs the test, so only owner, group and other bits are
// compared. For example, a rw-r--r-- file owned by the runner also reports ReadUser and WriteUser;
// after the mask it equals EntryPermissions.
QFile::Permissions mode(const QString &path)
{
    return QFileInfo(path).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
}

// Every file below path, relative to it, sorted.
QStringList filesBelow(const QString &path)
{
    QStringList files;
    // Only files are listed, not folders, so a tree of empty folders gives an empty list. Hidden
    // brings in dot-files such as .hidden.png, and System widens the listing to entries that are
    // not regular files.
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(path).relativeFilePath(it.next()));
    // The iterator's order is unspecified, so the list is sorted before the tests compare it with
    // literal lists.
    files.sort();
    return files;
}

} // namespace

// Test class whose slots QtTest runs in declaration order; the data functions give rows to the
// slots of the same name, and init runs again before every row.
class tst_DesktopOperations : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every location the operations look at lies in the test's folder: the home folder and both
    // XDG lists. A system folder is never reached, since the first candidate is usable.
    void init()
    {
        // A fresh folder each time, so files left by one row cannot affect the next.
        QVERIFY(m_folder.renew());
        QVERIFY(QDir().mkpath(home()));
        // Set after the renew so the path points into the new folder; the shortcut tests rely on
        // HOME to decide which emptied folders an undo may remove.
        qputenv("HOME", QFile::encodeName(home()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(path("datahome")));
        // Colon-separated list, searched in order: the tests expect entries and icons in data1,
        // and in data2 only when data1 cannot hold the subfolder.
        qputenv("XDG_DATA_DIRS", QFile::encodeName(path("data1") + ":" + path("data2")));
    }

    // CreateShortcut

    void shortcutLinksTheTarget_data()
    {
        QTest::addColumn<QStringList>("args");
        // "@" stands for the test folder and is replaced before use; the link's folder
        // home/Desktop does not exist yet, so the perform must create it.
        QTest::newRow("target and link") << QStringList { "@/program", "@/home/Desktop/Kit" };
        // The rows show that "workingDirectory=" may come first, between the others or before
        // trailing arguments, and is not taken as the target or the link.
        QTest::newRow("working directory first, arguments last")
            << QStringList { "workingDirectory=@", "@/program", "@/home/Desktop/Kit", "--run" };
        QTest::newRow("working directory between")
            << QStringList { "@/program", "workingDirectory=@", "@/home/Desktop/Kit" };
    }

    void shortcutLinksTheTarget()
    {
        QFETCH(QStringList, args);
        // Replaces every "@" in every argument, so "workingDirectory=@" also gets the folder path.
        args.replaceInStrings(QStringLiteral("@"), m_folder.path());
        // The target exists here so the link can be checked against its exact path.
        QVERIFY(KwTest::writeFile(path("program"), "#!/bin/sh\n"));
        const QString link = path("home/Desktop/Kit");

        CreateShortcutOperation op;
        op.setArguments(args);
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        QCOMPARE(QFile::symLinkTarget(link), path("program"));

        QVERIFY(op.undoOperation());
        // A successful undo must leave the error code at 0, not only return true.
        QCOMPARE(op.error(), 0);
        QVERIFY(!QFileInfo(link).isSymLink());
        QVERIFY(QFileInfo::exists(path("program")));
        // The folder it alone occupied is gone, the home folder stays.
        QVERIFY(!QFileInfo::exists(path("home/Desktop")));
        QVERIFY(QFileInfo(home()).isDir());
    }

    // The link sits three folders below "keep", and only "keep" existed before the perform because
    // it already held "other".
    void shortcutUndoRemovesOnlyEmptiedFolders()
    {
        const QString link = path("home/keep/a/b/Kit");
        QVERIFY(KwTest::writeFile(path("home/keep/other"), "x"));
        CreateShortcutOperation op;
        // "program" is never written in this test, so the perform must accept a link whose target
        // does not exist.
        op.setArguments({ path("program"), link });
        QVERIFY(op.performOperation());
        QVERIFY(QFileInfo(link).isSymLink());
        // Added inside a folder the perform created; the undo is still expected to remove "a" and
        // everything below it.
        QVERIFY(KwTest::writeFile(path("home/keep/a/b/.DS_Store"), "x"));

        QVERIFY(op.undoOperation());
        // a and b were created by the perform and are gone despite the .DS_Store file, while
        // "keep", which held the user's file, stays.
        QVERIFY(!QFileInfo::exists(path("home/keep/a")));
        QCOMPARE(KwTest::readFile(path("home/keep/other")), QByteArray("x"));
    }

    // Outside HOME the undo removes only the link: the folder the perform created for it is kept.
    void shortcutOutsideTheHomeFolderKeepsFolders()
    {
        const QString link = path("elsewhere/Kit");
        CreateShortcutOperation op;
        op.setArguments({ path("program"), link });
        QVERIFY(op.performOperation());
        QVERIFY(op.undoOperation());
        QVERIFY(!QFileInfo(link).isSymLink());
        QVERIFY(QFileInfo(path("elsewhere")).isDir());
    }

    // An existing file at the link's place is replaced by the link; an existing folder makes the
    // perform fail and its contents stay untouched.
    void shortcutReplacesAFileButNotAFolder()
    {
        const QString file = path("home/Kit");
        QVERIFY(KwTest::writeFile(file, "old"));
        CreateShortcutOperation op;
        op.setArguments({ path("program"), file });
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        QCOMPARE(QFile::symLinkTarget(file), path("program"));

        const QString folder = path("home/Folder");
        QVERIFY(KwTest::writeFile(folder + "/inside", "mine"));
        CreateShortcutOperation onFolder;
        onFolder.setArguments({ path("program"), folder });
        QVERIFY(!onFolder.performOperation());
        // 128 is the code every on-disk failure in this file ends with; argument errors end with
        // 1.
        QCOMPARE(onFolder.error(), 128);
        QCOMPARE(onFolder.errorString(),
                 QString("Failed to overwrite %1: It is a folder.").arg(folder));
        QCOMPARE(KwTest::readFile(folder + "/inside"), QByteArray("mine"));
    }

    void shortcutUndoPutsBackWhatWasThere_data()
    {
        // What is at the link's place, or in the folders above it, before the perform; whether
        // the copy kept of it is gone before the undo; the error the undo ends with.
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("copyGone");
        QTest::addColumn<int>("error");
        // "file" and "link" put the user's item at the link's own path; "folder" only creates the
        // empty Desktop folder above it.
        QTest::newRow("a file of the user's") << "file" << false << 0;
        QTest::newRow("a link of the user's") << "link" << false << 0;
        QTest::newRow("an empty folder of the user's above") << "folder" << false << 0;
        // Same setup as the file row, but the kept copy is deleted before the undo, so the undo
        // must fail.
        QTest::newRow("the copy gone") << "file" << true << 128;
    }

    void shortcutUndoPutsBackWhatWasThere()
    {
        QFETCH(QString, before);
        QFETCH(bool, copyGone);
        QFETCH(int, error);
        const QString link = path("home/Desktop/Kit");
        if (before == QLatin1String("file"))
            QVERIFY(KwTest::writeFile(link, "the user's"));
        else if (before == QLatin1String("link"))
            QVERIFY(QDir().mkpath(path("home/Desktop")) && QFile::link("../theirs", link));
        else
            QVERIFY(QDir().mkpath(path("home/Desktop")));
        // Taken after the setup and compared after the undo, so the undo must restore the user's
        // item and keep an empty folder that was already there.
        const QMap<QString, QByteArray> found = KwTest::folderSnapshot(home());
        CreateShortcutOperation op;
        op.setArguments({ path("program"), link });
        // backup runs before the perform, as an installer would; the existing item is kept at this
        // point.
        op.backup();
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        QCOMPARE(QFile::symLinkTarget(link), path("program"));
        if (copyGone) {
            // After the perform the folder holds the new link and the kept copy beside it, nothing
            // else, so deleting the entry not named Kit removes only the copy.
            const QStringList beside
                = QDir(path("home/Desktop")).entryList(QDir::Files | QDir::Hidden | QDir::System);
            QCOMPARE(beside.size(), 2);
            for (const QString &name : beside) {
                if (name != QLatin1String("Kit"))
                    QVERIFY(QFile::remove(path("home/Desktop/") + name));
            }
        }

        // The undo's return value must agree with the expected error: true only when the error is
        // 0.
        QCOMPARE(op.undoOperation(), error == 0);
        QCOMPARE(op.error(), error);
        if (error) {
            // On failure the message must name the link, and the disk is not compared.
            QVERIFY(op.errorString().contains(link));
            return;
        }
        QCOMPARE(KwTest::folderSnapshot(home()), found);
    }

    void shortcutArgumentCount_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("count");
        // The count in the message is the argument count after the first "workingDirectory=" entry
        // is taken out.
        QTest::newRow("one") << QStringList { "a" } << 1;
        QTest::newRow("working directory and one")
            << QStringList { "workingDirectory=/tmp", "a" } << 1;
        QTest::newRow("four") << QStringList { "a", "b", "c", "d" } << 4;
        // Five arguments: the first "workingDirectory=" is removed and the second one counts as an
        // ordinary argument, giving 4, which is outside 2 or 3.
        QTest::newRow("second working directory counts")
            << QStringList { "workingDirectory=/a", "b", "c", "workingDirectory=/d", "e" } << 4;
    }

    void shortcutArgumentCount()
    {
        QFETCH(QStringList, args);
        QFETCH(int, count);
        CreateShortcutOperation op;
        op.setArguments(args);
        // A wrong count fails before anything is written, with error 1.
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), 1);
        QCOMPARE(op.errorString(),
                 QString("Invalid arguments: %1 arguments given, 2 or 3 expected (optional: "
                         "\"workingDirectory=...\").")
                     .arg(count));
    }

    // CreateDesktopEntry

    void desktopEntryContent_data()
    {
        QTest::addColumn<QString>("lines");
        QTest::addColumn<QByteArray>("content");
        // The file is the header "[Desktop Entry]" and "Encoding=UTF-8", then the given lines,
        // then a final newline.
        QTest::newRow("two lines") << QStringLiteral("Name=Kit\nExec=/opt/kit/kit %f")
                                   << QByteArray("[Desktop Entry]\nEncoding=UTF-8\nName=Kit\n"
                                                 "Exec=/opt/kit/kit %f\n");
        // An empty second argument still adds its line ending, so the file ends in a blank line:
        // "...UTF-8\n\n".
        QTest::newRow("empty") << QString() << QByteArray("[Desktop Entry]\nEncoding=UTF-8\n\n");
        // Written as UTF-8: U+00E4 becomes C3 A4 and U+2713 becomes E2 9C 93.
        QTest::newRow("UTF-8") << QStringLiteral("Name=K\u00e4t \u2713")
                               << QByteArray("[Desktop Entry]\nEncoding=UTF-8\nName=K\xc3\xa4t "
                                             "\xe2\x9c\x93\n");
    }

    void desktopEntryContent()
    {
        QFETCH(QString, lines);
        QFETCH(QByteArray, content);

        CreateDesktopEntryOperation op;
        // A bare file name, so the operation chooses the applications folder itself.
        op.setArguments({ QStringLiteral("kit.desktop"), lines });
        // Nothing exists at the entry's place yet, so backup records no copy, as the hasValue
        // check below confirms.
        op.backup();
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));

        // The first XDG data folder is usable, so it is taken.
        const QString entry = path("data1/applications/kit.desktop");
        // The chosen folder is stored as "directory" so later steps and the undo know where the
        // entry went.
        QCOMPARE(op.value(QStringLiteral("directory")).toString(), path("data1/applications"));
        QCOMPARE(KwTest::readFile(entry), content);
        // The entry is written as rw-r--r-- whatever umask the test runs with.
        QCOMPARE(mode(entry), EntryPermissions);
        QVERIFY(!op.hasValue(QStringLiteral("backupOfExistingDesktopEntry")));

        QVERIFY(op.undoOperation());
        // With no earlier entry, the undo simply deletes the file.
        QVERIFY(!QFileInfo::exists(entry));
    }

    void desktopEntrySkipsAnUnusableFolder()
    {
        // A file where the first data folder should be: "applications" cannot be made below it.
        QVERIFY(KwTest::writeFile(path("data1"), "not a folder"));
        CreateDesktopEntryOperation op;
        op.setArguments({ QStringLiteral("kit.desktop"), QStringLiteral("Name=Kit") });
        // The perform still succeeds and moves on to the next folder in XDG_DATA_DIRS.
        QVERIFY(op.performOperation());
        QCOMPARE(op.value(QStringLiteral("directory")).toString(), path("data2/applications"));
        QVERIFY(QFileInfo::exists(path("data2/applications/kit.desktop")));
    }

    void desktopEntryAbsoluteName()
    {
        // An absolute name bypasses the XDG search: no "directory" value is stored and nothing is
        // created under this path.
        qputenv("XDG_DATA_DIRS", "/nonexistent/kw-data");
        const QString entry = path("elsewhere/kit.desktop");
        QVERIFY(QDir().mkpath(path("elsewhere")));
        CreateDesktopEntryOperation op;
        op.setArguments({ entry, QStringLiteral("Name=Kit") });
        op.backup();
        QVERIFY(op.performOperation());
        QVERIFY(!op.hasValue(QStringLiteral("directory")));
        QVERIFY(QFileInfo::exists(entry));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/nonexistent/kw-data")));
    }

    void desktopEntryOverwriteAndRollback()
    {
        const QString entry = path("data1/applications/kit.desktop");
        QVERIFY(KwTest::writeFile(entry, "[Desktop Entry]\nName=Old\n"));
        // Set to the expected mode so the check after the undo shows the restored file keeps it.
        QVERIFY(QFile::setPermissions(entry, EntryPermissions));

        CreateDesktopEntryOperation op;
        op.setArguments({ QStringLiteral("kit.desktop"), QStringLiteral("Name=New") });
        op.backup();
        // Without an installer value the copy sits beside the entry, named after it with ".tmp."
        // and a suffix, and it is made by backup, before the perform.
        const QString backup = op.value(QStringLiteral("backupOfExistingDesktopEntry")).toString();
        QVERIFY(backup.startsWith(entry + ".tmp."));
        QCOMPARE(KwTest::readFile(backup), QByteArray("[Desktop Entry]\nName=Old\n"));
        QVERIFY(op.performOperation());
        QCOMPARE(KwTest::readFile(entry),
                 QByteArray("[Desktop Entry]\nEncoding=UTF-8\nName=New\n"));

        // Restores the old content and mode and removes the copy, so the folder lists only the
        // entry afterwards.
        QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
        QCOMPARE(KwTest::readFile(entry), QByteArray("[Desktop Entry]\nName=Old\n"));
        QCOMPARE(mode(entry), EntryPermissions);
        QCOMPARE(filesBelow(path("data1/applications")), QStringList { "kit.desktop" });
    }

    void desktopEntryReplacesADanglingLink()
    {
        const QString entry = path("elsewhere/kit.desktop");
        QVERIFY(QDir().mkpath(path("elsewhere")));
        // A dangling absolute link at the entry's path; the perform must replace the link itself,
        // not write through it, so the "nowhere" folder is never created.
        QVERIFY(QFile::link(path("nowhere/kit.desktop"), entry));
        CreateDesktopEntryOperation op;
        op.setArguments({ entry, QStringLiteral("Name=Kit") });
        op.backup();
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        QVERIFY(!QFileInfo(entry).isSymLink());
        QCOMPARE(KwTest::readFile(entry),
                 QByteArray("[Desktop Entry]\nEncoding=UTF-8\nName=Kit\n"));
        QVERIFY(!QFileInfo::exists(path("nowhere")));
    }

    // An entry there before: kept in the installation for as long as the operation is
    // installed, so that the undo in a later run, from the stored operation, puts it back. Without
    // an installation (an operation run on its own) the copy goes with the object, and a later
    // undo fails as a step that could not do its work. An entry replaced since the operation
    // wrote it is someone else's: the undo leaves it.
    void desktopEntryUndoInALaterRun_data()
    {
        QTest::addColumn<bool>("installation");
        QTest::addColumn<QByteArray>("replacedBy"); // written over the entry before the undo
        // An empty replacedBy means the entry is left as the operation wrote it.
        QTest::newRow("in an installation") << true << QByteArray();
        QTest::newRow("without an installation") << false << QByteArray();
        QTest::newRow("replaced since") << true << QByteArray("the user's new entry");
    }

    void desktopEntryUndoInALaterRun()
    {
        QFETCH(bool, installation);
        QFETCH(QByteArray, replacedBy);
        const QString entry = path("data1/applications/kit.desktop");
        QVERIFY(KwTest::writeFile(entry, "old"));
        const QString target = path("install");
        QVERIFY(QDir().mkpath(target));
        std::unique_ptr<Pakmor::PackageManagerCore> core;
        // Only the installation rows get an engine; its replacedFilesFolder is where a kept copy
        // goes.
        if (installation)
            core = KwTest::EngineFixture::engine(KwTest::EngineFixture::InstallerMarker, target);
        // Holds a null pointer when there is no engine, so it is set on an operation only when
        // core exists.
        const QVariant engine = QVariant::fromValue(core.get());
        QString xml;
        {
            CreateDesktopEntryOperation op;
            op.setArguments({ QStringLiteral("kit.desktop"), QStringLiteral("Name=New") });
            if (core)
                op.setValue(QStringLiteral("installer"), engine);
            op.backup();
            QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
            const QString copy
                = op.value(QStringLiteral("backupOfExistingDesktopEntry")).toString();
            // With an engine the copy lies in the engine's replacedFilesFolder, named after the
            // entry plus ".tmp."; without one it lies beside the entry.
            QCOMPARE(copy.startsWith(core ? core->replacedFilesFolder() + "/kit.desktop.tmp."
                                          : entry + ".tmp."),
                     true);
            // Only arguments and recorded values go into the XML; the engine is set again on the
            // restored operation.
            op.clearValue(QStringLiteral("installer"));
            xml = op.toXml().toString();
        }
        // After the first operation is gone, no copy stays next to the entry in any row.
        QCOMPARE(filesBelow(path("data1/applications")), QStringList { "kit.desktop" });
        if (!replacedBy.isEmpty())
            QVERIFY(KwTest::writeFile(entry, replacedBy));

        CreateDesktopEntryOperation later;
        // The restored operation gets the recorded values back, including the path of the copy,
        // but not the copy itself when it went with the first object.
        QVERIFY(later.fromXml(xml));
        if (core)
            later.setValue(QStringLiteral("installer"), engine);
        const bool undone = later.undoOperation();
        if (!replacedBy.isEmpty()) {
            // The entry no longer holds what the operation wrote, so the undo succeeds and leaves
            // the new content alone.
            QVERIFY(undone);
            QCOMPARE(KwTest::readFile(entry), replacedBy);
        } else if (installation) {
            QVERIFY2(undone, qPrintable(later.errorString()));
            QCOMPARE(KwTest::readFile(entry), QByteArray("old"));
        } else {
            // Without an installation the copy is gone: the undo fails with 128, names the entry,
            // and the entry the operation wrote is still removed.
            QVERIFY(!undone);
            QCOMPARE(later.error(), 128);
            QVERIFY(later.errorString().startsWith(
                QString("Could not restore backup file into %1: the copy ").arg(entry)));
            QVERIFY(!QFileInfo::exists(entry));
        }
        // Nothing of the copy stays in the installation.
        QVERIFY(QDir(target).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        // Either the restored or kept entry, or, in the failed case, nothing at all.
        QCOMPARE(filesBelow(path("data1/applications")),
                 QFileInfo::exists(entry) ? QStringList { "kit.desktop" } : QStringList());
    }

    // Two installations write an entry of one name, the second over the first's: removing
    // either leaves the entry that the other one still needs, and after both the user's own is
    // back when the second goes first.
    void desktopEntryOfTwoInstallations_data()
    {
        QTest::addColumn<bool>("secondGoesFirst");
        QTest::newRow("the second removed first") << true;
        QTest::newRow("the first removed first") << false;
    }

    void desktopEntryOfTwoInstallations()
    {
        QFETCH(bool, secondGoesFirst);
        const QString entry = path("data1/applications/kit.desktop");
        QVERIFY(KwTest::writeFile(entry, "the user's"));
        // Both engines and both operations are kept alive until the end, so either undo still has
        // its engine and its kept copy.
        std::vector<std::unique_ptr<Pakmor::PackageManagerCore>> cores;
        std::vector<std::unique_ptr<CreateDesktopEntryOperation>> ops;
        // The first operation keeps the user's entry; the second keeps the first's, because it
        // runs after the first has written.
        for (const char *name : { "first", "second" }) {
            QVERIFY(QDir().mkpath(path(name)));
            cores.push_back(
                KwTest::EngineFixture::engine(KwTest::EngineFixture::InstallerMarker, path(name)));
            ops.push_back(std::make_unique<CreateDesktopEntryOperation>());
            ops.back()->setArguments(
                { QStringLiteral("kit.desktop"), QStringLiteral("Name=") + name });
            ops.back()->setValue(QStringLiteral("installer"),
                                 QVariant::fromValue(cores.back().get()));
            ops.back()->backup();
            // Both choose data1/applications, so the second writes over the first's entry.
            QVERIFY(ops.back()->performOperation());
        }
        const QByteArray first("[Desktop Entry]\nEncoding=UTF-8\nName=first\n");
        const QByteArray second("[Desktop Entry]\nEncoding=UTF-8\nName=second\n");
        QCOMPARE(KwTest::readFile(entry), second);

        if (secondGoesFirst) {
            // Undoing the newest first walks the chain back: second restores first's entry, then
            // first restores the user's.
            QVERIFY(ops.at(1)->undoOperation());
            QCOMPARE(KwTest::readFile(entry), first);
            QVERIFY(ops.at(0)->undoOperation());
            QCOMPARE(KwTest::readFile(entry), QByteArray("the user's"));
        } else {
            // The entry now holds the second's content, which is not what the first wrote, so the
            // first's undo leaves it.
            QVERIFY(ops.at(0)->undoOperation());
            QCOMPARE(KwTest::readFile(entry), second);
        }
        // No copy of either installation is left beside the entry.
        QCOMPARE(filesBelow(path("data1/applications")), QStringList { "kit.desktop" });
    }

    // A link in the place of the entry, dangling or not, is the user's: it is kept as a link and
    // put back as one with the same text, by the rollback of the same run and by the undo in a
    // later run. Nothing is written where it leads, neither by choosing the folder nor by
    // keeping or replacing the link.
    void desktopEntryKeepsALink_data()
    {
        QTest::addColumn<QByteArray>("link"); // relative to the applications folder
        QTest::addColumn<bool>("leadsToAFile"); // else it leads nowhere
        QTest::addColumn<bool>("laterRun"); // else rolled back in the same run
        // Link text relative to data1/applications, leading into data1/elsewhere.
        const QByteArray elsewhere("../elsewhere/kit.desktop");
        QTest::newRow("a link, rolled back") << elsewhere << true << false;
        QTest::newRow("a link, undone in a later run") << elsewhere << true << true;
        QTest::newRow("a dangling link, rolled back") << elsewhere << false << false;
        QTest::newRow("a dangling link, undone in a later run") << elsewhere << false << true;
        // A dangling link whose folder does not exist either, so a write through it would have to
        // create data1/nowhere.
        QTest::newRow("a dangling link into no folder, rolled back")
            << QByteArray("../nowhere/kit.desktop") << false << false;
    }

    void desktopEntryKeepsALink()
    {
        QFETCH(QByteArray, link);
        QFETCH(bool, leadsToAFile);
        QFETCH(bool, laterRun);
        const QString applications = path("data1/applications");
        const QString entry = applications + "/kit.desktop";
        QVERIFY(QDir().mkpath(applications));
        // The target folder exists in every row; whether the link dangles depends only on whether
        // the target file is written.
        QVERIFY(QDir().mkpath(path("data1/elsewhere")));
        const QString theirs = path("data1/elsewhere/kit.desktop");
        if (leadsToAFile)
            QVERIFY(KwTest::writeFile(theirs, "theirs"));
        QVERIFY(QFile::link(QFile::decodeName(link), entry));
        // True when the link's target still reads "theirs", or, for a dangling link, when neither
        // the target nor data1/nowhere has appeared.
        const auto untouched = [&] {
            return leadsToAFile
                ? KwTest::readFile(theirs) == "theirs"
                : !FileAccess::exists(theirs) && !QFileInfo::exists(path("data1/nowhere"));
        };
        const QString target = path("install");
        QVERIFY(QDir().mkpath(target));
        std::unique_ptr<Pakmor::PackageManagerCore> core;
        // Only the later-run rows have an engine; the same-run rows roll back with the copy kept
        // by the same object.
        if (laterRun)
            core = KwTest::EngineFixture::engine(KwTest::EngineFixture::InstallerMarker, target);

        auto op = std::make_unique<CreateDesktopEntryOperation>();
        op->setArguments({ QStringLiteral("kit.desktop"), QStringLiteral("Name=New") });
        if (core)
            op->setValue(QStringLiteral("installer"), QVariant::fromValue(core.get()));
        op->backup();
        QVERIFY2(op->performOperation(), qPrintable(op->errorString()));
        // The folder holding the link is still taken: choosing a folder does not follow the link.
        QCOMPARE(op->value(QStringLiteral("directory")).toString(), applications);
        QVERIFY(!QFileInfo(entry).isSymLink());
        QCOMPARE(KwTest::readFile(entry),
                 QByteArray("[Desktop Entry]\nEncoding=UTF-8\nName=New\n"));
        QVERIFY(untouched());
        const QString copy = op->value(QStringLiteral("backupOfExistingDesktopEntry")).toString();
        // The kept copy is itself a link with the same text, not a copy of what it leads to.
        QCOMPARE(KwTest::linkText(copy), link);

        if (laterRun) {
            op->clearValue(QStringLiteral("installer"));
            const QString xml = op->toXml().toString();
            // Replacing the pointer destroys the first operation before the restored one undoes,
            // as in a new run.
            op = std::make_unique<CreateDesktopEntryOperation>();
            QVERIFY(op->fromXml(xml));
            op->setValue(QStringLiteral("installer"), QVariant::fromValue(core.get()));
        }
        QVERIFY2(op->undoOperation(), qPrintable(op->errorString()));
        QVERIFY(QFileInfo(entry).isSymLink());
        // The link is put back with its exact text, so a relative link still resolves from the
        // same place.
        QCOMPARE(KwTest::linkText(entry), link);
        QVERIFY(untouched());
        // The copy is removed once the link is back, whether it lay beside the entry or in the
        // installation.
        QVERIFY(!FileAccess::exists(copy));
        QVERIFY(QDir(target).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System
                                     | QDir::NoDotAndDotDot));
        QCOMPARE(
            QDir(applications)
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList { "kit.desktop" });
    }

    // An entry that cannot be copied is not overwritten: the user's own would be lost.
    void desktopEntryNotOverwrittenWithoutACopy()
    {
        const QString entry = path("data1/applications/kit.desktop");
        QVERIFY(KwTest::writeFile(entry, "the user's"));
        const QString target = path("install");
        // A file where the engine's folder should be, so the copy of the existing entry cannot be
        // placed there.
        QVERIFY(KwTest::writeFile(target, "a file where the installation's folder would be"));
        const auto core
            = KwTest::EngineFixture::engine(KwTest::EngineFixture::InstallerMarker, target);
        CreateDesktopEntryOperation op;
        op.setArguments({ QStringLiteral("kit.desktop"), QStringLiteral("Name=New") });
        op.setValue(QStringLiteral("installer"), QVariant::fromValue(core.get()));
        op.backup();
        // The perform fails with 128 before writing, so the user's entry keeps its content.
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), 128);
        QVERIFY2(op.errorString().startsWith(QString("Could not backup file %1").arg(entry)),
                 qPrintable(op.errorString()));
        QCOMPARE(KwTest::readFile(entry), QByteArray("the user's"));
    }

    void desktopEntryArgumentCount()
    {
        CreateDesktopEntryOperation op;
        // One argument where two are needed: error 1 and a message with the count.
        op.setArguments({ QStringLiteral("kit.desktop") });
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), 1);
        QCOMPARE(op.errorString(),
                 QStringLiteral(
                     "Invalid arguments in CreateDesktopEntry: 1 arguments given, 2 expected."));
    }

    // InstallIcons

    void iconsAreMovedAndMovedBack()
    {
        // A nested tree plus a dot-file at the top, so hidden files and subfolders are both moved.
        const QString source = path("install/icons");
        QVERIFY(KwTest::writeFile(source + "/hicolor/32x32/apps/kit.png", "32"));
        QVERIFY(KwTest::writeFile(source + "/hicolor/64x64/apps/kit.png", "64"));
        QVERIFY(KwTest::writeFile(source + "/.hidden.png", "h"));
        // Icons go to data1/icons, the first data folder, which does not exist before the perform.
        const QString icons = path("data1/icons");

        InstallIconsOperation op;
        op.setArguments({ source });
        // Records every outputTextChanged emission with its arguments.
        QSignalSpy output(&op, &InstallIconsOperation::outputTextChanged);
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));

        QCOMPARE(op.value(QStringLiteral("directory")).toString(), icons);
        QCOMPARE(filesBelow(icons),
                 QStringList({ ".hidden.png", "hicolor/32x32/apps/kit.png",
                               "hicolor/64x64/apps/kit.png" }));
        QCOMPARE(KwTest::readFile(icons + "/hicolor/64x64/apps/kit.png"), QByteArray("64"));
        // Files are moved, not copied: the source folder is gone afterwards.
        QVERIFY(!QFileInfo::exists(source));
        // One line per folder and per file.
        QCOMPARE(output.count(), 8);
        // Each spy entry is the argument list of one emission, so a one-element list with the
        // destination path is searched.
        QVERIFY(output.contains({ icons + "/hicolor/32x32/apps/kit.png" }));
        // Two entries per moved file, its source and its destination: three files give six.
        QCOMPARE(op.value(QStringLiteral("files")).toStringList().count(), 6);
        // Only folders the operation made below the icons folder are recorded, not the icons
        // folder itself; they are sorted because their order is not fixed.
        QStringList created = op.value(QStringLiteral("createddirectories")).toStringList();
        created.sort();
        QCOMPARE(created,
                 QStringList({ icons + "/hicolor", icons + "/hicolor/32x32",
                               icons + "/hicolor/32x32/apps", icons + "/hicolor/64x64",
                               icons + "/hicolor/64x64/apps" }));

        // The undo moves the files back to the source and removes the recorded folders, leaving
        // the icons folder in place.
        QVERIFY(op.undoOperation());
        QCOMPARE(filesBelow(source),
                 QStringList({ ".hidden.png", "hicolor/32x32/apps/kit.png",
                               "hicolor/64x64/apps/kit.png" }));
        QCOMPARE(KwTest::readFile(source + "/hicolor/32x32/apps/kit.png"), QByteArray("32"));
        QVERIFY(!QFileInfo::exists(icons + "/hicolor"));
        QVERIFY(QFileInfo(icons).isDir());
    }

    void replacedIcon_data()
    {
        QTest::addColumn<bool>("laterRun");
        QTest::addColumn<bool>("installation");
        // A link in the place of the old icon, relative to the icons folder; empty: a file.
        // It is kept and put back as a link, never followed, whether it leads to a file
        // ("theirs/kit.png") or nowhere.
        QTest::addColumn<QByteArray>("link");
        QTest::newRow("undo in the same run") << false << false << QByteArray();
        // The backup is kept in the installation: the undo from the stored operation puts the
        // old icon back.
        QTest::newRow("undo in a later run") << true << true << QByteArray();
        // Without an installation the backup went with the operation object: the icon is moved
        // back, the old one cannot come back, and the undo fails as a step that could not.
        QTest::newRow("undo in a later run, without an installation")
            << true << false << QByteArray();
        const QByteArray theirs("../theirs/kit.png");
        const QByteArray nowhere("../theirs/gone.png");
        // "theirs" is written in every row, so this link leads to a file.
        QTest::newRow("a link, undo in the same run") << false << false << theirs;
        QTest::newRow("a link, undo in a later run") << true << true << theirs;
        // gone.png is never written, so this link dangles.
        QTest::newRow("a dangling link, undo in the same run") << false << false << nowhere;
        QTest::newRow("a dangling link, undo in a later run") << true << true << nowhere;
    }

    void replacedIcon()
    {
        QFETCH(bool, laterRun);
        QFETCH(bool, installation);
        QFETCH(QByteArray, link);
        const QString source = path("install/icons");
        QVERIFY(KwTest::writeFile(source + "/kit.png", "new"));
        const QString icons = path("data1/icons");
        const QString theirs = path("data1/theirs/kit.png");
        QVERIFY(KwTest::writeFile(theirs, "theirs"));
        if (link.isEmpty()) {
            QVERIFY(KwTest::writeFile(icons + "/kit.png", "old"));
        } else {
            QVERIFY(QDir().mkpath(icons));
            QVERIFY(QFile::link(QFile::decodeName(link), icons + "/kit.png"));
        }
        // What was there before: the old icon, or the link with its text.
        const auto isTheOld = [&link](const QString &path) {
            return link.isEmpty() ? KwTest::readFile(path) == "old"
                                  : KwTest::linkText(path) == link;
        };
        std::unique_ptr<Pakmor::PackageManagerCore> core;
        if (installation) {
            // The engine's folder is the source's parent, so the final listing of "install" shows
            // whether a backup was left there.
            core = KwTest::EngineFixture::engine(KwTest::EngineFixture::InstallerMarker,
                                                 path("install"));
        }
        const QVariant engine = QVariant::fromValue(core.get());

        auto op = std::make_unique<InstallIconsOperation>();
        op->setArguments({ source });
        if (core)
            op->setValue(QStringLiteral("installer"), engine);
        QVERIFY2(op->performOperation(), qPrintable(op->errorString()));
        QCOMPARE(KwTest::readFile(icons + "/kit.png"), QByteArray("new"));
        // One replaced icon gives two entries: the icon's path, then where its old version was
        // kept.
        const QStringList backups = op->value(QStringLiteral("backupfiles")).toStringList();
        QCOMPARE(backups.count(), 2);
        QCOMPARE(backups.at(0), icons + "/kit.png");
        QVERIFY(isTheOld(backups.at(1)));
        // The new icon is a regular file; the link was replaced, not written through.
        QVERIFY(!QFileInfo(icons + "/kit.png").isSymLink());

        if (laterRun) {
            op->clearValue(QStringLiteral("installer"));
            const QString xml = op->toXml().toString();
            op = std::make_unique<InstallIconsOperation>();
            // Once the first object is gone, the icons folder holds only the new icon, with no
            // backup left beside it.
            QCOMPARE(filesBelow(icons), QStringList { "kit.png" });
            QVERIFY(op->fromXml(xml));
            if (core)
                op->setValue(QStringLiteral("installer"), engine);
        }
        // The old icon comes back in the same run, or in a later run with an installation; a later
        // run without one fails.
        const bool putBack = !laterRun || installation;
        QCOMPARE(op->undoOperation(), putBack);
        QCOMPARE(op->error(), putBack ? 0 : 128);
        // Even when the undo fails, the new icon is moved back to the source.
        QCOMPARE(KwTest::readFile(source + "/kit.png"), QByteArray("new"));
        // Nothing was written where a link leads.
        QCOMPARE(KwTest::readFile(theirs), QByteArray("theirs"));
        QCOMPARE(filesBelow(path("data1/theirs")), QStringList { "kit.png" });
        if (putBack) {
            QVERIFY(isTheOld(icons + "/kit.png"));
            QCOMPARE(filesBelow(icons), QStringList { "kit.png" });
        } else {
            // In the failed row the new icon has moved out and the old one could not return, so
            // the icons folder holds no files.
            QVERIFY(filesBelow(icons).isEmpty());
        }
        // Nothing of the backup stays in the installation.
        QCOMPARE(filesBelow(path("install")), QStringList { "icons/kit.png" });
    }

    // A source folder that does not exist is not an error: the perform succeeds and still makes
    // the icons folder.
    void missingSourceStillChoosesTheFolder()
    {
        InstallIconsOperation op;
        op.setArguments({ path("install/none") });
        QVERIFY(op.performOperation());
        QCOMPARE(op.error(), 0);
        QVERIFY(QFileInfo(path("data1/icons")).isDir());
        QVERIFY(filesBelow(path("data1/icons")).isEmpty());
    }

    void givenTargetDirectory()
    {
        const QString source = path("install/icons");
        QVERIFY(KwTest::writeFile(source + "/kit.png", "x"));
        InstallIconsOperation op;
        op.setArguments({ source });
        // A set "targetdirectory" replaces the XDG search, so data1/icons is never created; the
        // folder is made before the perform runs.
        op.setValue(QStringLiteral("targetdirectory"), path("chosen"));
        QVERIFY(QDir().mkpath(path("chosen")));
        QVERIFY(op.performOperation());
        QVERIFY(QFileInfo::exists(path("chosen/kit.png")));
        QVERIFY(!QFileInfo::exists(path("data1/icons")));
    }

    void failedStepUndoesWhatWasDone()
    {
        // A file stands where the folder "sub" should go: its icon cannot be copied, and the
        // icons moved before it go back.
        const QString source = path("install/icons");
        QVERIFY(KwTest::writeFile(source + "/a.png", "a"));
        QVERIFY(KwTest::writeFile(source + "/sub/b.png", "b"));
        QVERIFY(KwTest::writeFile(source + "/z.png", "z"));
        const QString icons = path("data1/icons");
        // A file in the icons folder where the subfolder "sub" must be created, so b.png cannot be
        // copied.
        QVERIFY(KwTest::writeFile(icons + "/sub", "in the way"));

        InstallIconsOperation op;
        op.setArguments({ source });
        // The failure sets 128 and a message naming the destination that could not be written.
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), 128);
        QVERIFY(
            op.errorString().startsWith(QString("Failed to copy file %1/sub/b.png: ").arg(icons)));
        // The icons moved before the failure are back in the source, and the tree is as it was.
        QCOMPARE(filesBelow(source), QStringList({ "a.png", "sub/b.png", "z.png" }));
        // Only the blocking file stays, with its own content.
        QCOMPARE(filesBelow(icons), QStringList { "sub" });
        QCOMPARE(KwTest::readFile(icons + "/sub"), QByteArray("in the way"));
    }

    void canceledInstallationStopsTheMove()
    {
        const QString source = path("install/icons");
        for (const char *name : { "a.png", "b.png", "c.png" })
            QVERIFY(KwTest::writeFile(source + "/" + name, name));
        const QString icons = path("data1/icons");
        // The target folder does not exist, so the engine writes no log there when it goes.
        const auto core = KwTest::EngineFixture::engine(KwTest::EngineFixture::InstallerMarker,
                                                        path("no-target"));

        InstallIconsOperation op;
        op.setArguments({ source });
        op.setValue(QStringLiteral("installer"), QVariant::fromValue(core.get()));
        // The user cancels while the first icon is handled.
        connect(&op, &InstallIconsOperation::outputTextChanged, this, [&core]() {
            Pakmor::PackageManagerCorePrivate::get(core.get())
                ->setStatus(Pakmor::PackageManagerCore::Canceled);
        });
        // A cancel is not a failure: the perform returns true with error 0.
        QVERIFY(op.performOperation());
        QCOMPARE(op.error(), 0);

        // Exactly one icon was moved before the cancel took effect; the other two stay in the
        // source.
        QCOMPARE(filesBelow(icons).count(), 1);
        QCOMPARE(filesBelow(source).count(), 2);
        // Which icon moved first is not fixed, so its name is read from the listing; "files" holds
        // just its source and destination pair.
        QCOMPARE(op.value(QStringLiteral("files")).toStringList(),
                 QStringList({ source + "/" + filesBelow(icons).value(0),
                               icons + "/" + filesBelow(icons).value(0) }));

        // What was moved is recorded, so undo brings it back.
        QVERIFY(op.undoOperation());
        // The undo uses only the recorded pair, and the two icons never moved are still in the
        // source.
        QCOMPARE(filesBelow(source), QStringList({ "a.png", "b.png", "c.png" }));
        QVERIFY(filesBelow(icons).isEmpty());
    }

    void iconsArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("text");
        QTest::newRow("none")
            << QStringList() << "Invalid arguments in InstallIcons: 0 arguments given, 1 expected.";
        QTest::newRow("two") << QStringList { "a", "b" }
                             << "Invalid arguments in InstallIcons: 2 arguments given, 1 expected.";
        // One argument that is empty gets its own message, still with error 1.
        QTest::newRow("empty source")
            << QStringList { QString() } << "Invalid Argument: source folder must not be empty.";
    }

    void iconsArguments()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, text);
        InstallIconsOperation op;
        op.setArguments(args);
        QVERIFY(!op.performOperation());
        // Every bad argument list fails the perform with error 1 and the message from the row.
        QCOMPARE(op.error(), 1);
        QCOMPARE(op.errorString(), text);
    }

private:
    // Every path in the tests is built here, so all files stay inside the folder renewed by init.
    QString path(const QString &name) const { return m_folder.filePath(name); }
    QString home() const { return path(QStringLiteral("home")); }

    // Renewed before every test row by init.
    KwTest::TestFolder m_folder;
};

// Generates main for the test class; the moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_MAIN(tst_DesktopOperations)
#include "tst_desktopoperations.moc"
