// The installer's folder page as a person meets it: what the red warning says while typing and
// whether Next is enabled, and on Next which box comes (its identifier and text, answered
// without a user) and whether the wizard moves on.
#include "common/payloadbuilder.h"
#include "common/testfolder.h"
#include "common/testutils.h"
#include "common/wizardfixture.h"
#include "installer/core/messageboxhandler.h"
#include "setuphost/targetdirectorypageimpl.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QtTest>

namespace {

// Log lines that recordBoxes keeps while Next is clicked in checksOnNext; init empties it before
// each row, so only that row's boxes are counted.
QStringList g_boxes;

// The handler logs every box it is asked for before it answers.
void recordBoxes(QtMsgType, const QMessageLogContext &, const QString &message)
{
    // Only lines that begin with "created " count as a box; every other message logged while this
    // handler is installed is ignored.
    if (message.startsWith(QLatin1String("created ")))
        g_boxes.append(message);
}

// These texts are compared character for character with the warning label or the box text, so any
// change of wording in the page must be repeated here.
const QString scEmpty
    = QStringLiteral("The installation path cannot be empty, please specify a valid folder.");
const QString scRelative
    = QStringLiteral("The installation path cannot be relative, please specify an absolute path.");
// The character found, as the user would look for it in the path.
QString forbiddenWarning(const QString &named)
{
    // For example, forbiddenWarning(QStringLiteral("\":\"")) yields "The installation path must
    // not contain \":\", please specify a valid folder.", so the character appears in quotes.
    return QStringLiteral("The installation path must not contain %1, please specify a valid "
                          "folder.")
        .arg(named);
}
// The embedded line breaks are part of the box text that checksOnNext compares, so they must match
// exactly.
const QString scWipe = QStringLiteral(
    "You have selected an existing, non-empty folder for installation.\nNote that it will be "
    "completely wiped on uninstallation of this application.\nIt is not advisable to install "
    "into this folder as installation might fail.\nDo you want to continue?");
// The question names the product of the installation there (the engine's, "Kit").
const QString scOverwrite = QStringLiteral(
    "The folder you selected exists already and contains an installation of Kit.\nDo you want "
    "to overwrite it?");
// Expected for a plain file, a link to a file and a dangling link alike.
const QString scFileOrLink = QStringLiteral(
    "You have selected an existing file or symlink, please choose a different target for "
    "installation.");
const QString scNonAscii = QStringLiteral(
    "The path or installation directory contains non ASCII characters. This is currently not "
    "supported! Please choose a different path or installation directory.");

// The folder page, followed by a page to move on to, shown; its line edit, or null.
QLineEdit *showFolderPage(KwTest::TestWizard *wizard, Pakmor::PackageManagerCore *core)
{
    // A real folder page is followed by a RecordingPage at ComponentSelection, so a successful
    // Next has a page to land on; checksOnNext tells success from refusal by comparing currentId
    // with these two ids.
    wizard->setPage(Pakmor::PackageManagerCore::TargetDirectory, new TargetDirectoryPageImpl(core));
    wizard->setPage(Pakmor::PackageManagerCore::ComponentSelection,
                    new KwTest::RecordingPage(core, QStringLiteral("Components")));
    // Null here, and also when the line edit is not found by its object name, lets each caller
    // fail with QVERIFY(edit) instead of crashing.
    if (!wizard->showAt(Pakmor::PackageManagerCore::TargetDirectory))
        return nullptr;
    return wizard->currentPage()->findChild<QLineEdit *>(QStringLiteral("TargetDirectoryLineEdit"));
}

} // namespace

// Each data row runs between init and cleanup, so every row starts from a renewed folder, an empty
// box log and the handler's AskUser default.
class tst_TargetDirectoryPageImpl : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void warningWhileTyping_data();
    void warningWhileTyping();
    void checksOnNext_data();
    void checksOnNext();

private:
    // Scratch folder under which every target path, link and substitute home folder of a row is
    // created.
    KwTest::TestFolder m_folder;
};

void tst_TargetDirectoryPageImpl::init()
{
    // Renewing before each row keeps folders, files and links from one row out of the next.
    QVERIFY(m_folder.renew());
    g_boxes.clear();
}

