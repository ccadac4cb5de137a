// The shell's two wizards and the tab controller that shows them: which page follows the
// component selection (the licence page only when something to install has a licence, and in
// the maintenance tool only for licences the installation has not accepted), the terms
// accepted on that page alone whatever a script does, a component's accepted licence kept
// as its own beside another's of the same file name, what was accepted judged from the record
// and not from files a package puts below "Licenses", and no log of a run that ended before its
// first step (the built program, unattended), the
// start page chosen by "GuiStartPage", the restart page of the maintenance tool, the Settings
// button, the control script's "tabController", and a network-settings change confirmed in the
// settings dialog, after which the wizard starts again and fetches with the new settings.
#include "common/componentnames.h"
#include "common/enginefixture.h"
#include "common/httptestserver.h"
#include "common/repobuilder.h"
#include "common/testfolder.h"
#include "common/testutils.h"
#include "common/wizardfixture.h"
#include "installer/components/component.h"
#include "installer/components/componentmodel.h"
#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "installer/operations/licenseoperation.h"
#include "setuphost/installergui.h"
#include "setuphost/introductionpageimpl.h"
#include "setuphost/maintenancegui.h"
#include "setuphost/setuphostrun.h"
#include "setuphost/tabcontroller.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScriptEngine>
#include <QTreeWidget>
#include <QtTest>

#include <functional>

using Pakmor::PackageManagerCore;

namespace {

const int scRestartPage = 0x8001;

KwTest::RepoPackage package(const QString &name, bool licensed)
{
    KwTest::RepoPackage p;
    p.name = name;
    p.displayName = name;
    p.isDefault = QStringLiteral("true");
    if (licensed) {
        p.licenses.insert(QStringLiteral("Terms"),
                          qMakePair(QStringLiteral("terms.txt"), QByteArray("The terms.\n")));
    }
    return p;
}

// Opens the settings dialog with the wizard's Settings button. The dialog runs modally, so the
// user's change is made from its event loop: change(dialog), then OK. True once confirmed.
bool changeSettings(QWizard *wizard, const std::function<void(QWidget *)> &change)
{
    bool confirmed = false;
    QTimer::singleShot(0, wizard, [&]() {
        const auto dialogShown = []() {
            return qobject_cast<QDialog *>(QApplication::activeModalWidget()) != nullptr;
        };
        if (!QTest::qWaitFor(dialogShown, 30000))
            return;
        QWidget *const dialog = QApplication::activeModalWidget();
        change(dialog);
        if (auto *const box = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))) {
            box->button(QDialogButtonBox::Ok)->click();
            confirmed = true;
        }
    });
    wizard->button(QWizard::CustomButton1)->click();
    return confirmed;
}

} // namespace

class tst_Wizards : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void licencePageOnlyForLicensedComponents_data();
    void licencePageOnlyForLicensedComponents();
    void maintenanceAsksForLicencesNotAccepted_data();
    void maintenanceAsksForLicencesNotAccepted();
    void termsAcceptedOnThePageOnly_data();
    void termsAcceptedOnThePageOnly();
    void licenceFileNameOfTwoComponents_data();
    void licenceFileNameOfTwoComponents();
    void acceptedTermsAreTheRecords_data();
    void acceptedTermsAreTheRecords();
    void runEndedBeforeItsFirstStepWritesNoLog_data();
    void runEndedBeforeItsFirstStepWritesNoLog();
    void startPage_data();
    void startPage();
    void restartPageFollowsTheMode();
    void settingsButtonOnlyOnTheIntroduction();
    void tabControllerOnlyForAScript();
    void confirmedProxyChangeRestartsTheWizard();
    void fetchAfterRepositoryChangeUsesTheNewAddress();
    void settingsChangeKeepsTheRunsValues_data();
    void settingsChangeKeepsTheRunsValues();
    void settingsChangeKeepsTheModeAndTheFocus_data();
    void settingsChangeKeepsTheModeAndTheFocus();

private:
    // The environment of the built program's unattended runs, its own folders in the test's.
    QProcessEnvironment unattendedEnvironment() const;
    // A demo kit of packages generated packages, each with one small file and no held step.
    static KwTest::DemoKitOptions smallKit(int packages);
    // The demo's maintain.qs with a licence callback that accepts nothing; empty when it could
    // not be written.
    QString refusingScript() const;

    KwTest::TestFolder m_folder;
};

QProcessEnvironment tst_Wizards::unattendedEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("KITWARDEN_UNATTENDED_IDLE_TIMEOUT"), QStringLiteral("10"));
    KwTest::setOwnXdgFolders(&environment, m_folder.path());
    return environment;
}

QString tst_Wizards::refusingScript() const
{
    const QString script = m_folder.filePath(QStringLiteral("refusing.qs"));
    const bool written = KwTest::writeFile(
        script,
        KwTest::readFile(KwTest::demoScript(QStringLiteral("maintain.qs")))
            + "\nController.prototype.LicenseAgreementPageCallback = function()\n{\n"
              "    press(buttons.NextButton);\n}\n");
    return written ? script : QString();
}

KwTest::DemoKitOptions tst_Wizards::smallKit(int packages)
{
    KwTest::DemoKitOptions options;
    options.packages = packages;
    options.filesPerArchive = 1;
    options.holdStep = false;
    return options;
}

void tst_Wizards::init()
{
    QVERIFY(m_folder.renew());
}

void tst_Wizards::licencePageOnlyForLicensedComponents_data()
{
    QTest::addColumn<bool>("licensed");
    QTest::addColumn<int>("next");
    QTest::newRow("no licence") << false << int(PackageManagerCore::ReadyForInstallation);
    QTest::newRow("one licence") << true << int(PackageManagerCore::LicenseCheck);
}

void tst_Wizards::licencePageOnlyForLicensedComponents()
{
    QFETCH(bool, licensed);
    QFETCH(int, next);

    KwTest::WizardEngine engine(KwTest::WizardEngine::InstallerMarker,
                                m_folder.filePath(QStringLiteral("kit")));
    QVERIFY(engine.isValid());
    QVERIFY(engine.useRepository(
        m_folder.filePath(QStringLiteral("repository")),
        { package(QStringLiteral("kit.a"), false), package(QStringLiteral("kit.b"), licensed) }));
    QVERIFY(engine.core()->fetchRemotePackagesTree());

    InstallerGui wizard(engine.core());
    wizard.setStartId(PackageManagerCore::ComponentSelection);
    wizard.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wizard));
    QCOMPARE(wizard.currentId(), int(PackageManagerCore::ComponentSelection));
    QCOMPARE(wizard.nextId(), next);
}

