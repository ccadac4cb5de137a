#include "updater/files/removalbackup.h"

#include "updater/files/fileaccess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRecursiveMutex>
#include <QUrl>
#include <QtDebug>

#include <atomic>

namespace VexoUpdater {

namespace {

std::atomic<RemovalBackup *> s_active { nullptr };

const QLatin1String scJournal("journal");

QString tr(const char *text)
{
    return QCoreApplication::translate("VexoUpdater::RemovalBackup", text);
}

bool failWith(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

const QDir::Filters scEverything
    = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

bool isRealDir(const QFileInfo &info)
{
    return info.isDir() && !info.isSymLink();
}

} // namespace

class RemovalBackup::Private
{
public:
    // 'm' moved into the folder, 'c' a copy in the folder, 'd' an empty folder that was
    // removed where it stood (recreated with its permissions), 'r' an entry renamed from origin
    // to path where it stood.
    struct Entry
    {
        int mark = 0;
        char kind = 'm';
        QString name;
        QString path;
        QString origin;
        int permissions = 0;
        bool done = false;
    };

    QString stored(const Entry &entry) const { return folder + QLatin1Char('/') + entry.name; }
    QString nextName() { return QString::number(++counter); }
    bool openJournal(QString *error);
    bool writeLine(const QByteArray &line, QString *error);
    bool writeEntry(const Entry &entry, QString *error);
    bool copyInto(const QFileInfo &source, const QString &target, QString *error);
    bool putBack(const QString &stored, const QString &path, QString *error);
    QString copyBeside(const QFileInfo &source, const QString &path, QString *error);
    bool parse(const QByteArray &line);

