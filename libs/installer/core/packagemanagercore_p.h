// PackageManagerCorePrivate: all state of the engine and the algorithms behind its public
// class. The public engine owns it; it owns the earlier performed operations. Its four run
// signals are relayed by the public engine and reset the progress coordinator, so every run
// starts its progress from zero.
#ifndef KW_INSTALLER_CORE_PACKAGEMANAGERCORE_P_H
#define KW_INSTALLER_CORE_PACKAGEMANAGERCORE_P_H

#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/targetfolder.h"
#include "installer/core/targetfolder_p.h"
#include "installer/payload/binarycontent.h"
#include "updater/files/fileaccess.h"
#include "updater/records/application.h"

#include <QHash>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <memory>

class QFile;
class QFileInfo;
class QIODevice;
class VexoJob;

namespace VexoUpdater {
class FileDownloaderProxyFactory;
struct ProcessInfo;
class RemovalBackup;
class Update;
class UpdateFinder;
class UpdateOperation;
struct PackageInfo;
} // namespace VexoUpdater

namespace Pakmor {

class Component;
class ComponentModel;
class FSEngineClientHandler;
class GetRepositoriesMetaInfoJob;

class PackageManagerCorePrivate;

// The components available at one moment, as a component script sees them in
// installer.components. Shared by every script loaded while the lists stay as they are; an
// entry becomes null when its component goes.
using ComponentSnapshot = QSharedPointer<const QVector<QPointer<Component>>>;

// One step of an operation, run on the calling thread: Backup calls backup() and returns true;
// Perform and Undo return the operation's own result.
enum class OperationStep { Backup = 0, Perform = 1, Undo = 2 };
bool runOperation(VexoUpdater::UpdateOperation *operation, OperationStep step);

// The name lookups of one resolution, with the answers of PackageManagerCore::componentByName()
// and dependees(). Both walk every component, and resolution asks them for each dependency
// entry and each component it removes: tables built once per calculation keep resolution
// linear in the number of components. Valid while the component lists do not change.
class ComponentLookup
{
public:
    explicit ComponentLookup(const PackageManagerCorePrivate *d);

    Component *componentByName(const QString &text) const;
    QList<Component *> dependees(const Component *component) const;
    // The components that may come in as automatic dependencies: the updater's lists, or every
    // component of the tree but the roots, which are the user's choice.
    const QList<Component *> &automaticCandidates() const;

private:
    // Name -> the components of that name, in the order componentByName() searches.
    const QHash<QString, QList<Component *>> &byName() const;
    // Name in a dependency entry -> (component with the entry, version requirement), in the
    // order of the available components and their entries.
    const QHash<QString, QList<QPair<Component *, QString>>> &dependants() const;

    const PackageManagerCorePrivate *const m_d;
    mutable QHash<QString, QList<Component *>> m_byName;
    mutable QHash<QString, QList<QPair<Component *, QString>>> m_dependants;
    mutable QList<Component *> m_automaticCandidates;
    mutable bool m_automaticCandidatesBuilt = false;
    mutable bool m_byNameBuilt = false;
    mutable bool m_dependantsBuilt = false;
};

class PackageManagerCorePrivate : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerCorePrivate)

