#include "installer/operations/extractarchiveoperation.h"

#include "installer/operations/extractarchiveoperation_p.h"
#include "installer/payload/fileutils.h"
#include "installer/payload/lib7z.h"
#include "updater/files/fileaccess.h"
#include "updater/system/processlimits.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QtDebug>

#include <algorithm>
#include <vector>

namespace Pakmor {

namespace {

const QLatin1String scExtractedFiles("files");
// How long an extraction goes at most without saying how far it has come, in milliseconds:
// within one percent of a very large archive the page must still move.
const qint64 scExtractionProgressInterval = 250;

} // namespace

// -- Callback

void ExtractArchiveOperation::Callback::setOwnOutput(const QStringList &nativePaths)
{
    m_ownOutput = QSet<QString>(nativePaths.cbegin(), nativePaths.cend());
}

bool ExtractArchiveOperation::Callback::prepareForFile(const QString &filePath)
{
    if (!FileAccess::exists(filePath))
        return true;
    // Moved aside, an earlier attempt's file would come back as the user's when this attempt
    // fails too, and leave "files": the undo would never remove it. "files" still lists it.
    if (m_ownOutput.contains(QDir::toNativeSeparators(filePath))
        && FileAccess::deleteEntry(filePath)) {
        return true;
    }

    const QString backup = generateBackupName(filePath);
    QString reason;
    if (FileAccess::rename(filePath, backup, &reason) || !FileAccess::exists(filePath)) {
        m_backupFiles.append(qMakePair(filePath, backup));
        return true;
    }
    qCritical("Could not rename %s to %s: %s", qUtf8Printable(filePath), qUtf8Printable(backup),
              qUtf8Printable(reason));
    return false;
}

void ExtractArchiveOperation::Callback::setCurrentFile(const QString &filePath)
{
    Q_EMIT progressChanged(QDir::toNativeSeparators(filePath));
}

Lib7z::HRESULT ExtractArchiveOperation::Callback::setCompleted(quint64 completed, quint64 total)
{
    if (total > 0) {
        const double fraction = qMin(1.0, double(completed) / double(total));
        const int percent = int(fraction * 100);
        // Every whole percent (the end too), and in between no longer apart than the interval:
        // the figure moves, and an archive of many small items does not flood the waiting
        // thread with one report per item.
        if (percent > m_reportedPercent
            || (fraction > m_reportedFraction && m_sinceReport.isValid()
                && m_sinceReport.hasExpired(scExtractionProgressInterval))) {
            m_reportedPercent = percent;
            m_reportedFraction = fraction;
            m_sinceReport.start();
            Q_EMIT fractionChanged(fraction);
        }
    }
    return m_state.loadRelaxed();
}

void ExtractArchiveOperation::Callback::statusChanged(PackageManagerCore::Status status)
{
    switch (status) {
    case PackageManagerCore::Failure:
        m_state.storeRelaxed(Lib7z::E_FAIL);
        break;
    case PackageManagerCore::Canceled:
        m_state.storeRelaxed(Lib7z::E_ABORT);
        break;
    default:
        break;
    }
}

QString ExtractArchiveOperation::Callback::generateBackupName(const QString &fn)
{
    const QString backup = fn + QLatin1String(".tmpUpdate");
    QString name = backup;
    for (int i = 0; FileAccess::exists(name); ++i)
        name = backup + QLatin1Char('.') + QString::number(i);
    return name;
}

QStringList ExtractArchiveOperation::Callback::restoreBackups()
{
    // Newest first: an archive that holds one path twice moved the first copy it wrote aside
    // as well, and the user's file must be the one that ends up at the path.
    QStringList restored;
    for (int i = m_backupFiles.size() - 1; i >= 0; --i) {
        const QString &path = m_backupFiles.at(i).first;
        const QString &backup = m_backupFiles.at(i).second;
        if (!FileAccess::exists(backup))
            continue;
        const FileAccess::Entry written = FileAccess::entryAt(path);
        if (written == FileAccess::Entry::Link || written == FileAccess::Entry::File)
            FileAccess::deleteEntry(path);
        QString reason;
        if (FileAccess::rename(backup, path, &reason)) {
            restored.append(path);
        } else {
            qWarning("Could not restore %s from %s: %s", qUtf8Printable(path),
                     qUtf8Printable(backup), qUtf8Printable(reason));
        }
    }
    m_backupFiles.clear();
    return restored;
}

void ExtractArchiveOperation::Callback::removeBackups(Operation *op)
{
    for (const auto &entry : qAsConst(m_backupFiles)) {
        // A folder that a file or link took the place of (the facade replaces none that holds
        // anything but a file manager's files) goes at once: the delayed deletion takes only
        // files and would leave it in the temporary folder for good.
        const QFileInfo backup(entry.second);
        if (backup.isDir() && !backup.isSymLink()) {
            removeSystemGeneratedFiles(entry.second);
            if (FileAccess::removeDir(entry.second))
                continue;
        }
        op->deleteFileNowOrLater(entry.second);
    }
    m_backupFiles.clear();
}

// -- Runnable

ExtractArchiveOperation::Runnable::Runnable(const QString &archivePath,
                                            const QString &targetDirectory, Callback *callback)
    : m_archivePath(archivePath)
    , m_targetDirectory(targetDirectory)
    , m_callback(callback)
{ }

void ExtractArchiveOperation::Runnable::run()
{
    // The installer's payload, or whatever path a package names: below the installation never
    // through a link, elsewhere only as this process may read it.
    QFile archive(m_archivePath);
    QString reason;
    if (!FileAccess::openHandedIn(&archive, &reason)) {
        // A reason that says why in a sentence of its own ends with a full stop already.
        if (reason.endsWith(QLatin1Char('.')))
            reason.chop(1);
        Q_EMIT finished(false, tr("Could not open %1 for reading: %2.").arg(m_archivePath, reason));
        return;
    }

    try {
        Lib7z::extractArchive(&archive, m_targetDirectory, m_callback);
    } catch (const Lib7z::SevenZipException &e) {
        // The facade's messages end with a full stop of their own.
        QString message = e.message();
        if (message.endsWith(QLatin1Char('.')))
            message.chop(1);
        Q_EMIT finished(false, tr("Error while extracting %1: %2.").arg(m_archivePath, message));
        return;
    } catch (...) {
        Q_EMIT finished(false,
                        tr("Unknown exception caught while extracting %1.").arg(m_archivePath));
        return;
    }
    Q_EMIT finished(true, QString());
}

// -- Receiver

void ExtractArchiveOperation::Receiver::runnableFinished(bool ok, const QString &msg)
{
    m_success = ok;
    m_errorString = msg;
    Q_EMIT finished();
}

// -- WorkerThread

WorkerThread::WorkerThread(ExtractArchiveOperation *op, const QStringList &files,
                           const QString &target, QObject *parent)
    : QThread(parent)
    , m_files(files)
    , m_target(target)
    , m_op(op)
{ }

namespace {

// How often the handled paths are passed on, in milliseconds: often enough for the detail
// text to follow.
const qint64 scRemovalBatchInterval = 25;
// The most paths of one folder removed together: the detail text follows between them.
const int scRemovalGroupSize = 256;

QString parentOfRecorded(const QString &file)
{
    const int slash = file.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? file.left(slash) : QString();
}

} // namespace

void WorkerThread::judgeRecordedPaths()
{
    // Once per folder, not per file: most paths share their parent with the one before. The
    // target as one Boundary: nothing is removed before every folder is judged, and each level
    // of a deep tree is looked at once, not once for every folder below it.
    FileAccess::Boundary target(m_target);
    for (const QString &recorded : m_files) {
        const QString file = QDir::fromNativeSeparators(recorded);
        const QString parent = parentOfRecorded(file);
        if (!m_parentInside.contains(parent)) {
            QString reason;
            const bool inside
                = FileAccess::staysInUndoTarget(file, &reason) && target.staysInside(file, &reason);
            if (!inside) {
                qWarning().noquote()
                    << tr("Leaving what the extraction put into %1 alone: %2").arg(parent, reason);
            }
            m_parentInside.insert(parent, inside);
        }
        for (QString folder = parent; !folder.isEmpty() && !m_folders.contains(folder);
             folder = parentOfRecorded(folder)) {
            m_folders.insert(folder);
        }
    }
}

bool WorkerThread::parentStaysInside(const QString &file) const
{
    return m_parentInside.value(parentOfRecorded(QDir::fromNativeSeparators(file)), true);
}

void WorkerThread::removeOne(const QString &file)
{
    if (!parentStaysInside(file))
        return;
    const QString path = QDir::fromNativeSeparators(file);
    if (m_folders.contains(path) && FileAccess::entryAt(file) == FileAccess::Entry::Link) {
        // Neither it nor what it leads to is the installation's folder: it stays, and the run
        // says so.
        FileAccess::noteLeft(FileAccess::LeftEntry {
            path, tr("the extraction made a folder there, and a link is there now"), false, true });
        return;
    }
    // Through FileAccess, on the folder the walk reaches: an update that fails later puts the old
    // files back, a file in use goes aside in its own folder until the next start, and a link
    // put on the way since the folder was judged (judgeRecordedPaths()) leaves the entry, and
    // what the link leads to, as they are (the link is noted).
    QString reason;
    QString movedTo;
    switch (FileAccess::Judged::removeOrMoveAside(file, false, &movedTo, &reason)) {
    case FileAccess::Removal::Removed:
    case FileAccess::Removal::ThroughLink:
        return;
    case FileAccess::Removal::MovedAside:
        m_op->registerForDelayedDeletion(QStringList(movedTo));
        return;
    case FileAccess::Removal::Failed:
        // What stays is noted for the run to say: the undo itself goes on with the rest.
        FileAccess::noteLeft(FileAccess::LeftEntry { path, reason });
        return;
    case FileAccess::Removal::FolderThere:
        break;
    }
    // Another file system mounted there now is not the folder the extraction made.
    if (FileAccess::isMountInUndoTarget(file))
        return;
    removeSystemGeneratedFiles(file);
    // Only an empty folder goes: what else was put into it stays, on purpose or because it
    // could not be removed (noted then already).
    if (!FileAccess::Judged::removeDir(file, &reason)
        && FileAccess::entryAt(file) == FileAccess::Entry::Folder
        && QDir(file).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System
                              | QDir::NoDotAndDotDot)) {
        FileAccess::noteLeft(FileAccess::LeftEntry { path, reason });
    }
}

