// The page before the run: the mode's commit button and texts, the task list, and the disk
// space check at the edges of its limits, with volumes the test makes up; one case asks the
// system about a target folder that does not exist yet, as on a first installation.
#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"
#include "installer/payload/fileutils.h"
#include "installer/wizard/readyforinstallationpage.h"
#include "common/componenttree.h"
#include "common/payloadbuilder.h"
#include "common/testfolder.h"
#include "common/wizardfixture.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QResource>
#include <QScopeGuard>
#include <QTextBrowser>
#include <QtTest>

#include <memory>

using KwTest::RecordingPage;
using KwTest::TestWizard;
using KwTest::WizardEngine;
using Pakmor::PackageManagerCore;
using VexoUpdater::VolumeInfo;

namespace {

// Page ids under which the three pages are set, so that next() from the selection page lands on
// the ready page and next() from there on the recording page that stands for the run.
const int scSelection = PackageManagerCore::ComponentSelection;
const int scReady = PackageManagerCore::ReadyForInstallation;
const int scPerform = PackageManagerCore::PerformInstallation;

// The installer's plain label text; the two space warnings that still let the run start end with
// it.
const QString scInstalling = QStringLiteral("Setup is now ready to begin installing Kit on your "
                                            "computer.");

// Sizes in expected messages go through the library's own formatter, so the tests follow its units
// and rounding instead of fixed strings.
QString readable(qint64 size)
{
    return Pakmor::humanReadableSize(size);
}

// A made-up volume in bytes, mounted at "/" plus the descriptor: volume("disk", 1ull << 40, 1ull
// << 39) is a 1 TiB volume at "/disk" with half of it free.
VolumeInfo volume(const QString &descriptor, quint64 size, quint64 available)
{
    VolumeInfo info;
    info.setVolumeDescriptor(descriptor);
    info.setMountPath(QLatin1Char('/') + descriptor);
    info.setSize(size);
    info.setAvailableSize(available);
    return info;
}

} // namespace

// Each test builds a fresh engine and wizard with makeWizard, gives the page made-up volumes with
// setVolumes where the space check matters, and only then calls enter().
class tst_ReadyForInstallationPage : public QObject
{
    Q_OBJECT

private:
    KwTest::TestFolder m_folder;
    std::unique_ptr<WizardEngine> m_engine;
    std::unique_ptr<TestWizard> m_wizard;
    // Cleared in cleanup once m_wizard is gone, so no later test reaches a page of an earlier
    // wizard.
    Pakmor::ReadyForInstallationPage *m_page = nullptr;

    PackageManagerCore *core() const { return m_engine->core(); }

    // The wizard is built but not shown; enter() shows it, so volumes and core values set in
    // between are in place before the ready page is entered.
    void makeWizard(qint64 marker, const QStringList &components)
    {
        m_engine
            = std::make_unique<WizardEngine>(marker, m_folder.filePath(QStringLiteral("target")));
        QVERIFY(m_engine->isValid());
        KwTest::addComponentTree(core(), components);
        m_wizard = std::make_unique<TestWizard>(core());
        m_wizard->setPage(scSelection, new RecordingPage(core(), QStringLiteral("Selection")));
        m_page = new Pakmor::ReadyForInstallationPage(core());
        m_wizard->setPage(scReady, m_page);
        m_wizard->setPage(scPerform, new RecordingPage(core(), QStringLiteral("Perform")));
    }

    // The temporary folder on one volume, everything else on another (or the same).
    void setVolumes(const VolumeInfo &temp, const VolumeInfo &target)
    {
        // The volumes are captured by value and outlive this call; only a path equal to
        // QDir::tempPath() gets the temporary volume, and every other path, the target included,
        // gets the target volume.
        m_page->setVolumeLookup([temp, target](const QString &path) {
            return path == QDir::tempPath() ? temp : target;
        });
    }

