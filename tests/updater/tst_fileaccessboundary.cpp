// Whether a path stays inside a folder as the file system has it now: the one answer that the
// extraction, the undo steps and the writers of an installation's own files ask. The folder
// "kit" holds folders, links that lead inside and out, and a dangling one; the folder itself is
// reached through a link too. No path through a link below the folder stays inside, wherever
// the link leads. Each path is judged by FileAccess::staysInside() and by a Boundary that
// judged the other paths of the table before, which must answer alike.
// The acts confined to a folder (FileAccess::Confined), as the privileged helper and the undo
// do them after such a judgement: a folder of the kit that is a link now (swapped after the
// judgement, to a folder outside or to another folder of the kit) changes nothing, whatever the
// act; a mode is set on what the act opened, never through a link at the last name. The same
// at a thread's very end, after the thread's own objects went, as the log is written at exit.
// The removal of many entries of one folder, and a new file opened on the descriptor that made
// it, keep to the same rules.
// What root copies of another user's file, or out of their folder, is root's alone; a copy
// keeps the holes of a sparse file. What root opens to write is a plain file with no other
// name, and what it writes anew never takes the place of another user's file.
// A folder held for a run acts where it was opened: renamed away with a link or a folder put at
// its name, every act below it, and its own removal, still reach the folder opened; a folder
// refused reaches nothing.
#include "updater/files/fileaccess.h"
#include "common/testfolder.h"
#include "common/testutils.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The user root copies for (the privileged helper's), and another one, known to the kernel by
// number only.
const uint scCopyUser = 65534;
const uint scCopyOther = 4242;

} // namespace

class tst_FileAccessBoundary : public QObject
{
    Q_OBJECT

private:
    KwTest::TestFolder m_folder;

    QString kit() const { return m_folder.filePath(QStringLiteral("kit")); }

    // %k the folder, %o a folder beside it; %l a link to the folder.
    QString expand(QString path) const
    {
        return path.replace(QLatin1String("%k"), kit())
            .replace(QLatin1String("%o"), m_folder.filePath(QStringLiteral("outside")))
            .replace(QLatin1String("%l"), m_folder.filePath(QStringLiteral("kit.link")));
    }

    // The act of a row of confinedActs(), done by Confined below root.
    static bool confinedAct(const QString &act, const QString &root, const QString &first,
                            const QString &other, QString *error)
    {
        using namespace FileAccess::Confined;
        if (act == QLatin1String("remove"))
            return remove(root, first, error);
        if (act == QLatin1String("removeDir"))
            return removeDir(root, first, error);
        if (act == QLatin1String("rename") || act == QLatin1String("replace"))
            return rename(root, first, other, act == QLatin1String("replace"), error);
        if (act == QLatin1String("replaceRewritten"))
            return FileAccess::Confined::replaceRewritten(root, first, other, error);
        if (act == QLatin1String("sync"))
            return sync(root, first, error);
        if (act == QLatin1String("makeDir"))
            return makeDir(root, first, true, error);
        if (act == QLatin1String("write") || act == QLatin1String("createNew")) {
            const int descriptor = act == QLatin1String("write")
                ? openFile(root, first, QIODevice::WriteOnly, error)
                : createNew(root, first, QFile::ReadOwner | QFile::WriteOwner, error);
            const bool written = descriptor >= 0 && ::write(descriptor, "new", 3) == 3;
            if (descriptor >= 0)
                ::close(descriptor);
            return written;
        }
        if (act == QLatin1String("read")) {
            char byte = 0;
            const int descriptor = openFile(root, first, QIODevice::ReadOnly, error);
            const bool read = descriptor >= 0 && ::read(descriptor, &byte, 1) == 1;
            if (descriptor >= 0)
                ::close(descriptor);
            return read;
        }
        if (act == QLatin1String("setPermissions"))
            return setPermissions(root, first, QFile::ReadOwner, error);
        if (act == QLatin1String("setFolderPermissions"))
            return setFolderPermissions(root, first, QFile::ReadOwner | QFile::ExeOwner, error);
        if (act == QLatin1String("setGroup"))
            return setGroup(root, first, uint(::getegid()), true, error);
        if (act == QLatin1String("resize"))
            return resize(root, first, 0, error);
        if (act == QLatin1String("symLink"))
            return createSymLink(root, QStringLiteral("x"), first, error);
        if (act == QLatin1String("hardLink"))
            return createHardLink(root, first, other, error);
        if (act == QLatin1String("copy"))
            return copy(root, first, other, nullptr, error);
        if (act == QLatin1String("removeEach")) {
            // first is the folder; other the entry removed in it by its name.
            const QString name = other.mid(root.size() + 1);
            return removeEach(root, first, { name }).isEmpty();
        }
        if (act == QLatin1String("removeOrMoveAside")) {
            QString movedTo;
            const FileAccess::Removal done
                = removeOrMoveAside(root, first, true, &movedTo, nullptr, error);
            return done == FileAccess::Removal::Removed
                || (done == FileAccess::Removal::MovedAside
                    && QFileInfo(movedTo).path() == QFileInfo(first).path());
        }
        qWarning("unknown act");
        return false;
    }

