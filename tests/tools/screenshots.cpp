// kw-screenshots <folder>: shows the wizard's pages with the demo kit's installer (the one
// kw-makedemo writes), offscreen, at the window's default size, and writes one picture per
// scene into the folder: "<page>-<mode>.png". A scene is a page in one run mode; the table
// scenes() below lists them, and placePages() places the pages a run has, as the shell's
// wizards do. A page class adds its scenes there.
//
// Looking at the pictures is the check; the program also reports what it can see itself: a
// widget outside the window, a text or button label cut off, a page without title or content.
// Exit code 1 when it found any, or when a scene could not be shown.
#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"
#include "installer/payload/binarycontent.h"
#include "installer/payload/errors.h"
#include "installer/wizard/introductionpage.h"
#include "common/demokit.h"
#include "common/testutils.h"
#include "common/wizardfixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>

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
    KwTest::TestWizard *wizard;
    QString folder; // for files a scene writes (forms)
    std::vector<std::unique_ptr<Pakmor::Component>> components;
};

struct Scene
{
    QString page;
    qint64 marker;
    // Places the pages, brings the engine and the wizard where the page is shown and returns
    // the page's id.
    std::function<int(SceneContext &)> prepare;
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

// The pages of a run, at the ids of the shell's wizards. Until every page exists, a page that
// stands for the later ones keeps the wizard from treating the introduction as the last page.
void placePages(SceneContext &context)
{
    PackageManagerCore *const core = context.core;
    context.wizard->setPage(PackageManagerCore::Introduction, new Pakmor::IntroductionPage(core));
    context.wizard->setPage(PackageManagerCore::InstallationFinished,
                            new KwTest::RecordingPage(core, QStringLiteral("LaterPages")));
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

std::vector<Scene> scenes()
{
    const auto introduction = [](SceneContext &context) {
        placePages(context);
        return int(PackageManagerCore::Introduction);
    };
    return {
        { QStringLiteral("introduction"), scInstaller, introduction },
        { QStringLiteral("introduction"), scUninstaller, introduction },
        { QStringLiteral("introduction"), scUpdater, introduction },
        { QStringLiteral("introduction"), scPackageManager, introduction },
        { QStringLiteral("componentpage"), scInstaller, componentPage },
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

bool showScene(const Scene &scene, const QString &work, const QString &out, QStringList *faultList)
{
    const QString name = scene.page + QLatin1Char('-') + modeName(scene.marker);
    PackageManagerCore core(scene.marker, QList<VexoUpdater::UpdateOperation *>());
    core.setValue(QStringLiteral("TargetDir"), work + QStringLiteral("/installed"));
    KwTest::TestWizard wizard(&core);
    SceneContext context { &core, &wizard, work + QLatin1Char('/') + name, {} };
    const int pageId = scene.prepare(context);
    if (pageId < 0 || !wizard.QWizard::page(pageId)) {
        *faultList << name + QStringLiteral(": the scene has no page to show");
        return false;
    }
    if (!wizard.showAt(pageId)) {
        *faultList << name + QStringLiteral(": the page was not shown");
        return false;
    }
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
    for (const QString &fault : faults(&wizard))
        *faultList << name + QStringLiteral(": ") + fault;

    const QString file = out + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!withTitleBar(wizard.grab(), wizard.windowTitle()).save(file)) {
        *faultList << name + QStringLiteral(": cannot write ") + file;
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    return true;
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
        for (const Scene &scene : scenes())
            showScene(scene, work.path(), out, &faultList);
    } catch (const Pakmor::Error &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    for (const QString &fault : qAsConst(faultList))
        std::fprintf(stderr, "fault: %s\n", qPrintable(fault));
    return faultList.isEmpty() ? 0 : 1;
}
