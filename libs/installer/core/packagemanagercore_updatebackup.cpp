// The safety net of the update and package-manager run. Its undo phase removes the old
// versions before the new ones are installed; what it removes goes into a backup folder in the
// target directory instead (FileAccess moves it there while the backup is active), so that a
// run that fails later, or a process that ends in the middle, can put the installation back:
//
// - the record: a copy of the installed-packages file, and a fingerprint of the maintenance
//   tool's data file (which the run never changes: the tool is written after it);
// - per undone operation of the record, a mark (its place in the record), the entries its undo
//   removed, and a copy of a file it changes in place;
// - each operation the run performed, so that a later start can undo it.
//
// A failed run undoes its new operations, puts every entry back (last removed first), performs
// again what was changed in place without a file copy (settings of a user, the environment,
// moved files, commands with an undo part) and puts the record back. A successful run keeps the
// backup until the maintenance tool's record is written; then it goes.
#include "installer/core/packagemanagercore.h"

#include "installer/components/component.h"
#include "installer/config/constants.h"
#include "installer/core/packagemanagercore_p.h"
#include "installer/core/targetfolder.h"
#include "installer/core/workerwait.h"
#include "installer/payload/binarycontent.h"
#include "installer/payload/errors.h"
#include "installer/privileged/fsengineclienthandler.h"
#include "updater/common/xmlrecordutils.h"
#include "updater/files/fileaccess.h"
#include "updater/files/removalbackup.h"
#include "updater/operations/filetransferoperation.h"
#include "updater/operations/updateoperation.h"
#include "updater/operations/updateoperationfactory.h"
#include "updater/records/packagesinfo.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>

#include <csignal>

