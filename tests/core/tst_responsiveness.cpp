// The long steps of the runs keep the GUI thread's event loop turning: the maintenance tool's
// files, the digest of a downloaded archive, the check of the archives an update is about to
// unpack and the removal of an update's backup. Shown by order, not by time: a file engine
// handler watches the files of the step, and each read, write or removal of one posts an event
// to the GUI thread and waits until it has been delivered; a call made on the GUI thread itself can
// never see that, and counts as a stall. A removal of a tree removes what it lists below the tree
// itself, never through Qt's file engines (so that no link is followed there): it shows by its
// listings.
//
// This test runs from an application bundle with its own payload, as an installer does, so
// the maintenance tool it writes is a copy of the test itself.
#include "installer/components/component.h"
#include "installer/core/downloadarchivesjob.h"
#include "installer/core/messageboxhandler.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercore_p.h"
#include "installer/core/progresscoordinator.h"
#include "installer/core/workerwait.h"
#include "installer/payload/binarycontent.h"
#include "installer/payload/binaryformatenginehandler.h"
#include "installer/payload/errors.h"
#include "setuphost/init.h"
#include "updater/files/removalbackup.h"
#include "updater/operations/updateoperation.h"
#include "updater/operations/updateoperationfactory.h"
#include "common/archivefixture.h"
#include "common/enginefixture.h"
#include "common/httptestserver.h"
#include "common/payloadbuilder.h"
#include "common/repobuilder.h"
#include "common/testfolder.h"
#include "common/testutils.h"

#include <QtCore/private/qabstractfileengine_p.h>
#include <QtCore/private/qfsfileengine_p.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>

using KwTest::EngineFixture;
using KwTest::HttpTestServer;
using Pakmor::BinaryContent;
using Pakmor::Component;
using Pakmor::PackageManagerCore;
using Pakmor::PackageManagerCorePrivate;

namespace {

// Generous: the GUI thread of a loaded machine may take a while to come round.
const int TurnLimitMs = 60000;

class EventLoopProbe;

class ProbedEngine : public QFSFileEngine
{
public:
    ProbedEngine(const QString &file, const EventLoopProbe *probe)
        : QFSFileEngine(file)
        , m_probe(probe)
    { }

    using QFSFileEngine::open;
    bool open(QIODevice::OpenMode mode) override;
    qint64 read(char *data, qint64 maxlen) override;
    bool remove() override;
    Iterator *beginEntryList(QDir::Filters filters, const QStringList &filterNames) override;

private:
    const EventLoopProbe *const m_probe;
    bool m_read = false;
};

// Watches the files whose path the predicate picks, while armed: the first read of a file (an
// open alone reads nothing), opens for writing, removals or listings of a folder, as asked.
class EventLoopProbe : public QAbstractFileEngineHandler
{
public:
    enum Call { Read = 1, Write = 2, Removal = 4, Listing = 8 };

    EventLoopProbe(int calls, const std::function<bool(const QString &)> &picks)
        : m_calls(calls)
        , m_picks(picks)
    { }

    QAbstractFileEngine *create(const QString &fileName) const override
    {
        if (!m_armed.load() || fileName.contains(QLatin1String("://")) || !m_picks(fileName))
            return nullptr;
        return new ProbedEngine(fileName, this);
    }

    void setArmed(bool armed) { m_armed.store(armed); }

    void called(int call, const QString &what) const
    {
        if (!(m_calls & call) || !m_armed.load())
            return;
        QCoreApplication *const application = QCoreApplication::instance();
        if (QThread::currentThread() == application->thread()) {
            record(&m_stalled, what + QLatin1String(" (on the GUI thread)"));
            return;
        }
        auto delivered = std::make_shared<QSemaphore>();
        QMetaObject::invokeMethod(
            application, [delivered] { delivered->release(); }, Qt::QueuedConnection);
        if (delivered->tryAcquire(1, TurnLimitMs))
            record(&m_turned, what);
        else
            record(&m_stalled, what + QLatin1String(" (the event never came)"));
    }