void tst_TargetDirectoryPageImpl::cleanup()
{
    // The checks set an automatic answer; resetting it keeps that answer from reaching later
    // tests.
    Pakmor::MessageBoxHandler::instance()->setDefaultAction(Pakmor::MessageBoxHandler::AskUser);
    // The "home" row writes these two files into the home folder in effect at that time; cleanup
    // also runs after a failed row, so they are removed either way.
    QFile::remove(QDir::homePath() + QStringLiteral("/.kw-home-marker"));
    QFile::remove(QDir::homePath() + QStringLiteral("/kw-home-file"));
}

void tst_TargetDirectoryPageImpl::warningWhileTyping_data()
{
    // An XML fragment passed to KwTest::wizardConfig; an empty array leaves the configuration
    // without extra settings.
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("warning");

    QTest::newRow("empty") << QByteArray() << QString() << scEmpty;
    QTest::newRow("relative") << QByteArray() << QStringLiteral("opt/kit") << scRelative;
    const QByteArray spaceAllowed("<AllowSpaceInPath>true</AllowSpaceInPath>");
    QTest::newRow("blank") << QByteArray() << QStringLiteral("/opt/my kit")
                           << forbiddenWarning(QStringLiteral("a space"));
    // The path holds both a space and "#", and the expected warning names only the space; the row
    // at 112 shows that "#" is reported once spaces are allowed.
    QTest::newRow("blank before another") << QByteArray() << QStringLiteral("/opt/my kit#1")
                                          << forbiddenWarning(QStringLiteral("a space"));
    QTest::newRow("blank allowed") << spaceAllowed << QStringLiteral("/opt/my kit") << QString();
    QTest::newRow("other character, blank allowed")
        << spaceAllowed << QStringLiteral("/opt/my kit#1")
        << forbiddenWarning(QStringLiteral("\"#\""));
    QTest::newRow("colon") << QByteArray() << QStringLiteral("/opt/kit:2")
                           << forbiddenWarning(QStringLiteral("\":\""));
    // A valid absolute path expects no warning text, which also means Next must be enabled.
    QTest::newRow("absolute") << QByteArray() << QStringLiteral("/opt/kit") << QString();
}

void tst_TargetDirectoryPageImpl::warningWhileTyping()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, path);
    QFETCH(QString, warning);

    // The engine's target starts as m_folder/kit, so the line edit is not empty when the page is
    // shown.
    KwTest::WizardEngine engine(KwTest::WizardEngine::InstallerMarker,
                                m_folder.filePath(QStringLiteral("kit")),
                                KwTest::wizardConfig(config));
    QVERIFY(engine.isValid());
    KwTest::TestWizard wizard(engine.core());
    QLineEdit *const edit = showFolderPage(&wizard, engine.core());
    QVERIFY(edit);
    // Clearing first keeps the default target from being prefixed to the typed path; in the
    // "empty" row the cleared edit itself must produce scEmpty.
    edit->clear();
    // Keys are typed one by one, so the page re-validates on each change; only the state after the
    // last key is checked.
    QTest::keyClicks(edit, path);
    auto *const label = wizard.currentPage()->findChild<QLabel *>(QStringLiteral("WarningLabel"));
    QVERIFY(label);
    QCOMPARE(label->text(), warning);
    // The label must be visible whenever it carries a warning; when the warning is empty its
    // visibility is not checked.
    QVERIFY(label->isVisible() || warning.isEmpty());
    // Next is enabled exactly when there is no warning.
    QCOMPARE(wizard.button(QWizard::NextButton)->isEnabled(), warning.isEmpty());
}