    QString folder;
    QFile journal;
    QRecursiveMutex mutex;
    int mark = 0;
    int counter = 0;
    QList<Entry> entries;
    QList<int> marks;
    QList<QPair<QString, QByteArray>> notes;
};

bool RemovalBackup::Private::openJournal(QString *error)
{
    if (journal.isOpen())
        return true;
    const QString name = folder + QLatin1Char('/') + scJournal;
    // A new journal for a new backup; that of a backup an earlier run left is written on.
    journal.setFileName(name);
    QString reason;
    const bool opened = FileAccess::exists(name)
        ? FileAccess::open(
            &journal, QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly, &reason)
        : FileAccess::openNew(&journal, QIODevice::WriteOnly | QIODevice::Append,
                              QFile::ReadOwner | QFile::WriteOwner, &reason);
    if (!opened && reason.isEmpty())
        reason = journal.errorString();
    return opened || failWith(error, reason);
}

bool RemovalBackup::Private::writeLine(const QByteArray &line, QString *error)
{
    if (!openJournal(error))
        return false;
    // Flushed line by line: a process that ends in the middle leaves every entry it moved
    // already written.
    if (journal.write(line + '\n') != line.size() + 1 || !journal.flush())
        return failWith(error,
                        tr("Could not write %1: %2")
                            .arg(folder + QLatin1Char('/') + scJournal, journal.errorString()));
    return true;
}

bool RemovalBackup::Private::writeEntry(const Entry &entry, QString *error)
{
    QByteArray line;
    if (entry.kind == 'd')
        line = "dir " + QByteArray::number(entry.permissions);
    else if (entry.kind == 'r')
        line = "rename " + QUrl::toPercentEncoding(entry.origin);
    else
        line = (entry.kind == 'c' ? "copy " : "move ") + entry.name.toUtf8();
    return writeLine(line + ' ' + QUrl::toPercentEncoding(entry.path), error);
}

bool RemovalBackup::Private::parse(const QByteArray &line)
{
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() == 2 && fields.at(0) == "mark") {
        bool ok = false;
        mark = fields.at(1).toInt(&ok);
        if (ok)
            marks.append(mark);
        return ok;
    }
    if (fields.size() != 3)
        return false;
    if (fields.at(0) == "note") {
        notes.append(qMakePair(QString::fromUtf8(fields.at(1)),
                               QByteArray::fromPercentEncoding(fields.at(2))));
        return true;
    }
    Entry entry;
    entry.mark = mark;
    entry.path = QUrl::fromPercentEncoding(fields.at(2));
    if (fields.at(0) == "dir") {
        entry.kind = 'd';
        entry.permissions = fields.at(1).toInt();
    } else if (fields.at(0) == "rename") {
        entry.kind = 'r';
        entry.origin = QUrl::fromPercentEncoding(fields.at(1));
    } else if (fields.at(0) == "move" || fields.at(0) == "copy") {
        entry.kind = fields.at(0) == "move" ? 'm' : 'c';
        entry.name = QString::fromUtf8(fields.at(1));
        counter = qMax(counter, entry.name.toInt());
    } else {
        return false;
    }
    entries.append(entry);
    return true;
}

bool RemovalBackup::Private::copyInto(const QFileInfo &source, const QString &target,
                                      QString *error)
{
    if (source.isSymLink())
        return FileAccess::createSymLink(source.symLinkTarget(), target, error);
    return FileAccess::copy(source.absoluteFilePath(), target, error);
}

bool RemovalBackup::Private::putBack(const QString &stored, const QString &path, QString *error)
{
    const QString parent = QFileInfo(path).absolutePath();
    if (!QFileInfo(parent).isDir())
        FileAccess::makePath(parent);
    QString reason;
    if (FileAccess::renameOverwrite(stored, path, &reason))
        return true;

    // What the failed run left at the path is in the way. A folder there takes the entry's
    // contents; anything else goes, it was never part of the installation, but only once the
    // entry is ready to take its place.
    const QFileInfo source(stored);
    const QFileInfo target(path);
    if (isRealDir(source) && isRealDir(target)) {
        bool ok = true;
        const QStringList children = QDir(stored).entryList(scEverything);
        for (const QString &child : children) {
            ok = putBack(stored + QLatin1Char('/') + child, path + QLatin1Char('/') + child, error)
                && ok;
        }
        return FileAccess::deleteEntry(stored, error) && ok;
    }
    if (isRealDir(source)) {
        // A folder moved in whole came from the volume of the backup: it goes back in one
        // rename once the path is clear.
        if (!FileAccess::exists(path))
            return failWith(error, reason);
        const bool removed = isRealDir(target) ? FileAccess::deleteTree(path, error)
                                               : FileAccess::deleteEntry(path, error);
        return removed && FileAccess::renameOverwrite(stored, path, error);
    }
    // A file or a link, maybe from another volume (a file outside the installation that the
    // backup had to copy in): copied to a new name beside the path, with its mode, and renamed
    // over what is there. The backup's copy goes last, when the entry is back.
    const QString temporary = copyBeside(source, path, error);
    if (temporary.isEmpty())
        return false;
    if (isRealDir(target) && !FileAccess::deleteTree(path, error)) {
        FileAccess::deleteEntry(temporary);
        return false;
    }
    if (!FileAccess::renameOverwrite(temporary, path, error)) {
        FileAccess::deleteEntry(temporary);
        return false;
    }
    QString left;
    if (!FileAccess::deleteEntry(stored, &left))
        qWarning().noquote() << tr("Could not remove %1: %2").arg(stored, left);
    return true;
}

QString RemovalBackup::Private::copyBeside(const QFileInfo &source, const QString &path,
                                           QString *error)
{
    const QFileInfo place(path);
    QString reason;
    // A name nothing has yet: a copy never replaces anything.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString temporary = place.absolutePath() + QLatin1String("/.") + place.fileName()
            + QLatin1String(".back.") + QString::number(QRandomGenerator::global()->generate(), 36);
        reason.clear();
        const bool made = source.isSymLink()
            ? FileAccess::createSymLink(FileAccess::linkText(source.absoluteFilePath()), temporary,
                                        &reason)
            : FileAccess::copy(source.absoluteFilePath(), temporary, &reason);
        if (made)
            return temporary;
        if (!FileAccess::exists(temporary))
            break;
    }
    failWith(error, reason);
    return QString();
}

RemovalBackup::RemovalBackup(const QString &folder)
    : d(new Private)
{
    d->folder = cleanAbsolute(folder);
}

RemovalBackup::~RemovalBackup()
{
    setActive(false);
}

QString RemovalBackup::folder() const
{
    return d->folder;
}

bool RemovalBackup::create(QString *error)
{
    QMutexLocker lock(&d->mutex);
    if (FileAccess::exists(d->folder))
        return failWith(error, tr("%1 exists already.").arg(d->folder));
    QString reason;
    if (!FileAccess::makeDir(d->folder, &reason))
        return failWith(error, tr("Could not create folder %1: %2").arg(d->folder, reason));
    return d->openJournal(error);
}