    QStringList turned() const
    {
        QMutexLocker lock(&m_mutex);
        return m_turned;
    }
    QStringList stalled() const
    {
        QMutexLocker lock(&m_mutex);
        return m_stalled;
    }

private:
    void record(QStringList *list, const QString &what) const
    {
        QMutexLocker lock(&m_mutex);
        list->append(what);
    }

    const int m_calls;
    const std::function<bool(const QString &)> m_picks;
    std::atomic<bool> m_armed { true };
    mutable QMutex m_mutex;
    mutable QStringList m_turned;
    mutable QStringList m_stalled;
};

bool ProbedEngine::open(QIODevice::OpenMode mode)
{
    if (mode & QIODevice::WriteOnly)
        m_probe->called(EventLoopProbe::Write, QLatin1String("open ") + fileName(DefaultName));
    return QFSFileEngine::open(mode);
}

qint64 ProbedEngine::read(char *data, qint64 maxlen)
{
    if (!m_read) {
        m_read = true;
        m_probe->called(EventLoopProbe::Read, QLatin1String("read ") + fileName(DefaultName));
    }
    return QFSFileEngine::read(data, maxlen);
}

bool ProbedEngine::remove()
{
    m_probe->called(EventLoopProbe::Removal, QLatin1String("remove ") + fileName(DefaultName));
    return QFSFileEngine::remove();
}

QAbstractFileEngine::Iterator *ProbedEngine::beginEntryList(QDir::Filters filters,
                                                            const QStringList &filterNames)
{
    m_probe->called(EventLoopProbe::Listing, QLatin1String("list ") + fileName(DefaultName));
    return QFSFileEngine::beginEntryList(filters, filterNames);
}

// A step of a component that takes long: its perform and its undo each wait until the GUI thread
// has delivered an event, which only a step run away from that thread can see.
class TurnWaitingOperation : public VexoUpdater::UpdateOperation
{
public:
    TurnWaitingOperation(const EventLoopProbe *probe, const QString &label)
        : m_probe(probe)
        , m_label(label)
    {
        setName(QStringLiteral("KwTurnWaitingStep"));
        setArguments({ label });
    }

    void backup() override { }
    bool performOperation() override
    {
        m_probe->called(EventLoopProbe::Write, QLatin1String("perform ") + m_label);
        return true;
    }
    bool undoOperation() override
    {
        m_probe->called(EventLoopProbe::Write, QLatin1String("undo ") + m_label);
        return true;
    }
    bool testOperation() override { return true; }
    UpdateOperation *clone() const override { return new TurnWaitingOperation(m_probe, m_label); }

private:
    const EventLoopProbe *const m_probe;
    const QString m_label;
};

bool below(const QString &path, const QString &folder)
{
    return QDir::cleanPath(path).startsWith(QDir::cleanPath(folder) + QLatin1Char('/'));
}

} // namespace

class tst_Responsiveness : public QObject
{
    Q_OBJECT

private:
    KwTest::TestFolder m_folder;

    QString target() const { return m_folder.filePath(QStringLiteral("target")); }
    static QString contents()
    {
        return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1String("/.."));
    }

    // What every watched call saw; the step's own result is checked by the caller.
    static void verifyTurned(const EventLoopProbe &probe)
    {
        QVERIFY2(probe.stalled().isEmpty(), qPrintable(probe.stalled().join(QLatin1Char('\n'))));
        QVERIFY(!probe.turned().isEmpty());
    }

    // A package-manager engine on target() whose record holds "A", installed by oldOperation,
    // with A in the tree installed and not selected, so that an update undoes it; null when the
    // record cannot be written.
    std::unique_ptr<PackageManagerCore>
    engineWithInstalledA(VexoUpdater::UpdateOperation *oldOperation)
    {
        std::unique_ptr<PackageManagerCore> core = EngineFixture::engine(
            EngineFixture::PackageManagerMarker, target(), { oldOperation });
        if (!EngineFixture::writeInstalledRecord(
                core.get(), target() + QLatin1String("/components.xml"), { QStringLiteral("A") }))
            return nullptr;
        PackageManagerCorePrivate::get(core.get())->m_updaterApplication.packagesInfo()->refresh();

        auto a = new Component(core.get());
        a->setValue(QStringLiteral("Name"), QStringLiteral("A"));
        a->setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
        a->setInstalled();
        a->setCheckState(Qt::Unchecked);
        core->appendRootComponent(a);
        return core;
    }