int WorkerThread::removeFolderGroup(int first)
{
    const QString file = QDir::fromNativeSeparators(m_files.at(first));
    const int slash = file.lastIndexOf(QLatin1Char('/'));
    const QStringRef folder = file.leftRef(slash + 1);
    const int end = qMin(m_files.size(), first + scRemovalGroupSize);
    QStringList names;
    QVector<int> positions;
    // Folders the extraction made, and whatever the removal could not take, go through
    // removeOne() after the files.
    std::vector<int> rest;
    int next = first;
    for (; next < end; ++next) {
        const QString other = QDir::fromNativeSeparators(m_files.at(next));
        if (!other.startsWith(folder) || other.indexOf(QLatin1Char('/'), slash + 1) >= 0)
            break;
        if (m_folders.contains(other)) {
            rest.push_back(next);
            continue;
        }
        names.append(other.mid(slash + 1));
        positions.append(next);
    }
    // A folder left alone (judgeRecordedPaths()) is removeOne()'s to pass over.
    if (slash > 0 && parentStaysInside(file)) {
        for (const int position : FileAccess::Judged::removeEach(file.left(slash), names))
            rest.push_back(positions.at(position));
    } else {
        rest.insert(rest.end(), positions.cbegin(), positions.cend());
    }
    std::sort(rest.begin(), rest.end());
    for (const int position : rest)
        removeOne(m_files.at(position));
    return next;
}