void tst_TargetDirectoryPageImpl::checksOnNext_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("removeTargetDir");
    QTest::addColumn<int>("answer"); // the handler's default action
    QTest::addColumn<QString>("box"); // identifier, or empty for none
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("movesOn");

    // With AutoReject a question box answers no, and with AutoAccept it answers yes; rows that
    // expect a refusal use accept to show that accepting does not get past it.
    const int reject = Pakmor::MessageBoxHandler::AutoReject;
    const int accept = Pakmor::MessageBoxHandler::AutoAccept;
    const QString overwrite = QStringLiteral("OverwriteTargetDirectory");
    const QString wrong = QStringLiteral("WrongTargetDirectory");
    // "new" creates nothing at m_folder/kit, so the path does not exist and no box is expected.
    QTest::newRow("new folder") << "new"
                                << "true" << reject << QString() << QString() << true;
    QTest::newRow("empty folder") << "empty"
                                  << "true" << reject << QString() << QString() << true;
    // Hidden entries are the user's too (a repository's history, keys): the folder is wiped on
    // removal, so the user is asked; a file manager's own files alone are nothing to lose.
    QTest::newRow("only hidden files, no") << "hidden"
                                           << "true" << reject << overwrite << scWipe << false;
    // A folder holding only .git/HEAD is treated like one with visible files: the wipe question
    // comes up, and only a yes moves on.
    QTest::newRow("only a .git folder, no") << "git"
                                            << "true" << reject << overwrite << scWipe << false;
    QTest::newRow("only a .git folder, yes") << "git"
                                             << "true" << accept << overwrite << scWipe << true;
    // A folder holding only .DS_Store and .directory counts as empty: no box, and the wizard moves
    // on.
    QTest::newRow("only a file manager's files")
        << "metadata"
        << "true" << reject << QString() << QString() << true;
    QTest::newRow("files, no") << "files"
                               << "true" << reject << overwrite << scWipe << false;
    QTest::newRow("files, yes") << "files"
                                << "true" << accept << overwrite << scWipe << true;
    // A single "uninstall" file is enough to bring up the overwrite question instead of the wipe
    // question.
    QTest::newRow("installation") << "installation"
                                  << "true" << reject << overwrite << scOverwrite << false;
    // The records of an installation there (its tool beside a data file that reads as one)
    // name the product: its own is asked about, another product's is refused, whether or not
    // the folder is wiped on removal.
    QTest::newRow("its own installation's records")
        << "own records"
        << "true" << reject << overwrite << scOverwrite << false;
    // Another product's installation gets a critical box and a refusal even under AutoAccept, and
    // the row at 190 expects the same when RemoveTargetDir is "false".
    const QString other = QStringLiteral("OtherInstallationInTarget");
    const QString otherText = QStringLiteral(
        "Not installing into \"{kit}\": it holds the installation of \"Bolt Kit\", with its "
        "maintenance tool \"BoltTool\". Choose another folder, or remove that installation with "
        "its own maintenance tool first.");
    QTest::newRow("another product's installation")
        << "other product"
        << "true" << accept << other << otherText << false;
    QTest::newRow("RemoveTargetDir false: another product's installation")
        << "other product"
        << "false" << accept << other << otherText << false;
    // A file, a link and a dangling link all bring up WrongTargetDirectory and keep the wizard on
    // the folder page.
    QTest::newRow("file") << "file"
                          << "true" << accept << wrong << scFileOrLink << false;
    QTest::newRow("link") << "link"
                          << "true" << accept << wrong << scFileOrLink << false;
    QTest::newRow("dangling link") << "dangling"
                                   << "true" << accept << wrong << scFileOrLink << false;
    // The path that checksOnNext builds for this row contains "ä", so only the encoding of the
    // name is at stake.
    QTest::newRow("non-ASCII") << "nonascii"
                               << "true" << accept << QStringLiteral("NonAsciiTarget") << scNonAscii
                               << false;
    // The expected text names QDir::homePath() as it is when the data is built, which is also the
    // path the "home" row checks.
    QTest::newRow("home") << "home"
                          << "true" << accept << QStringLiteral("ForbiddenTargetDirectory")
                          << QStringLiteral("As the install directory is completely deleted "
                                            "installing in %1 is forbidden.")
                                 .arg(QDir::homePath())
                          << false;
    // The home folder with nothing but hidden entries is still the home folder, and so is a
    // folder that holds it.
    QTest::newRow("home, hidden entries only")
        << "hidden home"
        << "true" << accept << QStringLiteral("ForbiddenTargetDirectory")
        << QStringLiteral("As the install directory is completely deleted installing in {home} is "
                          "forbidden.")
        << false;
    // {base} is the scratch folder that holds the substitute home folder, so a parent of home is
    // refused as well.
    QTest::newRow("holds the home folder")
        << "holds home"
        << "true" << accept << QStringLiteral("ForbiddenTargetDirectory")
        << QStringLiteral("As the install directory is completely deleted installing in {base} is "
                          "forbidden.")
        << false;
    // These three rows expect no box and a move to the next page: "false", "FALSE" and "0" all
    // switch off the checks for files, a plain file and the home folder.
    QTest::newRow("RemoveTargetDir false: files")
        << "files"
        << "false" << reject << QString() << QString() << true;
    QTest::newRow("RemoveTargetDir FALSE: file")
        << "file"
        << "FALSE" << reject << QString() << QString() << true;
    QTest::newRow("RemoveTargetDir 0: home") << "home"
                                             << "0" << reject << QString() << QString() << true;
}

