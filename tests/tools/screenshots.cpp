// kw-screenshots <folder>: shows the wizard's pages with the demo kit's installer (the one
// kw-makedemo writes), offscreen, at the window's default size, and writes one picture per
// scene into the folder: "<page>-<mode>.png". A scene is a page in one run mode; the table
// scenes() below lists them, and placePages() places the pages a run has, as the shell's
// wizards do. A page class adds its scenes there. Scenes of the shell's own wizards (the
// installer's and the maintenance tool's, "<wizard>-<page>-<mode>.png") show the pages those
// place, and the settings dialog has scenes of its own ("settingsdialog-<what>.png").
//
// Looking at the pictures is the check; the program also reports what it can see itself: a
// widget outside the window, a text or button label cut off, a page without title or content,
// and in item views (trees, lists, tables) a header or cell text that is cut: narrower than
// it needs or reaching beyond the view's visible width. A cell elided on purpose passes only
// when the tool tip the view shows on it holds the whole text (common/itemviewtexts.h).
// Exit code 1 when it found any, or when a scene could not be shown.
#include "setuphost/installergui.h"
#include "setuphost/introductionpageimpl.h"
#include "setuphost/maintenancegui.h"
#include "setuphost/settingsdialog.h"

#include "installer/components/component.h"
#include "installer/config/repository.h"
#include "installer/config/settings.h"
#include "installer/core/messageboxhandler.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercore_p.h"
#include "installer/payload/binarycontent.h"
#include "installer/payload/errors.h"
#include "installer/wizard/componentselectionpage.h"
#include "installer/wizard/introductionpage.h"
#include "installer/wizard/licenseagreementpage.h"
#include "installer/wizard/readyforinstallationpage.h"
#include "installer/wizard/startmenudirectorypage.h"
#include "installer/wizard/targetdirectorypage.h"
#include "common/componenttree.h"
#include "installer/wizard/finishedpage.h"
#include "installer/wizard/performinstallationpage.h"
#include "installer/wizard/restartpage.h"
#include "updater/records/packagesinfo.h"
#include "common/blockingoperation.h"
#include "common/demokit.h"
#include "common/eventsteps.h"
#include "common/httptestserver.h"
#include "common/itemviewtexts.h"
#include "common/payloadbuilder.h"
#include "common/programcopy.h"
#include "common/testutils.h"
#include "common/wizardfixture.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QWizard>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using Pakmor::PackageManagerCore;