void WorkerThread::run()
{
    judgeRecordedPaths();
    // Newest first: what a folder holds goes before the folder is tried. The files of one
    // folder go together, the folder reached once for them (removeFolderGroup()); while a
    // backup takes what is removed, removeEach() leaves each path to removeOne(), in order. On
    // one thread: the file system takes the removals in one folder one at a time anyway, and
    // threads that wait for each other there only spend more.
    QStringList batch;
    QElapsedTimer sinceEmission;
    sinceEmission.start();
    for (int i = 0; i < m_files.size();) {
        const int next = removeFolderGroup(i);
        for (; i < next; ++i)
            batch.append(m_files.at(i));
        if (sinceEmission.elapsed() >= scRemovalBatchInterval) {
            Q_EMIT outputTextsChanged(batch);
            batch.clear();
            sinceEmission.restart();
        }
    }
    if (!batch.isEmpty())
        Q_EMIT outputTextsChanged(batch);
}

// -- ExtractArchiveOperation

ExtractArchiveOperation::ExtractArchiveOperation()
{
    setName(QStringLiteral("Extract"));
}

void ExtractArchiveOperation::backup() { }

bool ExtractArchiveOperation::performOperation()
{
    if (!checkArgumentCount(this, 2,
                            tr("Invalid arguments in %0: %1 arguments given, 2 expected."))) {
        return false;
    }
    const QStringList args = arguments();

    Receiver receiver;
    Callback callback;
    callback.setOwnOutput(value(scExtractedFiles).toStringList());
    // Direct: the extracting thread records each path while the calling thread only waits.
    connect(&callback, &Callback::progressChanged, this,
            &ExtractArchiveOperation::slotProgressChanged, Qt::DirectConnection);
    connect(&callback, &Callback::fractionChanged, this,
            &ExtractArchiveOperation::extractionProgressChanged, Qt::DirectConnection);
    if (PackageManagerCore *core = engineOf(this)) {
        connect(core, &PackageManagerCore::statusChanged, &callback, &Callback::statusChanged,
                Qt::QueuedConnection);
    }

    auto *runnable = new Runnable(args.at(0), args.at(1), &callback);
    // Queued when the runnable runs on the pool, direct when it runs here.
    connect(runnable, &Runnable::finished, &receiver, &Receiver::runnableFinished);

    QEventLoop loop;
    connect(&receiver, &Receiver::finished, &loop, &QEventLoop::quit);
    if (VexoUpdater::threadStartProblem().isEmpty()
        && QThreadPool::globalInstance()->tryStart(runnable)) {
        loop.exec();
    } else {
        // No free thread in the pool (the engine may be running operations on all of them), or
        // no descriptor left for a new one's event loop: extract here; no status change can
        // stop it then.
        runnable->run();
        delete runnable;
    }

    if (receiver.success()) {
        callback.removeBackups(this);
        return true;
    }

    // The files moved aside go back, and leave "files": undo removes what the extraction wrote,
    // never a user's own file at a path that the archive also holds.
    const QStringList restored = callback.restoreBackups();
    if (!restored.isEmpty()) {
        QStringList files = value(scExtractedFiles).toStringList();
        for (const QString &path : restored)
            files.removeAll(QDir::toNativeSeparators(path));
        setValue(scExtractedFiles, files);
    }
    setError(UserDefinedError, receiver.errorString());
    return false;
}