bool RemovalBackup::load(QString *error)
{
    QMutexLocker lock(&d->mutex);
    const QString name = d->folder + QLatin1Char('/') + scJournal;
    if (!FileAccess::exists(name))
        return true;
    QFile file(name);
    QString reason;
    if (!FileAccess::open(&file, QIODevice::ReadOnly, &reason)) {
        qWarning().noquote() << "Could not open" << name << "-" << reason;
        return failWith(error, tr("Could not read %1.").arg(name));
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // The last line of a process that ended while writing it may be cut off.
        if (!line.isEmpty() && !d->parse(line))
            qWarning("Passing over a damaged line of %s.", qPrintable(name));
    }
    return true;
}

void RemovalBackup::setActive(bool active)
{
    if (active) {
        s_active.store(this);
        return;
    }
    RemovalBackup *self = this;
    s_active.compare_exchange_strong(self, nullptr);
}

bool RemovalBackup::isActive() const
{
    return s_active.load() == this;
}

RemovalBackup *RemovalBackup::active()
{
    return s_active.load();
}

bool RemovalBackup::setMark(int mark, QString *error)
{
    QMutexLocker lock(&d->mutex);
    if (!d->writeLine("mark " + QByteArray::number(mark), error))
        return false;
    d->mark = mark;
    d->marks.append(mark);
    return true;
}

QList<int> RemovalBackup::marks() const
{
    QMutexLocker lock(&d->mutex);
    return d->marks;
}

bool RemovalBackup::take(const QString &path, QString *error)
{
    QMutexLocker lock(&d->mutex);
    const QString clean = cleanAbsolute(path);
    if (clean == d->folder || clean.startsWith(d->folder + QLatin1Char('/')))
        return failWith(error, tr("%1 belongs to the backup of the running update.").arg(path));

    if (d->folder.startsWith(clean + QLatin1Char('/'))) {
        // A folder that holds the backup: everything else in it goes aside, and it stays.
        bool ok = true;
        const QStringList children = QDir(clean).entryList(scEverything);
        for (const QString &child : children) {
            const QString childPath = clean + QLatin1Char('/') + child;
            if (childPath != d->folder)
                ok = take(childPath, error) && ok;
        }
        return ok;
    }

    Private::Entry entry;
    entry.mark = d->mark;
    entry.name = d->nextName();
    entry.path = clean;
    // Journaled first: a process that ends after the rename still knows where the entry went.
    if (!d->writeEntry(entry, error))
        return false;
    QString reason;
    if (FileAccess::renameOverwrite(clean, d->stored(entry), &reason)) {
        d->entries.append(entry);
        return true;
    }

    const QFileInfo info(clean);
    if (!info.exists() && !info.isSymLink())
        return failWith(error, reason);
    // Refused as a link is now on its way (a folder swapped for a link since the undo judged
    // the folder, which it judges once): nothing of what it leads to is copied in either.
    // Judged anew here.
    const QString target = FileAccess::undoTarget();
    QString outside;
    if (FileAccess::Confined::applies(target, clean)
        && !FileAccess::staysInside(clean, target, &outside)) {
        return failWith(error, outside);
    }
    // Not movable in one step, as on another volume: the journal's line for the move stays
    // and is passed over, its entry never arrived.
    if (isRealDir(info)) {
        const QStringList children = QDir(clean).entryList(scEverything);
        for (const QString &child : children) {
            if (!take(clean + QLatin1Char('/') + child, error))
                return false;
        }
        Private::Entry folder;
        folder.mark = d->mark;
        folder.kind = 'd';
        folder.path = clean;
        folder.permissions = int(info.permissions());
        if (!d->writeEntry(folder, error))
            return false;
        d->entries.append(folder);
        QString reason;
        return FileAccess::deleteEntry(clean, &reason)
            || failWith(error, tr("Could not remove folder %1: %2").arg(clean, reason));
    }
    Private::Entry copy;
    copy.mark = d->mark;
    copy.kind = 'c';
    copy.name = d->nextName();
    copy.path = clean;
    if (!d->writeEntry(copy, error) || !d->copyInto(info, d->stored(copy), error))
        return false;
    d->entries.append(copy);
    return FileAccess::deleteEntry(clean, error);
}

