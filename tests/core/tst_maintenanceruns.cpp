// The runs of the maintenance tool: which recorded operations the update and package-manager
// run undoes and keeps, the removal run with its target directory, and how both end when
// something fails or the user cancels. The record is made of small operations that log their
// steps into one list, so a test reads the order in which the run performed and undid them.
#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercore_p.h"
#include "installer/core/progresscoordinator.h"
#include "installer/core/targetlock.h"
#include "installer/operations/copydirectoryoperation.h"
#include "installer/operations/createlinkoperation.h"
#include "installer/operations/environmentvariableoperation.h"
#include "installer/operations/extractarchiveoperation.h"
#include "installer/operations/globalsettingsoperation.h"
#include "installer/operations/simplemovefileoperation.h"
#include "installer/payload/errors.h"
#include "updater/files/fileaccess.h"
#include "updater/operations/updateoperation.h"
#include "updater/operations/updateoperationfactory.h"
#include "updater/common/xmlrecordutils.h"
#include "updater/system/environment.h"
#include "common/archivefixture.h"
#include "common/enginefixture.h"
#include "common/lockholder.h"
#include "common/programcopy.h"
#include "common/testfolder.h"
#include "common/testutils.h"

#include <QDomDocument>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <climits>
#include <memory>
#include <stdexcept>

using Pakmor::Component;
using Pakmor::PackageManagerCore;
using Pakmor::PackageManagerCorePrivate;
using VexoUpdater::UpdateOperation;

namespace {

// Logs "perform <label>" and "undo <label>" (its first argument). The second argument makes a
// step fail: "fail-perform", "fail-undo" (every time) or "fail-undo-once". "cancel-on-undo"
// cancels the run of the engine in the third argument from its undo. Its undo notes the path in
// its value "leaves" as left, as a removal notes what it could not remove ("foreign": what is
// there is not the installation's). Every living instance is known, so a test sees which
// operations a run deleted.
class LogOperation : public UpdateOperation
{
public:
    static QStringList log;
    static QSet<const UpdateOperation *> alive;

    LogOperation()
    {
        setName(QStringLiteral("KwTestLog"));
        alive.insert(this);
    }
    ~LogOperation() override { alive.remove(this); }

    void backup() override { }
    bool performOperation() override
    {
        log.append(QLatin1String("perform ") + arguments().value(0));
        return step(QStringLiteral("fail-perform"));
    }
    bool undoOperation() override
    {
        // The maintenance tool goes after everything was undone.
        log.append(QLatin1String("undo ") + arguments().value(0)
                   + (QFileInfo::exists(QCoreApplication::applicationFilePath())
                          ? QString()
                          : QStringLiteral(" (tool gone)")));
        if (hasValue(QStringLiteral("leaves"))) {
            FileAccess::noteLeft(FileAccess::LeftEntry {
                value(QStringLiteral("leaves")).toString(), QStringLiteral("left by the test"),
                false, value(QStringLiteral("foreign")).toBool() });
        }
        if (arguments().value(1) == QLatin1String("cancel-on-undo")) {
            QMetaObject::invokeMethod(value(QStringLiteral("engine")).value<QObject *>(),
                                      "setCanceled", Qt::BlockingQueuedConnection);
        }
        if (arguments().value(1) == QLatin1String("fail-undo-once") && !m_failedOnce) {
            m_failedOnce = true;
            setError(UserDefinedError, QStringLiteral("undo failed"));
            return false;
        }
        return step(QStringLiteral("fail-undo"));
    }
    bool testOperation() override { return true; }
    UpdateOperation *clone() const override { return new LogOperation; }

private:
    bool step(const QString &failure)
    {
        if (arguments().value(1) == failure) {
            setError(UserDefinedError, QStringLiteral("%1 failed").arg(arguments().value(0)));
            return false;
        }
        setError(NoError);
        return true;
    }

    bool m_failedOnce = false;
};

QStringList LogOperation::log;
QSet<const UpdateOperation *> LogOperation::alive;

// "label", or "label|component|flags|failure" with flags 'u' (uninstall-only), 'a' (admin).
UpdateOperation *recorded(const QString &entry)
{
    const QStringList fields = entry.split(QLatin1Char('|'));
    UpdateOperation *operation
        = VexoUpdater::UpdateOperationFactory::instance().create(QStringLiteral("KwTestLog"));
    QStringList arguments { fields.value(0) };
    if (!fields.value(3).isEmpty())
        arguments.append(fields.value(3));
    operation->setArguments(arguments);
    if (!fields.value(1).isEmpty())
        operation->setValue(QStringLiteral("component"), fields.value(1));
    if (fields.value(2).contains(QLatin1Char('u')))
        operation->setValue(QStringLiteral("uninstall-only"), true);
    return operation;
}

QList<UpdateOperation *> recordedList(const QStringList &entries)
{
    QList<UpdateOperation *> operations;
    for (const QString &entry : entries)
        operations.append(recorded(entry));
    return operations;
}

QStringList labels(const QList<UpdateOperation *> &operations)
{
    QStringList result;
    for (const UpdateOperation *operation : operations)
        result.append(operation->arguments().value(0));
    return result;
}

// Name -> version of the packages in an installed-packages file.
QMap<QString, QString> installedPackages(const QString &path)
{
    QDomDocument document;
    document.setContent(KwTest::readFile(path));
    QMap<QString, QString> packages;
    const QDomNodeList nodes = document.elementsByTagName(QStringLiteral("Package"));
    for (int i = 0; i < nodes.count(); ++i) {
        const QDomElement package = nodes.at(i).toElement();
        packages.insert(package.firstChildElement(QStringLiteral("Name")).text(),
                        package.firstChildElement(QStringLiteral("Version")).text());
    }
    return packages;
}

// A component whose operations cannot be made, as when its archive is damaged.
class UnreadableComponent : public Component
{
public:
    using Component::Component;
    void createOperations() override { throw Pakmor::Error(QStringLiteral("damaged archive")); }
};

} // namespace