private Q_SLOTS:
    void initTestCase()
    {
        Pakmor::init();
        QVERIFY(QFileInfo::exists(contents() + QLatin1String("/Resources")));
    }

    void init() { QVERIFY(m_folder.renew()); }

    // The helper itself: the work runs elsewhere while the caller's events are delivered, and
    // what it throws comes back as it was thrown.
    void workerWaitKeepsEventsFlowing()
    {
        auto delivered = std::make_shared<QSemaphore>();
        QThread *worker = nullptr;
        bool turned = false;
        QMetaObject::invokeMethod(
            this, [delivered] { delivered->release(); }, Qt::QueuedConnection);
        Pakmor::runOnWorkerAndWait([&]() {
            worker = QThread::currentThread();
            // Only a turning event loop delivers the event posted before the call.
            turned = delivered->tryAcquire(1, TurnLimitMs);
        });
        QVERIFY(turned);
        QVERIFY(worker && worker != QThread::currentThread());

        try {
            Pakmor::runOnWorkerAndWait([] { throw Pakmor::Error(QStringLiteral("disk full")); });
            QFAIL("The error of the work did not reach the caller.");
        } catch (const Pakmor::Error &error) {
            QCOMPARE(error.message(), QStringLiteral("disk full"));
        }

        // Another thread has no window to keep alive: the work runs right there.
        QThread *inline_ = nullptr;
        QThread *caller = QThread::create([&inline_] {
            Pakmor::runOnWorkerAndWait([&inline_] { inline_ = QThread::currentThread(); });
        });
        caller->start();
        QVERIFY(caller->wait(TurnLimitMs));
        QCOMPARE(inline_, caller);
        delete caller;
    }

    // The installation's maintenance tool: a copy of the running executable and the record,
    // written while the window keeps painting.
    void toolWrite()
    {
        KwTest::PayloadBuilder builder;
        QVERIFY(builder.addConfig(QStringLiteral("<?xml version=\"1.0\"?>\n<Installer><Name>Kit"
                                                 "</Name><Version>1.0</Version><Title>Kit</Title>"
                                                 "<UninstallerName>maintain</UninstallerName>"
                                                 "<TargetDir>%1</TargetDir></Installer>")
                                      .arg(target())
                                      .toUtf8()));
        const QString payload = contents() + QLatin1String("/Resources/installer.dat");
        QVERIFY(builder.writeFile(payload));
        QVERIFY(QDir().mkpath(target()));
        const BinaryContent content = BinaryContent::readAndRegisterFromBinary(payload);
        PackageManagerCore core(BinaryContent::MagicInstallerMarker, content.performedOperations());
        PackageManagerCorePrivate *const d = PackageManagerCorePrivate::get(&core);
        VexoUpdater::UpdateOperation *mkdir
            = VexoUpdater::UpdateOperationFactory::instance().create(QStringLiteral("Mkdir"));
        mkdir->setArguments({ target() + QLatin1String("/docs") });
        QVERIFY(mkdir->performOperation());
        d->m_performedOperationsCurrentSession.append(mkdir);

        const QString tool = target() + QLatin1String("/maintain.app/Contents/MacOS/maintain");
        const QString dataFile = target() + QLatin1String("/maintain.dat");
        EventLoopProbe probe(EventLoopProbe::Write, [&](const QString &path) {
            const QString clean = QDir::cleanPath(path);
            return clean.startsWith(tool) || clean.startsWith(dataFile);
        });
        d->writeUninstaller(d->m_performedOperationsOld + d->m_performedOperationsCurrentSession);
        probe.setArmed(false);

        QVERIFY(!d->statusCanceledOrFailed());
        QCOMPARE(KwTest::readFile(tool), KwTest::readFile(QCoreApplication::applicationFilePath()));
        const BinaryContent record = BinaryContent::readAndRegisterFromBinary(
            target() + QLatin1String("/maintain.app/Contents/Resources/installer.dat"));
        QStringList recorded;
        for (VexoUpdater::UpdateOperation *operation : record.performedOperations()) {
            recorded.append(operation->name() + QLatin1Char(' ')
                            + operation->arguments().join(QLatin1Char(',')));
            delete operation;
        }
        QVERIFY2(recorded.contains(QLatin1String("Mkdir ") + target() + QLatin1String("/docs")),
                 qPrintable(recorded.join(QLatin1Char('\n'))));
        verifyTurned(probe);
    }

    // The SHA-1 of a downloaded archive.
    void archiveChecksum()
    {
        HttpTestServer http;
        QVERIFY(http.start());
        const QByteArray archive(4 * 1024 * 1024, 'k');
        http.setResponse(QStringLiteral("/repo/comp/1.0data.7z"), HttpTestServer::ok(archive));
        http.setResponse(QStringLiteral("/repo/comp/1.0data.7z.sha1"),
                         HttpTestServer::ok(KwTest::RepoBuilder::sha1Hex(archive)));
        Pakforge::BinaryFormatEngineHandler handler { Pakforge::ComponentIndex() };
        std::unique_ptr<PackageManagerCore> core
            = EngineFixture::engine(EngineFixture::InstallerMarker, target());
        core->setTestChecksum(true);
        auto component = new Component(core.get());
        component->setValue(QStringLiteral("Name"), QStringLiteral("comp"));
        const QString downloads = m_folder.filePath(QStringLiteral("meta"));
        component->setLocalTempPath(downloads);
        core->appendRootComponent(component);

        // The checksum file is read where it arrives: 40 bytes.
        EventLoopProbe probe(EventLoopProbe::Read, [&](const QString &path) {
            return below(path, downloads) && !path.endsWith(QLatin1String(".sha1"));
        });
        Pakmor::DownloadArchivesJob job(core.get());
        job.setAutoDelete(false);
        job.setArchivesToDownload(
            { qMakePair(QStringLiteral("installer://comp/1.0data.7z"),
                        http.url(QStringLiteral("/repo/comp/1.0data.7z")).toString()) });
        job.start();
        job.waitForFinished();
        probe.setArmed(false);

        QCOMPARE(job.error(), 0);
        QCOMPARE(KwTest::readFile(QStringLiteral("installer://comp/1.0data.7z")), archive);
        verifyTurned(probe);
    }

    // The components' own steps, the unpacking and the undo of the old versions among them,
    // run while the event loop turns.
    void componentSteps()
    {
        // Watches no file: the steps report to it themselves.
        EventLoopProbe probe(EventLoopProbe::Write, [](const QString &) { return false; });
        auto old = new TurnWaitingOperation(&probe, QStringLiteral("A"));
        old->setValue(QStringLiteral("component"), QStringLiteral("A"));
        std::unique_ptr<PackageManagerCore> core = engineWithInstalledA(old);
        QVERIFY(core);
        auto b = new Component(core.get());
        b->setValue(QStringLiteral("Name"), QStringLiteral("B"));
        b->setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
        b->setUninstalled();
        b->setAutoCreateOperations(false);
        b->addOperation(new TurnWaitingOperation(&probe, QStringLiteral("B")));
        core->appendRootComponent(b);
        b->setCheckState(Qt::Checked);
        QVERIFY(core->calculateComponentsToInstall());

        QVERIFY2(core->runPackageUpdater(), qPrintable(core->error()));
        probe.setArmed(false);
        const QStringList turned = probe.turned();
        QVERIFY2(turned.contains(QLatin1String("undo A"))
                     && turned.contains(QLatin1String("perform B")),
                 qPrintable(turned.join(QLatin1Char('\n'))));
        verifyTurned(probe);
    }

    // An update reads the archives it is about to unpack through before it undoes the old
    // versions, opens its backup (each entry synced to the disk) before it undoes them, and
    // removes what it put aside once the new record is written.
    void updateArchiveCheckAndBackup()
    {
        Pakforge::BinaryFormatEngineHandler handler { Pakforge::ComponentIndex() };
        const QString repository = m_folder.filePath(QStringLiteral("repo"));
        QVERIFY(KwTest::writeFile(
            repository + QLatin1String("/C/1.0data.7z"),
            KwTest::makeArchive(QStringLiteral("7z"),
                                { KwTest::ArchiveItem::file(QStringLiteral("c/new.txt"),
                                                            QByteArray(1024 * 1024, 'c')) })));
        QVERIFY(QDir().mkpath(target() + QLatin1String("/a")));
        QVERIFY(KwTest::writeFile(target() + QLatin1String("/a/old.txt"), "old version"));
        VexoUpdater::UpdateOperation *old
            = VexoUpdater::UpdateOperationFactory::instance().create(QStringLiteral("Mkdir"));
        old->setArguments({ target() + QLatin1String("/a") });
        old->setValue(QStringLiteral("createddir"), target() + QLatin1String("/a"));
        old->setValue(QStringLiteral("forceremoval"), true);
        old->setValue(QStringLiteral("component"), QStringLiteral("A"));
        std::unique_ptr<PackageManagerCore> core = engineWithInstalledA(old);
        QVERIFY(core);
        PackageManagerCorePrivate *const d = PackageManagerCorePrivate::get(core.get());
        auto c = new Component(core.get());
        c->setValue(QStringLiteral("Name"), QStringLiteral("C"));
        c->setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
        c->setUninstalled();
        c->setCheckState(Qt::Checked);
        c->setRepositoryUrl(QUrl::fromLocalFile(repository));
        const QString downloads = m_folder.filePath(QStringLiteral("meta"));
        c->setLocalTempPath(downloads);
        c->addDownloadableArchive(QStringLiteral("data.7z"));
        core->appendRootComponent(c);
        QVERIFY(core->calculateComponentsToInstall());

        // Watched from the end of the download to the start of the undo: the check alone.
        EventLoopProbe check(EventLoopProbe::Read,
                             [&](const QString &path) { return below(path, downloads); });
        check.setArmed(false);
        Pakmor::ProgressCoordinator *const progress = Pakmor::ProgressCoordinator::instance();
        const QMetaObject::Connection arm
            = connect(progress, &Pakmor::ProgressCoordinator::downloadStatusChanged, this,
                      [&check](const QString &status) {
                          if (status.contains(QLatin1String("All downloads finished")))
                              check.setArmed(true);
                      });
        const QMetaObject::Connection disarm
            = connect(progress, &Pakmor::ProgressCoordinator::detailTextChanged, this,
                      [&check](const QString &text) {
                          if (text.contains(QLatin1String("Removing deselected")))
                              check.setArmed(false);
                      });
        const QString backup = d->removalBackupPath();
        EventLoopProbe keep(EventLoopProbe::Write,
                            [&](const QString &path) { return below(path, backup); });
        const bool updated = core->runPackageUpdater();
        keep.setArmed(false);
        disconnect(arm);
        disconnect(disarm);
        check.setArmed(false);
        QVERIFY2(updated, qPrintable(core->error()));
        QCOMPARE(KwTest::readFile(target() + QLatin1String("/c/new.txt")),
                 QByteArray(1024 * 1024, 'c'));
        QVERIFY(!QFileInfo::exists(target() + QLatin1String("/a")));
        verifyTurned(check);
        verifyTurned(keep);

        // The old version lies in the backup until the record is written.
        QVERIFY(QFileInfo::exists(backup + QLatin1String("/")));
        EventLoopProbe discard(EventLoopProbe::Removal | EventLoopProbe::Listing,
                               [&](const QString &path) { return below(path, backup); });
        d->discardRemovalBackup();
        discard.setArmed(false);
        QVERIFY(!QFileInfo::exists(backup));
        verifyTurned(discard);
    }
};

QTEST_GUILESS_MAIN(tst_Responsiveness)

#include "tst_responsiveness.moc"