public:
    PackageManagerCorePrivate(PackageManagerCore *core, qint64 magicInstallerMarker,
                              const QList<VexoUpdater::UpdateOperation *> &performedOperations);
    ~PackageManagerCorePrivate() override;

    static PackageManagerCorePrivate *get(PackageManagerCore *core) { return core->d.get(); }

    // Run by the construction and by every reset.
    void initialize();
    // Hands the downloader factory a fresh PackageManagerCore::proxyFactory(); it is taken
    // back when this engine goes.
    void installProxyFactory();

    // The text is replaced also when the status stays; statusChanged only on a change.
    void setStatus(int status, const QString &error = QString());
    bool statusCanceledOrFailed() const;

    bool isInstaller() const;
    bool isUninstaller() const;
    bool isUpdater() const;
    bool isPackageManager() const;
    bool isOfflineOnly() const;

    QString targetDir() const;
    QString configurationFileName() const;
    QString componentsXmlPath() const;
    QString installerBinaryPath() const;

    QString replaceVariables(const QString &str) const;
    QByteArray replaceVariables(const QByteArray &ba) const;

    // Writes one maintenance data block at out's position, without the cookie: the resource
    // segments that layout names, copied out of source (kept open by the caller), the
    // operations in list order and an empty component index, then the trailer with the
    // maintenance-tool marker. The value "installer" is taken off every operation first: the
    // engine pointer means nothing to a later process. The writer runs it on a worker, while
    // the window keeps painting. Throws Pakmor::Error.
    static void writeUninstallerBinaryData(QIODevice *out, QFile *source,
                                           const QList<VexoUpdater::UpdateOperation *> &operations,
                                           const BinaryLayout &layout);

    // The INI file (variables, default repositories) and network.xml (proxies, user
    // repositories) in the target directory, which the maintenance tool reads back on every
    // start. Both hold passwords, so both are created readable by the owner only. Each is the
    // installation's own file (installer/payload/ownfiles.h): replaced whole, never written
    // through a link. Throws Pakmor::Error when either cannot be written; a file not written
    // is left as it was (network.xml too, when the INI file failed).
    void writeMaintenanceConfigFiles();
    // The INI file's bytes; null, with the reason in *error, when they cannot be made.
    QByteArray maintenanceIniContent(QString *error) const;
    // The paths of both files in the target directory: the INI file, then network.xml.
    QStringList maintenanceConfigFilePaths() const;
    // Reads both files from dir into the variable table and the configuration; missing or
    // broken files change nothing beyond what was read before the damage. Why the INI file
    // could not be read whole goes into m_maintenanceIniError.
    void readMaintenanceConfigFiles(const QString &dir);
    // The folder that holds the maintenance tool's bundle: where it reads its record from, and
    // the one installation it acts on.
    static QString maintenanceToolFolder();
    // Why a maintenance tool must not act on what its record names (PackageManagerCore::
    // startRefusal()); empty for an installer and for a record that leads to its own folder.
    QString maintenanceRecordProblem() const;
    // Where the start found the record's target to be the tool's own folder (no
    // maintenanceRecordProblem()), the tool's program below it ("<tool>.app/Contents/MacOS/
    // <tool>"): the folder a run opens must hold this very program
    // (FileAccess::Confined::holdsThisProgram()). Empty for an installer and where it did not.
    QString ownProgramOfTheRun() const;
    // Opens the installation folder for the run (FileAccess::setInstallationFolder()) and judges
    // it the tool's own: it holds the program that runs (ownProgramOfTheRun()). A folder or a
    // link that another user put at the target's name since the start is not: nothing below the
    // target is reached from then on (FileAccess::Confined::refuse()), and the reason comes back
    // (empty: the folder is held).
    QString holdOwnFolder();

    // Both delete the components of their lists (a component takes its children along) and
    // make the install list stale. A replaced component sits in the replacement table and, in
    // the updater's case, also among the dependency components: it is deleted once.
    void clearAllComponentLists();
    // Empties both models, so that they never show components that are about to go.
    void releaseComponentsFromModels();
    void clearUpdaterComponentLists();
    // The components that new packages replace, and the table replaced name -> (replacing,
    // replaced component), of the tree or of the updater lists.
    QList<Component *> &replacementDependencyComponents(RunMode mode);
    QHash<QString, QPair<Component *, Component *>> &componentsToReplace(RunMode mode);

    QHash<QString, VexoUpdater::PackageInfo> localInstalledPackages();
    QList<VexoUpdater::Update *> remotePackages();
    // Hangs every component of the table under the nearest component whose name is a dotted
    // prefix of its own, appends the rest as roots and sets the initial check states. On
    // failure (a stop, or an error of a script) no component of the table is left.
    bool buildComponentTree(QHash<QString, Component *> &components, bool loadScript);
    // The names of the table in the order the user sees them listed: by display name, then by
    // name. A table's own order changes with every start of the program (the hash's seed), and
    // the roots, the children of equal priority and the updates are appended in the order walked.
    static QStringList namesInDisplayOrder(const QHash<QString, Component *> &components);
    // availableComponents() now, for a script that is being loaded: within a
    // HeldComponentSnapshot the one list taken when it began.
    ComponentSnapshot componentSnapshot() const;
    // Loading every script of a tree would otherwise take the list once per component, which
    // makes the build quadratic. Only for loops in which the component lists do not change.
    class HeldComponentSnapshot
    {
        Q_DISABLE_COPY(HeldComponentSnapshot)
    public:
        explicit HeldComponentSnapshot(PackageManagerCorePrivate *d);
        ~HeldComponentSnapshot();

    private:
        PackageManagerCorePrivate *const m_d;
    };
    // Runs the repository job unless its result may be reused; Failure when it fails.
    bool fetchMetaInformationFromRepositories();
    // Makes each fetched repository an update source (the installer's payload stays one);
    // with parseChecksum the repository's "Checksum" element switches the archive checks.
    bool addUpdateResourcesFromRepositories(bool parseChecksum);
    // The installer's own payload, as the update source of priority 0.
    void addPayloadUpdateSource();
    // Deletes the components of a build that failed, the table's and the lists' alike, each
    // once.
    void discardAllComponents(const QHash<QString, Component *> &components);
    void discardUpdaterComponents(const QHash<QString, Component *> &components);

    // Operation execution.
    using OperationType = OperationStep;
    // Runs the step on a worker of the global thread pool while the calling thread keeps its
    // events flowing. Whatever the step throws becomes the operation's error (a failed step);
    // it never leaves the worker.
    static bool performOperationThreaded(VexoUpdater::UpdateOperation *operation,
                                         OperationType type = OperationType::Perform);
    void connectOperationToInstaller(VexoUpdater::UpdateOperation *operation,
                                     double operationPartSize);
    void connectOperationCallMethodRequest(VexoUpdater::UpdateOperation *operation);
    // Created through the factory and kept in the owned list (also a null result).
    VexoUpdater::UpdateOperation *createOwnedOperation(const QString &type);
    // Every occurrence leaves the owned list; null when the operation was not in it.
    VexoUpdater::UpdateOperation *takeOwnedOperation(VexoUpdater::UpdateOperation *operation);
    static int countProgressOperations(const QList<VexoUpdater::UpdateOperation *> &operations);
    int countProgressOperations(const QList<Component *> &components);
    void callBeginInstallation(const QList<Component *> &components);
    void stopProcessesForUpdates(const QList<Component *> &components);
    static bool isProcessRunning(const QString &name,
                                 const QList<VexoUpdater::ProcessInfo> &processes);
    VexoUpdater::UpdateOperation *createPathOperation(const QFileInfo &fileInfo,
                                                      const QString &componentName);
    void registerPathesForUninstallation(const QList<QPair<QString, bool>> &pathesForUninstallation,
                                         const QString &componentName);
    // Asks the "installationErrorWithRetry" question of a failed step. Answers that nobody gave
    // (MessageBoxHandler::answersWithoutUser) may say Retry MessageBoxHandler::MaxAutomaticRetries
    // times per counter; the next becomes whenExhausted, with a log line, so an unattended run
    // cannot loop forever. The counter then exceeds that bound: nobody chose whenExhausted.
    QMessageBox::StandardButton askRetry(int *automaticRetries, const QString &text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton whenExhausted);
    // What a maintenance run could not do without anybody deciding so
    // (packagemanagercore_maintenanceruns.cpp): each error that nobody answered and that was
    // taken as Ignore, and each entry that its removals left (FileAccess::takeLeftEntries()).
    // Such a run ends as a failure that names the first and counts the others; the folders a
    // removal kept on purpose (not the installation's) it only says. Each is judged at the end
    // on what is left: an entry that a later removal of the run took, or the error of a step
    // whose undo left only what is gone by then, counts no more; an entry that cannot be looked
    // at counts (FileAccess::mayBeLeft()).
    void startLeftAccounting();
    // After an Ignore: counted when nobody gave it (MessageBoxHandler::answersWithoutUser), as
    // long as anything is left at the paths that the failed step left (none: for good).
    // Returns whether it counts.
    bool noteIgnored(const QString &text, const QStringList &paths = QStringList());
    // Takes what the removals noted: the folders kept on purpose, and the entries left, which
    // count as not done where count says so. Returns the entries left.
    QList<FileAccess::LeftEntry> collectLeftEntries(bool count = true);
    // Says the kept folders; returns the run's failure, empty when everything was done.
    QString finishLeftAccounting(bool removal);
    // Whether the run has left anything of the installation so far (not what it kept on
    // purpose).
    bool anythingNotDone();
    // The complete removal of the target folder, with administrator rights when elevate says.
    void removeTargetTree(bool elevate);
    // What the removal removes last: the running maintenance tool (its bundle), its data file
    // and the installation's records.
    QStringList toolFilesOfTheRemoval() const;
    // Throws Pakmor::Error.
    void installComponent(Component *component, double progressOperationSize,
                          bool adminRightsGained = false);
    // Writes the installed-packages file, inside the target only and never through a link; a
    // record that could not be read is not written. Its sync waits for the disk, so a worker
    // writes it while the window keeps painting. False with the reason in *error.
    bool writePackagesRecord(QString *error = nullptr);

    // A privileged helper that the run worked through and that was given up (it stopped
    // answering within its reply timeout, or ended) cannot take back what it wrote: a new one is
    // started for the rollback, with the same rights. Empty when forwarding needs no new helper
    // or one answers; otherwise why none could be started.
    QString replaceLostHelper();
    // message, and what became of the privileged helper when it was given up under the run:
    // a step's own text ("Extraction failed.") does not say that the helper was the cause.
    QString withHelperLoss(const QString &message) const;
    // withHelperLoss(), and where the installation folder's name no longer leads to the folder
    // the run opened (another folder or a link took its place), that too: a step that failed
    // for it ("Extraction failed.") does not say so.
    QString withRunLosses(const QString &message) const;
    // Whether the run works through a privileged helper that was given up: a step that failed
    // for it is not tried again (it would fail at once), the run fails.
    bool helperGivenUp() const;

    // Before the first step of a run that installs or updates anything: throws Pakmor::Error,
    // naming them, when a licence the run installs was not accepted on the licence page.
    void checkLicensesAccepted() const;
    // The runs; true on success, false after a handled error.
    bool runInstaller();
    bool runPackageUpdater();
    bool runUninstaller();
    // Undoes the operations in the given order. A component goes from the installed-packages
    // record once its last operation is undone, unless the undo of one of them left something of
    // it (not an error taken as Ignore): those operations go to leftBehind, for the record to
    // keep them, so that a later run can remove what is left. The operations no longer count among
    // the installation's steps (PackageManagerCore::installedSteps()) while they are undone.
    // Throws Pakmor::Error.
    void runUndoOperations(const QList<VexoUpdater::UpdateOperation *> &undoOperations,
                           double undoOperationProgressSize, bool adminRightsGained,
                           bool deleteOperation,
                           QList<VexoUpdater::UpdateOperation *> *leftBehind = nullptr);

    // The backup of the update run (packagemanagercore_updatebackup.cpp): what its undo phase
    // removes goes into a folder in the target directory, so that a failed run, or the next
    // start after a run that ended in the middle, puts the installation back as it was.
    QString removalBackupPath() const;
    QString maintenanceDataFile() const;
    // Makes the backup, with a copy of the installed-packages file. Throws Pakmor::Error.
    void openRemovalBackup();
    // Before the record's operation is undone: its mark, and a copy of a file its undo
    // rewrites. Throws Pakmor::Error.
    void prepareUndoInBackup(VexoUpdater::UpdateOperation *operation);
    // Notes a performed operation in the backup, for a later start to undo; nothing without one.
    void journalPerformed(VexoUpdater::UpdateOperation *operation);
    // After the new operations were rolled back: puts back what the undo phase removed, performs
    // again what it changed in place, puts the record file back and removes the backup (which
    // stays when something could not be put back). record: the operations as at the start.
    void restoreFromRemovalBackup(const QList<VexoUpdater::UpdateOperation *> &record);
    bool putBackUndone(VexoUpdater::RemovalBackup *backup,
                       const QList<VexoUpdater::UpdateOperation *> &record);
    // Once the record of a successful run is written.
    void discardRemovalBackup();
    // After a successful update or package-manager run whose maintenance tool could not be
    // written: undoes what the run performed and puts back what it removed, with the records
    // as they were (m_unrecordedRun), so that the installation stays the one they describe.
    void rollBackUnrecordedRun();
    // A backup left by an update that ended in the middle: undoes what that run performed and
    // puts back what it removed, unless the maintenance tool was written already.
    void repairInterruptedUpdate();

    // The journal of a complete removal (packagemanagercore_updatebackup.cpp): a folder in the
    // target directory that notes each step of the record whose undo is done, so that a removal
    // tried again after one that failed or ended in the middle does not undo a step twice (the
    // hidden copy of "AppendFile" is gone by then, a moved file is back). It holds while the
    // maintenance tool's data file is the one it was made for.
    QString removalJournalPath() const;
    // Reads the journal an earlier removal left into m_undoneEarlier; returns it, or null when
    // there is none or it belongs to an earlier record (then it goes).
    std::unique_ptr<VexoUpdater::RemovalBackup> readRemovalJournal();
    // The journal that the removal notes its undone steps in: the one read, else a new one.
    void openRemovalJournal();
    // Notes that the undo of the record's operation is done; nothing without a journal.
    void noteUndoneInJournal(const VexoUpdater::UpdateOperation *operation);
    void discardRemovalJournal();

    // The maintenance tool's program and record as a maintenance run finds them when it starts,
    // held open: during the run an archive's item or an undo may put anything else at their
    // names, or take them away, and the tool is written again from these, as the installer
    // writes its own after whatever its archives put there. Nothing for the installer.
    struct HeldToolFile
    {
        QSharedPointer<QFile> file;
        Internal::FileIdentity identity;
    };
    void holdToolFiles();
    // After a maintenance run was rolled back: the held program and record (and the bundle's
    // empty payload) written again where the run left something else at their names, or
    // nothing, so that the next start of the tool works.
    void putBackToolFiles();

    // The maintenance tool. Both writers throw Pakmor::Error.
    void writeUninstaller(QList<VexoUpdater::UpdateOperation *> performedOperations);
    void writeUninstallerBinary(QFile *const source, qint64 size, bool withEmptyPayload);
    // The same for the tool at toolPath; touches nothing of the engine, so that a worker may
    // run it.
    static void writeToolExecutable(const QString &toolPath, QFile *const source, qint64 size,
                                    bool withEmptyPayload);
    QString uninstallerName() const;
    void deleteUninstaller();
    // Whether a step that this run performed made the file at path (an archive's item, a
    // copy's destination): what a run may remove of a path a script hands in.
    bool isMadeByThisRun(const QString &path) const;