    // The same act through FileAccess's own, below the installation folder the run named.
    static bool doorAct(const QString &act, const QString &first, const QString &other,
                        QString *error)
    {
        if (act == QLatin1String("remove"))
            return FileAccess::remove(first, error);
        if (act == QLatin1String("removeDir"))
            return FileAccess::removeDir(first, error);
        if (act == QLatin1String("rename"))
            return FileAccess::rename(first, other, error);
        if (act == QLatin1String("replace"))
            return FileAccess::renameOverwrite(first, other, error);
        if (act == QLatin1String("replaceRewritten"))
            return FileAccess::replaceRewritten(first, other, error);
        if (act == QLatin1String("sync"))
            return FileAccess::sync(first, error);
        if (act == QLatin1String("makeDir"))
            return FileAccess::makePath(first, error);
        if (act == QLatin1String("write") || act == QLatin1String("createNew")
            || act == QLatin1String("read")) {
            QFile file(first);
            bool done = act == QLatin1String("createNew")
                ? FileAccess::openNew(&file, QIODevice::WriteOnly,
                                      QFile::ReadOwner | QFile::WriteOwner, error)
                : FileAccess::open(&file,
                                   act == QLatin1String("read") ? QIODevice::ReadOnly
                                                                : QIODevice::WriteOnly,
                                   error);
            done = done
                && (act == QLatin1String("read") ? file.read(1).size() == 1
                                                 : file.write("new") == 3);
            file.close();
            return done;
        }
        if (act == QLatin1String("setPermissions"))
            return FileAccess::setPermissions(first, QFile::ReadOwner, error);
        if (act == QLatin1String("setFolderPermissions")) {
            return FileAccess::setFolderPermissions(first, QFile::ReadOwner | QFile::ExeOwner,
                                                    error);
        }
        if (act == QLatin1String("setGroup")) {
            return FileAccess::giveGroup(first, FileAccess::FileGroup { uint(::getegid()), true },
                                         error);
        }
        if (act == QLatin1String("symLink"))
            return FileAccess::createSymLink(QStringLiteral("x"), first, error);
        if (act == QLatin1String("hardLink"))
            return FileAccess::createHardLink(first, other, error);
        if (act == QLatin1String("copy"))
            return FileAccess::copy(first, other, error);
        if (act == QLatin1String("openNewOnDescriptor")) {
            QFile file(first);
            const bool written
                = FileAccess::openNewOnDescriptor(&file, QIODevice::WriteOnly,
                                                  QFile::ReadOwner | QFile::WriteOwner, error)
                && file.write("new") == 3 && file.flush();
            file.close();
            return written && KwTest::readFile(first) == QByteArray("new")
                && QFileInfo(first).permissions()
                == (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        }
        if (act == QLatin1String("removeOrMoveAside")) {
            QString movedTo;
            const FileAccess::Removal done
                = FileAccess::Judged::removeOrMoveAside(first, true, &movedTo, error);
            return done == FileAccess::Removal::Removed
                || (done == FileAccess::Removal::MovedAside
                    && QFileInfo(movedTo).path() == QFileInfo(first).path());
        }
        qWarning("unknown act");
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_folder.renew());
        QVERIFY(KwTest::writeFile(kit() + QStringLiteral("/lib64/a.so"), "a"));
        QVERIFY(KwTest::writeFile(kit() + QStringLiteral("/file"), "f"));
        QVERIFY(KwTest::writeFile(m_folder.filePath(QStringLiteral("outside/x")), "x"));
        QVERIFY(QFile::link(QStringLiteral("lib64"), kit() + QStringLiteral("/lib")));
        QVERIFY(QFile::link(m_folder.filePath(QStringLiteral("outside")),
                            kit() + QStringLiteral("/out")));
        QVERIFY(QFile::link(QStringLiteral("../kit/lib64"), kit() + QStringLiteral("/up")));
        QVERIFY(QFile::link(QStringLiteral("gone"), kit() + QStringLiteral("/dangling")));
        QVERIFY(QFile::link(QStringLiteral("out/x"), kit() + QStringLiteral("/to-outside-file")));
        QVERIFY(QFile::link(kit(), m_folder.filePath(QStringLiteral("kit.link"))));
    }