void tst_Wizards::maintenanceAsksForLicencesNotAccepted_data()
{
    // The installation has kit.a at 1.0, whose licence "Terms" (terms.txt) its record holds as
    // accepted in a License step: recorded for kit.a, or by an installation made before (its
    // files directly in Licenses). Licenses holds "The terms.\n" as both, whatever the record
    // says. The repository offers kit.a at 2.0 to the updater, and kit.a and kit.b at 1.0 to the
    // package manager, which installs kit.b. Licences: "name=file:text", separated by '|'.
    QTest::addColumn<qint64>("marker");
    QTest::addColumn<QString>("offered"); // the licences of the package the run installs
    QTest::addColumn<QString>("recorded"); // the step's text of terms.txt; empty: no step
    QTest::addColumn<bool>("madeBefore");
    QTest::addColumn<QStringList>("asked"); // empty: the licence page is skipped

    const qint64 updater = KwTest::WizardEngine::UpdaterMarker;
    const qint64 manager = KwTest::WizardEngine::PackageManagerMarker;
    const QString accepted = QStringLiteral("The terms.\n");
    const QString same = QStringLiteral("Terms=terms.txt:The terms.\n");
    const QString tools = QStringLiteral("Tools=tools.txt:The tools' terms.\n");
    QTest::newRow("updater: the same text")
        << updater << same << accepted << false << QStringList();
    QTest::newRow("updater: the same text, recorded by an installation made before")
        << updater << same << accepted << true << QStringList();
    QTest::newRow("updater: the same text in another file")
        << updater << QStringLiteral("Terms=LICENSE.txt:The terms.\n") << accepted << false
        << QStringList();
    QTest::newRow("updater: another text under the same name")
        << updater << QStringLiteral("Terms=terms.txt:NEW TERMS: pay 1000 EUR.\n") << accepted
        << false << QStringList({ "Terms" });
    QTest::newRow("updater: a licence more") << updater << same + QLatin1Char('|') + tools
                                             << accepted << false << QStringList({ "Tools" });
    QTest::newRow("updater: the accepted text is longer")
        << updater << QStringLiteral("Terms=terms.txt:The terms.") << accepted << false
        << QStringList({ "Terms" });
    // What files below Licenses hold is not what the user accepted.
    QTest::newRow("updater: no step, the files there")
        << updater << same << QString() << false << QStringList({ "Terms" });
    QTest::newRow("package manager: a new component, a text accepted before")
        << manager << same << accepted << true << QStringList();
    QTest::newRow("package manager: a new component, the same text as another's")
        << manager << same << accepted << false << QStringList({ "Terms" });
    QTest::newRow("package manager: a new component, a new licence")
        << manager << tools << accepted << true << QStringList({ "Tools" });
}

// The updater and the package manager ask for the licences of what they install that the
// installation has not accepted (what its record holds), and only for those; Next waits for
// the acceptance. Unchanged licences are not asked again.
void tst_Wizards::maintenanceAsksForLicencesNotAccepted()
{
    QFETCH(qint64, marker);
    QFETCH(QString, offered);
    QFETCH(QString, recorded);
    QFETCH(bool, madeBefore);
    QFETCH(QStringList, asked);
    const bool updater = marker == KwTest::WizardEngine::UpdaterMarker;

    const QString target = m_folder.filePath(QStringLiteral("kit"));
    QList<VexoUpdater::UpdateOperation *> record;
    if (!recorded.isEmpty()) {
        auto *const step = new Pakmor::LicenseOperation;
        const QString folder = target + QStringLiteral("/Licenses");
        step->setArguments(madeBefore ? QStringList(folder)
                                      : QStringList { folder, QStringLiteral("kit.a") });
        step->setValue(QStringLiteral("licenses"),
                       QVariantMap { { QStringLiteral("terms.txt"), recorded } });
        step->setValue(QStringLiteral("component"), QStringLiteral("kit.a"));
        record.append(step);
    }
    KwTest::WizardEngine engine(marker, target, KwTest::wizardConfig(), {}, record);
    QVERIFY(engine.isValid());
    KwTest::RepoPackage installed = package(QStringLiteral("kit.a"), true);
    KwTest::RepoPackage newer
        = package(updater ? QStringLiteral("kit.a") : QStringLiteral("kit.b"), false);
    if (updater)
        newer.version = QStringLiteral("2.0");
    installed.version = QStringLiteral("1.0");
    for (const QString &licence : offered.split(QLatin1Char('|'))) {
        const QString name = licence.section(QLatin1Char('='), 0, 0);
        const QString file = licence.section(QLatin1Char('='), 1).section(QLatin1Char(':'), 0, 0);
        const QString text = licence.section(QLatin1Char(':'), 1);
        newer.licenses.insert(name, qMakePair(file, text.toUtf8()));
    }
    QList<KwTest::RepoPackage> packages { newer };
    if (!updater)
        packages.prepend(installed);
    QVERIFY(engine.useRepository(m_folder.filePath(QStringLiteral("repository")), packages));
    QVERIFY(KwTest::EngineFixture::writeInstalledRecord(
        engine.core(), target + QStringLiteral("/components.xml"), { "kit.a" }));
    for (const char *file : { "/Licenses/terms.txt", "/Licenses/kit.a/terms.txt" })
        QVERIFY(KwTest::writeFile(target + QLatin1String(file), "The terms.\n"));
    // The models take the lists of the fetches made after them, as the wizard's.
    Pakmor::ComponentModel *const model
        = updater ? engine.core()->updaterComponentModel() : engine.core()->defaultComponentModel();
    QVERIFY2(engine.core()->fetchRemotePackagesTree(), qPrintable(engine.core()->error()));
    if (!updater) {
        QVERIFY(model->setData(model->indexFromComponentName(QStringLiteral("kit.b")), Qt::Checked,
                               Qt::CheckStateRole));
    }

    MaintenanceGui wizard(engine.core());
    wizard.setStartId(PackageManagerCore::ComponentSelection);
    wizard.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wizard));
    QCOMPARE(wizard.currentId(), int(PackageManagerCore::ComponentSelection));
    QVERIFY(wizard.button(QWizard::NextButton)->isEnabled());
    wizard.button(QWizard::NextButton)->click();
    if (asked.isEmpty()) {
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::ReadyForInstallation));
        return;
    }
    QCOMPARE(wizard.currentId(), int(PackageManagerCore::LicenseCheck));
    auto *const list
        = wizard.currentPage()->findChild<QListWidget *>(QStringLiteral("LicenseListWidget"));
    QVERIFY(list);
    QStringList listed;
    for (int i = 0; i < list->count(); ++i)
        listed.append(list->item(i)->text());
    QCOMPARE(listed, asked);
    QVERIFY(!wizard.button(QWizard::NextButton)->isEnabled());
    auto *const accept = wizard.currentPage()->findChild<QRadioButton *>(
        QStringLiteral("AcceptLicenseRadioButton"));
    QVERIFY(accept);
    accept->click();
    QVERIFY(wizard.button(QWizard::NextButton)->isEnabled());
    wizard.button(QWizard::NextButton)->click();
    QCOMPARE(wizard.currentId(), int(PackageManagerCore::ReadyForInstallation));
}

