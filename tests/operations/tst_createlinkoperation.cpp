/*
 * Runs CreateLinkOperation with a link path and a target in a scratch folder that init() renews
 * before each test function. The tests check several things. Folders that don't exist yet are made
 * for the link, and a relative target resolves from the link's folder. A target that does not
 * exist still gets a link. A path already taken by a file fails with code 128, while one taken by
 * a link succeeds and stays unchanged. Undo removes only a link and succeeds when the link is
 * already gone. The last tests check the argument-count error and that clone() carries neither
 * arguments nor error.
 */
#include "installer/operations/createlinkoperation.h"
#include "installer/operations/link.h"

#include "common/testfolder.h"
#include "common/testutils.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>

using Pakmor::CreateLinkOperation;

class tst_CreateLinkOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { QVERIFY(m_folder.renew()); }

    void linkUnderMissingFolders_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("absolute target") << QStringLiteral("@/target");
        // From a/b, "../../target" resolves to the scratch folder's target file.
        QTest::newRow("relative target stays relative") << QStringLiteral("../../target");
        // No file exists at this target, so the link is left dangling.
        QTest::newRow("missing target") << QStringLiteral("@/nothing/there");
    }

    void linkUnderMissingFolders()
    {
        QFETCH(QString, target);
        // '@' becomes the scratch folder path; the relative row has no '@' and stays as written.
        target.replace(QLatin1Char('@'), m_folder.path());
        QVERIFY(KwTest::writeFile(m_folder.filePath("target"), "data"));
        const QString link = m_folder.filePath("a/b/link");

        CreateLinkOperation op;
        op.setArguments({ link, target });
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        QCOMPARE(op.error(), 0);
        QVERIFY(QFileInfo(link).isSymLink());
        // symLinkTarget() returns an absolute path. The expected value resolves the target from
        // the link's folder: a/b plus ../../target gives the folder's target. An absolute target
        // passes through absoluteFilePath() unchanged.
        QCOMPARE(QFile::symLinkTarget(link),
                 QDir::cleanPath(QDir(m_folder.filePath("a/b")).absoluteFilePath(target)));
        // Holds for the dangling row as well, so it does not depend on the target existing.
        QVERIFY(Link(link).exists());

        QVERIFY(op.undoOperation());
        QCOMPARE(op.error(), 0);
        QVERIFY(!QFileInfo(link).isSymLink());
        // The target and the folders made for the link stay.
        QVERIFY(QFileInfo::exists(m_folder.filePath("target")));
        // The folders created for the link remain after undo.
        QVERIFY(QFileInfo(m_folder.filePath("a/b")).isDir());
    }

    void existingFileFailsAndStays()
    {
        const QString link = m_folder.filePath("file");
        QVERIFY(KwTest::writeFile(link, "keep"));
        const QString target = m_folder.filePath("target");

        CreateLinkOperation op;
        op.setArguments({ link, target });
        // Must be set before the call that logs the warning; if the warning never comes, the test
        // fails.
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(QStringLiteral("^Could not create a symlink: from '")
                               + QRegularExpression::escape(link)));
        QVERIFY(!op.performOperation());
        // A file already at the link path is a failure with code 128, and the file keeps its
        // content.
        QCOMPARE(op.error(), 128);
        QCOMPARE(op.errorString(),
                 QString("Could not create link from %1 to %2.").arg(link, target));
        QVERIFY(!QFileInfo(link).isSymLink());
        QCOMPARE(KwTest::readFile(link), QByteArray("keep"));

        // Undo leaves anything but a link alone.
        QVERIFY(op.undoOperation());
        QCOMPARE(KwTest::readFile(link), QByteArray("keep"));
    }

    void existingLinkStaysAsItWas()
    {
        const QString link = m_folder.filePath("link");
        // An existing link with a relative target, which symLinkTarget() later reports as a path
        // in the scratch folder.
        QVERIFY(QFile::link(QStringLiteral("older"), link));

        CreateLinkOperation op;
        op.setArguments({ link, m_folder.filePath("newer") });
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Could not create a symlink")));
        // Although the same warning is logged, the operation reports success, and the link keeps
        // its old target.
        QVERIFY(op.performOperation());
        QCOMPARE(op.error(), 0);
        QCOMPARE(QFile::symLinkTarget(link), m_folder.filePath("older"));
    }

    void undoOfARemovedLink()
    {
        const QString link = m_folder.filePath("link");
        CreateLinkOperation op;
        op.setArguments({ link, m_folder.filePath("target") });
        QVERIFY(op.performOperation());
        // The link is removed behind the operation's back; undo must still succeed.
        QVERIFY(QFile::remove(link));
        QVERIFY(op.undoOperation());
        QCOMPARE(op.error(), 0);
    }

    void argumentCount_data()
    {
        QTest::addColumn<QStringList>("args");
        // Rows with zero, one and three arguments.
        QTest::newRow("none") << QStringList();
        QTest::newRow("one") << QStringList { "@/link" };
        QTest::newRow("three") << QStringList { "@/link", "@/target", "@/more" };
    }

    void argumentCount()
    {
        QFETCH(QStringList, args);
        args.replaceInStrings(QStringLiteral("@"), m_folder.path());
        CreateLinkOperation op;
        op.setArguments(args);
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), 1);
        QCOMPARE(op.errorString(),
                 QString("Invalid arguments: %1 arguments given, 2 expected").arg(args.count()));
        QVERIFY(!QFileInfo::exists(m_folder.filePath("link")));
        // Nothing was made, and undo makes sure it removes nothing either.
        QVERIFY(op.undoOperation());
    }

    void cloneIsFresh()
    {
        CreateLinkOperation op;
        op.setArguments({ "a", "b" });
        op.setError(1, QStringLiteral("failed"));
        // The clone keeps the name but starts with no arguments and error 0.
        QScopedPointer<VexoUpdater::UpdateOperation> clone(op.clone());
        QCOMPARE(clone->name(), QStringLiteral("CreateLink"));
        QVERIFY(clone->arguments().isEmpty());
        QCOMPARE(clone->error(), 0);
    }

private:
    KwTest::TestFolder m_folder;
};

QTEST_GUILESS_MAIN(tst_CreateLinkOperation)
#include "tst_createlinkoperation.moc"