    void staysInside_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("inside");
        const auto row = [](const char *name, const char *path, const char *folder, bool inside) {
            QTest::newRow(name) << QString::fromLatin1(path) << QString::fromLatin1(folder)
                                << inside;
        };
        row("the folder itself", "%k", "%k", true);
        row("a file in it", "%k/file", "%k", true);
        row("not there yet, levels below too", "%k/new/deeper/f", "%k", true);
        row("spelt with . and ..", "%k/lib64/../new/./f", "%k", true);
        row("through a link that leads inside", "%k/lib/a.so", "%k", false);
        row("through a link up and in again", "%k/up/b", "%k", false);
        // A link at the last name is taken itself, never followed.
        row("a link to outside at the last name", "%k/out", "%k", true);
        row("a link to a file outside at the last name", "%k/to-outside-file", "%k", true);
        row("through a link to outside", "%k/out/x", "%k", false);
        row("below a link to outside", "%k/out/new/f", "%k", false);
        row("through a dangling link", "%k/dangling/f", "%k", false);
        row("outside by its names", "%o/x", "%k", false);
        row("out with ..", "%k/../outside/x", "%k", false);
        row("the folder's parent", "%k/..", "%k", false);
        row("a name that starts like the folder", "%k2/f", "%k", false);
        row("no folder", "%k/file", "", false);
        // The folder is wherever its own name leads; the names decide what lies in it.
        row("inside a folder reached through a link", "%l/file", "%l", true);
        row("through a link in a folder reached through a link", "%l/lib/a.so", "%l", false);
        row("out of a folder reached through a link", "%l/out/x", "%l", false);
        row("the real folder's path, the linked folder's name", "%k/file", "%l", false);
    }

    void staysInside()
    {
        QFETCH(QString, path);
        QFETCH(QString, folder);
        QFETCH(bool, inside);
        path = expand(path);
        folder = expand(folder);
        QString reason;
        QCOMPARE(FileAccess::staysInside(path, folder, &reason), inside);
        QCOMPARE(reason.isEmpty(), inside);

        // A boundary that judged every path of the table before answers alike.
        FileAccess::Boundary boundary(folder);
        for (const char *other : { "%k/file", "%k/new/deeper/f", "%k/lib/a.so", "%k/out/x",
                                   "%k/up/b", "%l/file", "%k/dangling/f", "%k/out/new/f" }) {
            boundary.staysInside(expand(QString::fromLatin1(other)));
        }
        QCOMPARE(boundary.staysInside(path), inside);
    }

    // A folder found inside is judged again once the run that asks says that a link was made or
    // a folder replaced: the folder moved out of the folder, a link to outside in its place.
    void boundaryJudgesAgainAfterAChange()
    {
        const QString moved = m_folder.filePath(QStringLiteral("moved"));
        QVERIFY(KwTest::writeFile(kit() + QStringLiteral("/sub/one"), "1"));
        FileAccess::Boundary boundary(kit());
        QVERIFY(boundary.staysInside(kit() + QStringLiteral("/sub/one")));
        QVERIFY(QDir().rename(kit() + QStringLiteral("/sub"), moved));
        QVERIFY(QFile::link(moved, kit() + QStringLiteral("/sub")));
        boundary.forgetFolders();
        QVERIFY(!boundary.staysInside(kit() + QStringLiteral("/sub/two")));
        QVERIFY(!FileAccess::staysInside(kit() + QStringLiteral("/sub/two"), kit()));
        QVERIFY(QFile::remove(kit() + QStringLiteral("/sub")));
        QVERIFY(QDir(moved).removeRecursively());
    }

    // Each act on a kit of its own, below which "lib" leads to "lib64" (and "abs" there by an
    // absolute path), "out" to the folder outside (and "outabs" there by an absolute path),
    // "out-file" to a file outside. Through any link the act fails, and nothing inside or outside
    // changes (files, folders, permissions): the reason names the link. A link at the last name
    // is the entry itself where the act takes the entry, and fails the act that would change
    // what it leads to.
    void confinedActs_data()
    {
        QTest::addColumn<QString>("act");
        QTest::addColumn<QString>("path");
        // The act's second path (where it renames, links or copies to), relative as path.
        QTest::addColumn<QString>("second");
        // The path the refusal names; empty where the act is done.
        QTest::addColumn<QString>("refused");
        // The link the refusal names: empty where it is the refused path itself; "-" where the
        // act fails for another reason.
        QTest::addColumn<QString>("link");
        // Through the door (FileAccess's own acts, confined below the installation folder the
        // run names), or Confined's with the folder given; the door has no act of its own to
        // resize a file.
        QTest::addColumn<bool>("door");
        const auto row = [](const char *act, const char *path, const char *second,
                            const char *refused, const char *link) {
            for (const bool door : { false, true }) {
                // The door has no act of its own to resize a file or to remove a folder's
                // entries by name; a file opened on the descriptor that made it is the door's.
                if (door ? qstrcmp(act, "resize") == 0 || qstrcmp(act, "removeEach") == 0
                         : qstrcmp(act, "openNewOnDescriptor") == 0)
                    continue;
                QTest::addRow("%s%s %s%s%s", door ? "door: " : "", act, path, *second ? " to " : "",
                              second)
                    << QString::fromLatin1(act) << QString::fromLatin1(path)
                    << QString::fromLatin1(second) << QString::fromLatin1(refused)
                    << QString::fromLatin1(link) << door;
            }
        };
        row("remove", "out/x", "", "out/x", "out");
        row("remove", "outabs/x", "", "outabs/x", "outabs");
        row("remove", "lib/a.so", "", "lib/a.so", "lib");
        row("remove", "abs/a.so", "", "abs/a.so", "abs");
        row("remove", "out-file", "", "", "");
        row("removeDir", "out/sub", "", "out/sub", "out");
        row("removeDir", "lib/empty", "", "lib/empty", "lib");
        row("removeDir", "lib64/empty", "", "", "");
        row("rename", "out/x", "moved", "out/x", "out");
        row("rename", "file", "out/moved", "out/moved", "out");
        row("rename", "lib/a.so", "b.so", "lib/a.so", "lib");
        row("rename", "lib64/a.so", "b.so", "", "");
        row("replace", "file", "out/x", "out/x", "out");
        row("replaceRewritten", "file", "out/x", "out/x", "out");
        row("replaceRewritten", "lib/a.so", "file", "lib/a.so", "lib");
        row("replaceRewritten", "lib64/a.so", "file", "", "");
        // A sync opens what it syncs: never through a link, nor a link at the last name.
        row("sync", "out/x", "", "out/x", "out");
        row("sync", "lib/a.so", "", "lib/a.so", "lib");
        row("sync", "out-file", "", "out-file", "");
        row("sync", "lib64/a.so", "", "", "");
        row("sync", "lib64", "", "", "");
        row("makeDir", "out/new/deeper", "", "out/new/deeper", "out");
        row("makeDir", "lib/new/deeper", "", "lib/new/deeper", "lib");
        row("makeDir", "made/new/deeper", "", "", "");
        row("read", "out/x", "", "out/x", "out");
        row("read", "out-file", "", "out-file", "");
        row("read", "lib/a.so", "", "lib/a.so", "lib");
        row("read", "lib64/a.so", "", "", "");
        row("write", "out/x", "", "out/x", "out");
        row("write", "out-file", "", "out-file", "");
        row("write", "lib/a.so", "", "lib/a.so", "lib");
        row("write", "lib64/a.so", "", "", "");
        row("createNew", "out/new", "", "out/new", "out");
        row("createNew", "abs/new", "", "abs/new", "abs");
        row("setPermissions", "out/x", "", "out/x", "out");
        row("setPermissions", "out-file", "", "out-file", "");
        row("setPermissions", "lib/a.so", "", "lib/a.so", "lib");
        row("setPermissions", "lib", "", "lib", "");
        row("setPermissions", "lib64/a.so", "", "", "");
        row("setFolderPermissions", "lib", "", "lib", "");
        row("setFolderPermissions", "out", "", "out", "");
        row("setFolderPermissions", "lib/empty", "", "lib/empty", "lib");
        row("setFolderPermissions", "file", "", "file", "-");
        row("setFolderPermissions", "lib64", "", "", "");
        row("setGroup", "out-file", "", "out-file", "");
        row("setGroup", "lib/a.so", "", "lib/a.so", "lib");
        row("resize", "out/x", "", "out/x", "out");
        row("resize", "lib/a.so", "", "lib/a.so", "lib");
        row("symLink", "out/link", "", "out/link", "out");
        row("hardLink", "out/x", "hard", "out/x", "out");
        row("hardLink", "file", "out/hard", "out/hard", "out");
        row("copy", "out/x", "copy", "out/x", "out");
        row("copy", "file", "out/copy", "out/copy", "out");
        row("copy", "file", "lib/copy", "lib/copy", "lib");
        row("copy", "lib/a.so", "copy", "lib/a.so", "lib");
        row("copy", "file", "lib64/copy", "", "");
        // Deleted, or where that fails (a folder at the name stands for a file in use) renamed
        // in its own folder: never through a link.
        row("removeOrMoveAside", "out/x", "", "out/x", "out");
        row("removeOrMoveAside", "outabs/sub", "", "outabs/sub", "outabs");
        row("removeOrMoveAside", "lib/a.so", "", "lib/a.so", "lib");
        row("removeOrMoveAside", "out-file", "", "", "");
        row("removeOrMoveAside", "lib64/empty", "", "", "");
        // Entries of one folder (path), each by its name (second); "" the folder itself.
        row("removeEach", "out", "x", "out/x", "-");
        row("removeEach", "outabs", "x", "outabs/x", "-");
        row("removeEach", "lib", "a.so", "lib/a.so", "-");
        row("removeEach", "lib64", "a.so", "", "");
        row("removeEach", "", "out-file", "", "");
        row("removeEach", "", "lib64", "lib64", "-");
        row("removeEach", "lib64", "../file", "file", "-");
        // A new file, opened on the descriptor that made it: through the folder the installation
        // folder is root, and never at a link.
        row("openNewOnDescriptor", "out/new", "", "out/new", "-");
        row("openNewOnDescriptor", "lib/new", "", "lib/new", "-");
        row("openNewOnDescriptor", "out-file", "", "out-file", "-");
        row("openNewOnDescriptor", "lib64/new", "", "", "");
    }

    void confinedActs()
    {
        QFETCH(QString, act);
        QFETCH(QString, path);
        QFETCH(QString, second);
        QFETCH(QString, refused);
        QFETCH(QString, link);
        QFETCH(bool, door);
        const QString base = m_folder.filePath(QStringLiteral("acts/") + QTest::currentDataTag());
        const QString root = base + QStringLiteral("/kit");
        const QString outside = base + QStringLiteral("/outside");
        QVERIFY(KwTest::writeFile(root + QStringLiteral("/lib64/a.so"), "a"));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/lib64/empty")));
        QVERIFY(KwTest::writeFile(root + QStringLiteral("/file"), "f"));
        QVERIFY(KwTest::writeFile(outside + QStringLiteral("/x"), "outside's x"));
        QVERIFY(QDir().mkpath(outside + QStringLiteral("/sub")));
        QVERIFY(QFile::link(QStringLiteral("lib64"), root + QStringLiteral("/lib")));
        QVERIFY(QFile::link(root + QStringLiteral("/lib64"), root + QStringLiteral("/abs")));
        QVERIFY(QFile::link(QStringLiteral("../outside"), root + QStringLiteral("/out")));
        QVERIFY(QFile::link(outside, root + QStringLiteral("/outabs")));
        QVERIFY(QFile::link(QStringLiteral("../outside/x"), root + QStringLiteral("/out-file")));
        const QMap<QString, QString> outsideBefore = KwTest::entriesBelow(outside);
        const QMap<QString, QString> insideBefore = KwTest::entriesBelow(root);

        const QString first = root + QLatin1Char('/') + path;
        const QString other = root + QLatin1Char('/') + second;
        QString error;
        bool result = false;
        if (door) {
            FileAccess::setInstallationFolder(root);
            result = doorAct(act, first, other, &error);
            FileAccess::setInstallationFolder(QString());
        } else {
            result = confinedAct(act, root, first, other, &error);
        }
        const QMap<QString, QString> insideAfter = KwTest::entriesBelow(root);
        // Read again before they are compared: a folder left without its owner's read.
        QFile::setPermissions(root + QStringLiteral("/lib64"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(KwTest::entriesBelow(outside), outsideBefore);
        QCOMPARE(result, refused.isEmpty());
        if (refused.isEmpty())
            return;
        QCOMPARE(insideAfter, insideBefore);
        if (link == QLatin1String("-"))
            return;
        const QString named = root + QLatin1Char('/') + refused;
        QCOMPARE(
            error,
            link.isEmpty()
                ? QStringLiteral("%1 is a link, and no link below %2 is followed.").arg(named, root)
                : QStringLiteral("%1 is reached through the link %2/%3, and no link below %2 "
                                 "is followed.")
                      .arg(named, root, link));
    }

    // The entries of one folder removed together: each in that folder, by its name alone,
    // whatever name comes first; a name that would lead elsewhere is left.
    void removeEachActsInItsFolderOnly()
    {
        const QString root = m_folder.filePath(QStringLiteral("each/kit"));
        QVERIFY(KwTest::writeFile(root + QStringLiteral("/a.so"), "root's"));
        QVERIFY(KwTest::writeFile(root + QStringLiteral("/lib64/a.so"), "lib64's"));
        QVERIFY(KwTest::writeFile(root + QStringLiteral("/lib64/b.so"), "lib64's"));
        QCOMPARE(FileAccess::Confined::removeEach(root, root + QStringLiteral("/lib64"),
                                                  { QStringLiteral("../a.so"),
                                                    QStringLiteral("a.so"), QStringLiteral(".."),
                                                    QStringLiteral("b.so"), QString() }),
                 QVector<int>({ 0, 2, 4 }));
        QCOMPARE(KwTest::folderSnapshot(root).keys(),
                 QStringList({ QStringLiteral("a.so"), QStringLiteral("lib64") }));
    }

    void openForWriting_data()
    {
        QTest::addColumn<QString>("entry"); // what lies at the name
        QTest::addColumn<int>("mode"); // a QIODevice::OpenMode
        QTest::addColumn<QString>("reason"); // %1 the path; empty where it opens
        const int append = int(QIODevice::WriteOnly | QIODevice::Append);
        const int truncate = int(QIODevice::WriteOnly);
        const QString pipe = QStringLiteral(
            "%1 is no plain file (a pipe, a socket or a device): it is not opened.");
        const QString twoNames = QStringLiteral("%1 has 2 names (hard links), and root does not "
                                                "write a file with other names in place.");
        QTest::newRow("a pipe without a reader") << "pipe" << append << pipe;
        QTest::newRow("a pipe with a reader") << "pipe with a reader" << append << pipe;
        QTest::newRow("a file with two names, appended") << "two names" << append << twoNames;
        QTest::newRow("a file with two names, emptied") << "two names" << truncate << twoNames;
        QTest::newRow("a file with two names, read")
            << "two names" << int(QIODevice::ReadOnly) << QString();
        QTest::newRow("a file with one name, emptied") << "one name" << truncate << QString();
    }

    // A file opened below the folder to be written is a plain file with no other name, where
    // root writes it: a pipe (which another user may put there) fails at once, never waited at
    // for a reader, and a file with other names (hard links, whose other names may lie where
    // that user may not write) fails before anything of it is emptied.
    void openForWriting()
    {
        QFETCH(QString, entry);
        QFETCH(int, mode);
        QFETCH(QString, reason);
        if (entry == QLatin1String("two names") && ::geteuid() != 0)
            QSKIP("Only root refuses to write a file with other names in place.");
        const QString root = m_folder.filePath(QStringLiteral("writes/") + QTest::currentDataTag());
        const QString path = root + QStringLiteral("/target");
        const QString other
            = m_folder.filePath(QStringLiteral("writes/other-") + QTest::currentDataTag());
        QVERIFY(QDir().mkpath(root));
        int reader = -1;
        const auto closeReader = qScopeGuard([&reader] {
            if (reader >= 0)
                ::close(reader);
        });
        if (entry.startsWith(QLatin1String("pipe"))) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0666), 0);
            if (entry == QLatin1String("pipe with a reader")) {
                reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
                QVERIFY(reader >= 0);
            }
        } else {
            QVERIFY(KwTest::writeFile(path, "kept"));
            if (entry == QLatin1String("two names")) {
                QCOMPARE(::link(QFile::encodeName(path).constData(),
                                QFile::encodeName(other).constData()),
                         0);
            }
        }

        for (const bool door : { false, true }) {
            QString error;
            int descriptor = -1;
            if (door) {
                FileAccess::setInstallationFolder(root);
                QFile file(path);
                if (FileAccess::open(&file, QIODevice::OpenMode(mode), &error))
                    descriptor = ::dup(file.handle());
                FileAccess::setInstallationFolder(QString());
            } else {
                descriptor
                    = FileAccess::Confined::openFile(root, path, QIODevice::OpenMode(mode), &error);
            }
            if (descriptor >= 0)
                ::close(descriptor);
            QCOMPARE(descriptor >= 0, reason.isEmpty());
            QCOMPARE(error, reason.isEmpty() ? QString() : reason.arg(path));
        }
        if (entry == QLatin1String("two names"))
            QCOMPARE(KwTest::readFile(other), QByteArray("kept"));
        if (entry == QLatin1String("one name"))
            QCOMPARE(KwTest::readFile(path), QByteArray());
    }

    void replaceRewritten_data()
    {
        QTest::addColumn<uint>("owner"); // of the entry at the name replaced
        QTest::addColumn<bool>("link");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("root's file") << 0u << false << true;
        QTest::newRow("another user's file") << scCopyOther << false << false;
        QTest::newRow("the user's file") << scCopyUser << false << false;
        QTest::newRow("another user's link") << scCopyOther << true << true;
    }

    // A file that root wrote anew from the one at a name takes its place only where that is
    // root's: root's new file in the place of another user's would leave them without their
    // own file. A link there is replaced, its target left as it is.
    void replaceRewritten()
    {
        QFETCH(uint, owner);
        QFETCH(bool, link);
        QFETCH(bool, replaced);
        if (::geteuid() != 0)
            QSKIP("Only root writes files that could take the place of another user's.");
        const QString root
            = m_folder.filePath(QStringLiteral("rewritten/") + QTest::currentDataTag());
        const QString from = root + QStringLiteral("/.file.new0");
        const QString to = root + QStringLiteral("/file");
        const QString outside = root + QStringLiteral("-outside");
        QVERIFY(KwTest::writeFile(from, "rewritten"));
        QVERIFY(KwTest::writeFile(outside, "outside"));
        if (link)
            QVERIFY(QFile::link(outside, to));
        else
            QVERIFY(KwTest::writeFile(to, "theirs"));
        QCOMPARE(::lchown(QFile::encodeName(to).constData(), owner, owner), 0);

        QString error;
        QCOMPARE(FileAccess::Confined::replaceRewritten(root, from, to, &error), replaced);
        QCOMPARE(KwTest::readFile(outside), QByteArray("outside"));
        struct stat status;
        QCOMPARE(::lstat(QFile::encodeName(to).constData(), &status), 0);
        if (replaced) {
            QCOMPARE(KwTest::readFile(to), QByteArray("rewritten"));
            QCOMPARE(status.st_uid, uid_t(0));
            QVERIFY(!QFileInfo::exists(from));
            return;
        }
        QCOMPARE(error,
                 QStringLiteral("%1 is a file of another user (%2): root does not put a file of "
                                "its own in its place.")
                     .arg(to)
                     .arg(owner));
        QCOMPARE(KwTest::readFile(to), QByteArray("theirs"));
        QCOMPARE(status.st_uid, uid_t(owner));
        QCOMPARE(KwTest::readFile(from), QByteArray("rewritten"));
    }

    void copyOutOfAnotherUsersFolder_data()
    {
        QTest::addColumn<uint>("fileOwner");
        QTest::addColumn<uint>("folderOwner"); // of the folder that holds the file
        QTest::addColumn<bool>("moving");
        QTest::addColumn<bool>("copied");
        QTest::addColumn<bool>("asItIs"); // the source's mode and group, else root's, 0644
        QTest::addColumn<bool>("beside"); // the copy in the folder of the file, else elsewhere
        const uint root = 0;
        const uint user = scCopyUser;
        const uint other = scCopyOther;
        QTest::newRow("root's file in root's folder")
            << root << root << false << true << true << false;
        QTest::newRow("the user's file in their folder, moved")
            << user << user << true << true << true << false;
        QTest::newRow("root's file in another user's folder")
            << root << other << false << true << false << false;
        QTest::newRow("root's file in another user's folder, moved")
            << root << other << true << true << false << false;
        QTest::newRow("another user's file in their folder")
            << other << other << false << true << false << false;
        QTest::newRow("another user's file in their folder, moved")
            << other << other << true << false << false << false;
        QTest::newRow("another user's file in root's folder, moved")
            << other << root << true << true << false << false;
        // A backup beside their file, which an undo puts back in its place.
        QTest::newRow("another user's file beside it in their folder")
            << other << other << false << true << true << true;
        QTest::newRow("another user's file beside it in root's folder")
            << other << root << false << true << false << true;
        QTest::newRow("root's file beside it in another user's folder")
            << root << other << false << true << false << true;
    }

    // Root never hands another user a file: what root copies of a file that another user (not
    // the user it copies for) owns, or that lies in a folder of theirs, is root's, in root's
    // group, and nobody else may write it, as cp makes its copy; and a move does not take their
    // own file out of their folder. The files and folders of root and of the user root copies
    // for keep their mode and the group that reads them, and so does a copy of another user's
    // file beside it in their own folder, which stays theirs: put back in the place of the
    // file, it leaves the file theirs.
    void copyOutOfAnotherUsersFolder()
    {
        QFETCH(uint, fileOwner);
        QFETCH(uint, folderOwner);
        QFETCH(bool, moving);
        QFETCH(bool, copied);
        QFETCH(bool, asItIs);
        QFETCH(bool, beside);
        if (::geteuid() != 0)
            QSKIP("Only root copies files of other users.");
        const QString root = m_folder.filePath(QStringLiteral("copies/") + QTest::currentDataTag());
        const QString from = root + QStringLiteral("/from");
        const QString source = from + QStringLiteral("/file");
        const QString target
            = beside ? from + QStringLiteral("/.file.copy") : root + QStringLiteral("/to/copy");
        QVERIFY(KwTest::writeFile(source, "their text"));
        QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
        const QByteArray sourceName = QFile::encodeName(source);
        QCOMPARE(::chown(sourceName.constData(), fileOwner, scCopyOther), 0);
        QCOMPARE(::chmod(sourceName.constData(), 0666), 0);
        QCOMPARE(::chown(QFile::encodeName(from).constData(), folderOwner, folderOwner), 0);

        QString error;
        QCOMPARE(
            FileAccess::Confined::copy(root, source, target, nullptr, &error, scCopyUser, moving),
            copied);
        if (!copied) {
            QCOMPARE(error,
                     QStringLiteral("%1 is a file of another user (%2) in a folder of theirs: it "
                                    "is not moved out of it.")
                         .arg(source)
                         .arg(fileOwner));
            QVERIFY(!QFileInfo::exists(target));
            return;
        }
        struct stat status;
        QCOMPARE(::lstat(QFile::encodeName(target).constData(), &status), 0);
        QCOMPARE(KwTest::readFile(target), QByteArray("their text"));
        QCOMPARE(status.st_uid, uid_t(beside && asItIs ? fileOwner : 0));
        QCOMPARE(status.st_mode & 07777, mode_t(asItIs ? 0666 : 0644));
        QCOMPARE(status.st_gid, gid_t(asItIs ? scCopyOther : ::getegid()));
    }

    // A file with holes (what another user may make of gigabytes at no cost) is copied with
    // its holes: the copy holds what the file holds, and takes no more room on the disk.
    void copyKeepsHoles()
    {
        const QString source = m_folder.filePath(QStringLiteral("holes/sparse"));
        const QString target = m_folder.filePath(QStringLiteral("holes/copy"));
        const qint64 size = 64 * 1024 * 1024;
        QVERIFY(KwTest::writeFile(source, "start"));
        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(size / 2) && file.write("middle") == 6);
        QVERIFY(file.resize(size));
        file.close();
        struct stat status;
        QCOMPARE(::stat(QFile::encodeName(source).constData(), &status), 0);
        if (qint64(status.st_blocks) * 512 > size / 4)
            QSKIP("The file system here keeps no holes in files.");
        const qint64 allocated = qint64(status.st_blocks) * 512;

        const QString root = m_folder.filePath(QStringLiteral("holes"));
        QString error;
        QVERIFY2(FileAccess::Confined::copy(root, source, target, nullptr, &error),
                 qPrintable(error));
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &status), 0);
        QCOMPARE(qint64(status.st_size), size);
        QVERIFY2(qint64(status.st_blocks) * 512 <= allocated + 64 * 1024,
                 qPrintable(QString::number(qint64(status.st_blocks) * 512)));
        QCOMPARE(KwTest::readFile(target), KwTest::readFile(source));
    }

    // The folder named through a link, a path spelt as the folder resolves: confined all the
    // same.
    void confinedActsWhereTheFolderLeads()
    {
        const QString real = m_folder.filePath(QStringLiteral("leads/kit"));
        const QString root = m_folder.filePath(QStringLiteral("leads/kit.link"));
        const QString outside = m_folder.filePath(QStringLiteral("leads/outside"));
        QVERIFY(KwTest::writeFile(outside + QStringLiteral("/x"), "x"));
        QVERIFY(KwTest::writeFile(real + QStringLiteral("/file"), "f"));
        QVERIFY(QFile::link(outside, real + QStringLiteral("/out")));
        QVERIFY(QFile::link(real, root));
        QVERIFY(FileAccess::Confined::applies(root, real + QStringLiteral("/out/x")));
        QString error;
        QVERIFY(!FileAccess::Confined::remove(root, real + QStringLiteral("/out/x"), &error));
        QCOMPARE(error,
                 QStringLiteral("%1/out/x is reached through the link %2/out, and no link below %2 "
                                "is followed.")
                     .arg(real, root));
        QVERIFY(QFileInfo::exists(outside + QStringLiteral("/x")));
        QVERIFY(FileAccess::Confined::remove(root, real + QStringLiteral("/file")));
        QVERIFY(!QFileInfo::exists(real + QStringLiteral("/file")));
    }

    void heldFolderActsWhereItWasOpened_data()
    {
        QTest::addColumn<QString>("act");
        QTest::addColumn<QString>("opened"); // what the act leaves in the folder opened
        QTest::newRow("a new file") << "create"
                                    << "new";
        QTest::newRow("a removal") << "remove"
                                   << "-f";
        QTest::newRow("new folders") << "makeDir"
                                     << "d/e";
        QTest::newRow("a rename") << "rename"
                                  << "g";
        QTest::newRow("the folder itself, once emptied") << "removeItself"
                                                         << "-";
    }

    // Held, then renamed away by another user, who puts a link to a folder of theirs at its
    // name: the acts go on in the folder opened, and theirs stays as it was.
    void heldFolderActsWhereItWasOpened()
    {
        QFETCH(QString, act);
        QFETCH(QString, opened);
        const QString base = m_folder.filePath(QStringLiteral("held-") + act);
        const QString root = base + QStringLiteral("/kit");
        const QString moved = base + QStringLiteral("/kit.moved");
        const QString theirs = base + QStringLiteral("/theirs");
        for (const QString &folder : { root, theirs }) {
            QVERIFY(KwTest::writeFile(folder + QStringLiteral("/f"), "f"));
            QVERIFY(KwTest::writeFile(folder + QStringLiteral("/d/x"), "x"));
        }
        FileAccess::Confined::hold(root);
        const auto release = qScopeGuard([&root] { FileAccess::Confined::release(root); });
        QVERIFY(QDir().rename(root, moved));
        QVERIFY(QFile::link(theirs, root));
        const QMap<QString, QString> before = KwTest::entriesBelow(theirs);

        using namespace FileAccess::Confined;
        bool done = false;
        if (act == QLatin1String("create")) {
            const int descriptor = createNew(root, root + QStringLiteral("/new"),
                                             QFile::ReadOwner | QFile::WriteOwner);
            done = descriptor >= 0;
            ::close(descriptor);
        } else if (act == QLatin1String("remove")) {
            done = remove(root, root + QStringLiteral("/f"));
        } else if (act == QLatin1String("makeDir")) {
            done = makeDir(root, root + QStringLiteral("/d/e"), true);
        } else if (act == QLatin1String("rename")) {
            done = rename(root, root + QStringLiteral("/f"), root + QStringLiteral("/g"), false);
        } else {
            QVERIFY(QFile::remove(moved + QStringLiteral("/f")));
            QVERIFY(QDir(moved + QStringLiteral("/d")).removeRecursively());
            done = removeDir(root, root);
        }
        QVERIFY(done);
        QCOMPARE(KwTest::entriesBelow(theirs), before);
        if (opened == QLatin1String("-"))
            QVERIFY(!QFileInfo::exists(moved));
        else if (opened.startsWith(QLatin1Char('-')))
            QVERIFY(!QFileInfo::exists(moved + QLatin1Char('/') + opened.mid(1)));
        else
            QVERIFY(QFileInfo::exists(moved + QLatin1Char('/') + opened));
    }

    // The folder opened holds the program that runs, or a copy of it: only the first is the
    // folder a maintenance tool may work in, whatever is put at its name later.
    void holdsThisProgramWhereItRuns()
    {
        const QString root = m_folder.filePath(QStringLiteral("program/kit"));
        const QString copy = m_folder.filePath(QStringLiteral("program/copy"));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/bin")));
        QVERIFY(QDir().mkpath(copy + QStringLiteral("/bin")));
        if (::link(QFile::encodeName(QCoreApplication::applicationFilePath()).constData(),
                   QFile::encodeName(root + QStringLiteral("/bin/tool")).constData())
            != 0) {
            QSKIP("The test's program cannot be linked into the test's folder here.");
        }
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(),
                            copy + QStringLiteral("/bin/tool")));
        const QString tool = QStringLiteral("bin/tool");
        FileAccess::Confined::hold(root);
        auto release = qScopeGuard([&root] { FileAccess::Confined::release(root); });
        QVERIFY(FileAccess::Confined::holdsThisProgram(root, tool));
        QVERIFY(QDir().rename(root, root + QStringLiteral(".moved")));
        QVERIFY(QFile::link(copy, root));
        QVERIFY(FileAccess::Confined::holdsThisProgram(root, tool));
        // Opened now, the folder at its name holds a copy.
        FileAccess::Confined::release(root);
        FileAccess::Confined::hold(root);
        QVERIFY(!FileAccess::Confined::holdsThisProgram(root, tool));
    }

    // A folder refused (not the run's) is reached by no act, not by its name either.
    void refusedFolderIsReachedByNoAct()
    {
        const QString root = m_folder.filePath(QStringLiteral("refused/kit"));
        QVERIFY(KwTest::writeFile(root + QStringLiteral("/f"), "f"));
        FileAccess::Confined::refuse(root);
        const auto release = qScopeGuard([&root] { FileAccess::Confined::release(root); });
        QString error;
        QVERIFY(!FileAccess::Confined::remove(root, root + QStringLiteral("/f"), &error));
        QVERIFY2(error.contains(QLatin1String("leads outside")), qPrintable(error));
        QVERIFY(!FileAccess::Confined::makeDir(root, root + QStringLiteral("/d"), true));
        QVERIFY(!FileAccess::Confined::removeDir(root, root));
        QCOMPARE(KwTest::entriesBelow(root).keys(), QStringList { QStringLiteral("f") });
    }

    // A path that does not lie below the folder by its names, the folder itself included, is
    // acted on by its name as the system resolves it.
    void confinedActsElsewhereByName()
    {
        const QString root = m_folder.filePath(QStringLiteral("byname/kit"));
        const QString outside = m_folder.filePath(QStringLiteral("byname/outside"));
        QVERIFY(KwTest::writeFile(outside + QStringLiteral("/x"), "x"));
        QVERIFY(QDir().mkpath(root));
        QVERIFY(QFile::link(outside, m_folder.filePath(QStringLiteral("byname/link"))));
        QVERIFY(
            FileAccess::Confined::remove(root, m_folder.filePath(QStringLiteral("byname/link/x"))));
        QVERIFY(!QFileInfo::exists(outside + QStringLiteral("/x")));
        QVERIFY(FileAccess::Confined::removeDir(root, root));
        QVERIFY(!QFileInfo::exists(root));
    }

    void rootFollowsNoOtherUsersLinkOutside_data()
    {
        QTest::addColumn<QString>("act");
        QTest::addColumn<QString>("path"); // below the shared folder
        QTest::addColumn<QString>("second");
        // Whose the link "dir" in the shared folder is: another user's in a folder anybody may
        // write, or root's own in a folder only root may write.
        QTest::addColumn<bool>("othersLink");
        for (const bool others : { true, false }) {
            const char *whose = others ? "another user's link" : "root's link";
            const auto row = [&](const char *act, const char *path, const char *second) {
                QTest::addRow("%s: %s %s", whose, act, path)
                    << QString::fromLatin1(act) << QString::fromLatin1(path)
                    << QString::fromLatin1(second) << others;
            };
            row("write", "dir/x", "");
            row("createNew", "dir/new", "");
            row("remove", "dir/x", "");
            row("removeDir", "dir/sub", "");
            row("rename", "file", "dir/moved");
            row("replace", "file", "dir/x");
            row("copy", "file", "dir/copy");
            row("makeDir", "dir/new/deeper", "");
            row("symLink", "dir/link", "");
            row("setPermissions", "dir/x", "");
        }
    }

    // Outside every installation root writes, moves and removes through no link on the way that
    // another user may have put there (a folder of theirs, or one anybody may write, such as the
    // temporary folder), whoever named the path: the act fails and names the link; root's own
    // links in root's folders lead where they lead.
    void rootFollowsNoOtherUsersLinkOutside()
    {
        QFETCH(QString, act);
        QFETCH(QString, path);
        QFETCH(QString, second);
        QFETCH(bool, othersLink);
        if (::geteuid() != 0)
            QSKIP("Only root follows links as it chooses.");
        const QString base
            = m_folder.filePath(QStringLiteral("rootlinks/") + QTest::currentDataTag());
        const QString shared = base + QStringLiteral("/shared");
        const QString rootOnly = base + QStringLiteral("/rootonly");
        QVERIFY(KwTest::writeFile(rootOnly + QStringLiteral("/x"), "root's x"));
        QVERIFY(QDir().mkpath(rootOnly + QStringLiteral("/sub")));
        QVERIFY(KwTest::writeFile(shared + QStringLiteral("/file"), "f"));
        QCOMPARE(::chmod(QFile::encodeName(rootOnly).constData(), 0700), 0);
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), othersLink ? 01777 : 0755), 0);
        const QString link = shared + QStringLiteral("/dir");
        QVERIFY(QFile::link(rootOnly, link));
        if (othersLink)
            QCOMPARE(::lchown(QFile::encodeName(link).constData(), scCopyUser, scCopyUser), 0);
        const QMap<QString, QString> before = KwTest::entriesBelow(rootOnly);

        QString error;
        const bool done = doorAct(act, shared + QLatin1Char('/') + path,
                                  shared + QLatin1Char('/') + second, &error);
        QCOMPARE(done, !othersLink);
        if (!othersLink)
            return;
        QCOMPARE(KwTest::entriesBelow(rootOnly), before);
        QCOMPARE(KwTest::readFile(rootOnly + QStringLiteral("/x")), QByteArray("root's x"));
        const QString named = shared + QLatin1Char('/') + (second.isEmpty() ? path : second);
        QCOMPARE(error,
                 QStringLiteral("%1 is reached through the link %2, and no link below / is "
                                "followed.")
                     .arg(named, link));
    }

    // File acts at a thread's end, after the objects of the thread went (the process's log is
    // written so at exit, after those of the main thread): they are confined as ever, and use
    // nothing of the thread's that went (the sanitizers' suite sees any such use).
    void actsAtAThreadsEnd()
    {
        const QString root = m_folder.filePath(QStringLiteral("late/kit"));
        const QString outside = m_folder.filePath(QStringLiteral("late/outside"));
        QVERIFY(KwTest::writeFile(outside + QStringLiteral("/x"), "x"));
        QVERIFY(KwTest::writeFile(root + QStringLiteral("/a/file"), "f"));
        QVERIFY(QFile::link(outside, root + QStringLiteral("/out")));

        struct Outcome
        {
            bool made = false;
            bool removed = false;
            bool refused = false;
            bool judgedOutside = false;
            bool before = false;
        } outcome;
        // Made before the thread's first file act, so it goes after what that act kept.
        struct LateActs
        {
            QString root;
            Outcome *outcome = nullptr;
            ~LateActs()
            {
                if (!outcome)
                    return;
                outcome->made
                    = FileAccess::Confined::makeDir(root, root + QStringLiteral("/a/b"), true);
                outcome->removed = FileAccess::remove(root + QStringLiteral("/a/file"));
                outcome->refused
                    = !FileAccess::Confined::remove(root, root + QStringLiteral("/out/x"));
                outcome->judgedOutside
                    = !FileAccess::staysInUndoTarget(root + QStringLiteral("/out/x"));
            }
        };
        FileAccess::setUndoTarget(root);
        std::thread thread([&] {
            thread_local LateActs late;
            late.root = root;
            late.outcome = &outcome;
            outcome.before
                = FileAccess::Confined::makeDir(root, root + QStringLiteral("/a/c"), true)
                && FileAccess::staysInUndoTarget(root + QStringLiteral("/a/c"))
                && !FileAccess::Confined::remove(root, root + QStringLiteral("/out/x"))
                && !FileAccess::remove(root + QStringLiteral("/out/x"));
        });
        thread.join();
        FileAccess::setUndoTarget(QString());
        QVERIFY(outcome.before);
        QVERIFY(outcome.made);
        QVERIFY(QFileInfo(root + QStringLiteral("/a/b")).isDir());
        QVERIFY(outcome.removed);
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/a/file")));
        QVERIFY(outcome.refused);
        QVERIFY(outcome.judgedOutside);
        QVERIFY(QFileInfo::exists(outside + QStringLiteral("/x")));
    }
};

QTEST_GUILESS_MAIN(tst_FileAccessBoundary)
#include "tst_fileaccessboundary.moc"