void tst_Wizards::termsAcceptedOnThePageOnly_data()
{
    // The built program in the demo kit's bundle, unattended. The installer installs the base
    // and p0; the package manager adds p0 to an installation of the base; the updater updates
    // the base, whose repository now offers other terms. Each run installs licences that the
    // installation has not accepted. p1, which no run installs, may hide the licence page from
    // its script's constructor; the control script may hide it as the wizard starts.
    QTest::addColumn<QString>("mode");
    // "package", "control script"; "run signal": p1's script raises the installer's end of the
    // run as it loads, which is refused as well
    QTest::addColumn<QString>("hider");
    QTest::addColumn<bool>("accepts"); // else its licence callback presses Next alone
    QTest::addColumn<bool>("installs");
    for (const char *mode : { "installer", "package manager", "updater" }) {
        QTest::addRow("%s: a package's script hides the page, the terms are not accepted", mode)
            << mode << "package" << false << false;
        QTest::addRow("%s: a package's script hides the page, the terms are accepted", mode)
            << mode << "package" << true << true;
        QTest::addRow("%s: the control script hides the page", mode)
            << mode << "control script" << true << false;
        QTest::addRow("%s: a package's script raises the end of the run", mode)
            << mode << "run signal" << true << true;
    }
}

// Licence terms are accepted on the licence page, by a person or by a control script through
// its accept box, whatever a script does: a package's script cannot hide the page (refused,
// once on standard error), and where the control script hides it the run installs nothing and
// says which licences were not accepted.
void tst_Wizards::termsAcceptedOnThePageOnly()
{
    QFETCH(QString, mode);
    QFETCH(QString, hider);
    QFETCH(bool, accepts);
    QFETCH(bool, installs);
    const QString base = QStringLiteral("demokit.base");
    const QString p0 = QStringLiteral("demokit.extra.p0");
    const QString folder = m_folder.path();
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    const QProcessEnvironment environment = unattendedEnvironment();

    KwTest::DemoKitOptions options = smallKit(2);
    const QString installer = KwTest::writeDemoKitBundle(folder, options);
    QVERIFY(!installer.isEmpty());
    const QString installScript = KwTest::demoScript(QStringLiteral("install.qs"));
    const QString tool = target
        + QStringLiteral("/DemoKitMaintenanceTool.app/Contents/MacOS/DemoKitMaintenanceTool");
    const QString terms = QStringLiteral("Licenses/") + base + QStringLiteral("/license.txt");

    QStringList arguments;
    QString script = installScript;
    QMap<QString, QString> before;
    if (mode == QLatin1String("installer")) {
        arguments << QStringLiteral("Select=") + base + QLatin1Char(',') + p0;
    } else {
        const KwTest::InstallerRun installed = KwTest::runInstaller(
            installer,
            { QStringLiteral("--script"), installScript, QStringLiteral("TargetDir=") + target,
              QStringLiteral("Select=") + base },
            folder, environment);
        QVERIFY2(installed.finished && installed.exitCode == 0,
                 qPrintable(KwTest::describeRun(installed)));
        before = KwTest::installedComponents(target);
        QCOMPARE(before.keys(), QStringList { base });
        script = KwTest::demoScript(QStringLiteral("maintain.qs"));
        if (mode == QLatin1String("updater")) {
            arguments << QStringLiteral("--updater");
            options.versions.insert(base, QStringLiteral("1.1.0"));
            options.baseLicense = "Pay 1000 EUR for the demo kit.\n";
        } else {
            arguments << QStringLiteral("--manage-packages") << QStringLiteral("Add=") + p0;
            options.packageLicenses[p0].insert(
                QStringLiteral("P0 Terms"),
                qMakePair(QStringLiteral("p0.txt"), QByteArray("p0\n")));
        }
    }
    if (hider == QLatin1String("package"))
        options.constructorLines.insert(QStringLiteral("demokit.extra.p1"),
                                        "    installer.setDefaultPageVisible(0x4000, false);");
    if (hider == QLatin1String("run signal"))
        options.constructorLines.insert(QStringLiteral("demokit.extra.p1"),
                                        "    installer.installationFinished();");
    QString error;
    QVERIFY2(KwTest::writeDemoKitRepository(folder, options, &error), qPrintable(error));

    QByteArray callbacks;
    if (hider == QLatin1String("control script")) {
        callbacks += "Controller.prototype.IntroductionPageCallback = function()\n{\n"
                     "    installer.setDefaultPageVisible(0x4000, false);\n"
                     "    press(buttons.NextButton);\n}\n";
    }
    if (!accepts) {
        callbacks += "Controller.prototype.LicenseAgreementPageCallback = function()\n{\n"
                     "    press(buttons.NextButton);\n}\n";
    }
    const QString control = m_folder.filePath(QStringLiteral("control.qs"));
    QVERIFY(KwTest::writeFile(control, KwTest::readFile(script) + '\n' + callbacks));
    arguments << QStringLiteral("--script") << control;
    const QString program = mode == QLatin1String("installer") ? installer : tool;
    if (program == installer)
        arguments << QStringLiteral("TargetDir=") + target;

    const KwTest::InstallerRun run = KwTest::runInstaller(program, arguments, folder, environment);
    const QString err = QString::fromLocal8Bit(run.err);
    const QString refusal
        = QStringLiteral("wizardPageVisibilityChangeRequested: refused to hide the page "
                         "LicenseAgreementPage: a package's script may not hide the license "
                         "terms.\n");
    QCOMPARE(err.count(refusal), hider == QLatin1String("package") ? 1 : 0);
    const QString signalRefusal
        = QStringLiteral("installer.installationFinished: refused: a package's script may not "
                         "raise the installer's own run signals.\n");
    QCOMPARE(err.count(signalRefusal), hider == QLatin1String("run signal") ? 1 : 0);
    if (installs) {
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(KwTest::describeRun(run)));
        const QMap<QString, QString> now = KwTest::installedComponents(target);
        QVERIFY(now.contains(mode == QLatin1String("updater") ? base : p0));
        if (mode == QLatin1String("updater"))
            QCOMPARE(now.value(base), QStringLiteral("1.1.0"));
        else if (mode == QLatin1String("package manager"))
            QCOMPARE(KwTest::readFile(target + "/Licenses/" + p0 + "/p0.txt"), QByteArray("p0\n"));
        return;
    }
    QVERIFY2(run.finished && run.exitCode == 1, qPrintable(KwTest::describeRun(run)));
    if (hider == QLatin1String("control script")) {
        const QString names = mode == QLatin1String("package manager")
            ? QStringLiteral("\"P0 Terms\"")
            : QStringLiteral("\"Demo Licence\"");
        QCOMPARE(err.count(QStringLiteral("Nothing is installed: the license agreement was not "
                                          "accepted for %1.\n")
                               .arg(names)),
                 1);
    }
    if (mode == QLatin1String("installer")) {
        QVERIFY(!QFileInfo::exists(target));
        return;
    }
    QCOMPARE(KwTest::installedComponents(target), before);
    QCOMPARE(KwTest::readFile(target + QLatin1Char('/') + terms),
             QByteArray("Use the demo kit as you like.\n"));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral("/p0")));
}