class tst_MaintenanceRuns : public QObject
{
    Q_OBJECT

private:
    KwTest::TestFolder m_folder;
    std::unique_ptr<PackageManagerCore> m_core;

    QString target() const { return m_folder.filePath(QStringLiteral("target")); }
    // A folder of the user's outside the target, which steps of the installation change too.
    QString outside() const { return m_folder.filePath(QStringLiteral("outside")); }
    QString componentsXml() const { return target() + QLatin1String("/components.xml"); }
    QString backupFolder() const { return d()->removalBackupPath(); }
    PackageManagerCorePrivate *d() const { return PackageManagerCorePrivate::get(m_core.get()); }
    QList<UpdateOperation *> &record() const { return d()->m_performedOperationsOld; }

    // An engine of the marker whose record holds the operations, with an installed-packages
    // file listing the installed names.
    void makeEngine(qint64 marker, const QStringList &operations, const QStringList &installed)
    {
        QVERIFY(QDir().mkpath(target()));
        m_core = KwTest::EngineFixture::engine(marker, target(), recordedList(operations));
        QVERIFY(
            KwTest::EngineFixture::writeInstalledRecord(m_core.get(), componentsXml(), installed));
        // The engine reads the record only when it is made.
        d()->m_updaterApplication.packagesInfo()->refresh();
        for (UpdateOperation *operation : record())
            operation->setValue(QStringLiteral("engine"),
                                QVariant::fromValue<QObject *>(m_core.get()));
    }

    // "name|version|flags", flags 'i' installed, 'c' checked, 'n' update available (updater),
    // 'f' its operation fails to perform, 't' its operations cannot be made. Each component
    // installs one operation "<name>-new".
    Component *addComponent(const QString &entry)
    {
        const QStringList fields = entry.split(QLatin1Char('|'));
        const QString flags = fields.value(2);
        Component *component = flags.contains(QLatin1Char('t'))
            ? new UnreadableComponent(m_core.get())
            : new Component(m_core.get());
        component->setValue(QStringLiteral("Name"), fields.value(0));
        component->setValue(QStringLiteral("Version"), fields.value(1));
        if (flags.contains(QLatin1Char('i')))
            component->setInstalled();
        else
            component->setUninstalled();
        component->setCheckState(flags.contains(QLatin1Char('c')) ? Qt::Checked : Qt::Unchecked);
        component->addOperation(recorded(
            fields.value(0) + QLatin1String("-new||")
            + (flags.contains(QLatin1Char('f')) ? QLatin1String("|fail-perform") : QString())));
        if (m_core->isUpdater()) {
            m_core->appendUpdaterComponent(component);
            component->setUpdateAvailable(flags.contains(QLatin1Char('n')));
        } else {
            m_core->appendRootComponent(component);
        }
        return component;
    }

