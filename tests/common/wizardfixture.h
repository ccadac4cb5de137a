// Engines and windows for the widget tests of the wizard and its pages, and for the
// screenshots. A WizardEngine registers its own config.xml (and the files beside it, such as
// images the configuration names) as the payload's configuration while it lives, so each test
// chooses the page texts and images it needs; a test program uses either this or
// EngineFixture, whose configuration stays registered for the whole process and would win.
// TestWizard is a wizard window without pages of its own: tests place theirs with setPage(),
// the shell's wizards do the same in their constructors.
#ifndef KW_TESTS_COMMON_WIZARDFIXTURE_H
#define KW_TESTS_COMMON_WIZARDFIXTURE_H

#include "installer/core/packagemanagercore.h"
#include "installer/wizard/packagemanagergui.h"
#include "installer/wizard/packagemanagerpage.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

namespace Pakmor {
class Component;
}

namespace VexoUpdater {
class UpdateOperation;
}

namespace KwTest {

struct RepoPackage;

// config.xml of the fixture installer (Name "Kit", Title "Kit", Publisher "Maker") with further
// elements inside <Installer>, such as a <Pages> block or <RemoteRepositories>.
QByteArray wizardConfig(const QByteArray &moreElements = QByteArray());

// A user-interface file as components deliver them: a widget of that object name and window
// title holding one label with the text.
QByteArray formXml(const QString &objectName, const QString &windowTitle,
                   const QString &text = QStringLiteral("A form of the component."));

// Appends to core a checked top-level component that installs by running operations (the
// component owns them), without archives or script.
Pakmor::Component *addOperationsComponent(Pakmor::PackageManagerCore *core, const QString &name,
                                          const QList<VexoUpdater::UpdateOperation *> &operations);

class WizardEngine
{
public:
    static constexpr qint64 InstallerMarker = 0x12023233;
    static constexpr qint64 UninstallerMarker = 0x12023234;
    static constexpr qint64 UpdaterMarker = 0x12023235;
    static constexpr qint64 PackageManagerMarker = 0x12023236;

    // moreFiles sit beside config.xml (":/metadata/installer-config/<name>"), where relative
    // paths in the configuration point. The target directory is targetDir; performedOperations
    // are the installation's record, which the engine owns.
    WizardEngine(qint64 marker, const QString &targetDir,
                 const QByteArray &configXml = wizardConfig(),
                 const QMap<QString, QByteArray> &moreFiles = QMap<QString, QByteArray>(),
                 const QList<VexoUpdater::UpdateOperation *> &performedOperations = {});
    ~WizardEngine();

    Pakmor::PackageManagerCore *core() const { return m_core.get(); }
    // False when the configuration could not be compiled or registered.
    bool isValid() const { return m_registered && m_core; }

    // Writes a repository of the packages into dir and makes it the engine's only one; the
    // package tree is fetched with the engine's fetchRemotePackagesTree().
    bool useRepository(const QString &dir, const QList<RepoPackage> &packages);

    // A checked top-level component of the engine that installs by running operations (the
    // component owns them), without archives or script: what a run then installs.
    Pakmor::Component *addComponent(const QString &name,
                                    const QList<VexoUpdater::UpdateOperation *> &operations);

private:
    QByteArray m_image;
    bool m_registered = false;
    std::unique_ptr<Pakmor::PackageManagerCore> m_core;
};

class TestWizard : public Pakmor::PackageManagerGui
{
    Q_OBJECT

public:
    explicit TestWizard(Pakmor::PackageManagerCore *core);
    void init() override { ++initCalls; }

    // Shows the window with the page of that id as its start page; true once it is exposed
    // on that page.
    bool showAt(int pageId);

    int initCalls = 0;
};

// A page that notes its hooks ("entering", "leaving") and may stand in for the page that runs
// an installation (interruptible).
class RecordingPage : public Pakmor::PackageManagerPage
{
    Q_OBJECT

public:
    RecordingPage(Pakmor::PackageManagerCore *core, const QString &objectName,
                  bool interruptible = false);

    bool isInterruptible() const override { return m_interruptible; }

    // Made public for the tests of the page texts.
    using Pakmor::PackageManagerPage::elementsForPage;
    using Pakmor::PackageManagerPage::subTitleForPage;
    using Pakmor::PackageManagerPage::titleForPage;

    QStringList hooks;

protected:
    void entering() override { hooks.append(QStringLiteral("entering")); }
    void leaving() override { hooks.append(QStringLiteral("leaving")); }

private:
    bool m_interruptible;
};

} // namespace KwTest

#endif // KW_TESTS_COMMON_WIZARDFIXTURE_H