void tst_Wizards::licenceFileNameOfTwoComponents_data()
{
    QTest::addColumn<QByteArray>("otherText"); // p0's, under the base's file name
    QTest::newRow("another text") << QByteArray("p0's terms.\n");
    QTest::newRow("the same text") << QByteArray("Use the demo kit as you like.\n");
}

// The built program, unattended: the base's accepted licence stays the base's while the package
// manager adds and removes p0, whose licence file has the same name, so that an update of the
// base with its licence unchanged asks nothing (its script accepts nothing) and installs.
void tst_Wizards::licenceFileNameOfTwoComponents()
{
    QFETCH(QByteArray, otherText);
    const QString base = QStringLiteral("demokit.base");
    const QString p0 = QStringLiteral("demokit.extra.p0");
    const QString folder = m_folder.path();
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    const QProcessEnvironment environment = unattendedEnvironment();

    KwTest::DemoKitOptions options = smallKit(1);
    options.packageLicenses[p0].insert(QStringLiteral("P0 Terms"),
                                       qMakePair(QStringLiteral("license.txt"), otherText));
    const QString installer = KwTest::writeDemoKitBundle(folder, options);
    QVERIFY(!installer.isEmpty());
    const QString tool = target
        + QStringLiteral("/DemoKitMaintenanceTool.app/Contents/MacOS/DemoKitMaintenanceTool");
    const QString maintain = KwTest::demoScript(QStringLiteral("maintain.qs"));
    const auto run = [&](const QString &program, const QStringList &arguments) {
        return KwTest::runInstaller(program, arguments, folder, environment);
    };
    const QString baseTerms = target + QStringLiteral("/Licenses/") + base + "/license.txt";

    KwTest::InstallerRun result
        = run(installer,
              { QStringLiteral("--script"), KwTest::demoScript("install.qs"),
                QStringLiteral("TargetDir=") + target, QStringLiteral("Select=") + base });
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(KwTest::describeRun(result)));
    result = run(tool,
                 { QStringLiteral("--script"), maintain, QStringLiteral("--manage-packages"),
                   QStringLiteral("Add=") + p0 });
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(KwTest::describeRun(result)));
    QCOMPARE(KwTest::readFile(baseTerms), QByteArray("Use the demo kit as you like.\n"));
    QCOMPARE(KwTest::readFile(target + QStringLiteral("/Licenses/") + p0 + "/license.txt"),
             otherText);
    result = run(tool,
                 { QStringLiteral("--script"), maintain, QStringLiteral("--manage-packages"),
                   QStringLiteral("Remove=") + p0 });
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(KwTest::describeRun(result)));
    QCOMPARE(KwTest::readFile(baseTerms), QByteArray("Use the demo kit as you like.\n"));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral("/Licenses/") + p0));

    options.versions.insert(base, QStringLiteral("1.1.0"));
    QString error;
    QVERIFY2(KwTest::writeDemoKitRepository(folder, options, &error), qPrintable(error));
    const QString refusing = refusingScript();
    QVERIFY(!refusing.isEmpty());
    result = run(tool, { QStringLiteral("--script"), refusing, QStringLiteral("--updater") });
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(KwTest::describeRun(result)));
    QCOMPARE(KwTest::installedComponents(target).value(base), QStringLiteral("1.1.0"));
}

void tst_Wizards::acceptedTermsAreTheRecords_data()
{
    // The base is installed with its terms accepted; p0, without a licence of its own, may
    // bring a file below "Licenses" in its archive and be added (and removed again) with the
    // package manager; then the base's update, with these terms, is offered to an updater
    // whose script accepts nothing.
    QTest::addColumn<QString>("p0File"); // below the target; empty: p0 is not added
    QTest::addColumn<QByteArray>("p0Data");
    QTest::addColumn<bool>("removeP0");
    QTest::addColumn<QString>("updateFile"); // the licence file of the base's update
    QTest::addColumn<QByteArray>("updateText");
    QTest::addColumn<bool>("asked"); // the update asks for the base's licence, and fails so
    const QByteArray terms("Use the demo kit as you like.\n");
    const QByteArray other("Pay 1000 EUR for the demo kit.\n");
    QTest::newRow("p0's file holds other terms in the base's folder")
        << "Licenses/demokit.base/license.txt" << other << false << "license.txt" << other << true;
    QTest::newRow("p0's file holds other terms where an installation made before kept them")
        << "Licenses/license.txt" << other << false << "license.txt" << other << true;
    QTest::newRow("p0, with a file in the base's folder, is removed")
        << "Licenses/demokit.base/license.txt" << terms << true << "license.txt" << terms << false;
    QTest::newRow("the licence file is renamed, its text unchanged")
        << "" << QByteArray() << false << "LICENSE.txt" << terms << false;
}

// The built program, unattended: what the installation accepted is what its record holds for
// each installed component, never what a package's files put into "Licenses"; an unchanged
// licence (its text, for that component) is not asked again.
void tst_Wizards::acceptedTermsAreTheRecords()
{
    QFETCH(QString, p0File);
    QFETCH(QByteArray, p0Data);
    QFETCH(bool, removeP0);
    QFETCH(QString, updateFile);
    QFETCH(QByteArray, updateText);
    QFETCH(bool, asked);
    const QString base = QStringLiteral("demokit.base");
    const QString p0 = QStringLiteral("demokit.extra.p0");
    const QString folder = m_folder.path();
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    const QProcessEnvironment environment = unattendedEnvironment();

    KwTest::DemoKitOptions options = smallKit(1);
    if (!p0File.isEmpty())
        options.packageFiles[p0].insert(p0File, p0Data);
    const QString installer = KwTest::writeDemoKitBundle(folder, options);
    QVERIFY(!installer.isEmpty());
    const QString tool = target
        + QStringLiteral("/DemoKitMaintenanceTool.app/Contents/MacOS/DemoKitMaintenanceTool");
    const QString maintain = KwTest::demoScript(QStringLiteral("maintain.qs"));
    const auto run = [&](const QString &program, const QStringList &arguments) {
        return KwTest::runInstaller(program, arguments, folder, environment);
    };

    KwTest::InstallerRun result
        = run(installer,
              { QStringLiteral("--script"), KwTest::demoScript("install.qs"),
                QStringLiteral("TargetDir=") + target, QStringLiteral("Select=") + base });
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(KwTest::describeRun(result)));
    if (!p0File.isEmpty()) {
        result = run(tool,
                     { QStringLiteral("--script"), maintain, QStringLiteral("--manage-packages"),
                       QStringLiteral("Add=") + p0 });
        QVERIFY2(result.finished && result.exitCode == 0, qPrintable(KwTest::describeRun(result)));
        QCOMPARE(KwTest::readFile(target + QLatin1Char('/') + p0File), p0Data);
    }
    if (removeP0) {
        result = run(tool,
                     { QStringLiteral("--script"), maintain, QStringLiteral("--manage-packages"),
                       QStringLiteral("Remove=") + p0 });
        QVERIFY2(result.finished && result.exitCode == 0, qPrintable(KwTest::describeRun(result)));
    }

    options.versions.insert(base, QStringLiteral("1.1.0"));
    options.baseLicenseFile = updateFile;
    options.baseLicense = updateText;
    QString error;
    QVERIFY2(KwTest::writeDemoKitRepository(folder, options, &error), qPrintable(error));
    const QString refusing = refusingScript();
    QVERIFY(!refusing.isEmpty());
    result = run(tool, { QStringLiteral("--script"), refusing, QStringLiteral("--updater") });
    QVERIFY2(result.finished && result.exitCode == (asked ? 1 : 0),
             qPrintable(KwTest::describeRun(result)));
    QCOMPARE(KwTest::installedComponents(target).value(base),
             asked ? QStringLiteral("1.0.0") : QStringLiteral("1.1.0"));
}

