// The menu folder page: the folder name it proposes, the existing menu folders it lists, a
// picked folder put before the program's folder name, and the full path stored when the user
// leaves the page, also when the user comes back and picks again.
#include "installer/core/packagemanagercore.h"
#include "installer/wizard/startmenudirectorypage.h"
#include "common/testfolder.h"
#include "common/wizardfixture.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

using KwTest::RecordingPage;
using KwTest::TestWizard;
using KwTest::WizardEngine;
using Pakmor::PackageManagerCore;

namespace {

const int scBefore = PackageManagerCore::LicenseCheck;
const int scPage = PackageManagerCore::StartMenuSelection;
const int scAfter = PackageManagerCore::ReadyForInstallation;

} // namespace

class tst_StartMenuDirectoryPage : public QObject
{
    Q_OBJECT

private:
    KwTest::TestFolder m_folder;
    std::unique_ptr<WizardEngine> m_engine;
    std::unique_ptr<TestWizard> m_wizard;

    PackageManagerCore *core() const { return m_engine->core(); }
    QWizardPage *page() const { return m_wizard->QWizard::page(scPage); }
    QLineEdit *lineEdit() const
    {
        return page()->findChild<QLineEdit *>(QStringLiteral("LineEdit"));
    }
    QListWidget *list() const { return page()->findChild<QListWidget *>(); }

    static QString menuFolder()
    {
        return QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    }

    // The page is made with the wizard, after the engine values the test set.
    void show(const QString &startMenuDir)
    {
        m_engine = std::make_unique<WizardEngine>(WizardEngine::InstallerMarker,
                                                  m_folder.filePath(QStringLiteral("target")));
        QVERIFY(m_engine->isValid());
        core()->setValue(QStringLiteral("StartMenuDir"), startMenuDir);
        m_wizard = std::make_unique<TestWizard>(core());
        m_wizard->setPage(scBefore, new RecordingPage(core(), QStringLiteral("Before")));
        m_wizard->setPage(scPage, new Pakmor::StartMenuDirectoryPage(core()));
        m_wizard->setPage(scAfter, new RecordingPage(core(), QStringLiteral("After")));
        QVERIFY(m_wizard->showAt(scBefore));
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), scPage);
    }

    void pick(const QString &folder)
    {
        const QList<QListWidgetItem *> items = list()->findItems(folder, Qt::MatchExactly);
        QCOMPARE(items.size(), 1);
        list()->setCurrentItem(items.first());
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_folder.renew());
        // The menu folder lies in the test's own folder, also when the program runs by itself.
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_folder.filePath(QStringLiteral("data"))));
        // Two menu folders and a file, which is no folder to offer.
        QVERIFY(QDir().mkpath(menuFolder() + QStringLiteral("/Office")));
        QVERIFY(QDir().mkpath(menuFolder() + QStringLiteral("/Games")));
        QFile file(menuFolder() + QStringLiteral("/entry.desktop"));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    void cleanup()
    {
        m_wizard.reset();
        m_engine.reset();
    }

    void proposal_data()
    {
        QTest::addColumn<QString>("startMenuDir");
        QTest::addColumn<QString>("shown");
        QTest::newRow("product name") << QString() << "Kit";
        QTest::newRow("engine value") << "Tools Group"
                                      << "Tools Group";
    }

    void proposal()
    {
        QFETCH(QString, startMenuDir);
        QFETCH(QString, shown);
        show(startMenuDir);
        QCOMPARE(lineEdit()->text(), shown);
        QStringList offered;
        for (int row = 0; row < list()->count(); ++row)
            offered << list()->item(row)->text();
        offered.sort();
        QCOMPARE(offered, QStringList({ "Games", "Office" }));
        QCOMPARE(core()->value(QStringLiteral("DesktopDir")),
                 QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
    }

    // A picked folder goes before the program's folder name (the engine value); the engine gets
    // the full path when the page is left, either way. Picking again after coming back starts
    // from the folder name again, not from the path stored before.
    void pickAndStore()
    {
        show(QStringLiteral("Kit"));
        const QString separator = QDir::separator();
        pick(QStringLiteral("Office"));
        QCOMPARE(lineEdit()->text(), QStringLiteral("Office") + separator + QStringLiteral("Kit"));
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), scAfter);
        QCOMPARE(core()->value(QStringLiteral("StartMenuDir")),
                 menuFolder() + separator + QStringLiteral("Office") + separator
                     + QStringLiteral("Kit"));

        m_wizard->back();
        QCOMPARE(m_wizard->currentId(), scPage);
        pick(QStringLiteral("Games"));
        QCOMPARE(lineEdit()->text(), QStringLiteral("Games") + separator + QStringLiteral("Kit"));
        lineEdit()->setText(QStringLiteral("Own Folder"));
        m_wizard->back();
        QCOMPARE(core()->value(QStringLiteral("StartMenuDir")),
                 menuFolder() + separator + QStringLiteral("Own Folder"));
    }
};

QTEST_MAIN(tst_StartMenuDirectoryPage)

#include "tst_startmenudirectorypage.moc"
