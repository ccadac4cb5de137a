// Whether a path stays inside a folder as the file system resolves it now: the one answer that
// the extraction, the undo steps and the writers of an installation's own files ask. The folder
// "kit" holds folders, links that lead inside and out, and a dangling one; the folder itself is
// reached through a link too. Each path is judged by FileAccess::staysInside() and by a
// Boundary that judged the other paths of the table before, which must answer alike.
#include "updater/files/fileaccess.h"
#include "common/testfolder.h"
#include "common/testutils.h"

#include <QDir>
#include <QFile>
#include <QtTest>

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
};

QTEST_GUILESS_MAIN(tst_FileAccessBoundary)
#include "tst_fileaccessboundary.moc"