void tst_Wizards::runEndedBeforeItsFirstStepWritesNoLog_data()
{
    QTest::addColumn<QByteArray>("callbacks"); // of the package manager's control script
    QTest::addColumn<int>("exitCode");
    QTest::newRow("quit on the introduction page")
        << QByteArray("Controller.prototype.IntroductionPageCallback = function()\n{\n"
                      "    gui.rejectWithoutPrompt();\n}\n")
        << 3;
    QTest::newRow("the licence is not accepted")
        << QByteArray("Controller.prototype.LicenseAgreementPageCallback = function()\n{\n"
                      "    press(buttons.NextButton);\n}\n")
        << 1;
}

// The built program, unattended, in the user's own installation: a run of the package manager
// that ended before its first step changed nothing, and adds nothing to the installation's log.
void tst_Wizards::runEndedBeforeItsFirstStepWritesNoLog()
{
    QFETCH(QByteArray, callbacks);
    QFETCH(int, exitCode);
    const QString p0 = QStringLiteral("demokit.extra.p0");
    const QString folder = m_folder.path();
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    const QProcessEnvironment environment = unattendedEnvironment();

    KwTest::DemoKitOptions options = smallKit(1);
    options.packageLicenses[p0].insert(QStringLiteral("P0 Terms"),
                                       qMakePair(QStringLiteral("p0.txt"), QByteArray("p0\n")));
    const QString installer = KwTest::writeDemoKitBundle(folder, options);
    QVERIFY(!installer.isEmpty());
    KwTest::InstallerRun result = KwTest::runInstaller(
        installer,
        { QStringLiteral("--script"), KwTest::demoScript("install.qs"),
          QStringLiteral("TargetDir=") + target, QStringLiteral("Select=demokit.base") },
        folder, environment);
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(KwTest::describeRun(result)));
    const QString log = target + QStringLiteral("/InstallationLog.txt");
    const QByteArray before = KwTest::readFile(log);
    QVERIFY(before.contains("Invoked:"));

    const QString control = m_folder.filePath(QStringLiteral("control.qs"));
    QVERIFY(KwTest::writeFile(control,
                              KwTest::readFile(KwTest::demoScript(QStringLiteral("maintain.qs")))
                                  + '\n' + callbacks));
    result = KwTest::runInstaller(
        target
            + QStringLiteral("/DemoKitMaintenanceTool.app/Contents/MacOS/DemoKitMaintenanceTool"),
        { QStringLiteral("--script"), control, QStringLiteral("--manage-packages"),
          QStringLiteral("Add=") + p0 },
        folder, environment);
    QVERIFY2(result.finished && result.exitCode == exitCode,
             qPrintable(KwTest::describeRun(result)));
    QCOMPARE(KwTest::readFile(log), before);
    QVERIFY2(!result.err.contains("installation log"), qPrintable(KwTest::describeRun(result)));
}

void tst_Wizards::startPage_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("start");
    QTest::newRow("decimal id") << QStringLiteral("12288")
                                << int(PackageManagerCore::ComponentSelection);
    QTest::newRow("hexadecimal text")
        << QStringLiteral("0x3000") << int(PackageManagerCore::Introduction);
    QTest::newRow("none") << QString() << int(PackageManagerCore::Introduction);
}

void tst_Wizards::startPage()
{
    QFETCH(QString, value);
    QFETCH(int, start);

    KwTest::WizardEngine engine(KwTest::WizardEngine::InstallerMarker,
                                m_folder.filePath(QStringLiteral("kit")));
    QVERIFY(engine.isValid());
    engine.core()->setValue(QStringLiteral("GuiStartPage"), value);
    InstallerGui wizard(engine.core());
    QCOMPARE(wizard.startId(), start);
}

void tst_Wizards::restartPageFollowsTheMode()
{
    KwTest::WizardEngine engine(KwTest::WizardEngine::UninstallerMarker,
                                m_folder.filePath(QStringLiteral("kit")));
    QVERIFY(engine.isValid());
    MaintenanceGui wizard(engine.core());
    QVERIFY(!wizard.pageIds().contains(scRestartPage));

    auto *const introduction
        = qobject_cast<IntroductionPageImpl *>(wizard.page(PackageManagerCore::Introduction));
    QVERIFY(introduction);
    engine.core()->setPackageManager();
    QMetaObject::invokeMethod(introduction, "packageManagerCoreTypeChanged");
    QTRY_VERIFY_WITH_TIMEOUT(wizard.pageIds().contains(scRestartPage), 30000);

    engine.core()->setUninstaller();
    QMetaObject::invokeMethod(introduction, "packageManagerCoreTypeChanged");
    QTRY_VERIFY_WITH_TIMEOUT(!wizard.pageIds().contains(scRestartPage), 30000);
}