    // An operation of B as an earlier run performed it, on real files in the target. The data
    // file of the maintenance tool stands in for the tool: kept apart from what is compared.
    UpdateOperation *performedInTarget(const QString &kind)
    {
        const QString t = target();
        UpdateOperation *operation = nullptr;
        if (kind == QLatin1String("Extract")) {
            using KwTest::ArchiveItem;
            const QString archive = m_folder.filePath("b.7z");
            if (!KwTest::writeFile(
                    archive,
                    KwTest::makeArchive("7z",
                                        { ArchiveItem::directory("b"),
                                          ArchiveItem::file("b/one.txt", "one", 0600),
                                          ArchiveItem::file("b/run.sh", "#!/bin/sh\n", 0755),
                                          ArchiveItem::symLink("b/link", "one.txt"),
                                          ArchiveItem::directory("b/empty", 0700) }))) {
                return nullptr;
            }
            operation = new Pakmor::ExtractArchiveOperation;
            operation->setArguments({ archive, t });
        } else if (kind == QLatin1String("Copy")) {
            KwTest::writeFile(m_folder.filePath("source.txt"), "copied");
            operation = VexoUpdater::UpdateOperationFactory::instance().create("Copy");
            operation->setArguments({ m_folder.filePath("source.txt"), t + "/copy.txt" });
        } else if (kind == QLatin1String("Mkdir")) {
            // Three folders made, which its undo removes one after the other.
            operation = VexoUpdater::UpdateOperationFactory::instance().create("Mkdir");
            operation->setArguments({ t + "/made/a/b" });
        } else if (kind == QLatin1String("Mkdir, wiped")) {
            operation = VexoUpdater::UpdateOperationFactory::instance().create("Mkdir");
            operation->setArguments({ t + "/made/tree" });
            operation->setValue("forceremoval", true);
        } else if (kind == QLatin1String("CopyDirectory")) {
            KwTest::writeFile(m_folder.filePath("tree/b/deep/one.txt"), "one");
            KwTest::writeFile(m_folder.filePath("tree/b/.hidden"), "hidden");
            operation = new Pakmor::CopyDirectoryOperation;
            operation->setArguments({ m_folder.filePath("tree/b"), t + "/b" });
            QDir().mkpath(t + "/b");
        } else if (kind == QLatin1String("CreateLink")) {
            KwTest::writeFile(t + "/linked.txt", "linked");
            operation = new Pakmor::CreateLinkOperation;
            operation->setArguments({ t + "/b.link", t + "/linked.txt" });
        } else if (kind == QLatin1String("GlobalConfig file")) {
            // A file of the installation that others write too: the undo rewrites it.
            KwTest::writeFile(t + "/b.ini", "; written by hand\n[General]\nkept = 1\n");
            operation = new Pakmor::GlobalSettingsOperation;
            operation->setArguments({ t + "/b.ini", "key", "value" });
        } else if (kind == QLatin1String("SimpleMoveFile")) {
            KwTest::writeFile(t + "/from.txt", "moved");
            operation = new Pakmor::SimpleMoveFileOperation;
            operation->setArguments({ t + "/from.txt", t + "/to.txt" });
        } else if (kind == QLatin1String("EnvironmentVariable")) {
            operation = new Pakmor::EnvironmentVariableOperation;
            operation->setArguments({ "KW_UNDONE", "set by B" });
        } else if (kind.startsWith(QLatin1String("AppendFile"))
                   || kind.startsWith(QLatin1String("PrependFile"))) {
            // A file that was there before, in the target or the user's own outside it, empty or
            // not: the step keeps a hidden copy of it as it was beside it, which the record names
            // and the removal puts back.
            const QString file = (kind.contains(QLatin1String("outside")) ? outside() : t)
                + QLatin1String("/notes.txt");
            KwTest::writeFile(file,
                              kind.contains(QLatin1String("empty")) ? "" : "the user's notes\n");
            operation = VexoUpdater::UpdateOperationFactory::instance().create(
                kind.section(QLatin1Char(','), 0, 0));
            operation->setArguments({ file, "added by B\n" });
        }
        if (!operation)
            return nullptr;
        operation->backup();
        if (!operation->performOperation()) {
            qWarning() << operation->errorString();
            delete operation;
            return nullptr;
        }
        if (kind == QLatin1String("Mkdir, wiped")) {
            KwTest::writeFile(t + "/made/tree/inner/file.txt", "inside");
            QFile::setPermissions(t + "/made/tree/inner",
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                      | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
        }
        operation->setValue(QStringLiteral("component"), QStringLiteral("B"));
        return operation;
    }

private Q_SLOTS:
    void initTestCase()
    {
        VexoUpdater::UpdateOperationFactory::instance().registerClass<LogOperation>(
            QStringLiteral("KwTestLog"));
    }

    void init()
    {
        QVERIFY(m_folder.renew());
        LogOperation::log.clear();
        // A removal run of an earlier test deleted this program's file: a stand-in takes its
        // place (the program itself is loaded already).
        if (!QFileInfo::exists(QCoreApplication::applicationFilePath()))
            QVERIFY(KwTest::writeFile(QCoreApplication::applicationFilePath(), "tool"));
    }

    void cleanup()
    {
        m_core.reset();
        // The engine deleted every operation it was given or made, each once.
        QCOMPARE(LogOperation::alive.size(), 0);
    }

    void packageManagerUndoesTheDeselectedComponent()
    {
        makeEngine(KwTest::EngineFixture::PackageManagerMarker,
                   { "a1|A", "b1|B", "free", "a2|A", "b2|B|u", "b3|B" }, { "A", "B" });
        addComponent("A|1.0|ic");
        Component *b = addComponent("B|1.0|i");
        QVERIFY(m_core->calculateComponentsToInstall());

        QVERIFY(m_core->runPackageUpdater());
        QCOMPARE(m_core->status(), int(PackageManagerCore::Success));
        QCOMPARE(LogOperation::log, QStringList({ "undo b3", "undo b1" }));
        QCOMPARE(labels(record()), QStringList({ "a1", "free", "a2", "b2" }));
        QVERIFY(b->isUninstalled());
        QCOMPARE(installedPackages(componentsXml()).keys(), QStringList("A"));
        QVERIFY(d()->m_needToWriteUninstaller);
        QCOMPARE(Pakmor::ProgressCoordinator::instance()->progressInPercentage(), 100);
    }

    void updaterReplacesTheUpdatedComponent()
    {
        makeEngine(KwTest::EngineFixture::UpdaterMarker,
                   { "a1|A", "b1|B", "a2|A", "a3|A|u", "free" }, { "A", "B" });
        addComponent("A|2.0|icn");
        addComponent("B|1.0|ic");
        QVERIFY(m_core->calculateComponentsToInstall());

        QVERIFY(m_core->runPackageUpdater());
        QCOMPARE(LogOperation::log, QStringList({ "undo a2", "undo a1", "perform A-new" }));
        QCOMPARE(labels(record()), QStringList({ "b1", "a3", "free", "A-new" }));
        QCOMPARE(installedPackages(componentsXml()),
                 (QMap<QString, QString> { { "A", "2.0" }, { "B", "1.0" } }));
    }

    void failedUpdateRollsBack_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("box");
        QTest::addColumn<QString>("log");

        // Nobody answers the retry question: three retries, then the run fails with the
        // operation's error (nobody canceled it) and what it installed is rolled back, the
        // failed operation too.
        QTest::newRow("operation fails")
            << "D|1.0|cf" << int(PackageManagerCore::Failure) << true
            << "undo b1, perform C-new, perform D-new, perform D-new, perform D-new, "
               "perform D-new, undo D-new, undo C-new";
        // The operations are made before the first component is installed.
        QTest::newRow("operations cannot be made")
            << "D|1.0|ct" << int(PackageManagerCore::Failure) << true << "undo b1";
    }

    void failedUpdateRollsBack()
    {
        QFETCH(QString, failing);
        QFETCH(int, status);
        QFETCH(bool, box);
        QFETCH(QString, log);

        // B goes, then the installation fails: what it installed is rolled back, and B is back:
        // its operation in the record (deleted once, which cleanup() checks), in the
        // installed-packages file and as a component.
        makeEngine(KwTest::EngineFixture::PackageManagerMarker, { "a1|A", "b1|B", "free" },
                   { "A", "B" });
        addComponent("A|1.0|ic");
        addComponent("B|1.0|i");
        addComponent("C|1.0|c");
        addComponent(failing);
        QVERIFY(m_core->calculateComponentsToInstall());
        QSignalSpy finished(m_core.get(), &PackageManagerCore::installationFinished);
        KwTest::MessageCapture messages;

        QVERIFY(!m_core->runPackageUpdater());
        QCOMPARE(m_core->status(), status);
        // A failed run keeps its reason for whoever asks afterwards (an unattended run prints it).
        QCOMPARE(m_core->error().isEmpty(), status != PackageManagerCore::Failure);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(messages.text().contains("installationError: 'Error'"), box);
        QCOMPARE(labels(record()), QStringList({ "a1", "b1", "free" }));
        QCOMPARE(LogOperation::log.join(QLatin1String(", ")), log);
        QCOMPARE(installedPackages(componentsXml()).keys(), QStringList({ "A", "B" }));
        QVERIFY(m_core->componentByName("B")->isInstalled());
        QVERIFY(!QFileInfo::exists(backupFolder()));
        QCOMPARE(Pakmor::ProgressCoordinator::instance()->labelText(),
                 QStringLiteral("Update aborted!"));
        QVERIFY(!d()->m_needToWriteUninstaller);
    }