bool ExtractArchiveOperation::undoOperation()
{
    const QStringList files = value(scExtractedFiles).toStringList();

    WorkerThread thread(this, files, arguments().value(1));
    const auto announce = [this](const QStringList &files) {
        for (const QString &file : files)
            Q_EMIT outputTextChanged(file);
    };
    // The engine undoes each step on a worker thread, which removes the paths itself: a thread
    // of its own for each step of a large removal cost more than some of its files. Only the
    // thread of the application's events hands the work to one and keeps its events going;
    // where no descriptor is left for a thread's event loop, the removal runs here too: an undo
    // that did not run would leave what the extraction wrote.
    const QCoreApplication *const application = QCoreApplication::instance();
    if ((application && QThread::currentThread() != application->thread())
        || !VexoUpdater::threadStartProblem().isEmpty()) {
        connect(&thread, &WorkerThread::outputTextsChanged, this, announce, Qt::DirectConnection);
        thread.run();
        return true;
    }
    QEventLoop loop;
    // Every handled path is still announced, one signal each, on this object's thread.
    connect(&thread, &WorkerThread::outputTextsChanged, this, announce, Qt::QueuedConnection);
    connect(&thread, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    thread.start();
    loop.exec();
    // Deleted here rather than later: the calling thread may never run an event loop again.
    thread.wait();
    return true;
}

bool ExtractArchiveOperation::testOperation()
{
    return true;
}

Operation *ExtractArchiveOperation::clone() const
{
    return new ExtractArchiveOperation();
}

void ExtractArchiveOperation::slotProgressChanged(const QString &progress)
{
    // Taken out of the values first, so that the list is not shared and growing it does not
    // copy it once per item.
    QStringList files = value(scExtractedFiles).toStringList();
    clearValue(scExtractedFiles);
    files.prepend(progress);
    setValue(scExtractedFiles, files);
    Q_EMIT outputTextChanged(progress);
}

} // namespace Pakmor