namespace Pakmor {

namespace {

// The mark of the record's own copy, set before any operation is undone.
const int scRecordMark = -1;

const QString scStateNote = QStringLiteral("state");
const QString scRecordNote = QStringLiteral("record");
const QString scPerformedNote = QStringLiteral("performed");
// The mark of each undone operation the rollback has performed again.
const QString scPerformedAgainNote = QStringLiteral("performed-again");
// The place in the record of each operation a complete removal has undone.
const QString scUndoneNote = QStringLiteral("undone");
const QByteArray scNewUndone = QByteArrayLiteral("new-undone");
const QByteArray scRestored = QByteArrayLiteral("restored");

enum class UndoKind {
    // The undo only removes files and folders, which the backup holds, and renames what the
    // backup journals (the copy of "AppendFile" and "PrependFile" put back in its file's place).
    Removes,
    // The undo rewrites the file named by the first argument: a copy of it is kept.
    ChangesFile,
    // The undo changes what no file of the backup holds: the operation is performed again.
    PerformedAgain
};

UndoKind undoKind(const VexoUpdater::UpdateOperation *operation)
{
    static const QSet<QString> performedAgain {
        QStringLiteral("EnvironmentVariable"),
        QStringLiteral("SimpleMoveFile"),
        QStringLiteral("Move"),
        QStringLiteral("Rmdir"),
        QStringLiteral("SelfRestart"),
        QStringLiteral("InstallIcons"),
        QStringLiteral("AddLumideskArrayValue"),
        QStringLiteral("RegisterDefaultDebugger"),
        QStringLiteral("RegisterDocumentation"),
        QStringLiteral("RegisterQtInLumidesk"),
        QStringLiteral("RegisterQtInLumideskQNX"),
        QStringLiteral("RegisterQtInLumideskV2"),
        QStringLiteral("RegisterQtInLumideskV23"),
        QStringLiteral("RegisterToolChain"),
        QStringLiteral("SetLumideskValue"),
    };
    const QString name = operation->name();
    const QStringList arguments = operation->arguments();
    if (name == QLatin1String("GlobalConfig")) {
        // Three arguments name a settings file; four the settings of a user's application.
        return arguments.count() == 3 ? UndoKind::ChangesFile : UndoKind::PerformedAgain;
    }
    if (name == QLatin1String("Execute")) {
        // Only a command with an undo part ran anything on undo.
        const int marker = arguments.indexOf(QStringLiteral("UNDOEXECUTE"));
        return marker >= 0 && marker < arguments.count() - 1 ? UndoKind::PerformedAgain
                                                             : UndoKind::Removes;
    }
    return performedAgain.contains(name) ? UndoKind::PerformedAgain : UndoKind::Removes;
}

// Tests stop the run here, just before an operation of the name the variable holds is performed
// again, to change the installation meanwhile as another user may.
void stopBeforePerformedAgainForTests(const QString &name)
{
    static const QString stopAt
        = qEnvironmentVariable("KITWARDEN_TEST_STOP_BEFORE_PERFORMED_AGAIN");
    if (!stopAt.isEmpty() && stopAt == name)
        std::raise(SIGSTOP);
}

// A move whose source is gone and whose target is there was done already: performed again, it
// would remove the target first and then find nothing to move into its place.
bool moveDoneAlready(const VexoUpdater::UpdateOperation *operation)
{
    const QString name = operation->name();
    if (name != QLatin1String("SimpleMoveFile") && name != QLatin1String("Move"))
        return false;
    const QStringList arguments = operation->arguments();
    return arguments.count() == 2 && !FileAccess::exists(arguments.at(0))
        && FileAccess::exists(arguments.at(1));
}

QByteArray fingerprint(const QString &path)
{
    QFile file(path);
    if (!FileAccess::open(&file, QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(&file);
    return hash.result().toHex();
}

// The backup holds whole old versions of components: deleting it takes long, so a worker does
// it while the window keeps painting.
bool discardOnWorker(VexoUpdater::RemovalBackup *backup, QString *error)
{
    bool discarded = false;
    runOnWorkerAndWait([&]() { discarded = backup->discard(error); });
    return discarded;
}

QByteArray operationRecord(VexoUpdater::UpdateOperation *operation)
{
    // The engine means nothing to a later process, as in the maintenance tool's record.
    const QVariant installer = operation->value(scInstaller);
    operation->clearValue(scInstaller);
    // The whole form, the backups its steps keep included: where the maintenance tool's record
    // leaves out a backup that lives only as long as the operation, a later start that undoes
    // the operation after this process was killed puts back what that backup holds.
    const QByteArray record = operation->name().toUtf8() + '\n'
        + VexoUpdater::documentText(operation->UpdateOperation::toXml(), 1).toUtf8();
    if (installer.isValid())
        operation->setValue(scInstaller, installer);
    return record;
}

} // namespace

QString PackageManagerCorePrivate::removalBackupPath() const
{
    return QDir::cleanPath(targetDir()) + QLatin1String("/.") + m_settings.uninstallerName()
        + QLatin1String(".backup");
}

QString PackageManagerCorePrivate::maintenanceDataFile() const
{
    return maintenanceDataFilePath(targetDir() + QLatin1Char('/') + m_settings.uninstallerName());
}

void PackageManagerCorePrivate::openRemovalBackup()
{
    auto backup = std::make_unique<VexoUpdater::RemovalBackup>(removalBackupPath());
    QString error;
    bool ok = false;
    // Every step ends with a sync to the disk, which can take long: a worker waits for it.
    // The records the run rewrites, as they are: put back with the rest when it fails, also
    // when the maintenance tool cannot be written at its end.
    const QStringList records = QStringList(componentsXmlPath()) + maintenanceConfigFilePaths();
    const QString record = maintenanceDataFile();
    runOnWorkerAndWait([&]() {
        ok = backup->create(&error) && backup->note(scRecordNote, fingerprint(record), &error)
            && backup->setMark(scRecordMark, &error);
        for (const QString &file : records) {
            if (ok && QFileInfo(file).isFile() && !QFileInfo(file).isSymLink())
                ok = backup->keepCopy(file, &error);
        }
        if (!ok)
            backup->discard();
    });
    if (!ok)
        throw Error(tr("Could not prepare the backup of the installation: %1").arg(error));
    m_removalBackup = std::move(backup);
}

void PackageManagerCorePrivate::prepareUndoInBackup(VexoUpdater::UpdateOperation *operation)
{
    QString error;
    bool ok = false;
    const int mark = m_performedOperationsOld.indexOf(operation);
    const QString file = undoKind(operation) == UndoKind::ChangesFile
        ? operation->arguments().value(0)
        : QString();
    VexoUpdater::RemovalBackup *const backup = m_removalBackup.get();
    // The mark and the copy are synced to the disk: a worker waits for them.
    runOnWorkerAndWait([&]() {
        ok = backup->setMark(mark, &error);
        if (ok && !file.isEmpty() && QFileInfo::exists(file))
            ok = backup->keepCopy(file, &error);
    });
    // Undoing what could not be put back would lose it: the run stops while it still can.
    if (!ok)
        throw Error(tr("Could not prepare the backup of the installation: %1").arg(error));
}

void PackageManagerCorePrivate::journalPerformed(VexoUpdater::UpdateOperation *operation)
{
    if (!m_removalBackup)
        return;
    QString error;
    if (!m_removalBackup->note(scPerformedNote, operationRecord(operation), &error))
        qWarning().noquote() << "Could not note a performed operation in the backup:" << error;
}

bool PackageManagerCorePrivate::putBackUndone(VexoUpdater::RemovalBackup *backup,
                                              const QList<VexoUpdater::UpdateOperation *> &record)
{
    // Entries go back into the target only, as every undo keeps to it; the undo target before
    // comes back at the end, as after every undo.
    const QString previousTarget = FileAccess::undoTarget();
    FileAccess::setUndoTarget(targetDir());
    const auto unconfined
        = qScopeGuard([previousTarget] { FileAccess::setUndoTarget(previousTarget); });
    QString error;
    backup->note(scStateNote, scNewUndone, &error);
    QStringList failed;
    // An earlier try, which ended before the backup could go, performed some of them again
    // already: performed once more, a move would lose what it moved.
    const QList<QByteArray> performedAgain = backup->notes(scPerformedAgainNote);
    const QList<int> marks = backup->marks();
    for (int i = marks.count() - 1; i >= 0; --i) {
        const int mark = marks.at(i);
        if (mark == scRecordMark)
            continue;
        backup->restore(mark, &failed);
        VexoUpdater::UpdateOperation *operation = record.value(mark);
        if (!operation || undoKind(operation) != UndoKind::PerformedAgain
            || performedAgain.contains(QByteArray::number(mark))) {
            continue;
        }
        if (moveDoneAlready(operation)) {
            backup->note(scPerformedAgainNote, QByteArray::number(mark), &error);
            continue;
        }
        qDebug() << "perform again operation=" << operation->name();
        stopBeforePerformedAgainForTests(operation->name());
        performOperationThreaded(operation, OperationType::Backup);
        if (!performOperationThreaded(operation, OperationType::Perform)) {
            qWarning().noquote() << QString::fromLatin1("Could not perform %1 again: %2")
                                        .arg(operation->name(), operation->errorString());
            // Taken back as a run takes back a step that failed: what it did before it failed
            // goes back (a Move's destination it had moved aside, when the move was refused).
            if (operation->error() > VexoUpdater::UpdateOperation::InvalidArguments)
                performOperationThreaded(operation, OperationType::Undo);
            continue;
        }
        if (auto *transfer = dynamic_cast<VexoUpdater::FileTransferOperation *>(operation)) {
            // What its backup step moved aside is what the backup had just put back: no undo
            // follows to put it back again, and left it would stay under a name nothing records.
            transfer->discardBackup();
        }
        if (!backup->note(scPerformedAgainNote, QByteArray::number(mark), &error)) {
            qWarning().noquote() << "Could not note an operation performed again in the backup:"
                                 << error;
        }
    }
    backup->restore(scRecordMark, &failed);
    m_updaterApplication.packagesInfo()->refresh();
    if (!failed.isEmpty()) {
        // The backup stays: the next start of the maintenance tool tries again.
        qWarning().noquote() << "Could not put back:" << failed.join(QLatin1String(", "));
        return false;
    }
    backup->note(scStateNote, scRestored, &error);
    return discardOnWorker(backup, &error);
}

void PackageManagerCorePrivate::restoreFromRemovalBackup(
    const QList<VexoUpdater::UpdateOperation *> &record)
{
    if (!m_removalBackup)
        return;
    m_removalBackup->setActive(false);
    putBackUndone(m_removalBackup.get(), record);
    m_removalBackup.reset();
}

void PackageManagerCorePrivate::rollBackUnrecordedRun()
{
    const UnrecordedRun run = m_unrecordedRun;
    m_unrecordedRun = UnrecordedRun();
    // Without a backup the run changed nothing that could be put back.
    if (!m_removalBackup)
        return;
    qDebug() << "ROLLING BACK operations=" << run.performed.count();
    for (VexoUpdater::UpdateOperation *operation : run.performed) {
        m_performedOperationsOld.removeAll(operation);
        m_performedOperationsCurrentSession.append(operation);
    }
    m_core->rollBackInstallation();
    restoreFromRemovalBackup(run.record);
    // The record's operations again; those the run had undone left the engine's own list.
    m_performedOperationsOld = run.record;
    for (VexoUpdater::UpdateOperation *operation : run.record)
        m_ownedOperations.removeAll(operation);
}

void PackageManagerCorePrivate::discardRemovalBackup()
{
    if (!m_removalBackup)
        return;
    // In an installation that only root may write, the backup goes as it came, through the
    // privileged helper: the run has dropped the rights it made it with by now, and a backup
    // left behind would have the next start put an installation "back" that is fine.
    bool gainedAdminRights = false;
    QString error;
    try {
        if (!m_FSEngineClientHandler->isActive() && !QFileInfo(removalBackupPath()).isWritable())
            gainedAdminRights = m_core->gainAdminRights();
    } catch (const Error &elevation) {
        error = elevation.message();
    }
    if (!error.isEmpty() || !discardOnWorker(m_removalBackup.get(), &error))
        qWarning().noquote() << "Could not remove the backup of the installation:" << error;
    if (gainedAdminRights)
        m_core->dropAdminRights();
    m_removalBackup.reset();
}

void PackageManagerCorePrivate::repairInterruptedUpdate()
{
    if (targetDir().isEmpty() || m_removalBackup)
        return;
    const QString path = removalBackupPath();
    if (!FileAccess::exists(path))
        return;

    bool gainedAdminRights = false;
    try {
        if (!QFileInfo(path).isWritable())
            gainedAdminRights = m_core->gainAdminRights();
    } catch (const Error &error) {
        qWarning().noquote() << "Cannot repair the interrupted update:" << error.message();
        return;
    }

    VexoUpdater::RemovalBackup backup(path);
    QString error;
    if (!backup.load(&error))
        qWarning().noquote() << "Cannot read the backup of an interrupted update:" << error;
    const QList<QByteArray> states = backup.notes(scStateNote);
    // A changed record: the maintenance tool was written after a successful run, and the new
    // version is the installation now.
    const bool finished = states.contains(scRestored)
        || backup.notes(scRecordNote).value(0) != fingerprint(maintenanceDataFile());
    if (finished) {
        discardOnWorker(&backup, &error);
    } else {
        qDebug() << "An update ended before it was complete; putting the installation back.";
        if (!states.contains(scNewUndone)) {
            const QList<QByteArray> performed = backup.notes(scPerformedNote);
            for (int i = performed.count() - 1; i >= 0; --i) {
                const QByteArray &entry = performed.at(i);
                const int newline = entry.indexOf('\n');
                std::unique_ptr<VexoUpdater::UpdateOperation> operation(
                    VexoUpdater::UpdateOperationFactory::instance().create(
                        QString::fromUtf8(entry.left(newline))));
                if (!operation || !operation->fromXml(QString::fromUtf8(entry.mid(newline + 1))))
                    continue;
                operation->setValue(scInstaller, QVariant::fromValue(m_core));
                qDebug() << "undo operation=" << operation->name();
                performOperationThreaded(operation.get(), OperationType::Undo);
            }
        }
        putBackUndone(&backup, m_performedOperationsOld);
    }
    m_updaterApplication.packagesInfo()->refresh();
    if (gainedAdminRights)
        m_core->dropAdminRights();
}

QString PackageManagerCorePrivate::removalJournalPath() const
{
    return QDir::cleanPath(targetDir()) + QLatin1String("/.") + m_settings.uninstallerName()
        + QLatin1String(".removal");
}

std::unique_ptr<VexoUpdater::RemovalBackup> PackageManagerCorePrivate::readRemovalJournal()
{
    m_undoneEarlier.clear();
    if (targetDir().isEmpty())
        return nullptr;
    const QString path = removalJournalPath();
    if (!FileAccess::exists(path))
        return nullptr;

    // Made with the rights of the removal, as the data file it goes by.
    bool gainedAdminRights = false;
    try {
        if (!m_FSEngineClientHandler->isActive() && !createsFilesIn(targetDir()))
            gainedAdminRights = m_core->gainAdminRights();
    } catch (const Error &error) {
        qWarning().noquote() << "Cannot read the journal of an earlier removal:" << error.message();
        return nullptr;
    }
    auto journal = std::make_unique<VexoUpdater::RemovalBackup>(path);
    QString error;
    if (!journal->load(&error))
        qWarning().noquote() << "Cannot read the journal of an earlier removal:" << error;
    const QByteArray record = journal->notes(scRecordNote).value(0);
    if (!record.isEmpty() && record == fingerprint(maintenanceDataFile())) {
        const QList<QByteArray> undone = journal->notes(scUndoneNote);
        for (const QByteArray &entry : undone) {
            bool ok = false;
            const int place = entry.toInt(&ok);
            if (ok && place >= 0 && place < m_performedOperationsOld.count())
                m_undoneEarlier.insert(m_performedOperationsOld.at(place));
        }
        qDebug() << "An earlier removal undid" << m_undoneEarlier.count() << "operations already.";
    } else {
        // The record was written anew since: its operations are the installation's.
        if (!discardOnWorker(journal.get(), &error))
            qWarning().noquote() << "Could not remove the journal of an earlier removal:" << error;
        journal.reset();
    }
    if (gainedAdminRights)
        m_core->dropAdminRights();
    return journal;
}

void PackageManagerCorePrivate::openRemovalJournal()
{
    if (m_removalJournal || targetDir().isEmpty())
        return;
    auto journal = std::make_unique<VexoUpdater::RemovalBackup>(removalJournalPath());
    QString error;
    bool ok = false;
    const QString record = maintenanceDataFile();
    runOnWorkerAndWait([&]() {
        ok = journal->create(&error) && journal->note(scRecordNote, fingerprint(record), &error);
        if (!ok)
            journal->discard();
    });
    // The removal goes on all the same: it is what makes room on a full disk. Only a removal
    // tried again after this one failed would undo its steps once more.
    if (!ok) {
        qWarning().noquote() << "Could not prepare the journal of the removal:" << error;
        return;
    }
    m_removalJournal = std::move(journal);
}

void PackageManagerCorePrivate::noteUndoneInJournal(const VexoUpdater::UpdateOperation *operation)
{
    if (!m_removalJournal)
        return;
    const int place
        = m_performedOperationsOld.indexOf(const_cast<VexoUpdater::UpdateOperation *>(operation));
    if (place < 0)
        return;
    QString error;
    if (!m_removalJournal->note(scUndoneNote, QByteArray::number(place), &error))
        qWarning().noquote() << "Could not note an undone operation in the journal:" << error;
}

void PackageManagerCorePrivate::discardRemovalJournal()
{
    m_undoneEarlier.clear();
    if (!m_removalJournal)
        return;
    QString error;
    if (!discardOnWorker(m_removalJournal.get(), &error))
        qWarning().noquote() << "Could not remove the journal of the removal:" << error;
    m_removalJournal.reset();
}

} // namespace Pakmor
