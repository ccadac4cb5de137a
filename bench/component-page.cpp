// Time of the component selection page on a repository of 10,000 components in a tree four
// levels deep (10 roots, 100, 1,000 and 8,890 below them), offscreen: from the finished
// metadata fetch (the engine hands its new tree to the models) to the page shown with its tree
// filled in and painted (a grab of the page), against building a component model alone on the
// same tree in the same run. Then "Select All" and "Deselect All" clicked on the page, against
// the same model build. Every run starts from the check states of the fetch (a third of the
// components default), so that each reset applies the default selection as a first one does.
// Goals: the page adds at most 30% to the model build; each button takes under 2x the build.
#include "installer/components/component.h"
#include "installer/components/componentmodel.h"
#include "installer/core/packagemanagercore.h"
#include "installer/wizard/componentselectionpage.h"
#include "common/repobuilder.h"
#include "common/wizardfixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using KwTest::RepoPackage;
using KwTest::WizardEngine;
using Pakmor::PackageManagerCore;

namespace {

const int scRuns = 5;

QList<RepoPackage> tree()
{
    QList<RepoPackage> packages;
    const auto add = [&packages](const QString &name) {
        RepoPackage package;
        package.name = name;
        package.displayName = name;
        package.description = QStringLiteral("The package %1.").arg(name);
        package.isDefault
            = packages.size() % 3 == 0 ? QStringLiteral("true") : QStringLiteral("false");
        packages.append(package);
    };
    for (int a = 0; a < 10; ++a) {
        const QString first = QStringLiteral("p%1").arg(a);
        add(first);
        for (int b = 0; b < 10; ++b) {
            const QString second = first + QStringLiteral(".q%1").arg(b);
            add(second);
            for (int c = 0; c < 10; ++c) {
                const QString third = second + QStringLiteral(".r%1").arg(c);
                add(third);
                for (int d = 0; d < 9 && packages.size() < 10000; ++d)
                    add(third + QStringLiteral(".s%1").arg(d));
            }
        }
    }
    return packages;
}

qint64 median(QVector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    // The engine's debug lines (one per fetched package) are not the figures.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg && type != QtInfoMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir work;
    const QList<RepoPackage> packages = tree();

    WizardEngine engine(WizardEngine::InstallerMarker, work.filePath(QStringLiteral("target")));
    PackageManagerCore *const core = engine.core();
    QElapsedTimer timer;
    timer.start();
    if (!engine.isValid()
        || !engine.useRepository(work.filePath(QStringLiteral("repository")), packages)
        || !core->fetchRemotePackagesTree()) {
        std::fprintf(stderr, "could not fetch the tree: %s\n", qPrintable(core->error()));
        return 1;
    }
    std::printf("%d components written and fetched in %lld ms\n", int(packages.size()),
                timer.elapsed());

    // The check states as the fetch left them, given back before every run.
    QList<Pakmor::Component *> components;
    for (Pakmor::Component *root : core->rootComponents())
        components << root << root->childs();
    QVector<Qt::CheckState> fetched;
    for (const Pakmor::Component *component : qAsConst(components))
        fetched.append(component->checkState());
    const auto restore = [&components, &fetched]() {
        for (int i = 0; i < components.size(); ++i)
            components.at(i)->setCheckState(fetched.at(i));
    };

    KwTest::TestWizard wizard(core);
    auto *page = new Pakmor::ComponentSelectionPage(core);
    wizard.setPage(PackageManagerCore::TargetDirectory,
                   new KwTest::RecordingPage(core, QStringLiteral("Before")));
    wizard.setPage(PackageManagerCore::ComponentSelection, page);
    wizard.setPage(PackageManagerCore::ReadyForInstallation,
                   new KwTest::RecordingPage(core, QStringLiteral("After")));
    if (!wizard.showAt(PackageManagerCore::TargetDirectory))
        return 1;
    QAbstractButton *const selectAll
        = page->findChild<QAbstractButton *>(QStringLiteral("SelectAllComponentsButton"));
    QAbstractButton *const deselectAll
        = page->findChild<QAbstractButton *>(QStringLiteral("DeselectAllComponentsButton"));

    QVector<qint64> models, resets, pages, selects, deselects;
    for (int run = 0; run < scRuns; ++run) {
        // The model alone: a model of the same tree without a view.
        restore();
        {
            Pakmor::ComponentModel model(4, core);
            timer.start();
            model.setRootComponents(core->rootComponents());
            models.append(timer.nsecsElapsed() / 1000);
        }

        // The page: the fetched tree reaches the page's models, then the user goes on to it.
        restore();
        timer.start();
        Q_EMIT core->setRootComponents(core->rootComponents());
        resets.append(timer.nsecsElapsed() / 1000);
        wizard.next();
        page->grab();
        pages.append(timer.nsecsElapsed() / 1000);
        if (wizard.currentId() != PackageManagerCore::ComponentSelection)
            return 1;

        timer.start();
        selectAll->click();
        page->grab();
        selects.append(timer.nsecsElapsed() / 1000);
        timer.start();
        deselectAll->click();
        page->grab();
        deselects.append(timer.nsecsElapsed() / 1000);
        wizard.back();
        std::printf("run %d: model %lld us, page %lld us (of it the engine's two models %lld us), "
                    "select all %lld us, deselect all %lld us\n",
                    run, models.last(), pages.last(), resets.last(), selects.last(),
                    deselects.last());
    }

    const double model = double(median(models));
    std::printf("median: model %.1f ms; page %.1f ms (adds %.0f%%, goal at most 30%%); select all "
                "%.1f ms (%.2fx the model, goal under 2x); deselect all %.1f ms (%.2fx, goal "
                "under 2x)\n",
                model / 1000, median(pages) / 1000.0, (median(pages) / model - 1) * 100,
                median(selects) / 1000.0, median(selects) / model, median(deselects) / 1000.0,
                median(deselects) / model);
    return 0;
}
