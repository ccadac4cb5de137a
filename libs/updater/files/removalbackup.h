// RemovalBackup: a folder that takes over what a run removes from an installation, so that the
// run can put everything back when it fails later. While one is active (setActive()), the
// removals of FileAccess (remove(), removeDir(), removeTree()) rename the entry into the folder
// instead of deleting it: one rename on the same volume, done by the privileged helper when it
// serves the path, so a whole tree goes aside at once and comes back with its bytes,
// permissions and times. An entry on another volume is copied into the folder (a file or a
// link) or taken apart (a folder) instead.
//
// Every entry is written to the folder's journal before it moves, so that a later process can
// still put back what a killed one had moved: load() reads the journal, restore() puts entries
// back. Entries are grouped by the mark in force when they were taken (setMark()), so that the
// caller can put back the effects of one step at a time. The journal also carries the caller's
// own lines (note()).
//
// The object does not own what is in the folder: discard() deletes it, and the destructor only
// stops it being the active one.
#ifndef KW_UPDATER_FILES_REMOVALBACKUP_H
#define KW_UPDATER_FILES_REMOVALBACKUP_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace VexoUpdater {

class RemovalBackup
{
    Q_DISABLE_COPY(RemovalBackup)

public:
    explicit RemovalBackup(const QString &folder);
    ~RemovalBackup();

    QString folder() const;

    // Makes the folder and its journal; fails when anything is at the folder's path already.
    bool create(QString *error = nullptr);
    // Reads the journal of a folder that an earlier run left. A folder without a journal reads
    // as an empty one.
    bool load(QString *error = nullptr);

    // The process's active backup: FileAccess's removals go into it. One at a time.
    void setActive(bool active);
    bool isActive() const;
    static RemovalBackup *active();

    // Entries taken from now on belong to mark. Journaled, so that a later process knows every
    // mark that was set, also those under which nothing was taken.
    bool setMark(int mark, QString *error = nullptr);
    // The marks set, in the order they were set.
    QList<int> marks() const;

    // Moves the file, link or folder at path into the folder (FileAccess calls it while this
    // backup is active). A folder that holds this backup is emptied instead, and stays.
    bool take(const QString &path, QString *error = nullptr);
    // Keeps a copy of the file at path, which restore() puts back over it: for a file that a
    // step changes in place.
    bool keepCopy(const QString &path, QString *error = nullptr);
    // Renames the entry at from to to (FileAccess::rename(): nothing at to is replaced),
    // journaled first; restore() renames it back. For an undo that puts a copy it kept back in
    // the place of what it removed (the hidden copy of "AppendFile"): the copy is one the
    // record of the installation still names when the run is put back.
    bool rename(const QString &from, const QString &to, QString *error = nullptr);

    // Puts back what was taken under mark, last first; what is at an entry's path by then is
    // replaced (a folder there gets the entry's contents), and what was renamed goes back to
    // its name. Entries put back before, and entries whose move or rename had not happened yet
    // when a process ended, are passed over. The paths that
    // could not be put back go into failed; the others are still put back. An entry whose path
    // no longer stays in the undo target (FileAccess::staysInUndoTarget()) is not put back.
    bool restore(int mark, QStringList *failed = nullptr);

    // A line of the caller's own under key (a word without blanks).
    bool note(const QString &key, const QByteArray &data, QString *error = nullptr);
    // The data of every line under key, in the order written.
    QList<QByteArray> notes(const QString &key) const;

    // Deletes the folder with everything in it. Not while active.
    bool discard(QString *error = nullptr);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_FILES_REMOVALBACKUP_H