namespace {

const qint64 scInstaller = KwTest::WizardEngine::InstallerMarker;
const qint64 scUninstaller = KwTest::WizardEngine::UninstallerMarker;
const qint64 scUpdater = KwTest::WizardEngine::UpdaterMarker;
const qint64 scPackageManager = KwTest::WizardEngine::PackageManagerMarker;

struct SceneContext
{
    PackageManagerCore *core;
    Pakmor::PackageManagerGui *wizard;
    bool shell; // the shell's wizard, which places its pages itself
    QString folder; // for files a scene writes (forms)
    KwTest::HttpTestServer *server; // serves the demo kit's repository under "/repository"
    std::vector<std::unique_ptr<Pakmor::Component>> components;
    std::vector<std::unique_ptr<QObject>> helpers;
    // Takes the picture. A scene whose moment comes later (during a fetch or a run) sets
    // waitsForShot and calls shoot() itself then; act() is what the user does first.
    std::function<void()> shoot;
    bool waitsForShot = false;
    std::function<void()> act;
};

struct Scene
{
    QString page;
    qint64 marker;
    // Places the pages, brings the engine and the wizard where the page is shown and returns
    // the page's id.
    std::function<int(SceneContext &)> prepare;
    // Shown in the shell's wizard of the mode instead of a test wizard.
    bool shell = false;
};

QString modeName(qint64 marker)
{
    switch (marker) {
    case scInstaller:
        return QStringLiteral("installer");
    case scUninstaller:
        return QStringLiteral("uninstaller");
    case scUpdater:
        return QStringLiteral("updater");
    default:
        return QStringLiteral("packagemanager");
    }
}

// The pages of a run, at the ids of the shell's wizards. Until every page exists, pages that
// stand for the missing ones keep the wizard's order.
void placePages(SceneContext &context)
{
    if (context.shell)
        return;
    PackageManagerCore *const core = context.core;
    context.wizard->setPage(PackageManagerCore::Introduction, new IntroductionPageImpl(core));
    if (core->isInstaller())
        context.wizard->setPage(PackageManagerCore::TargetDirectory,
                                new Pakmor::TargetDirectoryPage(core));
    context.wizard->setPage(PackageManagerCore::ComponentSelection,
                            new Pakmor::ComponentSelectionPage(core));
    context.wizard->setPage(PackageManagerCore::LicenseCheck,
                            new Pakmor::LicenseAgreementPage(core));
    context.wizard->setPage(PackageManagerCore::ReadyForInstallation,
                            new Pakmor::ReadyForInstallationPage(core));
    context.wizard->setPage(PackageManagerCore::PerformInstallation,
                            new Pakmor::PerformInstallationPage(core));
    context.wizard->setPage(PackageManagerCore::InstallationFinished,
                            new Pakmor::FinishedPage(core));
    // The maintenance tool's, hidden in complete removal.
    if (core->isUpdater() || core->isPackageManager()) {
        context.wizard->setPage(PackageManagerCore::InstallationFinished + 1,
                                new Pakmor::RestartPage(core));
    }
}

// The engine reads the demo kit's repository from the server; slow makes its files arrive in
// small pieces, so that the fetch is seen going on.
void useServer(SceneContext &context, const QString &path, bool slow = false)
{
    context.core->settings().setDefaultRepositories(
        QSet<Pakmor::Repository>({ Pakmor::Repository(context.server->url(path), true) }));
    if (!slow)
        return;
    // Every file of the metadata, so that the fetch lasts well beyond the engine's first
    // report, also on a loaded machine.
    const QString repository = QFileInfo(context.folder).path() + QStringLiteral("/repository");
    QDirIterator files(repository, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString urlPath
            = QStringLiteral("/repository/") + QDir(repository).relativeFilePath(files.next());
        KwTest::HttpTestServer::Response response = context.server->responseFor(urlPath.toUtf8());
        response.chunkSize = 256;
        response.chunkDelay = 100;
        context.server->setResponse(urlPath, response);
    }
}

// The maintenance tool of an installation that has the demo kit's packages in version
// "version" (the repository offers 1.0.0).
bool installedRecord(SceneContext &context, const QString &version)
{
    const QString path = context.folder + QStringLiteral("/installed/components.xml");
    QByteArray xml = "<Packages><ApplicationName>Demo Kit</ApplicationName>"
                     "<ApplicationVersion>1.0.0</ApplicationVersion>";
    for (const char *name : { "demokit.base", "demokit.extra.p0", "demokit.extra.p1" }) {
        xml += "<Package><Name>" + QByteArray(name) + "</Name><Version>" + version.toUtf8()
            + "</Version></Package>";
    }
    xml += "</Packages>";
    if (!KwTest::writeFile(path, xml))
        return false;
    Pakmor::PackageManagerCorePrivate::get(context.core)
        ->m_updaterApplication.packagesInfo()
        ->setFileName(path);
    return true;
}

// The introduction page while the package data is fetched: the picture is taken once the
// engine reports what it does.
int introductionFetching(SceneContext &context)
{
    placePages(context);
    useServer(context, QStringLiteral("/repository"), true);
    context.waitsForShot = true;
    QObject::connect(context.core, &PackageManagerCore::metaJobInfoMessage, context.wizard,
                     [&context]() { QTimer::singleShot(50, context.wizard, context.shoot); });
    context.act = [&context]() {
        context.wizard->next();
    };
    return PackageManagerCore::Introduction;
}

// The introduction page after a fetch that keeps the user there: the repository cannot be
// read, or (the updater) it has nothing newer.
int introductionAfterFetch(SceneContext &context)
{
    placePages(context);
    const bool updater = context.core->isUpdater();
    useServer(context, updater ? QStringLiteral("/repository") : QStringLiteral("/missing"));
    if (!context.core->isInstaller() && !installedRecord(context, QStringLiteral("1.0.0")))
        return -1;
    context.waitsForShot = true;
    // The page as it is when the fetch has ended, before a successful one moves on (the
    // package manager goes on with what is installed).
    context.act = [&context]() {
        context.wizard->page(PackageManagerCore::Introduction)->validatePage();
        context.shoot();
    };
    return PackageManagerCore::Introduction;
}

// The perform page of an installation of four components; the picture at a moment of the
// run: "start" (the run has begun), "middle" (three components are in, the fourth is being
// installed), "details" (the same with the log shown), "end" (done, the log shown and its last
// lines in: the page waits for Next).
int performInstallation(SceneContext &context, const QString &moment)
{
    placePages(context);
    auto done = std::make_shared<KwTest::OperationGate>();
    done->open();
    auto gate = std::make_shared<KwTest::OperationGate>();
    const QStringList names { "Demo Kit", "Compiler", "Debugger", "Documentation" };
    for (const QString &name : names) {
        auto *const step = new KwTest::BlockingOperation(name == names.last() ? gate : done, name);
        // A few paths per component, as an extraction reports them.
        const QString folder
            = QStringLiteral("/opt/DemoKit/") + name.toLower().remove(QLatin1Char(' '));
        step->setOutput(
            { folder, folder + QStringLiteral("/README"),
              folder + QStringLiteral("/bin/") + name.toLower().remove(QLatin1Char(' ')) });
        KwTest::addOperationsComponent(context.core, name, { step });
    }
    if (!context.core->calculateComponentsToInstall())
        return -1;

    context.waitsForShot = true;
    auto *const page = context.wizard->page(PackageManagerCore::PerformInstallation);
    QAbstractButton *const details
        = page->findChild<QPushButton *>(QStringLiteral("DetailsButton"));
    auto *const log = page->findChild<QWidget *>(QStringLiteral("DetailsBrowser"));
    if (moment == QLatin1String("start")) {
        QObject::connect(context.core, &PackageManagerCore::installationStarted, context.wizard,
                         [&context, gate]() {
                             context.shoot();
                             gate->open();
                         });
        return PackageManagerCore::PerformInstallation;
    }
    auto *steps = new KwTest::EventSteps;
    context.helpers.emplace_back(steps);
    steps->add(
        QStringLiteral("the last component is being installed"),
        [gate]() { return gate->isWaiting(); },
        [details, moment]() {
            if (moment != QLatin1String("middle"))
                details->click();
        });
    // The progress is polled: the label says so once the page has caught up with the run.
    auto *const label = page->findChild<QLabel *>(QStringLiteral("ProgressLabel"));
    steps->add(
        QStringLiteral("the page shows the run"),
        [log, label, moment]() {
            return label->text().contains(QLatin1String("Documentation"))
                && (moment == QLatin1String("middle")
                    || static_cast<QPlainTextEdit *>(log)->toPlainText().contains(
                        QLatin1String("Documentation")));
        },
        [&context, gate, moment]() {
            if (moment != QLatin1String("end"))
                context.shoot();
            gate->open();
        });
    if (moment == QLatin1String("end")) {
        // Once the last lines of the run reached the log.
        steps->add(
            QStringLiteral("the log shows the end of the run"),
            [log]() {
                return static_cast<QPlainTextEdit *>(log)->toPlainText().endsWith(
                    QLatin1String("Installation finished!"));
            },
            context.shoot);
    }
    steps->start();
    return PackageManagerCore::PerformInstallation;
}

// The finished page after a run of the status; a successful installer offers its program.
int finished(SceneContext &context, int status)
{
    placePages(context);
    Pakmor::PackageManagerCorePrivate::get(context.core)->setStatus(status);
    if (context.core->isInstaller()) {
        context.core->setValue(QStringLiteral("RunProgram"),
                               QStringLiteral("@TargetDir@/bin/demokit"));
    }
    return PackageManagerCore::InstallationFinished;
}

// A page a component's script asks for, with a form as component authors write them.
int componentPage(SceneContext &context)
{
    placePages(context);
    const QString forms = context.folder + QStringLiteral("/forms");
    const QByteArray form
        = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ui version=\"4.0\">\n"
          "<class>ExamplesForm</class>\n<widget class=\"QWidget\" name=\"ExamplesForm\">\n"
          "<property name=\"windowTitle\"><string>Examples and Sources</string></property>\n"
          "<layout class=\"QVBoxLayout\" name=\"layout\">\n"
          "<item><widget class=\"QLabel\" name=\"intro\"><property name=\"text\"><string>"
          "Choose what the demo kit installs besides its tools.</string></property>"
          "<property name=\"wordWrap\"><bool>true</bool></property></widget></item>\n"
          "<item><widget class=\"QCheckBox\" name=\"examples\"><property name=\"text\"><string>"
          "Install the examples</string></property><property name=\"checked\"><bool>true</bool>"
          "</property></widget></item>\n"
          "<item><widget class=\"QCheckBox\" name=\"sources\"><property name=\"text\"><string>"
          "Install the sources of the libraries</string></property></widget></item>\n"
          "<item><spacer name=\"spacer\"><property name=\"orientation\"><enum>Qt::Vertical</enum>"
          "</property></spacer></item>\n"
          "</layout>\n</widget>\n</ui>\n";
    if (!KwTest::writeFile(forms + QStringLiteral("/examples.ui"), form))
        return -1;
    auto component = std::make_unique<Pakmor::Component>(context.core);
    component->setValue(QStringLiteral("Name"), QStringLiteral("demokit.examples"));
    component->loadUserInterfaces(QDir(forms), { QStringLiteral("*.ui") });
    if (!context.core->addWizardPage(component.get(), QStringLiteral("ExamplesForm"),
                                     PackageManagerCore::ComponentSelection)) {
        return -1;
    }
    context.components.push_back(std::move(component));
    return PackageManagerCore::ComponentSelection - 1;
}

// Components with what makes pages hard to lay out: a long name, a long description, deep
// nesting, a forced one; installed ones in the maintenance modes, updates in the updater.
void addComponents(SceneContext &context)
{
    const QString flags = context.core->isInstaller() ? QString() : QStringLiteral("i");
    const QString longDescription = QStringLiteral(
        "The compilers, debuggers and build tools of the kit for every supported target "
        "platform, with the libraries they link against and the documentation that goes with "
        "them, in the versions that were tested together.");
    if (context.core->isUpdater()) {
        KwTest::addComponentTree(
            context.core,
            { QStringLiteral("demokit.tools|cu|104857600||") + longDescription,
              QStringLiteral("demokit.examples.with.a.rather.long.identifier.for.testing|u|2048"
                             "||Examples") });
        return;
    }
    KwTest::addComponentTree(
        context.core,
        { QStringLiteral("demokit|c%1|0||The demo kit").arg(flags),
          QStringLiteral("demokit.base|f%1|1024||The base of the kit, always installed").arg(flags),
          QStringLiteral("demokit.tools|c%1|104857600||").arg(flags) + longDescription,
          QStringLiteral("demokit.tools.compilers_for_embedded_targets_and_simulators|c%1|"
                         "52428800||Compilers for embedded targets")
              .arg(flags),
          QStringLiteral("demokit.tools.compilers_for_embedded_targets_and_simulators.arm|c%1|"
                         "1024||For ARM")
              .arg(flags),
          QStringLiteral("demokit.docs||2048||Documentation") });
}

int componentSelection(SceneContext &context)
{
    placePages(context);
    addComponents(context);
    return PackageManagerCore::ComponentSelection;
}

int licenseAgreement(SceneContext &context)
{
    placePages(context);
    addComponents(context);
    QString text;
    for (int clause = 1; clause <= 30; ++clause) {
        text += QStringLiteral("%1. The licensee may use, copy and pass on the software under "
                               "the terms of this clause.\n")
                    .arg(clause);
    }
    const struct
    {
        const char *component;
        const char *name;
    } licences[] = { { "demokit.base", "Demo Kit Licence Agreement" },
                     { "demokit.tools", "Tools Licence Agreement for Commercial Use" } };
    for (const auto &licence : licences) {
        const QString dir = context.folder + QLatin1Char('/') + QLatin1String(licence.component);
        if (!KwTest::writeFile(dir + QStringLiteral("/license.txt"), text.toUtf8()))
            return -1;
        context.core->componentByName(QLatin1String(licence.component))
            ->loadLicenses(dir + QLatin1Char('/'),
                           { { QLatin1String(licence.name), QStringLiteral("license.txt") } });
    }
    return PackageManagerCore::LicenseCheck;
}

int targetDirectory(SceneContext &context)
{
    placePages(context);
    return PackageManagerCore::TargetDirectory;
}

// The warning the folder page shows under a path it refuses, with Next disabled.
int targetDirectoryWarning(SceneContext &context)
{
    placePages(context);
    context.waitsForShot = true;
    context.act = [&context]() {
        if (auto *edit = context.wizard->currentPage()->findChild<QLineEdit *>(
                QStringLiteral("TargetDirectoryLineEdit"))) {
            edit->setText(QStringLiteral("/opt/Demo Kit #1"));
        }
        context.shoot();
    };
    return PackageManagerCore::TargetDirectory;
}

int startMenuDirectory(SceneContext &context)
{
    placePages(context);
    context.wizard->setPage(PackageManagerCore::StartMenuSelection,
                            new Pakmor::StartMenuDirectoryPage(context.core));
    return PackageManagerCore::StartMenuSelection;
}

int readyForInstallation(SceneContext &context)
{
    placePages(context);
    addComponents(context);
    if (Pakmor::Component *docs = context.core->componentByName(QStringLiteral("demokit.docs")))
        docs->setCheckState(Qt::Checked);
    return PackageManagerCore::ReadyForInstallation;
}

// Tools whose dependency no repository has.
int readyUnresolved(SceneContext &context)
{
    placePages(context);
    KwTest::addComponentTree(
        context.core,
        { QStringLiteral(
            "demokit.tools|c|1024|demokit.runtime.for.a.platform.nobody.has||Tools") });
    return PackageManagerCore::ReadyForInstallation;
}

// Too little space: the target's volume as the page would see it on a nearly full disk.
int readyNoSpace(SceneContext &context)
{
    const int id = readyForInstallation(context);
    auto *page = qobject_cast<Pakmor::ReadyForInstallationPage *>(
        context.wizard->QWizard::page(PackageManagerCore::ReadyForInstallation));
    page->setVolumeLookup([](const QString &) {
        VexoUpdater::VolumeInfo volume;
        volume.setVolumeDescriptor(QStringLiteral("/dev/disk"));
        volume.setMountPath(QStringLiteral("/"));
        volume.setSize(quint64(1) << 36);
        volume.setAvailableSize(50 * 1024 * 1024);
        return volume;
    });
    return id;
}

std::vector<Scene> scenes()
{
    const auto introduction = [](SceneContext &context) {
        placePages(context);
        return int(PackageManagerCore::Introduction);
    };
    const auto perform = [](const char *moment) {
        return [moment](SceneContext &context) {
            return performInstallation(context, QLatin1String(moment));
        };
    };
    const auto finishedAfter = [](int status) {
        return [status](SceneContext &context) {
            return finished(context, status);
        };
    };
    const int success = PackageManagerCore::Success;
    return {
        { QStringLiteral("introduction"), scInstaller, introduction },
        { QStringLiteral("introduction"), scUninstaller, introduction },
        { QStringLiteral("introduction"), scUpdater, introduction },
        { QStringLiteral("introduction"), scPackageManager, introduction },
        { QStringLiteral("introduction-fetching"), scInstaller, introductionFetching },
        { QStringLiteral("introduction-error"), scInstaller, introductionAfterFetch },
        { QStringLiteral("introduction-error"), scPackageManager, introductionAfterFetch },
        { QStringLiteral("introduction-noupdates"), scUpdater, introductionAfterFetch },
        { QStringLiteral("componentpage"), scInstaller, componentPage },
        { QStringLiteral("targetdirectory"), scInstaller, targetDirectory },
        { QStringLiteral("startmenudirectory"), scInstaller, startMenuDirectory },
        { QStringLiteral("componentselection"), scInstaller, componentSelection },
        { QStringLiteral("componentselection"), scPackageManager, componentSelection },
        { QStringLiteral("componentselection"), scUpdater, componentSelection },
        { QStringLiteral("licenseagreement"), scInstaller, licenseAgreement },
        { QStringLiteral("readyforinstallation"), scInstaller, readyForInstallation },
        { QStringLiteral("readyforinstallation"), scPackageManager, readyForInstallation },
        { QStringLiteral("readyforinstallation"), scUpdater, readyForInstallation },
        { QStringLiteral("readyforinstallation"), scUninstaller, readyForInstallation },
        { QStringLiteral("readyforinstallation-unresolved"), scInstaller, readyUnresolved },
        { QStringLiteral("readyforinstallation-nospace"), scInstaller, readyNoSpace },
        { QStringLiteral("performinstallation-start"), scInstaller, perform("start") },
        { QStringLiteral("performinstallation-middle"), scInstaller, perform("middle") },
        { QStringLiteral("performinstallation-details"), scInstaller, perform("details") },
        { QStringLiteral("performinstallation-end"), scInstaller, perform("end") },
        { QStringLiteral("finished"), scInstaller, finishedAfter(success) },
        { QStringLiteral("finished-failed"), scInstaller,
          finishedAfter(PackageManagerCore::Failure) },
        { QStringLiteral("finished"), scUninstaller, finishedAfter(success) },
        { QStringLiteral("finished"), scUpdater, finishedAfter(success) },
        { QStringLiteral("finished"), scPackageManager, finishedAfter(success) },
        // The shell's wizards on the pages they place.
        { QStringLiteral("installergui-introduction"), scInstaller, introduction, true },
        { QStringLiteral("installergui-targetdirectory"), scInstaller, targetDirectory, true },
        { QStringLiteral("installergui-targetdirectory-warning"), scInstaller,
          targetDirectoryWarning, true },
        { QStringLiteral("installergui-componentselection"), scInstaller, componentSelection,
          true },
        { QStringLiteral("installergui-licenseagreement"), scInstaller, licenseAgreement, true },
        { QStringLiteral("installergui-readyforinstallation"), scInstaller, readyForInstallation,
          true },
        { QStringLiteral("installergui-performinstallation"), scInstaller, perform("middle"),
          true },
        { QStringLiteral("installergui-finished"), scInstaller, finishedAfter(success), true },
        { QStringLiteral("maintenancegui-introduction"), scPackageManager, introduction, true },
        { QStringLiteral("maintenancegui-introduction-error"), scPackageManager,
          introductionAfterFetch, true },
        { QStringLiteral("maintenancegui-componentselection"), scPackageManager, componentSelection,
          true },
        { QStringLiteral("maintenancegui-readyforinstallation"), scPackageManager,
          readyForInstallation, true },
        { QStringLiteral("maintenancegui-finished"), scPackageManager, finishedAfter(success),
          true },
        { QStringLiteral("maintenancegui-introduction"), scUpdater, introduction, true },
        { QStringLiteral("maintenancegui-introduction-noupdates"), scUpdater,
          introductionAfterFetch, true },
        { QStringLiteral("maintenancegui-componentselection"), scUpdater, componentSelection,
          true },
        { QStringLiteral("maintenancegui-finished"), scUpdater, finishedAfter(success), true },
        { QStringLiteral("maintenancegui-introduction"), scUninstaller, introduction, true },
        { QStringLiteral("maintenancegui-readyforinstallation"), scUninstaller,
          readyForInstallation, true },
        { QStringLiteral("maintenancegui-finished"), scUninstaller, finishedAfter(success), true },
    };
}

// What a person would notice without reading the texts.
QStringList faults(QWidget *window)
{
    QStringList found;
    const QRect inside = window->rect();
    const QList<QWidget *> widgets = window->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        if (!widget->isVisible() || widget->size().isEmpty())
            continue;
        const QString name
            = QStringLiteral("%1 \"%2\"")
                  .arg(QLatin1String(widget->metaObject()->className()), widget->objectName());
        const QRect rect(widget->mapTo(window, QPoint(0, 0)), widget->size());
        if (!inside.contains(rect))
            found << name + QStringLiteral(" lies outside the window");
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            if (label->text().isEmpty())
                continue;
            const bool cut = label->wordWrap()
                ? label->heightForWidth(label->width()) > label->height()
                : label->sizeHint().width() > label->width();
            if (cut)
                found << name + QStringLiteral(" cuts its text off: ") + label->text();
        } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
            if (button->sizeHint().width() > button->width())
                found << name + QStringLiteral(" cuts its text off: ") + button->text();
        } else if (auto *view = qobject_cast<QAbstractItemView *>(widget)) {
            // A header is checked with the view it belongs to.
            if (qobject_cast<QHeaderView *>(view))
                continue;
            for (const QString &text : KwTest::cutItemTexts(view))
                found << name + QStringLiteral(" cuts its ") + text + QStringLiteral(" off");
        }
    }
    return found;
}