void tst_Wizards::settingsButtonOnlyOnTheIntroduction()
{
    const auto settingsButtonShown = [](QWizard *wizard) {
        QAbstractButton *const button = wizard->button(QWizard::CustomButton1);
        return button && button->isVisible() && wizard->testOption(QWizard::HaveCustomButton1);
    };

    {
        KwTest::WizardEngine engine(KwTest::WizardEngine::InstallerMarker,
                                    m_folder.filePath(QStringLiteral("kit")));
        QVERIFY(engine.isValid());
        TabController controller;
        controller.setManager(engine.core());
        auto *const wizard = new InstallerGui(engine.core());
        controller.setGui(wizard);
        QCOMPARE(controller.init(), 0);
        QVERIFY(QTest::qWaitForWindowExposed(wizard));
        QCOMPARE(wizard->currentId(), int(PackageManagerCore::Introduction));
        QVERIFY(settingsButtonShown(wizard));
        QCOMPARE(wizard->button(QWizard::CustomButton1)->text(), QStringLiteral("Settings"));

        // Another page: no button.
        wizard->setStartId(PackageManagerCore::TargetDirectory);
        wizard->restart();
        QCOMPARE(wizard->currentId(), int(PackageManagerCore::TargetDirectory));
        QVERIFY(!settingsButtonShown(wizard));
    }
    {
        // The maintenance tool starts in removal mode: no network settings to change.
        KwTest::WizardEngine engine(KwTest::WizardEngine::UninstallerMarker,
                                    m_folder.filePath(QStringLiteral("kit")));
        QVERIFY(engine.isValid());
        TabController controller;
        controller.setManager(engine.core());
        auto *const wizard = new MaintenanceGui(engine.core());
        controller.setGui(wizard);
        controller.init();
        QVERIFY(QTest::qWaitForWindowExposed(wizard));
        QCOMPARE(wizard->currentId(), int(PackageManagerCore::Introduction));
        QVERIFY(!settingsButtonShown(wizard));
    }
}

void tst_Wizards::tabControllerOnlyForAScript()
{
    const QString script = m_folder.filePath(QStringLiteral("control.qs"));
    QVERIFY(KwTest::writeFile(script, "function Controller()\n{\n}\n"));

    for (const bool withScript : { false, true }) {
        KwTest::WizardEngine engine(KwTest::WizardEngine::InstallerMarker,
                                    m_folder.filePath(QStringLiteral("kit")));
        QVERIFY(engine.isValid());
        TabController controller;
        controller.setManager(engine.core());
        if (withScript)
            controller.setControlScript(script);
        auto *const wizard = new InstallerGui(engine.core());
        controller.setGui(wizard);
        controller.init();
        const QScriptValue global = wizard->controlScriptEngine()->globalObject().property(
            QStringLiteral("tabController"));
        QCOMPARE(global.isQObject(), withScript);
        if (withScript) {
            QCOMPARE(global.toQObject(), &controller);
            // The script may use the controller, which main() owns, but not delete it.
            QVERIFY(!global.property(QStringLiteral("deleteLater")).isFunction());
        }
    }
}

void tst_Wizards::confirmedProxyChangeRestartsTheWizard()
{
    KwTest::WizardEngine engine(KwTest::WizardEngine::InstallerMarker,
                                m_folder.filePath(QStringLiteral("kit")));
    QVERIFY(engine.isValid());
    QCOMPARE(engine.core()->settings().proxyType(), Pakmor::Settings::ProxyNone);
    TabController controller;
    controller.setManager(engine.core());
    auto *const wizard = new InstallerGui(engine.core());
    controller.setGui(wizard);
    controller.init();
    QVERIFY(QTest::qWaitForWindowExposed(wizard));
    int restarts = 0;
    connect(wizard, &QWizard::currentIdChanged, this, [&restarts](int id) {
        if (id == PackageManagerCore::Introduction)
            ++restarts;
    });

    // The user chooses the system proxy and confirms.
    QVERIFY(changeSettings(wizard, [](QWidget *dialog) {
        auto *const system
            = dialog->findChild<QRadioButton *>(QStringLiteral("m_systemProxySettings"));
        QVERIFY(system);
        system->click();
    }));
    QCOMPARE(engine.core()->settings().proxyType(), Pakmor::Settings::ProxySystem);
    QTRY_COMPARE_WITH_TIMEOUT(restarts, 1, 30000);
    QCOMPARE(wizard->currentId(), int(PackageManagerCore::Introduction));
}

void tst_Wizards::fetchAfterRepositoryChangeUsesTheNewAddress()
{
    // Two servers, each with a repository of its own package.
    KwTest::HttpTestServer oldServer;
    KwTest::HttpTestServer newServer;
    QVERIFY(oldServer.start());
    QVERIFY(newServer.start());
    for (const auto &served : { qMakePair(&oldServer, QStringLiteral("kit.old")),
                                qMakePair(&newServer, QStringLiteral("kit.new")) }) {
        const QString dir = m_folder.filePath(served.second);
        KwTest::RepoBuilder builder;
        builder.setApplication(QStringLiteral("Kit"), QStringLiteral("1.0"));
        builder.addPackage(package(served.second, false));
        QVERIFY(builder.write(dir));
        served.first->serveFolder(QStringLiteral("/repository"), dir);
    }
    const QString oldUrl = oldServer.url(QStringLiteral("/repository")).toString();
    const QString newUrl = newServer.url(QStringLiteral("/repository")).toString();
    const auto fetchedFrom = [](const KwTest::HttpTestServer &server) {
        for (const QByteArray &line : server.requestLines()) {
            if (line.contains("/repository/Updates.xml"))
                return true;
        }
        return false;
    };

    KwTest::WizardEngine engine(KwTest::WizardEngine::InstallerMarker,
                                m_folder.filePath(QStringLiteral("kit")));
    QVERIFY(engine.isValid());
    engine.core()->settings().setUserRepositories(
        QSet<Pakmor::Repository>({ Pakmor::Repository(QUrl(oldUrl), false) }));
    TabController controller;
    controller.setManager(engine.core());
    auto *const wizard = new InstallerGui(engine.core());
    controller.setGui(wizard);
    controller.init();
    QVERIFY(QTest::qWaitForWindowExposed(wizard));

    // The first Next fetches from the old address; the user comes back to change it.
    wizard->button(QWizard::NextButton)->click();
    QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(PackageManagerCore::TargetDirectory), 30000);
    QVERIFY(fetchedFrom(oldServer));
    QVERIFY(engine.core()->componentByName(QStringLiteral("kit.old")));
    wizard->button(QWizard::BackButton)->click();
    QCOMPARE(wizard->currentId(), int(PackageManagerCore::Introduction));
    oldServer.clearRequests();

    // The user types the new address over the old one in the dialog and confirms.
    QVERIFY(changeSettings(wizard, [&](QWidget *dialog) {
        auto *const view = dialog->findChild<QTreeWidget *>(QStringLiteral("m_repositoriesView"));
        QVERIFY(view);
        QTreeWidgetItem *const item = view->topLevelItem(2)->child(0); // user defined
        QVERIFY(item);
        QCOMPARE(item->text(4), oldUrl);
        view->setCurrentItem(item, 4);
        view->editItem(item, 4);
        QLineEdit *editor = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((editor = view->viewport()->findChild<QLineEdit *>()), 30000);
        editor->selectAll();
        QTest::keyClicks(editor, newUrl);
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(item->text(4), newUrl, 30000);
    }));
    QTRY_VERIFY_WITH_TIMEOUT(wizard->isVisible(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(PackageManagerCore::Introduction), 30000);

    // Next fetches again, from the new address only, and offers what it has.
    QTRY_VERIFY_WITH_TIMEOUT(wizard->button(QWizard::NextButton)->isEnabled(), 30000);
    wizard->button(QWizard::NextButton)->click();
    QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(PackageManagerCore::TargetDirectory), 30000);
    QVERIFY(fetchedFrom(newServer));
    QVERIFY(!fetchedFrom(oldServer));
    QVERIFY(engine.core()->componentByName(QStringLiteral("kit.new")));
    QVERIFY(!engine.core()->componentByName(QStringLiteral("kit.old")));
}