    // From the page before, as the user comes.
    void enter()
    {
        // Entering through next() from the selection page runs the page's entry code as a user's
        // visit would.
        QVERIFY(m_wizard->showAt(scSelection));
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), scReady);
    }

    // Each helper looks its widget up by object name at each call.
    QString label() const
    {
        return m_page->findChild<QLabel *>(QStringLiteral("MessageLabel"))->text();
    }
    QTextBrowser *details() const
    {
        return m_page->findChild<QTextBrowser *>(QStringLiteral("TaskDetailsBrowser"));
    }
    QAbstractButton *detailsButton() const
    {
        return m_page->findChild<QAbstractButton *>(QStringLiteral("TaskDetailsButton"));
    }
    // The button that starts the run: the commit button, shown and enabled.
    bool mayStart() const
    {
        // Both are checked because a hidden button cannot be pressed even when enabled, and an
        // enabled one may still be hidden.
        QAbstractButton *const commit = m_wizard->button(QWizard::CommitButton);
        return commit->isVisible() && commit->isEnabled();
    }

private Q_SLOTS:
    // A fresh folder per test, so no target folder or record left by one test reaches the next.
    void init() { QVERIFY(m_folder.renew()); }

    // The wizard and its pages were built with core(), so they go before the engine that hands it
    // out.
    void cleanup()
    {
        m_wizard.reset();
        m_engine.reset();
        m_page = nullptr;
    }

    // Each mode brings its own component flags; only the uninstaller text holds a %1, filled in by
    // modes() with the native target path.
    void modes_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QStringList>("components");
        QTest::addColumn<QString>("commitText");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");

        QTest::newRow("installer") << qint64(WizardEngine::InstallerMarker)
                                   << QStringList { "kit.base|c|1024" } << "&Install"
                                   << "Ready to Install" << scInstalling;
        const QString updating
            = QStringLiteral("Setup is now ready to begin updating your installation.");
        QTest::newRow("package manager") << qint64(WizardEngine::PackageManagerMarker)
                                         << QStringList { "kit.base|c|1024" } << "U&pdate"
                                         << "Ready to Update Packages" << updating;
        QTest::newRow("updater") << qint64(WizardEngine::UpdaterMarker)
                                 << QStringList { "kit.base|cu|1024" } << "U&pdate"
                                 << "Ready to Update Packages" << updating;
        QTest::newRow("uninstaller")
            << qint64(WizardEngine::UninstallerMarker) << QStringList { "kit.base|ci|1024" }
            << "U&ninstall"
            << "Ready to Uninstall"
            << QStringLiteral("Setup is now ready to begin removing Kit from your computer.<br>"
                              "<font color=\"red\">The program directory %1 will be deleted "
                              "completely</font>, including all content in that directory!");
    }

    // The commit button of the mode, its text given back when the user goes back; the removal
    // has no task list and no space check.
    void modes()
    {
        QFETCH(qint64, marker);
        QFETCH(QStringList, components);
        QFETCH(QString, commitText);
        QFETCH(QString, title);
        QFETCH(QString, text);
        makeWizard(marker, components);
        // Two 1 TiB volumes with half free, far more than 1024 bytes need, so the space check adds
        // nothing to the label.
        setVolumes(volume("tmp", 1ull << 40, 1ull << 39), volume("disk", 1ull << 40, 1ull << 39));
        // Taken before the ready page is entered, to check later that back() gives this text back.
        const QString defaultCommit = m_wizard->buttonText(QWizard::CommitButton);
        enter();

        QCOMPARE(m_wizard->button(QWizard::CommitButton)->text(), commitText);
        QVERIFY(mayStart());
        QCOMPARE(m_page->title(), title);
        const bool removal = marker == WizardEngine::UninstallerMarker;
        if (removal)
            text = text.arg(QDir::toNativeSeparators(m_folder.filePath(QStringLiteral("target"))));
        QCOMPARE(label(), text);
        QCOMPARE(detailsButton()->isVisible(), !removal);
        if (!removal) {
            QVERIFY(!details()->isVisible());
            QTest::mouseClick(detailsButton(), Qt::LeftButton);
            QVERIFY(details()->isVisible());
            QCOMPARE(detailsButton()->text(), QStringLiteral("&Hide Details"));
            QVERIFY(details()->toPlainText().contains(QStringLiteral("kit.base")));
        }

        // Going back must not leave the mode's commit text on the wizard's button.
        m_wizard->back();
        QCOMPARE(m_wizard->button(QWizard::CommitButton)->text(), defaultCommit);
    }

    // Return on the page as it comes presses the mode's button, which starts the run; the
    // details are a click or Space away, never Return's.
    void returnStartsTheRun_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QStringList>("components");
        QTest::newRow("installer")
            << qint64(WizardEngine::InstallerMarker) << QStringList { "kit.base|c|1024" };
        QTest::newRow("package manager")
            << qint64(WizardEngine::PackageManagerMarker) << QStringList { "kit.base|c|1024" };
        QTest::newRow("updater") << qint64(WizardEngine::UpdaterMarker)
                                 << QStringList { "kit.base|cu|1024" };
        QTest::newRow("uninstaller")
            << qint64(WizardEngine::UninstallerMarker) << QStringList { "kit.base|ci|1024" };
    }

    void returnStartsTheRun()
    {
        QFETCH(qint64, marker);
        QFETCH(QStringList, components);
        makeWizard(marker, components);
        setVolumes(volume("tmp", 1ull << 40, 1ull << 39), volume("disk", 1ull << 40, 1ull << 39));
        enter();
        // The key click goes to the active window; until the wizard is active the Return would be
        // lost.
        QVERIFY(QTest::qWaitForWindowActive(m_wizard.get()));
        QVERIFY(mayStart());
        QTest::keyClick(m_wizard->windowHandle(), Qt::Key_Return);
        // The move to the next page can take event loop turns, so the id is polled rather than
        // read once.
        QTRY_COMPARE_WITH_TIMEOUT(m_wizard->currentId(), scPerform, 30000);
        // Return went to the commit button; had it reached the details button, the details would
        // be showing.
        QVERIFY(details()->isHidden());
    }

    // The removal list (not in the updater), then the components to install grouped by why.
    void taskList()
    {
        // Package manager mode, so the removal list is shown; kit.old is marked installed after
        // the tree is built, which puts it on that list.
        makeWizard(WizardEngine::PackageManagerMarker,
                   { "kit.old||10", "kit.tools|c|10|kit.base", "kit.base|c|10" });
        core()->componentByName(QStringLiteral("kit.old"))->setInstalled();
        setVolumes(volume("tmp", 1ull << 40, 1ull << 39), volume("disk", 1ull << 40, 1ull << 39));
        enter();
        const QString text = details()->toPlainText();
        // indexOf gives -1 when the heading is missing; the whole text is printed then, to show
        // what the page wrote instead.
        const int removed = text.indexOf(QStringLiteral("Components about to be removed."));
        QVERIFY2(removed >= 0, qPrintable(text));
        // kit.base must be listed before kit.tools.
        QVERIFY(text.indexOf(QStringLiteral("kit.old")) > removed);
        QVERIFY(text.indexOf(QStringLiteral("kit.base"))
                < text.indexOf(QStringLiteral("kit.tools")));
        QVERIFY(mayStart());
    }

    // A component whose dependency no repository has: the reason shows at once, and no space
    // lets the run start.
    void unresolvedDependency()
    {
        // No component named kit.missing is added to the tree.
        makeWizard(WizardEngine::InstallerMarker, { "kit.tools|c|10|kit.missing" });
        setVolumes(volume("tmp", 1ull << 40, 1ull << 39), volume("disk", 1ull << 40, 1ull << 39));
        enter();
        QVERIFY(details()->isVisible());
        QCOMPARE(detailsButton()->text(), QStringLiteral("&Hide Details"));
        const QString text = details()->toPlainText();
        QVERIFY2(text.startsWith(QStringLiteral("Can not resolve all dependencies!")),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("kit.missing")), qPrintable(text));
        QVERIFY(!mayStart());
        // A Next button that is disabled or hidden blocks the run either way.
        QVERIFY(!m_wizard->button(QWizard::NextButton)->isEnabled()
                || !m_wizard->button(QWizard::NextButton)->isVisible());
    }

    // The margins the rows pin down: under 256 MiB a component needs a tenth more than its size,
    // from 256 MiB (268,435,456 bytes) a fixed 256 MiB more, so 268,435,456 needs 536,870,912; a
    // temporary size of 1000 needs 1100, as the temporary volume row shows.
    void space_data()
    {
        QTest::addColumn<quint64>("required");
        QTest::addColumn<quint64>("tempRequired");
        QTest::addColumn<bool>("sameVolume");
        QTest::addColumn<quint64>("targetSize");
        QTest::addColumn<quint64>("targetFree");
        QTest::addColumn<quint64>("tempFree");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("start");

        const quint64 big = 1ull << 40;
        const QString components
            = QStringLiteral("Not enough disk space to store all selected components! Available "
                             "space: %1, at least required: %2.");
        const QString percent
            = QStringLiteral("The volume you selected for installation seems to have sufficient "
                             "space for installation, but there will be less than 1% of the "
                             "volume's space available afterwards. ")
            + scInstalling;
        const QString hundred
            = QStringLiteral("The volume you selected for installation seems to have sufficient "
                             "space for installation, but there will be less than 100 MB "
                             "available afterwards. ")
            + scInstalling;

        // 268,435,455 bytes and a tenth: 295,279,000.
        QTest::newRow("a tenth more, one byte short")
            << 268435455ull << 0ull << false << big << 295278999ull << big
            << components.arg(readable(295278999), readable(295279000)) << false;
        QTest::newRow("a tenth more, exactly enough")
            << 268435455ull << 0ull << false << big << 295279000ull << big << percent << true;
        // 268,435,456 plus 256 MiB is 536,870,912, one byte more than is free.
        QTest::newRow("256 MiB more, one byte short")
            << 268435456ull << 0ull << false << big << 536870911ull << big
            << components.arg(readable(536870911), readable(536870912)) << false;
        // One volume: 1,100 + 1,100 bytes, and equality is too little.
        QTest::newRow("one volume, exactly the sum")
            << 1000ull << 1000ull << true << 1000000ull << 2200ull << 2200ull
            << QStringLiteral("Not enough disk space to store temporary files and the "
                              "installation! Available space: %1, at least required %2.")
                   .arg(readable(2200), readable(2200))
            << false;
        // A byte over the 2200 sum lets the run start, with the 100 MB warning since almost
        // nothing is left.
        QTest::newRow("one volume, a byte more")
            << 1000ull << 1000ull << true << 1000ull << 2201ull << 2201ull << hundred << true;
        QTest::newRow("temporary volume short")
            << 1000ull << 1000ull << false << big << big << 1099ull
            << QStringLiteral("Not enough disk space to store temporary files! Available space: "
                              "%1, at least required: %2.")
                   .arg(readable(1099), readable(1100))
            << false;
        // 100 MB here is 104,857,600 bytes; one byte less gives the warning, while 1% of a
        // 1000-byte volume is only 10 bytes.
        QTest::newRow("100 MB left but one byte")
            << 0ull << 0ull << false << 1000ull << 104857599ull << big << hundred << true;
        QTest::newRow("100 MB left")
            << 0ull << 0ull << false << 1000ull << 104857600ull << big << scInstalling << true;
        // 1000 bytes left on a 1,000,000-byte volume is under both limits, and the 1% warning is
        // the one shown.
        QTest::newRow("under 1% left and under 100 MB")
            << 0ull << 0ull << false << 1000000ull << 1000ull << big << percent << true;
        // A volume of size 0 with 0 free gets no space check: 2^50 bytes are required and the run
        // may still start with the plain text.
        QTest::newRow("volume unknown")
            << (1ull << 50) << 0ull << false << 0ull << 0ull << big << scInstalling << true;
    }

    void space()
    {
        QFETCH(quint64, required);
        QFETCH(quint64, tempRequired);
        QFETCH(bool, sameVolume);
        QFETCH(quint64, targetSize);
        QFETCH(quint64, targetFree);
        QFETCH(quint64, tempFree);
        QFETCH(QString, text);
        QFETCH(bool, start);

        makeWizard(WizardEngine::InstallerMarker,
                   { QStringLiteral("kit.base|c|%1").arg(required) });
        // The compressed size is what the temporary volume must hold; 1000 here needs 1100 there.
        core()
            ->componentByName(QStringLiteral("kit.base"))
            ->setValue(QStringLiteral("CompressedSize"), QString::number(tempRequired));
        const VolumeInfo target = volume("disk", targetSize, targetFree);
        // With sameVolume both lookups return the same volume, so the component and temporary
        // needs draw on one free figure.
        setVolumes(sameVolume ? target : volume("tmp", 1ull << 40, tempFree), target);
        enter();
        QCOMPARE(label(), text);
        QCOMPARE(mayStart(), start);
    }

    // An offline-only installer that ends by making a local repository of itself needs the
    // size of its executable on the target volume too.
    void localRepository_data()
    {
        QTest::addColumn<qint64>("lessFree");
        QTest::addColumn<bool>("start");
        QTest::newRow("a byte short") << qint64(1) << false;
        QTest::newRow("exactly enough") << qint64(0) << true;
    }

    void localRepository()
    {
        // lessFree is taken from the exact requirement: 1 leaves the volume a byte short, 0 gives
        // exactly enough.
        QFETCH(qint64, lessFree);
        QFETCH(bool, start);
        // The internal configuration an offline-only installer carries.
        const QByteArray image = KwTest::PayloadBuilder::resourceImage(
            { { QStringLiteral("config/config-internal.ini"),
                QByteArrayLiteral("[General]\nofflineOnly=true\n") } });
        QVERIFY(!image.isEmpty());
        // The image is declared before the guard, so the guard unregisters the resource before the
        // image's bytes are freed.
        const auto *data = reinterpret_cast<const uchar *>(image.constData());
        QVERIFY(QResource::registerResource(data));
        const auto unregister = qScopeGuard([data]() { QResource::unregisterResource(data); });

        makeWizard(WizardEngine::InstallerMarker, { QStringLiteral("kit.base|c|1000") });
        QVERIFY(core()->isOfflineOnly());
        core()->setCreateLocalRepositoryFromBinary(true);
        const qint64 executable = QFileInfo(QCoreApplication::applicationFilePath()).size();
        // 1000 bytes of component plus a tenth is 1100, and the executable is added on top: a
        // 2,000,000-byte executable makes 2,001,100.
        const qint64 required = 1100 + executable;
        setVolumes(volume("tmp", 1ull << 40, 1ull << 39),
                   volume("disk", 1ull << 40, quint64(required - lessFree)));
        enter();
        if (start) {
            // Exactly enough on a 1 TiB volume still leaves under 1% free, so only the refusal is
            // ruled out, not a warning.
            QVERIFY2(!label().startsWith(QStringLiteral("Not enough")), qPrintable(label()));
        } else {
            QCOMPARE(label(),
                     QStringLiteral("Not enough disk space to store all selected components! "
                                    "Available space: %1, at least required: %2.")
                         .arg(readable(required - lessFree), readable(required)));
        }
        QCOMPARE(mayStart(), start);
    }

    // The installation folder does not exist yet: its volume is the one of the nearest folder
    // that does, so a selection larger than any disk is refused rather than waved through.
    void targetNotThereYet()
    {
        // 1,152,921,504,606,846,976 bytes is 2^60, more than any volume the system can report.
        makeWizard(WizardEngine::InstallerMarker, { "kit.base|c|1152921504606846976" });
        const QString target = m_folder.filePath(QStringLiteral("not/there/yet"));
        // No setVolumes here: the page asks the system about this path.
        core()->setValue(QStringLiteral("TargetDir"), target);
        enter();
        // Entering the page must not create the target folder.
        QVERIFY(!QFileInfo::exists(target));
        QVERIFY2(label().startsWith(QStringLiteral("Not enough disk space to store")),
                 qPrintable(label()));
        QVERIFY(!mayStart());
    }
};

// Unlike the run's test, nothing here deletes or writes the program, so the tests run in the
// program itself.
QTEST_MAIN(tst_ReadyForInstallationPage)

#include "tst_readyforinstallationpage.moc"
