// The installation folder page: the folder it proposes, the checks on Next with their
// questions (answered the way an unattended run answers them), and the folder stored when the
// user leaves the page either way.
#include "installer/core/messageboxhandler.h"
#include "installer/core/packagemanagercore.h"
#include "installer/wizard/targetdirectorypage.h"
#include "common/payloadbuilder.h"
#include "common/testfolder.h"
#include "common/testutils.h"
#include "common/wizardfixture.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QtTest>

#include <memory>

using KwTest::RecordingPage;
using KwTest::TestWizard;
using KwTest::WizardEngine;
using Pakmor::MessageBoxHandler;
using Pakmor::PackageManagerCore;

namespace {

// The target page sits between two recording pages, so both Next and Back have a page to go to.
const int scIntroduction = PackageManagerCore::Introduction;
const int scTarget = PackageManagerCore::TargetDirectory;
const int scSelection = PackageManagerCore::ComponentSelection;

} // namespace

class tst_TargetDirectoryPage : public QObject
{
    Q_OBJECT

private:
    KwTest::TestFolder m_folder;
    std::unique_ptr<WizardEngine> m_engine;
    std::unique_ptr<TestWizard> m_wizard;
    // Every message logged while a test runs, box handler lines and any other output alike; only
    // lines containing " message box " are counted later.
    QStringList m_boxes;

    PackageManagerCore *core() const { return m_engine->core(); }

    // Each call builds a fresh engine with the given target folder and configuration, then a
    // wizard of three pages. It shows the introduction and presses Next, so the target page is
    // current and has made its proposal when this returns.
    void show(const QString &targetDir, const QByteArray &config = KwTest::wizardConfig())
    {
        m_engine = std::make_unique<WizardEngine>(WizardEngine::InstallerMarker, targetDir, config);
        QVERIFY(m_engine->isValid());
        m_wizard = std::make_unique<TestWizard>(core());
        m_wizard->setPage(scIntroduction, new RecordingPage(core(), QStringLiteral("Intro")));
        m_wizard->setPage(scTarget, new Pakmor::TargetDirectoryPage(core()));
        m_wizard->setPage(scSelection, new RecordingPage(core(), QStringLiteral("Selection")));
        QVERIFY(m_wizard->showAt(scIntroduction));
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), scTarget);
    }

    QLineEdit *lineEdit() const
    {
        // The line edit is found by its object name on the target page, whether or not that page
        // is current.
        return m_wizard->QWizard::page(scTarget)->findChild<QLineEdit *>(
            QStringLiteral("TargetDirectoryLineEdit"));
    }

    // The message lines the box handler writes: "created <type> message box <id>: ...".
    static void recordBoxes(QtMsgType, const QMessageLogContext &, const QString &message);
    // The message handler is a plain function with no test object, so it reaches m_boxes through
    // this pointer, which init sets before installing the handler.
    static QStringList *s_boxes;

