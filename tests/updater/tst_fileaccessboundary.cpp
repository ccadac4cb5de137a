// Whether a path stays inside a folder as the file system resolves it now: the one answer that
// the extraction, the undo steps and the writers of an installation's own files ask. The folder
// "kit" holds folders, links that lead inside and out, and a dangling one; the folder itself is
// reached through a link too. Each path is judged by FileAccess::staysInside() and by a
// Boundary that judged the other paths of the table before, which must answer alike.
// The acts confined to a folder (FileAccess::Confined), as the privileged helper and the undo
// do them after such a judgement: a folder of the kit that is a link to a folder outside now
// (swapped after the judgement) changes nothing outside, whatever the act.
#include "updater/files/fileaccess.h"
#include "common/testfolder.h"
#include "common/testutils.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <unistd.h>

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
        row("through a link that leads inside", "%k/lib/a.so", "%k", true);
        row("through a link up and in again", "%k/up/b", "%k", true);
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
        row("inside a folder reached through a link", "%l/lib/a.so", "%l", true);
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
    // "out-file" to a file outside. Through a link that leads inside the act is done; through
    // one that leads outside it fails, and nothing outside changes (its files, folders,
    // permissions); a link at the last name is the entry itself where the act takes the entry.
    void confinedActs_data()
    {
        QTest::addColumn<QString>("act");
        QTest::addColumn<QString>("path");
        // The act's second path (where it renames, links or copies to), relative as path.
        QTest::addColumn<QString>("second");
        // The path the refusal names; empty where the act is done.
        QTest::addColumn<QString>("refused");
        const auto row
            = [](const char *act, const char *path, const char *second, const char *refused) {
                  QTest::addRow("%s %s%s%s", act, path, *second ? " to " : "", second)
                      << QString::fromLatin1(act) << QString::fromLatin1(path)
                      << QString::fromLatin1(second) << QString::fromLatin1(refused);
              };
        row("remove", "out/x", "", "out/x");
        row("remove", "outabs/x", "", "outabs/x");
        row("remove", "lib/a.so", "", "");
        row("remove", "abs/a.so", "", "");
        row("remove", "out-file", "", "");
        row("removeDir", "out/sub", "", "out/sub");
        row("removeDir", "lib/empty", "", "");
        row("rename", "out/x", "moved", "out/x");
        row("rename", "file", "out/moved", "out/moved");
        row("rename", "lib/a.so", "b.so", "");
        row("replace", "file", "out/x", "out/x");
        row("makeDir", "out/new/deeper", "", "out/new/deeper");
        row("makeDir", "lib/new/deeper", "", "");
        row("makeDir", "made/new/deeper", "", "");
        row("write", "out/x", "", "out/x");
        row("write", "out-file", "", "out-file");
        row("write", "lib/a.so", "", "");
        row("createNew", "out/new", "", "out/new");
        row("createNew", "abs/new", "", "");
        row("setPermissions", "out/x", "", "out/x");
        row("setPermissions", "out-file", "", "out-file");
        row("setPermissions", "lib/a.so", "", "");
        row("resize", "out/x", "", "out/x");
        row("symLink", "out/link", "", "out/link");
        row("hardLink", "out/x", "hard", "out/x");
        row("hardLink", "file", "out/hard", "out/hard");
        row("copy", "out/x", "copy", "out/x");
        row("copy", "file", "out/copy", "out/copy");
        row("copy", "file", "lib/copy", "");
    }

    void confinedActs()
    {
        QFETCH(QString, act);
        QFETCH(QString, path);
        QFETCH(QString, second);
        QFETCH(QString, refused);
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

        const QString first = root + QLatin1Char('/') + path;
        const QString other = root + QLatin1Char('/') + second;
        using namespace FileAccess::Confined;
        QString error;
        bool result = false;
        if (act == QLatin1String("remove")) {
            result = remove(root, first, &error);
        } else if (act == QLatin1String("removeDir")) {
            result = removeDir(root, first, &error);
        } else if (act == QLatin1String("rename") || act == QLatin1String("replace")) {
            result = rename(root, first, other, act == QLatin1String("replace"), &error);
        } else if (act == QLatin1String("makeDir")) {
            result = makeDir(root, first, true, &error);
        } else if (act == QLatin1String("write") || act == QLatin1String("createNew")) {
            const int descriptor = act == QLatin1String("write")
                ? open(root, first, QIODevice::WriteOnly, &error)
                : createNew(root, first, QFile::ReadOwner | QFile::WriteOwner, &error);
            result = descriptor >= 0 && ::write(descriptor, "new", 3) == 3;
            if (descriptor >= 0)
                ::close(descriptor);
        } else if (act == QLatin1String("setPermissions")) {
            result = setPermissions(root, first, QFile::ReadOwner, &error);
        } else if (act == QLatin1String("resize")) {
            result = resize(root, first, 0, &error);
        } else if (act == QLatin1String("symLink")) {
            result = createSymLink(root, QStringLiteral("x"), first, &error);
        } else if (act == QLatin1String("hardLink")) {
            result = createHardLink(root, first, other, &error);
        } else if (act == QLatin1String("copy")) {
            result = copy(root, first, other, nullptr, &error);
        } else {
            QFAIL("unknown act");
        }
        QCOMPARE(KwTest::entriesBelow(outside), outsideBefore);
        QCOMPARE(result, refused.isEmpty());
        if (!refused.isEmpty()) {
            QCOMPARE(error,
                     QStringLiteral("%1/%2 is now reached through a link that leads outside %1.")
                         .arg(root, refused));
        }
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
                 QStringLiteral("%1/out/x is now reached through a link that leads outside %2.")
                     .arg(real, root));
        QVERIFY(QFileInfo::exists(outside + QStringLiteral("/x")));
        QVERIFY(FileAccess::Confined::remove(root, real + QStringLiteral("/file")));
        QVERIFY(!QFileInfo::exists(real + QStringLiteral("/file")));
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
};

QTEST_GUILESS_MAIN(tst_FileAccessBoundary)
#include "tst_fileaccessboundary.moc"