void tst_TargetDirectoryPageImpl::checksOnNext()
{
    QFETCH(QString, kind);
    QFETCH(QString, removeTargetDir);
    QFETCH(int, answer);
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(bool, movesOn);

    const QString base = m_folder.path();
    // The "hidden home" and "holds home" rows point HOME at a folder of their own; the guard
    // restores the saved value when the function returns, also after a failed check.
    const QByteArray testHome = qgetenv("HOME");
    auto restoreHome = qScopeGuard([testHome]() { qputenv("HOME", testHome); });
    // The placeholders are replaced here because base is only known at run time; {kit} waits until
    // the row has chosen its final path.
    text.replace(QStringLiteral("{home}"), base + QStringLiteral("/home"));
    text.replace(QStringLiteral("{base}"), base);
    // The default target; "new" and "nonascii" leave it uncreated.
    QString path = base + QStringLiteral("/kit");
    if (kind == QLatin1String("empty")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("hidden")) {
        QVERIFY(KwTest::writeFile(path + QStringLiteral("/.hidden"), "x"));
    } else if (kind == QLatin1String("files")) {
        QVERIFY(KwTest::writeFile(path + QStringLiteral("/notes.txt"), "x"));
    } else if (kind == QLatin1String("installation")) {
        QVERIFY(KwTest::writeFile(path + QStringLiteral("/uninstall"), "x"));
    } else if (kind == QLatin1String("own records") || kind == QLatin1String("other product")) {
        const bool own = kind == QLatin1String("own records");
        const QString tool = own ? QStringLiteral("uninstall") : QStringLiteral("BoltTool");
        QVERIFY(KwTest::writeFile(path + QLatin1Char('/') + tool, "x"));
        // The tool is given a matching .dat file with empty maintenance data and a components.xml
        // naming the application; the expected box text names "Bolt Kit" and "BoltTool" from these
        // files.
        QVERIFY(KwTest::writeFile(path + QLatin1Char('/') + tool + QStringLiteral(".dat"),
                                  KwTest::PayloadBuilder::emptyMaintenanceData()));
        QVERIFY(KwTest::writeFile(path + QStringLiteral("/components.xml"),
                                  "<Packages><ApplicationName>"
                                      + QByteArray(own ? "Kit" : "Bolt Kit")
                                      + "</ApplicationName></Packages>"));
    } else if (kind == QLatin1String("file")) {
        QVERIFY(KwTest::writeFile(path, "x"));
    } else if (kind == QLatin1String("link")) {
        QVERIFY(KwTest::writeFile(base + QStringLiteral("/real"), "x"));
        // The link points to an existing file, so path is a link and not a folder.
        QVERIFY(QFile::link(base + QStringLiteral("/real"), path));
    } else if (kind == QLatin1String("dangling")) {
        // The link target is never created, so the link dangles.
        QVERIFY(QFile::link(base + QStringLiteral("/nowhere"), path));
    } else if (kind == QLatin1String("nonascii")) {
        // The folder is not created, so only the name can trigger the box.
        path = base + QStringLiteral("/k\u00e4t");
    } else if (kind == QLatin1String("git")) {
        QVERIFY(KwTest::writeFile(path + QStringLiteral("/.git/HEAD"), "ref: refs/heads/main\n"));
    } else if (kind == QLatin1String("metadata")) {
        QVERIFY(KwTest::writeFile(path + QStringLiteral("/.DS_Store"), "x"));
        QVERIFY(KwTest::writeFile(path + QStringLiteral("/.directory"), "x"));
    } else if (kind == QLatin1String("hidden home") || kind == QLatin1String("holds home")) {
        // A home of its own, that holds only a key and a shell's settings.
        const QString home = base + QStringLiteral("/home");
        QVERIFY(KwTest::writeFile(home + QStringLiteral("/.ssh/id_rsa"), "key"));
        QVERIFY(KwTest::writeFile(home + QStringLiteral("/.bashrc"), "x"));
        // QDir::homePath() follows HOME on Unix, so from here on the page sees base/home as the
        // user's home folder.
        qputenv("HOME", QFile::encodeName(home));
        path = kind == QLatin1String("hidden home") ? home : base;
    } else if (kind == QLatin1String("home")) {
        // The test's home holds files (its configuration at least).
        QVERIFY(KwTest::writeFile(QDir::homePath() + QStringLiteral("/.kw-home-marker"), "x"));
        QVERIFY(KwTest::writeFile(QDir::homePath() + QStringLiteral("/kw-home-file"), "x"));
        path = QDir::homePath();
    }

    // For "other product" this puts the target path into the expected "Not installing into" text.
    text.replace(QStringLiteral("{kit}"), path);

    KwTest::WizardEngine engine(KwTest::WizardEngine::InstallerMarker, path);
    QVERIFY(engine.isValid());
    // The value is set as the string from the data row, so every spelling of false is passed to
    // the page as written.
    engine.core()->setValue(QStringLiteral("RemoveTargetDir"), removeTargetDir);
    KwTest::TestWizard wizard(engine.core());
    QLineEdit *const edit = showFolderPage(&wizard, engine.core());
    QVERIFY(edit);
    // setText sets the whole path at once; Next must then be enabled, or the click below would
    // never reach the checks.
    edit->setText(path);
    QVERIFY(wizard.button(QWizard::NextButton)->isEnabled());

    // The int column is cast back to the handler's enum; the value answers whatever box the click
    // raises without a user.
    Pakmor::MessageBoxHandler::instance()->setDefaultAction(
        Pakmor::MessageBoxHandler::DefaultAction(answer));
    // The recording handler is installed only around the click and removed right after, so QTest's
    // own output afterwards is not swallowed.
    const QtMessageHandler previous = qInstallMessageHandler(recordBoxes);
    QTest::mouseClick(wizard.button(QWizard::NextButton), Qt::LeftButton);
    qInstallMessageHandler(previous);

    if (box.isEmpty()) {
        // On failure the boxes that did appear are printed.
        QVERIFY2(g_boxes.isEmpty(), qPrintable(g_boxes.join(QLatin1Char('\n'))));
    } else {
        // Exactly one box per click is expected, never a chain of boxes.
        QCOMPARE(g_boxes.size(), 1);
        // OverwriteTargetDirectory is the only warning box, titled "Warning"; every other id is
        // critical, titled "Error". For "files, no" the expected line is "created warning message
        // box OverwriteTargetDirectory: 'Warning', " followed by scWipe.
        const bool critical = box != QLatin1String("OverwriteTargetDirectory");
        QCOMPARE(g_boxes.first(),
                 QStringLiteral("created %1 message box %2: '%3', %4")
                     .arg(critical ? QStringLiteral("critical") : QStringLiteral("warning"), box,
                          critical ? QStringLiteral("Error") : QStringLiteral("Warning"), text));
    }
    // Moving on means landing on the RecordingPage; a refusal leaves the wizard on the folder
    // page.
    QCOMPARE(wizard.currentId(),
             movesOn ? int(Pakmor::PackageManagerCore::ComponentSelection)
                     : int(Pakmor::PackageManagerCore::TargetDirectory));
    // The key in the substitute home must still exist after Next, so the refused folder was left
    // as it was.
    if (kind == QLatin1String("hidden home") || kind == QLatin1String("holds home"))
        QVERIFY(QFileInfo::exists(QDir::homePath() + QStringLiteral("/.ssh/id_rsa")));
}

// Creates the application and runs every test slot, each data row between init and cleanup.
QTEST_MAIN(tst_TargetDirectoryPageImpl)
#include "tst_targetdirectorypageimpl.moc"