    // The package manager's run goes on past an error that nobody answered: three automatic
    // retries of B's undo, then Ignore. What it did stands and its record is written, and it
    // ends as the failure it is, naming what it could not do. B stays installed with its step
    // in the record, for a later run to undo.
    void updateThatCouldNotDoEverything()
    {
        makeEngine(KwTest::EngineFixture::PackageManagerMarker, { "a1|A", "b1|B||fail-undo" },
                   { "A", "B" });
        addComponent("A|1.0|ic");
        addComponent("B|1.0|i");
        addComponent("C|1.0|c");
        QVERIFY(m_core->calculateComponentsToInstall());
        KwTest::MessageCapture messages;

        QVERIFY(!m_core->runPackageUpdater());
        QCOMPARE(m_core->status(), int(PackageManagerCore::Failure));
        const QString error = QStringLiteral("Not everything could be done: b1 failed");
        QCOMPARE(m_core->error(), error);
        QVERIFY2(messages.text().contains("installationError: 'Error', " + error),
                 qPrintable(messages.text()));
        QCOMPARE(LogOperation::log,
                 QStringList({ "undo b1", "undo b1", "undo b1", "undo b1", "perform C-new" }));
        QCOMPARE(labels(record()), QStringList({ "a1", "b1", "C-new" }));
        QVERIFY(m_core->componentByName("B")->isInstalled());
        QCOMPARE(installedPackages(componentsXml()).keys(), QStringList({ "A", "B", "C" }));
        QVERIFY(d()->m_needToWriteUninstaller);
        QVERIFY(!m_core->finishedWithSuccess());
    }