private Q_SLOTS:
    void init()
    {
        // Each test starts from an empty folder and an empty message list; the handler is
        // installed only after s_boxes points at the list it fills.
        QVERIFY(m_folder.renew());
        m_boxes.clear();
        s_boxes = &m_boxes;
        qInstallMessageHandler(recordBoxes);
        // Boxes without an answer of their own are closed as an unattended run closes them.
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AutoReject);
    }

    void cleanup()
    {
        // The handler goes first, so messages logged while the wizard and engine are torn down are
        // not recorded. The default action goes back to AskUser afterwards.
        qInstallMessageHandler(nullptr);
        m_wizard.reset();
        m_engine.reset();
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AskUser);
    }

    // A home folder with a blank in its path: the proposal goes under the root folder.
    void proposalWithBlankInHome()
    {
        // The proposal is made during show, so HOME can be restored right after it; for a root
        // folder of "/" the expected text is "/Kit".
        const QByteArray home = qgetenv("HOME");
        const QString blank = m_folder.filePath(QStringLiteral("with blank"));
        QVERIFY(QDir().mkpath(blank));
        qputenv("HOME", QFile::encodeName(blank));
        show(QString());
        qputenv("HOME", home);
        QCOMPARE(lineEdit()->text(), QDir::toNativeSeparators(QDir::rootPath() + "Kit"));
    }

    void proposal()
    {
        // An empty target folder makes the page propose Kit under the home folder, for example
        // "/home/user/Kit" in native separators.
        show(QString());
        QCOMPARE(
            m_wizard->currentPage()->findChild<QLabel *>(QStringLiteral("MessageLabel"))->text(),
            QStringLiteral("Please specify the folder where Kit will be installed."));
        QCOMPARE(lineEdit()->text(), QDir::toNativeSeparators(QDir::homePath() + "/Kit"));
        // Going on stores the folder; coming back shows it.
        m_wizard->next();
        QCOMPARE(core()->value(QStringLiteral("TargetDir")), lineEdit()->text());
    }

    void check_data()
    {
        // Entries ending in '/' are made as folders, the others as files. removeTargetDir is
        // stored as the engine's RemoveTargetDir, answer is the automatic answer to the overwrite
        // box, box is the identifier expected in the log (empty for no box), and passes says
        // whether Next reaches the selection page.
        QTest::addColumn<QString>("folder"); // "" for empty, relative to the test's folder
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("removeTargetDir");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("box");
        QTest::addColumn<bool>("passes");

        // With no automatic answer set, a box that does come up is closed by the AutoReject
        // default set in init.
        const int none = QMessageBox::NoButton;
        const QString overwrite = QStringLiteral("OverwriteTargetDirectoryMessage");
        QTest::newRow("empty") << "" << QStringList() << "true" << none
                               << "EmptyTargetDirectoryMessage" << false;
        QTest::newRow("root") << "/" << QStringList() << "true" << none
                              << "ForbiddenTargetDirectoryMessage" << false;
        // A folder that does not exist yet raises no box at all.
        QTest::newRow("not there yet") << "new" << QStringList() << "true" << none << "" << true;
        QTest::newRow("existing, empty")
            << "dir" << QStringList { "dir/" } << "true" << none << "" << true;
        // Hidden entries are the user's as much as any other: the folder is wiped on removal.
        QTest::newRow("hidden entries only, No")
            << "dir" << QStringList { "dir/.hidden", "dir/.cache/" } << "true"
            << int(QMessageBox::No) << overwrite << false;
        // A .git folder counts as content, unlike a file manager's own files.
        QTest::newRow("a .git folder only, Yes")
            << "dir" << QStringList { "dir/.git/HEAD" } << "true" << int(QMessageBox::Yes)
            << overwrite << true;
        // Files of these two names alone do not make the folder count as used.
        QTest::newRow("a file manager's files only")
            << "dir" << QStringList { "dir/.DS_Store", "dir/.directory" } << "true" << none << ""
            << true;
        // The same name given to a folder makes it ordinary content, so the overwrite box comes
        // up.
        QTest::newRow("a folder named like a file manager's file")
            << "dir" << QStringList { "dir/.directory/" } << "true" << int(QMessageBox::No)
            << overwrite << false;
        // The test's home folder ("home", HOME during the check) holds nothing but hidden
        // entries: it is refused before anything else, removed later or not.
        const QString forbidden = QStringLiteral("ForbiddenTargetDirectoryMessage");
        // These are created inside the test's home folder, so that folder exists and is not empty.
        const QStringList keys { "home/.ssh/id_rsa", "home/.bashrc" };
        QTest::newRow("home, hidden entries only")
            << "home" << keys << "true" << int(QMessageBox::Yes) << forbidden << false;
        QTest::newRow("home, not removed")
            << "home" << keys << "false" << none << forbidden << false;
        // The path is refused although it is written with ".." and "."; the message names it
        // cleaned, as the test folder plus "/home".
        QTest::newRow("home, not cleaned")
            << "home/../home/." << keys << "true" << none << forbidden << false;
        // homelink is a link to home that check creates in every row.
        QTest::newRow("link to home") << "homelink" << keys << "true" << none << forbidden << false;
        // "." is the test folder itself, which holds home; the Yes for the overwrite box never
        // gets used.
        QTest::newRow("a folder that holds home")
            << "." << keys << "true" << int(QMessageBox::Yes) << forbidden << false;
        // RemoveTargetDir values "FaLsE", "0" and empty all count as not removing, so a folder
        // holding a file passes without a box.
        QTest::newRow("not removed: false")
            << "dir" << QStringList { "dir/file" } << "FaLsE" << none << "" << true;
        QTest::newRow("not removed: 0")
            << "dir" << QStringList { "dir/file" } << "0" << none << "" << true;
        QTest::newRow("not removed: unset")
            << "dir" << QStringList { "dir/file" } << "" << none << "" << true;
        QTest::newRow("removed, No") << "dir" << QStringList { "dir/file" } << "true"
                                     << int(QMessageBox::No) << overwrite << false;
        QTest::newRow("removed, Yes") << "dir" << QStringList { "dir/file" } << "true"
                                      << int(QMessageBox::Yes) << overwrite << true;
        // Another product's installation, its tool beside a record that reads as one: its
        // records would be taken over, removed later or not. Files of such names are none.
        const QString other = QStringLiteral("OtherInstallationInTarget");
        // BoltTool.dat is written as empty maintenance data, so it reads as a tool's record.
        const QStringList installed { "dir/BoltTool", "dir/BoltTool.dat" };
        QTest::newRow("another product's installation")
            << "dir" << installed << "true" << int(QMessageBox::Yes) << other << false;
        QTest::newRow("another product's installation, not removed")
            << "dir" << installed << "false" << none << other << false;
        // The " (plain)" marker makes the .dat an ordinary file, so no other installation is seen.
        QTest::newRow("a program and a plain .dat, not removed")
            << "dir" << QStringList { "dir/BoltTool", "dir/BoltTool.dat (plain)" } << "false"
            << none << "" << true;
    }

    void check()
    {
        QFETCH(QString, folder);
        QFETCH(QStringList, entries);
        QFETCH(QString, removeTargetDir);
        QFETCH(int, answer);
        QFETCH(QString, box);
        QFETCH(bool, passes);
        // A ".dat" is a maintenance tool's record, one marked " (plain)" a file of that name.
        const QString plain = QStringLiteral(" (plain)");
        // The entries are changed in place, so the check at the end uses the cleaned names.
        // "dir/BoltTool.dat (plain)" ends in " (plain)", not ".dat", so record is false, and it
        // becomes "dir/BoltTool.dat" holding "x".
        for (QString &entry : entries) {
            const bool record = entry.endsWith(QLatin1String(".dat"));
            entry.remove(plain);
            const QString path = m_folder.filePath(entry);
            QVERIFY(entry.endsWith(QLatin1Char('/'))
                        ? QDir().mkpath(path)
                        : KwTest::writeFile(path,
                                            record ? KwTest::PayloadBuilder::emptyMaintenanceData()
                                                   : QByteArray("x")));
        }
        // home and homelink are made in every row, even where no entry lies under home.
        const QString home = m_folder.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(home));
        QVERIFY(QFile::link(home, m_folder.filePath(QStringLiteral("homelink"))));
        const QByteArray testHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home));
        // The guard restores HOME also when a QVERIFY or QCOMPARE below returns early.
        auto restoreHome = qScopeGuard([testHome]() { qputenv("HOME", testHome); });
        // An empty or absolute folder is kept as written ("/" stays "/"); any other is joined to
        // the test folder.
        const QString target = folder.isEmpty() || folder.startsWith(QLatin1Char('/'))
            ? folder
            : m_folder.filePath(folder);
        show(m_folder.filePath(QStringLiteral("proposed")));
        // The value is set after the page is shown but before Next, so the check on Next reads it.
        core()->setValue(QStringLiteral("RemoveTargetDir"), removeTargetDir);
        // Only the overwrite box gets an answer; any other box is closed by the AutoReject
        // default.
        if (answer != QMessageBox::NoButton) {
            MessageBoxHandler::instance()->setAutomaticAnswer(
                QStringLiteral("OverwriteTargetDirectoryMessage"),
                QMessageBox::StandardButton(answer));
        }
        lineEdit()->setText(target);
        m_wizard->next();

        // A refused folder keeps the wizard on the target page.
        QCOMPARE(m_wizard->currentId(), passes ? scSelection : scTarget);
        QStringList shown;
        for (const QString &line : qAsConst(m_boxes)) {
            if (line.contains(QLatin1String(" message box ")))
                shown << line;
        }
        if (box.isEmpty()) {
            QVERIFY2(shown.isEmpty(), qPrintable(shown.join(QLatin1Char('\n'))));
        } else {
            // Exactly one box: in the home rows the forbidden box comes instead of the overwrite
            // box, not beside it.
            QCOMPARE(shown.size(), 1);
            QVERIFY2(shown.first().contains(QLatin1String(" message box ") + box + ':'),
                     qPrintable(shown.first()));
            // The refused folder is named as the user would write it.
            if (box == QLatin1String("ForbiddenTargetDirectoryMessage")) {
                // cleanPath and absolutePath work on the text alone, so "homelink" is named as the
                // link and not as the home folder it points to.
                QVERIFY2(shown.first().contains(QLatin1String("installing in ")
                                                + QDir::cleanPath(QDir(target).absolutePath())
                                                + QLatin1String(" is forbidden.")),
                         qPrintable(shown.first()));
            }
        }
        // The line edit keeps the text as typed, whether the folder passed or was refused.
        QCOMPARE(lineEdit()->text(), target);
        // Nothing the user had was touched.
        for (const QString &entry : qAsConst(entries))
            QVERIFY2(QFileInfo::exists(m_folder.filePath(entry)), qPrintable(entry));
    }

    // A configured text replaces the wording, not the identifier.
    void configuredText()
    {
        // The configuration gives the empty-folder box its own wording.
        show(m_folder.filePath(QStringLiteral("proposed")),
             KwTest::wizardConfig(
                 "<Pages><Page name=\"TargetDirectoryPage\">"
                 "<EmptyTargetDirectoryMessage>Name a folder.</EmptyTargetDirectoryMessage>"
                 "</Page></Pages>"));
        // An empty folder raises the empty-folder box on Next.
        lineEdit()->clear();
        m_wizard->next();
        // The logged line keeps the identifier and title and puts the configured text after them.
        QCOMPARE(m_boxes.filter(QLatin1String(" message box ")).size(), 1);
        QVERIFY(
            m_boxes.filter(QLatin1String(" message box "))
                .first()
                .contains(QLatin1String("EmptyTargetDirectoryMessage: 'Error', Name a folder.")));
    }

    // Leaving backwards stores the folder as well.
    void storedGoingBack()
    {
        // Back is pressed without pressing Next first, so no check runs; the edited folder is
        // still stored.
        show(m_folder.filePath(QStringLiteral("proposed")));
        lineEdit()->setText(m_folder.filePath(QStringLiteral("elsewhere")));
        m_wizard->back();
        QCOMPARE(core()->value(QStringLiteral("TargetDir")),
                 m_folder.filePath(QStringLiteral("elsewhere")));
    }
};

// The pointer stays null until the first init, and the handler records nothing while it is null.
QStringList *tst_TargetDirectoryPage::s_boxes = nullptr;

void tst_TargetDirectoryPage::recordBoxes(QtMsgType, const QMessageLogContext &,
                                          const QString &message)
{
    if (s_boxes)
        s_boxes->append(message);
}

QTEST_MAIN(tst_TargetDirectoryPage)

#include "tst_targetdirectorypage.moc"