// The offscreen window has no frame: the picture gets a title bar of its own, so that the
// window title is looked at with the page.
QImage withTitleBar(const QPixmap &window, const QString &title)
{
    const QFontMetrics metrics(QApplication::font());
    const int bar = metrics.height() + 12;
    QImage image(window.width(), window.height() + bar, QImage::Format_RGB32);
    image.fill(QColor(0x3c, 0x3f, 0x41));
    QPainter painter(&image);
    painter.setPen(Qt::white);
    painter.setFont(QApplication::font());
    painter.drawText(QRect(0, 0, window.width(), bar), Qt::AlignCenter,
                     metrics.elidedText(title, Qt::ElideRight, window.width() - 12));
    painter.drawPixmap(0, bar, window);
    painter.end();
    return image;
}

// Checks the window as faults() does and writes its picture "<out>/<name>.png".
bool savePicture(QWidget *window, const QString &name, const QString &out, QStringList *faultList)
{
    for (const QString &fault : faults(window))
        *faultList << name + QStringLiteral(": ") + fault;

    const QString file = out + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!withTitleBar(window->grab(), window->windowTitle()).save(file)) {
        *faultList << name + QStringLiteral(": cannot write ") + file;
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    return true;
}

bool showScene(const Scene &scene, const QString &work, const QString &out,
               KwTest::HttpTestServer *server, QStringList *faultList)
{
    const QString name = scene.page + QLatin1Char('-') + modeName(scene.marker);
    PackageManagerCore core(scene.marker, QList<VexoUpdater::UpdateOperation *>());
    core.setValue(QStringLiteral("TargetDir"),
                  work + QLatin1Char('/') + name + QStringLiteral("/installed"));
    std::unique_ptr<Pakmor::PackageManagerGui> window;
    if (!scene.shell)
        window = std::make_unique<KwTest::TestWizard>(&core);
    else if (core.isInstaller())
        window = std::make_unique<InstallerGui>(&core);
    else
        window = std::make_unique<MaintenanceGui>(&core);
    Pakmor::PackageManagerGui &wizard = *window;
    SceneContext context { &core,  &wizard, scene.shell, work + QLatin1Char('/') + name,
                           server, {},      {},          {},
                           false,  {} };
    bool shot = false;
    bool saved = false;
    context.shoot = [&]() {
        if (shot)
            return;
        shot = true;
        // The queued work of the page change (callbacks, layout) is done before the picture.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        QWizardPage *const page = wizard.currentPage();
        if (wizard.windowTitle().isEmpty())
            *faultList << name + QStringLiteral(": the window has no title");
        if (page->title().trimmed().isEmpty())
            *faultList << name + QStringLiteral(": the page has no title");
        if (page->findChildren<QWidget *>().isEmpty())
            *faultList << name + QStringLiteral(": the page is empty");
        saved = savePicture(&wizard, name, out, faultList);
    };

    const int pageId = scene.prepare(context);
    if (pageId < 0 || !wizard.QWizard::page(pageId)) {
        *faultList << name + QStringLiteral(": the scene has no page to show");
        return false;
    }
    // As the tab controller shows it: on the introduction page of a run that fetches.
    if (scene.shell) {
        wizard.showSettingsButton(pageId == PackageManagerCore::Introduction
                                  && !core.isOfflineOnly() && !core.isUninstaller());
    }
    if (!context.waitsForShot) {
        wizard.setStartId(pageId);
        wizard.show();
        if (!QTest::qWaitForWindowExposed(&wizard) || wizard.currentId() != pageId) {
            *faultList << name + QStringLiteral(": the page was not shown");
            return false;
        }
        context.shoot();
        return saved;
    }

    wizard.setStartId(pageId);
    wizard.show();
    if (context.act)
        QTimer::singleShot(0, &wizard, context.act);
    QElapsedTimer waited;
    waited.start();
    while (!shot && waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (!shot)
        *faultList << name + QStringLiteral(": the moment of the picture never came");
    return saved;
}

// The settings dialog of an installer whose user set a manual proxy with a password, added a
// repository of their own with credentials and a temporary one. "what" is the scene: the
// "network" tab, the "repositories" tab (passwords as dots), the same after "Show Passwords"
// ("passwords"), and the question after a failed repository "test" (its details shown).
bool showSettingsScene(const QString &what, const QString &out, KwTest::HttpTestServer *server,
                       QStringList *faultList)
{
    const QString name = QStringLiteral("settingsdialog-") + what;
    PackageManagerCore core(scInstaller, QList<VexoUpdater::UpdateOperation *>());
    Pakmor::Settings &settings = core.settings();
    // The test goes to the server directly, so that it shows the server's answer.
    if (what != QLatin1String("test"))
        settings.setProxyType(Pakmor::Settings::ProxyUserDefined);
    settings.setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy,
                                        QStringLiteral("proxy.example.org"), 3128,
                                        QStringLiteral("builder"), QStringLiteral("proxy-pass")));
    settings.setFtpProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("ftp-proxy.example.org"), 2121));
    Pakmor::Repository own(server->url(QStringLiteral("/private")), false);
    own.setUsername(QStringLiteral("builder"));
    own.setPassword(QStringLiteral("s3cret-pass"));
    settings.setUserRepositories(QSet<Pakmor::Repository>({ own }));
    settings.setTemporaryRepositories(QSet<Pakmor::Repository>({ Pakmor::Repository(
                                          server->url(QStringLiteral("/nightly")), false) }),
                                      false);

    SettingsDialog dialog(&core, nullptr);
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog)) {
        *faultList << name + QStringLiteral(": the dialog was not shown");
        return false;
    }
    if (what == QLatin1String("network"))
        return savePicture(&dialog, name, out, faultList);

    dialog.findChild<QTabWidget *>(QStringLiteral("tabWidget"))->setCurrentIndex(1);
    auto *const view = dialog.findChild<QTreeWidget *>(QStringLiteral("m_repositoriesView"));
    QTreeWidgetItem *const userItem = view->topLevelItem(2)->child(0);
    view->setCurrentItem(userItem);
    if (what == QLatin1String("passwords"))
        dialog.findChild<QPushButton *>(QStringLiteral("m_showPasswords"))->click();
    if (what != QLatin1String("test")) {
        QCoreApplication::processEvents();
        return savePicture(&dialog, name, out, faultList);
    }

    // The server has no repository there: the test ends with the question, whose details the
    // picture shows; it is answered No.
    bool saved = false;
    bool asked = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &dialog, [&]() {
        auto *const box = dialog.findChild<QMessageBox *>();
        if (!box || !box->isVisible() || asked)
            return;
        asked = true;
        for (QAbstractButton *button : box->buttons()) {
            if (box->buttonRole(button) == QMessageBox::ActionRole)
                button->click(); // "Show Details..."
        }
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        saved = savePicture(box, name, out, faultList);
        box->button(QMessageBox::No)->click();
    });
    poll.start(50);
    dialog.findChild<QPushButton *>(QStringLiteral("m_testRepository"))->click();
    if (!asked)
        *faultList << name + QStringLiteral(": the test asked nothing");
    return saved;
}