bool RemovalBackup::keepCopy(const QString &path, QString *error)
{
    QMutexLocker lock(&d->mutex);
    Private::Entry copy;
    copy.mark = d->mark;
    copy.kind = 'c';
    copy.name = d->nextName();
    copy.path = cleanAbsolute(path);
    if (!d->writeEntry(copy, error) || !d->copyInto(QFileInfo(copy.path), d->stored(copy), error))
        return false;
    d->entries.append(copy);
    return true;
}

bool RemovalBackup::rename(const QString &from, const QString &to, QString *error)
{
    QMutexLocker lock(&d->mutex);
    Private::Entry renamed;
    renamed.mark = d->mark;
    renamed.kind = 'r';
    renamed.origin = cleanAbsolute(from);
    renamed.path = cleanAbsolute(to);
    // Journaled first: a process that ends after the rename still knows what to rename back.
    if (!d->writeEntry(renamed, error))
        return false;
    QString reason;
    if (!FileAccess::rename(renamed.origin, renamed.path, &reason))
        return failWith(error, reason);
    d->entries.append(renamed);
    return true;
}

bool RemovalBackup::restore(int mark, QStringList *failed)
{
    QMutexLocker lock(&d->mutex);
    bool ok = true;
    for (int i = d->entries.size() - 1; i >= 0; --i) {
        Private::Entry &entry = d->entries[i];
        if (entry.mark != mark || entry.done)
            continue;
        bool back = true;
        // Only where the path still leads into the installation: a link put in the place of
        // one of its folders meanwhile would take the entry elsewhere. It stays in the folder.
        QString reason;
        if (!FileAccess::staysInUndoTarget(entry.path, &reason)) {
            qWarning().noquote() << tr("Not putting back %1: %2").arg(entry.path, reason);
            back = false;
        } else if (entry.kind == 'r') {
            // Back under its first name, unless the rename never happened (a process that ended
            // before it): then something is at that name still, or nothing is at the new one.
            if (!FileAccess::staysInUndoTarget(entry.origin, &reason)) {
                qWarning().noquote() << tr("Not putting back %1: %2").arg(entry.origin, reason);
                back = false;
            } else if (!FileAccess::exists(entry.origin) && FileAccess::exists(entry.path)) {
                back = FileAccess::rename(entry.path, entry.origin, &reason);
                if (!back)
                    qWarning().noquote() << tr("Could not rename %1 back to %2: %3")
                                                .arg(entry.path, entry.origin, reason);
            }
        } else if (entry.kind == 'd') {
            // Its mode on the folder made, never on what a link there leads to.
            if (!QFileInfo(entry.path).isDir()) {
                back = FileAccess::makePath(entry.path)
                    && FileAccess::setFolderPermissions(entry.path,
                                                        QFile::Permissions(entry.permissions));
            }
        } else {
            const QString stored = d->stored(entry);
            // Missing: put back before, or the process ended before the entry arrived.
            if (FileAccess::exists(stored)) {
                back = d->putBack(stored, entry.path, &reason);
                if (!back)
                    qWarning().noquote() << tr("Could not put back %1: %2").arg(entry.path, reason);
            }
        }
        entry.done = back;
        if (!back) {
            ok = false;
            if (failed)
                failed->append(entry.path);
        }
    }
    return ok;
}

bool RemovalBackup::note(const QString &key, const QByteArray &data, QString *error)
{
    QMutexLocker lock(&d->mutex);
    if (!d->writeLine("note " + key.toUtf8() + ' ' + data.toPercentEncoding(), error))
        return false;
    d->notes.append(qMakePair(key, data));
    return true;
}

QList<QByteArray> RemovalBackup::notes(const QString &key) const
{
    QMutexLocker lock(&d->mutex);
    QList<QByteArray> result;
    for (const QPair<QString, QByteArray> &note : qAsConst(d->notes)) {
        if (note.first == key)
            result.append(note.second);
    }
    return result;
}

bool RemovalBackup::discard(QString *error)
{
    QMutexLocker lock(&d->mutex);
    if (isActive())
        return failWith(error, tr("The backup %1 is in use.").arg(d->folder));
    d->journal.close();
    if (!FileAccess::exists(d->folder))
        return true;
    return FileAccess::deleteTree(d->folder, error);
}

} // namespace VexoUpdater