void tst_Wizards::settingsChangeKeepsTheRunsValues_data()
{
    // {folder}: the test's folder
    QTest::addColumn<qint64>("marker");
    // A value of the engine, or "components": the component page's boxes.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("given"); // on the command line; empty: not given
    // On the target page, or by the control script; for the boxes: "select all", or the
    // components "+checked" and "-unchecked" by the user.
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("expected"); // for the boxes: the checked components
    // The packages the repository offers by the time of the change; empty: as before.
    QTest::addColumn<QStringList>("offeredLater");

    const qint64 installer = KwTest::WizardEngine::InstallerMarker;
    const QString given = QStringLiteral("{folder}/given/Kit");
    const QString chosen = QStringLiteral("{folder}/chosen/Kit");
    QTest::newRow("TargetDir on the command line")
        << installer << QStringLiteral("TargetDir") << given << QString() << given << QStringList();
    QTest::newRow("TargetDir chosen on the page") << installer << QStringLiteral("TargetDir")
                                                  << QString() << chosen << chosen << QStringList();
    QTest::newRow("TargetDir on the command line, then chosen on the page")
        << installer << QStringLiteral("TargetDir") << given << chosen << chosen << QStringList();
    // The configuration names a publisher of its own.
    QTest::newRow("a configured value on the command line")
        << installer << QStringLiteral("Publisher") << QStringLiteral("Someone Else") << QString()
        << QStringLiteral("Someone Else") << QStringList();
    // A control script takes the choices meant for its run alone and clears them, so that the
    // maintenance tool does not keep them.
    QTest::newRow("a value the control script cleared")
        << installer << QStringLiteral("Select") << QStringLiteral("kit.a") << QStringLiteral("")
        << QString() << QStringList();

    // kit.a is checked by default in the installer; the maintenance tool has all three.
    const QString components = QStringLiteral("components");
    QTest::newRow("installer: Select All")
        << installer << components << QString() << QStringLiteral("select all")
        << QStringLiteral("kit.a,kit.b,kit.c") << QStringList();
    QTest::newRow("installer: the default unchecked, another checked")
        << installer << components << QString() << QStringLiteral("-kit.a,+kit.c")
        << QStringLiteral("kit.c") << QStringList();
    // A component offered no longer leaves the choice; a new one comes as its default says.
    QTest::newRow("installer: Select All, then one offered no longer and one new")
        << installer << components << QString() << QStringLiteral("select all")
        << QStringLiteral("kit.a,kit.c") << QStringList({ "kit.a", "kit.c", "kit.d" });
    QTest::newRow("package manager: one unchecked for removal")
        << qint64(KwTest::WizardEngine::PackageManagerMarker) << components << QString()
        << QStringLiteral("-kit.b") << QStringLiteral("kit.a,kit.c") << QStringList();
    QTest::newRow("updater: one update unchecked")
        << qint64(KwTest::WizardEngine::UpdaterMarker) << components << QString()
        << QStringLiteral("-kit.b") << QStringLiteral("kit.a,kit.c") << QStringList();
}

