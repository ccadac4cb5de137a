// InstallIcons run as root in an installation folder that another user owns (root installing
// into a user's folder): the icons are moved out of the installation into root's icons folder,
// but a file the user put among them, in their own folder, is theirs: it is neither moved out
// of it nor made root's in the icons folder, and the step fails saying so.
#include "installer/operations/installiconsoperation.h"

#include "updater/files/fileaccess.h"

#include "common/testfolder.h"
#include "common/testutils.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const uint scIconsUser = 4243;

} // namespace

class tst_IconsOfAnotherUser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        if (::geteuid() != 0)
            QSKIP("Moving another user's files as root needs root.");
        QVERIFY(m_folder.renew());
    }
    void cleanup() { FileAccess::setInstallationFolder(QString()); }

    void theUsersFileStaysTheirs()
    {
        const QString installation = m_folder.filePath(QStringLiteral("inst"));
        const QString source = installation + QStringLiteral("/icons");
        const QString icons = m_folder.filePath(QStringLiteral("icons"));
        QVERIFY(KwTest::writeFile(source + QStringLiteral("/kit.png"), "the user's own"));
        QVERIFY(QDir().mkpath(icons));
        for (const QString &path : { installation, source, source + QStringLiteral("/kit.png") })
            QCOMPARE(::lchown(QFile::encodeName(path).constData(), scIconsUser, scIconsUser), 0);
        QCOMPARE(::chmod(QFile::encodeName(source + QStringLiteral("/kit.png")).constData(), 0600),
                 0);
        FileAccess::setInstallationFolder(installation);

        Pakmor::InstallIconsOperation op;
        op.setArguments({ source });
        op.setValue(QStringLiteral("targetdirectory"), icons);
        QVERIFY(!op.performOperation());
        QVERIFY2(op.errorString().contains(QLatin1String("another user")),
                 qPrintable(op.errorString()));

        QVERIFY(!QFileInfo::exists(icons + QStringLiteral("/kit.png")));
        const QFileInfo kept(source + QStringLiteral("/kit.png"));
        QCOMPARE(kept.ownerId(), scIconsUser);
        QCOMPARE(KwTest::readFile(kept.filePath()), QByteArray("the user's own"));
    }

private:
    KwTest::TestFolder m_folder;
};

QTEST_GUILESS_MAIN(tst_IconsOfAnotherUser)
#include "tst_iconsofanotheruser.moc"
