/*
 * Engines and windows for the wizard's widget tests. WizardEngine packs config.xml and the files
 * beside it into a resource image, registers it under /metadata, and only then creates the core
 * with the marker and the performed operations; its destructor tears down in reverse order. A
 * repository written by RepoBuilder or components that only run operations can then be added to
 * that core. TestWizard counts init() calls instead of building pages, and RecordingPage logs its
 * entering and leaving hooks.
 */
#include "common/wizardfixture.h"

#include "installer/components/component.h"
#include "installer/config/repository.h"
#include "installer/config/settings.h"
#include "common/payloadbuilder.h"
#include "common/repobuilder.h"

#include <QResource>
#include <QSet>
#include <QTest>

namespace KwTest {

namespace {

const QString scResourceRoot = QStringLiteral("/metadata");

} // namespace

QByteArray wizardConfig(const QByteArray &moreElements)
{
    // Plain concatenation: moreElements must already be well-formed XML and lands inside
    // <Installer> after the four fixed elements.
    return "<?xml version=\"1.0\"?>\n<Installer><Name>Kit</Name><Version>1.0</Version>"
           "<Title>Kit</Title><Publisher>Maker</Publisher>"
        + moreElements + "</Installer>\n";
}

QByteArray formXml(const QString &objectName, const QString &windowTitle, const QString &text)
{
    // Every %1 is replaced by arg(); the title and text are HTML-escaped so markup in them shows
    // as text, while the object name goes in as given.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ui version=\"4.0\">\n"
                          "<class>%1</class>\n<widget class=\"QWidget\" name=\"%1\">\n"
                          "<property name=\"windowTitle\"><string>%2</string></property>\n"
                          "<layout class=\"QVBoxLayout\" name=\"%1Layout\">\n"
                          "<item><widget class=\"QLabel\" name=\"%1Label\">"
                          "<property name=\"text\"><string>%3</string></property>"
                          "<property name=\"wordWrap\"><bool>true</bool></property>"
                          "</widget></item>\n</layout>\n</widget>\n</ui>\n")
        .arg(objectName, windowTitle.toHtmlEscaped(), text.toHtmlEscaped())
        .toUtf8();
}

WizardEngine::WizardEngine(qint64 marker, const QString &targetDir, const QByteArray &configXml,
                           const QMap<QString, QByteArray> &moreFiles,
                           const QList<VexoUpdater::UpdateOperation *> &performedOperations)
{
    QMap<QString, QByteArray> files;
    // Each file goes below installer-config/, so a moreFiles key "logo.png" becomes
    // "installer-config/logo.png" beside config.xml.
    files.insert(QStringLiteral("installer-config/config.xml"), configXml);
    for (auto it = moreFiles.cbegin(); it != moreFiles.cend(); ++it)
        files.insert(QStringLiteral("installer-config/") + it.key(), it.value());
    m_image = PayloadBuilder::resourceImage(files);
    // On an empty image or failed registration no core is made, so isValid() is false and core()
    // returns null.
    if (m_image.isEmpty())
        return;
    // The resource is registered by pointer into m_image, which must stay unchanged until the
    // destructor unregisters it.
    m_registered = QResource::registerResource(reinterpret_cast<const uchar *>(m_image.constData()),
                                               scResourceRoot);
    if (!m_registered)
        return;
    m_core = std::make_unique<Pakmor::PackageManagerCore>(marker, performedOperations);
    m_core->setValue(QStringLiteral("TargetDir"), targetDir);
}

WizardEngine::~WizardEngine()
{
    // The core goes before its configuration resource is withdrawn, the reverse of the
    // constructor's order.
    m_core.reset();
    if (m_registered) {
        QResource::unregisterResource(reinterpret_cast<const uchar *>(m_image.constData()),
                                      scResourceRoot);
    }
}

// Needs a valid engine: m_core is dereferenced without a check.
bool WizardEngine::useRepository(const QString &dir, const QList<RepoPackage> &packages)
{
    RepoBuilder builder;
    builder.setApplication(QStringLiteral("Kit"), QStringLiteral("1.0"));
    for (const RepoPackage &package : packages)
        builder.addPackage(package);
    if (!builder.write(dir))
        return false;
    m_core->settings().setDefaultRepositories(
        QSet<Pakmor::Repository>({ Pakmor::Repository(RepoBuilder::url(dir), true) }));
    return true;
}

Pakmor::Component *addOperationsComponent(Pakmor::PackageManagerCore *core, const QString &name,
                                          const QList<VexoUpdater::UpdateOperation *> &operations)
{
    auto *component = new Pakmor::Component(core);
    component->setValue(QStringLiteral("Name"), name);
    component->setValue(QStringLiteral("DisplayName"), name);
    component->setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
    component->setAutoCreateOperations(false);
    for (VexoUpdater::UpdateOperation *operation : operations)
        component->addOperation(operation);
    // The component is appended first, then checked, then the core is told to recalculate what to
    // install so the new component counts.
    core->appendRootComponent(component);
    component->setCheckState(Qt::Checked);
    core->componentsToInstallNeedsRecalculation();
    return component;
}

Pakmor::Component *
WizardEngine::addComponent(const QString &name,
                           const QList<VexoUpdater::UpdateOperation *> &operations)
{
    return addOperationsComponent(m_core.get(), name, operations);
}

TestWizard::TestWizard(Pakmor::PackageManagerCore *core)
    : Pakmor::PackageManagerGui(core)
{ }

bool TestWizard::showAt(int pageId)
{
    // The start id is set before show(); the result is true only once the window is exposed and
    // the wizard sits on that page, so an id with no page gives false.
    setStartId(pageId);
    show();
    return QTest::qWaitForWindowExposed(this) && currentId() == pageId;
}

RecordingPage::RecordingPage(Pakmor::PackageManagerCore *core, const QString &objectName,
                             bool interruptible)
    : Pakmor::PackageManagerPage(core)
    , m_interruptible(interruptible)
{
    // The object name also serves as title, so tests can tell pages apart by either.
    setObjectName(objectName);
    setTitle(objectName);
}

} // namespace KwTest
