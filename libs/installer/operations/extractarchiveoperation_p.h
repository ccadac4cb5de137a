// The helpers of Pakmor::ExtractArchiveOperation: the extraction callback that moves existing
// files aside and follows the engine's status, the runnable that drives the archive facade on
// a pool thread, the receiver of its outcome, and the thread that deletes on undo. Each is made
// anew for one perform or undo.
#ifndef KW_INSTALLER_OPERATIONS_EXTRACTARCHIVEOPERATION_P_H
#define KW_INSTALLER_OPERATIONS_EXTRACTARCHIVEOPERATION_P_H

#include "installer/core/packagemanagercore.h"
#include "installer/operations/extractarchiveoperation.h"
#include "installer/payload/extractcallback.h"

#include <QAtomicInt>
#include <QElapsedTimer>
#include <QHash>
#include <QPair>
#include <QRunnable>
#include <QSet>
#include <QStringList>
#include <QThread>
#include <QVector>

namespace Pakmor {

class ExtractArchiveOperation::Callback : public QObject, public Lib7z::ExtractCallback
{
    Q_OBJECT
    Q_DISABLE_COPY(Callback)

public:
    Callback() = default;

    // The paths that an earlier perform of the same operation wrote (its "files"): a retry finds
    // its own partial output there, which is replaced, not kept as if it were the user's.
    void setOwnOutput(const QStringList &nativePaths);

    // (path, backup name) of every file moved aside, in the order they were moved.
    QVector<QPair<QString, QString>> backupFiles() const { return m_backupFiles; }

    // Moves every backup back to its path, newest first, removing what the extraction wrote
    // there. Returns the paths put back.
    QStringList restoreBackups();
    // Deletes the backups once they are no longer needed.
    void removeBackups(Operation *op);

    bool prepareForFile(const QString &filePath) override;
    void setCurrentFile(const QString &filePath) override;
    Lib7z::HRESULT setCompleted(quint64 completed, quint64 total) override;

Q_SIGNALS:
    void progressChanged(const QString &filename);
    void fractionChanged(double fraction);

public Q_SLOTS:
    void statusChanged(Pakmor::PackageManagerCore::Status status);

private:
    static QString generateBackupName(const QString &fn);

    // Written by the thread that waits for the extraction, read by the extracting one.
    QAtomicInt m_state { Lib7z::S_OK };
    // On the extracting thread: the last whole percent passed on, and since when.
    int m_reportedPercent = -1;
    double m_reportedFraction = -1;
    QElapsedTimer m_sinceReport;
    QVector<QPair<QString, QString>> m_backupFiles;
    QSet<QString> m_ownOutput;
};

class ExtractArchiveOperation::Runnable : public QObject, public QRunnable
{
    Q_OBJECT
    Q_DISABLE_COPY(Runnable)

public:
    Runnable(const QString &archivePath, const QString &targetDirectory, Callback *callback);

    void run() override;

Q_SIGNALS:
    void finished(bool success, const QString &errorString);

private:
    const QString m_archivePath;
    const QString m_targetDirectory;
    Callback *const m_callback;
};

class ExtractArchiveOperation::Receiver : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Receiver)

public:
    Receiver() = default;

    bool success() const { return m_success; }
    QString errorString() const { return m_errorString; }

public Q_SLOTS:
    void runnableFinished(bool ok, const QString &msg);

Q_SIGNALS:
    void finished();

private:
    bool m_success = false;
    QString m_errorString;
};

// Deletes the recorded paths of an extraction, newest first: files and links, then the
// folders that are empty by then. Only where they are still the entries the extraction made:
// a path now reached through a link that leads outside the extraction's folder or the
// installation's target, and a link now in the place of a folder it made, are left alone.
class WorkerThread : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY(WorkerThread)

public:
    WorkerThread(ExtractArchiveOperation *op, const QStringList &files, const QString &target,
                 QObject *parent = nullptr);

    void run() override;

Q_SIGNALS:
    // The paths handled since the last emission, in order. One signal per path would wake
    // the waiting thread once per file, which costs more than removing the file.
    void outputTextsChanged(const QStringList &filenames);

private:
    // Looks at the recorded paths before anything goes: which of them were folders (others
    // were recorded inside them), and which parent folders still lead inside.
    void judgeRecordedPaths();
    bool parentStaysInside(const QString &file) const;
    // One path as before: a file or link goes at once; what else is there (a folder, a file
    // that could not be removed) is looked at.
    void removeOne(const QString &file);
    // Removes the paths from position first on that lie in one folder, at most a group's
    // worth, together; returns the position of the next folder's paths.
    int removeFolderGroup(int first);

    const QStringList m_files;
    const QString m_target;
    ExtractArchiveOperation *const m_op;
    QSet<QString> m_folders;
    QHash<QString, bool> m_parentInside;
};

} // namespace Pakmor

#endif // KW_INSTALLER_OPERATIONS_EXTRACTARCHIVEOPERATION_P_H