    // The record of an earlier installation holds operations of B that work on real files; the
    // package manager removes B and then fails to install C. Whatever the kind of B's undo, the
    // target is back as it was, byte for byte, with its permissions and links, and so are the
    // installed-packages file, the record and the component states; no backup is left.
    void undoneOperationsComeBack_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char *kind :
             { "Extract", "Copy", "Mkdir", "Mkdir, wiped", "CopyDirectory", "CreateLink",
               "GlobalConfig file", "SimpleMoveFile", "EnvironmentVariable", "AppendFile",
               "AppendFile, empty file", "PrependFile, outside", "PrependFile, empty file" })
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }

    void undoneOperationsComeBack()
    {
        QFETCH(QString, kind);
        QVERIFY(QDir().mkpath(target()));
        UpdateOperation *operation = performedInTarget(kind);
        QVERIFY(operation);
        QList<UpdateOperation *> operations = recordedList({ "a1|A", "b1|B" });
        operations.insert(1, operation);
        m_core = KwTest::EngineFixture::engine(KwTest::EngineFixture::PackageManagerMarker,
                                               target(), operations);
        QVERIFY(KwTest::EngineFixture::writeInstalledRecord(m_core.get(), componentsXml(),
                                                            { "A", "B" }));
        d()->m_updaterApplication.packagesInfo()->refresh();
        addComponent("A|1.0|ic");
        Component *b = addComponent("B|1.0|i");
        addComponent("C|1.0|cf");
        QVERIFY(m_core->calculateComponentsToInstall());
        const QMap<QString, QString> before = KwTest::entriesBelow(target());
        const QMap<QString, QString> outsideBefore = KwTest::entriesBelow(outside());
        const QString variable = VexoUpdater::Environment::instance().value("KW_UNDONE");

        QVERIFY(!m_core->runPackageUpdater());
        QCOMPARE(LogOperation::log,
                 QStringList({ "undo b1", "perform C-new", "perform C-new", "perform C-new",
                               "perform C-new", "undo C-new" }));
        QCOMPARE(KwTest::entriesBelow(target()), before);
        QCOMPARE(KwTest::entriesBelow(outside()), outsideBefore);
        QCOMPARE(record(), operations);
        QVERIFY(b->isInstalled());
        QCOMPARE(VexoUpdater::Environment::instance().value("KW_UNDONE"), variable);
    }

    // A run that ends before the maintenance tool records it (the process is killed, or the
    // record cannot be written) leaves its backup: the next start puts the installation back
    // as the record describes it, undoing what the run installed. Once the record is the new
    // one, the next start only removes the backup.
    void nextStartRepairsAnUnrecordedRun_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("recorded");
        QTest::newRow("record not written") << "Extract" << false;
        QTest::newRow("record written") << "Extract" << true;
        // The undo put the hidden copy back in its file's place: the copy is back under its
        // name, which the record names, and the file as the step left it.
        QTest::newRow("AppendFile, record not written") << "AppendFile, empty file" << false;
        QTest::newRow("PrependFile, record not written") << "PrependFile, outside" << false;
    }

    void nextStartRepairsAnUnrecordedRun()
    {
        QFETCH(QString, kind);
        QFETCH(bool, recorded);
        QVERIFY(QDir().mkpath(target()));
        UpdateOperation *earlierRun = performedInTarget(kind);
        QVERIFY(earlierRun);
        const QString name = earlierRun->name();
        const QString earlierXml = VexoUpdater::documentText(earlierRun->toXml(), 1);
        m_core = KwTest::EngineFixture::engine(KwTest::EngineFixture::PackageManagerMarker,
                                               target(), { earlierRun });
        QVERIFY(
            KwTest::EngineFixture::writeInstalledRecord(m_core.get(), componentsXml(), { "B" }));
        d()->m_updaterApplication.packagesInfo()->refresh();
        addComponent("B|1.0|i");
        addComponent("C|1.0|c");
        QVERIFY(m_core->calculateComponentsToInstall());
        const QString dataFile = d()->maintenanceDataFile();
        QVERIFY(KwTest::writeFile(dataFile, "record of the earlier run"));
        const QMap<QString, QString> before = KwTest::entriesBelow(target());
        const QMap<QString, QString> outsideBefore = KwTest::entriesBelow(outside());

        QVERIFY(m_core->runPackageUpdater());
        QVERIFY(KwTest::entriesBelow(target()) != before
                || KwTest::entriesBelow(outside()) != outsideBefore);
        QVERIFY(QFileInfo::exists(backupFolder()));
        if (recorded)
            QVERIFY(KwTest::writeFile(dataFile, "record of this run"));
        const QMap<QString, QString> after = KwTest::entriesBelow(target());
        m_core.reset();
        LogOperation::log.clear();

        // The next start, with the record the data file holds.
        UpdateOperation *earlier = name == QLatin1String("Extract")
            ? new Pakmor::ExtractArchiveOperation
            : VexoUpdater::UpdateOperationFactory::instance().create(name);
        QVERIFY(earlier->fromXml(earlierXml));
        m_core = KwTest::EngineFixture::engine(KwTest::EngineFixture::PackageManagerMarker,
                                               target(), { earlier });
        // An undo target named before is in force again afterwards, as after every undo.
        const QString undoTarget = QDir::cleanPath(m_folder.path());
        FileAccess::setUndoTarget(undoTarget);
        d()->repairInterruptedUpdate();
        QCOMPARE(FileAccess::undoTarget(), undoTarget);
        FileAccess::setUndoTarget(QString());
        QVERIFY(!QFileInfo::exists(backupFolder()));
        if (recorded) {
            QVERIFY(LogOperation::log.isEmpty());
            QMap<QString, QString> expected = after;
            for (auto it = expected.begin(); it != expected.end();) {
                if (it.key().startsWith(QFileInfo(backupFolder()).fileName()))
                    it = expected.erase(it);
                else
                    ++it;
            }
            QCOMPARE(KwTest::entriesBelow(target()), expected);
            return;
        }
        QCOMPARE(LogOperation::log, QStringList("undo C-new"));
        QCOMPARE(KwTest::entriesBelow(target()), before);
        QCOMPARE(KwTest::entriesBelow(outside()), outsideBefore);
    }

    // A new step of the killed run that replaced or deleted a file of the user's kept it in a
    // backup beside it: the next start, undoing the step from what the run noted, puts the file
    // back, byte for byte.
    void nextStartPutsBackWhatAKilledRunReplaced_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("Copy over a file of the user's") << "Copy";
        QTest::newRow("Delete of a file of the user's") << "Delete";
    }

    void nextStartPutsBackWhatAKilledRunReplaced()
    {
        QFETCH(QString, operation);
        makeEngine(KwTest::EngineFixture::PackageManagerMarker, { "b1|B" }, { "B" });
        const QString users = outside() + QLatin1String("/users.txt");
        QVERIFY(KwTest::writeFile(users, "the user's\n"));
        QVERIFY(KwTest::writeFile(m_folder.filePath("source.txt"), "the package's\n"));
        addComponent("B|1.0|i");
        Component *c = addComponent("C|1.0|c");
        UpdateOperation *step = VexoUpdater::UpdateOperationFactory::instance().create(operation);
        QVERIFY(step);
        step->setArguments(operation == QLatin1String("Copy")
                               ? QStringList { m_folder.filePath("source.txt"), users }
                               : QStringList { users });
        c->addOperation(step);
        QVERIFY(m_core->calculateComponentsToInstall());
        QVERIFY(KwTest::writeFile(d()->maintenanceDataFile(), "record of the earlier run"));
        const QMap<QString, QString> outsideBefore = KwTest::entriesBelow(outside());

        QVERIFY(m_core->runPackageUpdater());
        QVERIFY(KwTest::entriesBelow(outside()) != outsideBefore);
        // Killed before the maintenance tool recorded the run: no step's object is deleted, and
        // none deletes the backup it keeps.
        step->clearValue(QStringLiteral("backupOfExistingDestination"));
        step->clearValue(QStringLiteral("backupOfExistingFile"));
        m_core.reset();
        LogOperation::log.clear();

        makeEngine(KwTest::EngineFixture::PackageManagerMarker, { "b1|B" }, { "B" });
        d()->repairInterruptedUpdate();
        QVERIFY(!QFileInfo::exists(backupFolder()));
        QCOMPARE(KwTest::entriesBelow(outside()), outsideBefore);
        QCOMPARE(KwTest::readFile(users), QByteArray("the user's\n"));
    }

    void removalUndoesEverything_data()
    {
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("expected");

        QTest::addColumn<QString>("error"); // the run's failure; empty: it succeeds

        const QStringList all { "undo b2", "undo free", "undo a2", "undo b1", "undo a1" };
        QTest::newRow("uninstaller") << false << QString() << all << QString();
        QTest::newRow("complete uninstallation") << true << QString() << all << QString();
        QTest::newRow("undo fails once, retried")
            << false << "fail-undo-once"
            << QStringList { "undo b2", "undo free", "undo a2", "undo a2", "undo b1", "undo a1" }
            << QString();
        // Nobody answers: three Retry answers, then Ignore, and the removal goes on; that it
        // could not do everything is its outcome.
        const QStringList ignored { "undo b2", "undo free", "undo a2", "undo a2",
                                    "undo a2", "undo a2",   "undo b1", "undo a1" };
        const QString notDone = QStringLiteral("Not everything could be removed: a2 failed");
        QTest::newRow("undo keeps failing, ignored") << false << "fail-undo" << ignored << notDone;
        QTest::newRow("complete uninstallation, undo ignored")
            << true << "fail-undo" << ignored << notDone;
    }

    void removalUndoesEverything()
    {
        QFETCH(bool, complete);
        QFETCH(QString, failure);
        QFETCH(QStringList, expected);
        QFETCH(QString, error);

        makeEngine(complete ? KwTest::EngineFixture::PackageManagerMarker
                            : KwTest::EngineFixture::UninstallerMarker,
                   { "a1|A", "b1|B", "a2|A||" + failure, "free", "b2|B|u" }, { "A", "B" });
        addComponent("A|1.0|ic");
        addComponent("B|1.0|ic");
        // The target stays, so that the installed-packages file can be read afterwards.
        m_core->setValue("RemoveTargetDir", "false");
        QSignalSpy started(m_core.get(), &PackageManagerCore::uninstallationStarted);
        QSignalSpy finished(m_core.get(), &PackageManagerCore::uninstallationFinished);
        bool ok;
        if (complete) {
            m_core->setCompleteUninstallation(true);
            ok = m_core->runPackageUpdater();
        } else {
            ok = m_core->runUninstaller();
        }

        QCOMPARE(ok, error.isEmpty());
        QCOMPARE(m_core->status(),
                 int(error.isEmpty() ? PackageManagerCore::Success : PackageManagerCore::Failure));
        QCOMPARE(m_core->error(), error);
        QCOMPARE(m_core->finishedWithSuccess(), error.isEmpty());
        QCOMPARE(LogOperation::log, expected);
        // A removal that could not finish keeps the maintenance tool, to be run again.
        QCOMPARE(QFileInfo::exists(QCoreApplication::applicationFilePath()), !error.isEmpty());
        QCOMPARE(started.count(), 1);
        QCOMPARE(finished.count(), 1);
        // The removal keeps its record; a component whose undo failed stays in the file too.
        QCOMPARE(record().size(), 5);
        QCOMPARE(installedPackages(componentsXml()).keys(),
                 error.isEmpty() ? QStringList() : QStringList("A"));
        QVERIFY(!d()->m_needToWriteUninstaller);
    }

    // What a removal left is judged at its end: an entry that it can look at only from folder
    // to folder (beyond PATH_MAX) is left, and the removal fails, keeping the maintenance tool;
    // the error of a step whose undo failed (nobody answers: Ignore) counts as long as what the
    // step left is there: the complete removal that takes it later leaves nothing, and ends
    // with success.
    void removalEndsOnWhatIsLeft_data()
    {
        QTest::addColumn<bool>("deep"); // the step left a file beyond PATH_MAX, else a folder
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("removeTargetDir");
        QTest::addColumn<QString>("error"); // the run's failure; %1: the path left

        QTest::newRow("a file beyond PATH_MAX") << true << QString() << false
                                                << "Not everything could be removed: Could not "
                                                   "remove %1: left by the test";
        QTest::newRow("a failed step's folder, which stays")
            << false << "fail-undo" << false << "Not everything could be removed: a2 failed";
        QTest::newRow("a failed step's folder, removed with the target")
            << false << "fail-undo" << true << QString();
    }

    void removalEndsOnWhatIsLeft()
    {
        QFETCH(bool, deep);
        QFETCH(QString, failure);
        QFETCH(bool, removeTargetDir);
        QFETCH(QString, error);

        makeEngine(KwTest::EngineFixture::UninstallerMarker, { "a1|A", "a2|A||" + failure },
                   { "A" });
        addComponent("A|1.0|ic");
        m_core->setValue("RemoveTargetDir", QVariant(removeTargetDir).toString());
        const QString tree = target() + "/deep";
        const auto removeTree = qScopeGuard([&tree] { KwTest::removeDeepTree(tree); });
        QString left = target() + "/data";
        QVERIFY(KwTest::writeFile(left + "/notes.txt", "the user's"));
        if (deep) {
            QVERIFY(QDir().mkpath(tree));
            left = KwTest::makeDeepTree(tree, 24, "stays") + "/bottom.txt";
            QVERIFY(left.size() > PATH_MAX);
        }
        record().at(1)->setValue("leaves", left);

        QCOMPARE(m_core->runUninstaller(), error.isEmpty());
        QCOMPARE(m_core->error(), error.arg(left));
        QCOMPARE(QFileInfo::exists(QCoreApplication::applicationFilePath()), !error.isEmpty());
        QCOMPARE(QFileInfo::exists(target()), !removeTargetDir);
    }

    // The package manager removes B, whose undo left a file of B's (one it could not remove):
    // B stays installed, in the installed-packages file, and its step stays in the record, for a
    // later run to remove what is left; the run fails, naming it. What is not B's (a link or a
    // user's file at its name) or is gone by then keeps nothing of B.
    void componentStaysWhileItsFilesDo_data()
    {
        QTest::addColumn<bool>("there"); // something is at the path left
        QTest::addColumn<bool>("foreign");
        QTest::addColumn<bool>("stays");
        QTest::newRow("its file") << true << false << true;
        QTest::newRow("another's entry at its name") << true << true << false;
        QTest::newRow("gone") << false << false << false;
    }

    void componentStaysWhileItsFilesDo()
    {
        QFETCH(bool, there);
        QFETCH(bool, foreign);
        QFETCH(bool, stays);

        makeEngine(KwTest::EngineFixture::PackageManagerMarker, { "a1|A", "b1|B", "b2|B" },
                   { "A", "B" });
        addComponent("A|1.0|ic");
        Component *b = addComponent("B|1.0|i");
        QVERIFY(m_core->calculateComponentsToInstall());
        const QString left = target() + "/b/file";
        if (there)
            QVERIFY(KwTest::writeFile(left, "B's"));
        record().at(1)->setValue("leaves", left);
        record().at(1)->setValue("foreign", foreign);

        QCOMPARE(m_core->runPackageUpdater(), !there);
        QCOMPARE(m_core->error(),
                 there ? QStringLiteral("Not everything could be done: Could not remove %1: left "
                                        "by the test")
                             .arg(left)
                       : QString());
        QCOMPARE(LogOperation::log, QStringList({ "undo b2", "undo b1" }));
        QCOMPARE(labels(record()), stays ? QStringList({ "a1", "b1" }) : QStringList("a1"));
        QCOMPARE(b->isInstalled(), stays);
        QCOMPARE(installedPackages(componentsXml()).keys(),
                 stays ? QStringList({ "A", "B" }) : QStringList("A"));
    }

    void targetInUse_data()
    {
        QTest::addColumn<bool>("update");
        QTest::newRow("update") << true;
        QTest::newRow("removal") << false;
    }

    // While another run holds the target, a run refuses at once and touches nothing; the lock
    // of a killed run goes with its process.
    void targetInUse()
    {
        QFETCH(bool, update);
        makeEngine(update ? KwTest::EngineFixture::PackageManagerMarker
                          : KwTest::EngineFixture::UninstallerMarker,
                   { "a1|A", "b1|B" }, { "A", "B" });
        addComponent("A|1.0|ic");
        addComponent("B|1.0|i");
        QVERIFY(m_core->calculateComponentsToInstall());
        m_core->setValue("RemoveTargetDir", "false");
        const auto run = [this, update] {
            return update ? m_core->runPackageUpdater() : m_core->runUninstaller();
        };

        KwTest::LockHolder otherRun;
        QVERIFY(otherRun.start(Pakmor::TargetLock::lockFilePath(target())));
        KwTest::MessageCapture messages;
        QVERIFY(!run());
        QCOMPARE(m_core->status(), int(PackageManagerCore::Failure));
        QVERIFY2(messages.text().contains(
                     QStringLiteral("Another installer or maintenance tool is working on %1. Wait "
                                    "until it has finished, then try again.")
                         .arg(target())),
                 qPrintable(messages.text()));
        QCOMPARE(LogOperation::log, QStringList());
        QCOMPARE(labels(record()), QStringList({ "a1", "b1" }));
        QCOMPARE(installedPackages(componentsXml()).keys(), QStringList({ "A", "B" }));

        otherRun.kill();
        QVERIFY(run());
        QCOMPARE(m_core->status(), int(PackageManagerCore::Success));
        const QStringList undone
            = update ? QStringList { "undo b1" } : QStringList { "undo b1", "undo a1" };
        QCOMPARE(LogOperation::log, undone);
    }

    void removalOfTheTargetDirectory_data()
    {
        QTest::addColumn<QString>("removeTargetDir");
        QTest::addColumn<QString>("targetDir");
        QTest::addColumn<bool>("removed");

        QTest::newRow("true") << "true"
                              << "target" << true;
        // Paths longer than the system takes whole: the removal walks from folder to folder.
        QTest::newRow("true, a tree beyond PATH_MAX inside") << "true"
                                                             << "target" << true;
        QTest::newRow("false") << "false"
                               << "target" << false;
        QTest::newRow("home") << "true"
                              << "home" << false;
        QTest::newRow("home, not cleaned") << "true"
                                           << "home/../home/." << false;
        QTest::newRow("link to home") << "true"
                                      << "homelink" << false;
        QTest::newRow("holds home") << "true"
                                    << "." << false;
    }

    void removalOfTheTargetDirectory()
    {
        QFETCH(QString, removeTargetDir);
        QFETCH(QString, targetDir);
        QFETCH(bool, removed);

        // The home directory of this test is a folder of its own.
        const QByteArray home = qgetenv("HOME");
        const QString testHome = m_folder.filePath("home");
        QVERIFY(QDir().mkpath(testHome));
        QVERIFY(KwTest::writeFile(testHome + "/keep.txt", "kept"));
        QVERIFY(QFile::link(testHome, m_folder.filePath("homelink")));
        qputenv("HOME", QFile::encodeName(testHome));
        auto restoreHome = qScopeGuard([home]() { qputenv("HOME", home); });

        makeEngine(KwTest::EngineFixture::UninstallerMarker, { "a1|A" }, { "A" });
        QVERIFY(KwTest::writeFile(target() + "/file.txt", "x"));
        const QString deep = target() + "/deep";
        const auto removeDeep = qScopeGuard([&deep] { KwTest::removeDeepTree(deep); });
        if (QByteArray(QTest::currentDataTag()).contains("PATH_MAX")) {
            QVERIFY(QDir().mkpath(deep));
            QVERIFY(!KwTest::makeDeepTree(deep, 24, "at the bottom").isEmpty());
        }
        const QString dir = m_folder.filePath(targetDir);
        m_core->setValue("TargetDir", dir);
        m_core->setValue("RemoveTargetDir", removeTargetDir);
        // The target's "Mkdir" as the installation records it when the folder is to go, first
        // in the record: undone last, it deletes the folder with everything in it.
        if (QVariant(removeTargetDir).toBool()) {
            UpdateOperation *const mkdir
                = VexoUpdater::UpdateOperationFactory::instance().create("Mkdir");
            mkdir->setArguments({ dir });
            mkdir->setValue("forceremoval", true);
            mkdir->setValue("uninstall-only", true);
            mkdir->backup();
            record().prepend(mkdir);
        }
        KwTest::MessageCapture messages;

        QVERIFY(m_core->runUninstaller());
        QCOMPARE(LogOperation::log, QStringList("undo a1"));
        QCOMPARE(!QFileInfo::exists(dir), removed);
        QVERIFY(QFileInfo::exists(testHome + "/keep.txt"));
        // Says which folder it kept, and why.
        QCOMPARE(messages.text().contains(
                     QStringLiteral("Not removing the folder \"%1\" with everything in it: that "
                                    "would delete the root folder or the home folder \"%2\".")
                         .arg(dir, testHome)),
                 QVariant(removeTargetDir).toBool() && !removed);
    }

    void canceledRunStopsBeforeTheNextUndo_data()
    {
        QTest::addColumn<bool>("update");
        QTest::addColumn<QStringList>("operations");
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<QString>("label");

        QTest::newRow("removal") << false << QStringList { "a1|A", "a2|A||cancel-on-undo" }
                                 << QStringList { "a1", "a2" } << "Uninstallation aborted!";
        // The update run puts back what it undid: b2 stays in the record.
        QTest::newRow("update") << true << QStringList { "a1|A", "b1|B", "b2|B||cancel-on-undo" }
                                << QStringList { "a1", "b1", "b2" } << "Update aborted!";
    }

    void canceledRunStopsBeforeTheNextUndo()
    {
        QFETCH(bool, update);
        QFETCH(QStringList, operations);
        QFETCH(QStringList, kept);
        QFETCH(QString, label);

        makeEngine(update ? KwTest::EngineFixture::PackageManagerMarker
                          : KwTest::EngineFixture::UninstallerMarker,
                   operations, { "A", "B" });
        addComponent("A|1.0|ic");
        addComponent(update ? "B|1.0|i" : "B|1.0|ic");
        QVERIFY(m_core->calculateComponentsToInstall());
        QSignalSpy finished(m_core.get(),
                            update ? &PackageManagerCore::installationFinished
                                   : &PackageManagerCore::uninstallationFinished);
        KwTest::MessageCapture messages;

        QVERIFY(!(update ? m_core->runPackageUpdater() : m_core->runUninstaller()));
        QCOMPARE(LogOperation::log.size(), 1);
        QCOMPARE(m_core->status(), int(PackageManagerCore::Canceled));
        QCOMPARE(finished.count(), 1);
        QVERIFY(!messages.text().contains("installationError"));
        QCOMPARE(Pakmor::ProgressCoordinator::instance()->labelText(), label);
        QCOMPARE(labels(record()), kept);
        QVERIFY(!d()->m_needToWriteUninstaller);

        // The loop itself says why it stopped.
        try {
            d()->runUndoOperations(record(), 0, true, false);
            QFAIL("no error");
        } catch (const Pakmor::Error &error) {
            QCOMPARE(error.message(), QStringLiteral("Installation canceled by user"));
        }
    }

    void exceptionsEndTheRun_data()
    {
        QTest::addColumn<bool>("update");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");

        for (const bool update : { false, true }) {
            const char *run = update ? "update" : "removal";
            QTest::addRow("%s, error", run) << update << 0 << "thrown";
            QTest::addRow("%s, standard exception", run) << update << 1 << "thrown";
            QTest::addRow("%s, anything else", run) << update << 2 << "Unknown error";
        }
    }

    void exceptionsEndTheRun()
    {
        QFETCH(bool, update);
        QFETCH(int, kind);
        QFETCH(QString, message);

        makeEngine(update ? KwTest::EngineFixture::PackageManagerMarker
                          : KwTest::EngineFixture::UninstallerMarker,
                   { "a1|A" }, { "A" });
        // The run's first signal throws, as a slot of a script or page could.
        const auto thrower = [kind]() {
            if (kind == 0)
                throw Pakmor::Error(QStringLiteral("thrown"));
            if (kind == 1)
                throw std::runtime_error("thrown");
            throw 42;
        };
        QObject context;
        connect(m_core.get(), &PackageManagerCore::installationStarted, &context, thrower);
        connect(m_core.get(), &PackageManagerCore::uninstallationStarted, &context, thrower);
        QSignalSpy finished(m_core.get(),
                            update ? &PackageManagerCore::installationFinished
                                   : &PackageManagerCore::uninstallationFinished);
        KwTest::MessageCapture messages;

        QVERIFY(!(update ? m_core->runPackageUpdater() : m_core->runUninstaller()));
        QCOMPARE(m_core->status(), int(PackageManagerCore::Failure));
        QCOMPARE(finished.count(), 1);
        QVERIFY2(messages.text().contains("installationError: 'Error', " + message),
                 qPrintable(messages.text()));
        QVERIFY(LogOperation::log.isEmpty());
        QCOMPARE(labels(record()), QStringList("a1"));
    }

    void runPicksTheRunOfTheMarker_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<int>("updates");
        QTest::addColumn<int>("removals");

        QTest::newRow("uninstaller") << qint64(KwTest::EngineFixture::UninstallerMarker) << 0 << 1;
        QTest::newRow("updater") << qint64(KwTest::EngineFixture::UpdaterMarker) << 1 << 0;
        QTest::newRow("package manager")
            << qint64(KwTest::EngineFixture::PackageManagerMarker) << 1 << 0;
        QTest::newRow("other marker") << qint64(0x12345678) << 0 << 0;
    }

    void runPicksTheRunOfTheMarker()
    {
        QFETCH(qint64, marker);
        QFETCH(int, updates);
        QFETCH(int, removals);

        makeEngine(marker, {}, {});
        QSignalSpy titles(m_core.get(), &PackageManagerCore::titleMessageChanged);
        QSignalSpy removalsStarted(m_core.get(), &PackageManagerCore::uninstallationStarted);

        QCOMPARE(m_core->run(), updates + removals > 0);
        QCOMPARE(titles.count(), updates);
        QCOMPARE(removalsStarted.count(), removals);
    }
};

// The removal run deletes the running maintenance tool, which here is this program, and the
// configuration file beside it: the tests run in a copy of the program in a folder of its own.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bool isCopy = false;
    const int code = KwTest::runInCopyOfProgram("KW_MAINTENANCE_RUNS_COPY", &isCopy);
    if (!isCopy)
        return code;
    tst_MaintenanceRuns test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_maintenanceruns.moc"