Q_SIGNALS:
    void installationStarted();
    void installationFinished();
    void uninstallationStarted();
    void uninstallationFinished();

private Q_SLOTS:
    void infoMessage(VexoJob *job, const QString &message);
    void handleMethodInvocationRequest(const QString &invokableMethodName);

public:
    VexoUpdater::Application m_updaterApplication;
    FSEngineClientHandler *m_FSEngineClientHandler = nullptr;

    int m_status = PackageManagerCore::Unfinished;
    QString m_error;
    // Why the last initialisation could not read config.xml; empty when it could.
    QString m_configurationError;

    Settings m_settings;
    bool m_needsRestart = false;
    bool m_testChecksum = false;
    bool m_completeUninstallation = false;
    bool m_needToWriteUninstaller = false;
    // The maintenance tool of a run could not be written (the run was rolled back): the run
    // did not end well, whatever its status said before.
    bool m_uninstallerWriteFailed = false;
    // A successful update or package-manager run until its maintenance tool is written: the
    // record as it was before the run, and the operations the run performed, which a failed
    // write undoes.
    struct UnrecordedRun
    {
        QList<VexoUpdater::UpdateOperation *> record;
        QList<VexoUpdater::UpdateOperation *> performed;
    };
    UnrecordedRun m_unrecordedRun;
    // The caller refused the start (PackageManagerCore::refuseStart()).
    bool m_startRefused = false;
    // Why the folder that the start opened was not the tool's own (holdOwnFolder()); the start
    // is refused then (PackageManagerCore::startRefusal()).
    QString m_ownFolderProblem;
    // A run got past its checks to its steps: only such a run has a log to write.
    bool m_runReachedSteps = false;
    // The steps runUndoOperations() is taking back.
    QSet<const VexoUpdater::UpdateOperation *> m_stepsBeingUndone;
    // A fetch of the remote package tree is under way
    // (PackageManagerCore::fetchRemotePackagesTree()).
    bool m_fetchingRemoteTree = false;
    // Why the maintenance tool's INI file could not be read whole; empty when it was.
    QString m_maintenanceIniError;
    // Whether that file named the installation's folder ("TargetDir" in "Variables").
    bool m_maintenanceIniNamesTarget = false;
    // maintenanceTargetProblem() for the target and the record's paths it was last asked for.
    struct TargetProblemCheck
    {
        bool done = false;
        QString target;
        QStringList extractedInto;
        QList<UndoPlace> places;
        QString problem;
    };
    mutable TargetProblemCheck m_targetProblemCheck;
    QHash<QString, QString> m_vars;
    // Kept with its references unreplaced; replaced when the maintenance tool is written.
    QString m_setupHostBinary;

    // The three operation lists; an operation is in at most one of them, and the engine
    // deletes all three. Owned: made by the engine for itself. Old: the record of earlier runs
    // read from the payload. Current session: what this process performed, in order.
    QList<VexoUpdater::UpdateOperation *> m_ownedOperations;
    QList<VexoUpdater::UpdateOperation *> m_performedOperationsOld;
    QList<VexoUpdater::UpdateOperation *> m_performedOperationsCurrentSession;

    // What the running maintenance run could not do (startLeftAccounting()): each with the
    // paths of what it left, when it names any, so that what is gone by the run's end counts no
    // more.
    struct NotDone
    {
        QString text;
        QStringList paths;
    };
    QList<NotDone> m_notDone;
    // The folders its removals kept, with the reason.
    QList<QPair<QString, QString>> m_keptFolders;
    // The only copies of files that undo steps could not put back (LeftEntry::onlyCopy): the
    // removal of the installation's folder leaves them.
    QStringList m_onlyCopies;

    // The backup of the running update run, or of a successful one whose record is not written.
    std::unique_ptr<VexoUpdater::RemovalBackup> m_removalBackup;
    // The journal of the running complete removal, and the steps of the record whose undo an
    // earlier removal noted as done.
    std::unique_ptr<VexoUpdater::RemovalBackup> m_removalJournal;
    QSet<const VexoUpdater::UpdateOperation *> m_undoneEarlier;
    // holdToolFiles(): the tool's program and its record.
    HeldToolFile m_heldProgram;
    HeldToolFile m_heldRecord;

    bool m_dependsOnLocalInstallerBinary = false;
    PackageManagerCore *const m_core;
    qint64 m_magicBinaryMarker;
    bool m_componentsToInstallCalculated = false;
    bool m_createLocalRepositoryFromBinary = false;
    // Set with PackageManagerCore::setProxyFactory(); null means the engine's own.
    std::unique_ptr<VexoUpdater::FileDownloaderProxyFactory> m_proxyFactory;
    // Fetches the metadata of every repository; made by the first initialisation that read the
    // configuration, a child of this object, reused by every fetch.
    GetRepositoriesMetaInfoJob *m_repoMetaInfoJob = nullptr;

    // The component lists; the engine owns every component in them.
    QList<Component *> m_rootComponents;
    QList<Component *> m_rootDependencyReplacements;
    QList<Component *> m_updaterComponents;
    QList<Component *> m_updaterComponentsDeps;
    QList<Component *> m_updaterDependencyReplacements;
    QHash<QString, QPair<Component *, Component *>> m_componentsToReplaceAllMode;
    QHash<QString, QPair<Component *, Component *>> m_componentsToReplaceUpdaterMode;

    // The finder of the last remote fetch; its updates live as long as it does.
    VexoUpdater::UpdateFinder *m_updateFinder = nullptr;
    // What a remote fetch may reuse.
    bool m_updatesFetched = false;
    bool m_repoFetched = false;
    bool m_updateSourcesAdded = false;

    // Set while a HeldComponentSnapshot lives.
    ComponentSnapshot m_heldComponentSnapshot;

    mutable ComponentModel *m_defaultModel = nullptr;
    mutable ComponentModel *m_updaterModel = nullptr;

    // Component resolution; the algorithms behind the engine's methods of the same names.
    bool calculateComponentsToInstall();
    bool appendComponentsToInstall(const QList<Component *> &components);
    bool appendComponentToInstall(Component *component);
    void realAppendToInstallComponents(Component *component);
    void insertInstallReason(Component *component, const QString &reason);
    QString installReason(Component *component) const;
    void clearComponentsToInstall();
    bool calculateComponentsToUninstall();
    bool appendComponentsToUninstall(const QList<Component *> &components);
    bool appendComponentToUninstall(Component *component);
    void resetComponentsToUserCheckedState();
    // Saves the component's check state for resetComponentsToUserCheckedState(), then sets it.
    void setCheckedState(Component *component, Qt::CheckState state);
    // Unchecks the component (saving its state) and puts it into the removal set.
    void markForUninstall(Component *component);
    // Forgets every component that resolution holds: the lists are about to be deleted.
    void clearResolution();

    QList<Component *> m_orderedComponentsToInstall;
    QSet<QString> m_toInstallComponentIds;
    // (component, dependency): the dependency edges followed in the current calculation.
    QSet<QPair<Component *, Component *>> m_visitedComponents;
    QHash<QString, QString> m_componentsToInstallReasons;
    QString m_componentsToInstallError;
    QSet<Component *> m_componentsToUninstall;
    // Components whose dependees a removal calculation has walked already.
    QSet<Component *> m_expandedForUninstall;
    QHash<Component *, Qt::CheckState> m_coreCheckedHash;
    // The name tables of the calculation that runs now (ResolutionScope).
    std::unique_ptr<ComponentLookup> m_lookup;

    // Flags the scripts share; reset() keeps them.
    QHash<QString, bool> m_sharedFlags;

    // What the licence page's accept box took last (PackageManagerCore::setAcceptedLicenses()).
    QList<QPair<QString, QString>> m_acceptedLicenses;

private:
    bool readConfiguration();
    void applyConfiguration();
};

} // namespace Pakmor

#endif // KW_INSTALLER_CORE_PACKAGEMANAGERCORE_P_H