// The user goes as far as the target page (or the component page), back to the introduction,
// and changes the proxy in the settings dialog: the wizard starts again and fetches with the new
// settings, and what the run was given on its command line and chose since still stands.
void tst_Wizards::settingsChangeKeepsTheRunsValues()
{
    QFETCH(qint64, marker);
    QFETCH(QString, key);
    QFETCH(QString, given);
    QFETCH(QString, chosen);
    QFETCH(QString, expected);
    QFETCH(QStringList, offeredLater);
    for (QString *value : { &given, &chosen, &expected })
        value->replace(QStringLiteral("{folder}"), m_folder.path());
    const bool boxes = key == QLatin1String("components");
    const bool installer = marker == KwTest::WizardEngine::InstallerMarker;

    // The maintenance tool has each component at 1.0; the updater is offered 2.0 of each.
    const QStringList offered
        = boxes ? QStringList({ "kit.a", "kit.b", "kit.c" }) : QStringList({ "kit.a" });
    const auto packages = [marker](const QStringList &names) {
        QList<KwTest::RepoPackage> list;
        for (const QString &name : names) {
            KwTest::RepoPackage p = package(name, false);
            p.isDefault
                = name == QLatin1String("kit.a") ? QStringLiteral("true") : QStringLiteral("false");
            p.version = marker == KwTest::WizardEngine::UpdaterMarker ? QStringLiteral("2.0")
                                                                      : QStringLiteral("1.0");
            list.append(p);
        }
        return list;
    };
    const QString repository = m_folder.filePath(QStringLiteral("repository"));
    KwTest::WizardEngine engine(marker, m_folder.filePath(QStringLiteral("kit")));
    QVERIFY(engine.isValid());
    QVERIFY(engine.useRepository(repository, packages(offered)));
    PackageManagerCore *const core = engine.core();
    if (!installer) {
        QVERIFY(KwTest::EngineFixture::writeInstalledRecord(
            core, m_folder.filePath(QStringLiteral("kit/components.xml")), offered));
    }
    QHash<QString, QString> params;
    if (!given.isEmpty()) {
        params.insert(key, given);
        core->setValue(key, given);
    }
    TabController controller;
    controller.setManager(core);
    controller.setManagerParams(params);
    Pakmor::PackageManagerGui *const wizard = installer
        ? static_cast<Pakmor::PackageManagerGui *>(new InstallerGui(core))
        : new MaintenanceGui(core);
    controller.setGui(wizard);
    controller.init();
    QVERIFY(QTest::qWaitForWindowExposed(wizard));
    const auto targetField = [wizard] {
        return wizard->page(PackageManagerCore::TargetDirectory)
            ->findChild<QLineEdit *>(QStringLiteral("TargetDirectoryLineEdit"));
    };
    const int choicePage = boxes ? int(PackageManagerCore::ComponentSelection)
                                 : int(PackageManagerCore::TargetDirectory);
    // Forth to the page of the choice and back to the introduction, as the user clicks.
    const auto walk = [wizard](QWizard::WizardButton button, int page) {
        QTRY_VERIFY_WITH_TIMEOUT(wizard->button(button)->isEnabled(), 30000);
        wizard->button(button)->click();
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), page, 30000);
    };
    QList<int> pages { int(PackageManagerCore::Introduction) };
    if (installer)
        pages.append(int(PackageManagerCore::TargetDirectory));
    if (boxes)
        pages.append(int(PackageManagerCore::ComponentSelection));
    for (int i = 1; i < pages.size(); ++i)
        walk(QWizard::NextButton, pages.at(i));
    QCOMPARE(wizard->currentId(), choicePage);

    Pakmor::ComponentModel *const model = marker == KwTest::WizardEngine::UpdaterMarker
        ? core->updaterComponentModel()
        : core->defaultComponentModel();
    if (boxes) {
        QWidget *const page = wizard->currentPage();
        if (chosen == QLatin1String("select all")) {
            auto *const all
                = page->findChild<QAbstractButton *>(QStringLiteral("SelectAllComponentsButton"));
            QVERIFY(all && all->isVisible());
            QTest::mouseClick(all, Qt::LeftButton);
        } else {
            for (const QString &box : chosen.split(QLatin1Char(','))) {
                const QModelIndex index = model->indexFromComponentName(box.mid(1));
                QVERIFY2(index.isValid(), qPrintable(box));
                model->setData(index,
                               box.startsWith(QLatin1Char('+')) ? Qt::Checked : Qt::Unchecked,
                               Qt::CheckStateRole);
            }
        }
    } else if (!chosen.isNull()) {
        if (key == QLatin1String("TargetDir")) {
            targetField()->selectAll();
            QTest::keyClicks(targetField(), chosen);
        } else {
            core->setValue(key, chosen);
        }
    }
    for (int i = pages.size() - 2; i >= 0; --i)
        walk(QWizard::BackButton, pages.at(i));
    if (!offeredLater.isEmpty())
        QVERIFY(engine.useRepository(repository, packages(offeredLater)));

    QVERIFY(changeSettings(wizard, [](QWidget *dialog) {
        auto *const system
            = dialog->findChild<QRadioButton *>(QStringLiteral("m_systemProxySettings"));
        QVERIFY(system);
        system->click();
    }));
    QCOMPARE(core->settings().proxyType(), Pakmor::Settings::ProxySystem);
    if (!boxes)
        QCOMPARE(core->value(key), expected);
    // A maintenance tool finds its installation's record beside its own bundle whenever the
    // engine starts over; this one, the test program, is shown the record again.
    if (!installer) {
        QVERIFY(KwTest::EngineFixture::writeInstalledRecord(
            core, m_folder.filePath(QStringLiteral("kit/components.xml")), offered));
    }

    QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(PackageManagerCore::Introduction), 30000);
    for (int i = 1; i < pages.size(); ++i)
        walk(QWizard::NextButton, pages.at(i));
    if (boxes) {
        // The page shows the choice, and the run would do what it shows.
        const QStringList checked = expected.split(QLatin1Char(','));
        QCOMPARE(KwTest::sortedComponentNames(model->checkedComponents()), checked);
        QVERIFY(wizard->button(QWizard::NextButton)->isEnabled());
        if (installer) {
            QVERIFY(core->calculateComponentsToInstall());
            QCOMPARE(KwTest::sortedComponentNames(core->orderedComponentsToInstall()), checked);
        } else if (marker == KwTest::WizardEngine::PackageManagerMarker) {
            QVERIFY(core->calculateComponentsToUninstall());
            QCOMPARE(KwTest::sortedComponentNames(core->componentsToUninstall()),
                     QStringList({ "kit.b" }));
        }
        return;
    }
    if (key == QLatin1String("TargetDir"))
        QCOMPARE(targetField()->text(), QDir::toNativeSeparators(expected));
    wizard->button(QWizard::NextButton)->click();
    QTRY_VERIFY_WITH_TIMEOUT(wizard->currentId() != int(PackageManagerCore::TargetDirectory),
                             30000);
    QCOMPARE(core->value(key), expected);
}

void tst_Wizards::settingsChangeKeepsTheModeAndTheFocus_data()
{
    QTest::addColumn<qint64>("marker");
    QTest::addColumn<QString>("mode"); // the choice ticked

    QTest::newRow("updater") << qint64(KwTest::WizardEngine::UpdaterMarker)
                             << QStringLiteral("Update components");
    QTest::newRow("package manager")
        << qint64(KwTest::WizardEngine::PackageManagerMarker) << QStringLiteral("Package manager");
}

// The maintenance tool started as updater or package manager shows its mode ticked on the
// introduction page; after a change in the settings dialog the wizard starts again with the
// same mode ticked and the keyboard where it was (the Settings button), not on "Remove all
// components", where Space would turn the run into a complete removal.
void tst_Wizards::settingsChangeKeepsTheModeAndTheFocus()
{
    QFETCH(qint64, marker);
    QFETCH(QString, mode);

    KwTest::WizardEngine engine(marker, m_folder.filePath(QStringLiteral("kit")));
    QVERIFY(engine.isValid());
    TabController controller;
    controller.setManager(engine.core());
    auto *const wizard = new MaintenanceGui(engine.core());
    controller.setGui(wizard);
    controller.init();
    QVERIFY(QTest::qWaitForWindowActive(wizard));
    const auto ticked = [wizard]() {
        QStringList names;
        for (const QRadioButton *radio :
             wizard->page(PackageManagerCore::Introduction)->findChildren<QRadioButton *>()) {
            if (radio->isChecked())
                names.append(radio->text());
        }
        return names;
    };
    QCOMPARE(ticked(), QStringList(mode));

    QAbstractButton *const settings = wizard->button(QWizard::CustomButton1);
    settings->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(settings->hasFocus(), 30000);
    int restarts = 0;
    connect(wizard, &QWizard::currentIdChanged, this, [&restarts, wizard](int id) {
        if (id == PackageManagerCore::Introduction)
            ++restarts;
        // The start over hides the page and the Settings button: where the window system has
        // given the window its keyboard back by then, Qt hands the focus on to the next widget
        // that takes it, which may be "Remove all components".
        if (id == -1) {
            for (QRadioButton *radio :
                 wizard->page(PackageManagerCore::Introduction)->findChildren<QRadioButton *>()) {
                if (radio->text() == QLatin1String("Remove all components"))
                    radio->setFocus();
            }
        }
    });
    QVERIFY(changeSettings(wizard, [](QWidget *dialog) {
        auto *const system
            = dialog->findChild<QRadioButton *>(QStringLiteral("m_systemProxySettings"));
        QVERIFY(system);
        system->click();
    }));
    QTRY_COMPARE_WITH_TIMEOUT(restarts, 1, 30000);
    // The widget the window gives the keyboard to.
    QTRY_COMPARE_WITH_TIMEOUT(wizard->focusWidget(), static_cast<QWidget *>(settings), 30000);
    QCOMPARE(ticked(), QStringList(mode));
    QVERIFY(!engine.core()->isUninstaller());
}

QTEST_MAIN(tst_Wizards)
#include "tst_wizards.moc"