// The engine's debug lines are not what this program reports; warnings are, but for the one
// the offscreen platform gives for every window.
void quietHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtDebugMsg || type == QtInfoMsg
        || message == QLatin1String("This plugin does not support propagateSizeHints()")) {
        return;
    }
    std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

int main(int argc, char *argv[])
{
    qInstallMessageHandler(quietHandler);
    // The same pictures on every machine: no window system, Qt's own style.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // An installation writes the maintenance tool from the installer's own payload: the
    // program shows the runs from a copy of itself in a bundle that has one.
    bool isCopy = false;
    const int code = KwTest::runInCopyOfProgram("KW_SCREENSHOTS_COPY", &isCopy,
                                                KwTest::PayloadBuilder().data());
    if (!isCopy)
        return code;
    QApplication::setStyle(QStringLiteral("Fusion"));
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: kw-screenshots <folder>\n");
        return 2;
    }
    const QString out = QDir(arguments.at(1)).absolutePath();
    if (!QDir().mkpath(out)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(out));
        return 1;
    }

    QTemporaryDir work;
    QString error;
    const QString dat = KwTest::writeDemoKit(work.path(), KwTest::DemoKitOptions(), &error);
    if (dat.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }

    QStringList faultList;
    try {
        // Registers the installer's configuration and images, as the program does at start.
        const Pakmor::BinaryContent content = Pakmor::BinaryContent::readAndRegisterFromBinary(dat);
        // Repositories are read from here; a run that fails answers its boxes itself, as
        // nobody can see them.
        KwTest::HttpTestServer server;
        if (!server.start()) {
            std::fprintf(stderr, "cannot start the HTTP server\n");
            return 1;
        }
        server.serveFolder(QStringLiteral("/repository"),
                           work.path() + QStringLiteral("/repository"));
        Pakmor::MessageBoxHandler::instance()->setDefaultAction(
            Pakmor::MessageBoxHandler::AutoReject);
        for (const Scene &scene : scenes())
            showScene(scene, work.path(), out, &server, &faultList);
        for (const char *what : { "network", "repositories", "passwords", "test" })
            showSettingsScene(QLatin1String(what), out, &server, &faultList);
    } catch (const Pakmor::Error &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    for (const QString &fault : qAsConst(faultList))
        std::fprintf(stderr, "fault: %s\n", qPrintable(fault));
    return faultList.isEmpty() ? 0 : 1;
}
