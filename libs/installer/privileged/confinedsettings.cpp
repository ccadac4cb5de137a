#include "installer/privileged/confinedsettings.h"

#include "installer/privileged/fsengineclienthandler.h"
#include "updater/common/sizeformat.h"
#include "updater/files/fileaccess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace Pakmor {

namespace {

// New names tried for the copy written beside the file.
const int scConfinedSettingsNameAttempts = 100;
// The most a settings file may hold. Settings files hold keys and values, far below it; whoever
// may replace one (another user lent its folder) could otherwise have root read a file of any
// size into memory, and stage a copy of it (a sparse file of gigabytes costs its maker nothing).
const qint64 scConfinedSettingsMaxSize = 8 * 1024 * 1024;
// What QSettings gives a settings file it makes: read and write for everybody, less the umask.
const QFile::Permissions scConfinedSettingsNewFile = QFile::ReadOwner | QFile::WriteOwner
    | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther
    | QFile::WriteOther;

QString confinedSettingsText(const char *text)
{
    return QCoreApplication::translate("ConfinedSettings", text);
}

} // namespace

class ConfinedSettings::Private
{
public:
    // The file's bytes now, read from the folder; there says whether anything was there.
    bool read(QByteArray *data, bool *there, QString *error);
    // Why the file at a link is not read.
    QString linkText() const;
    // Whether the staged copy reads back as the settings hold them.
    bool stagedWhole() const;
    // Whether this process may write the file, or make it: as QSettings answers, asked of the
    // file, or of the nearest folder on its way that is there.
    bool mayWrite() const;
    // Puts data in the file's place whole, with the file's mode and group where it was there.
    bool store(const QByteArray &data, QString *error);
    QString stagedFile() const { return stage->filePath(QStringLiteral("settings")); }

    QString folder;
    // As the caller named it, absolute; and where the acts go (fileName with the links on its
    // way that may be followed resolved).
    QString fileName;
    QString path;
    // Below the folder, or where root writes a file outside it: worked on in a staged copy.
    bool confined = false;
    bool staged = false;
    std::unique_ptr<QTemporaryDir> stage;
    std::unique_ptr<QSettings> settings;
    // The file as it was read or last written here, and its mode and group then.
    QByteArray stored;
    bool existed = false;
    mode_t mode = 0;
    gid_t group = 0;
    // Why nothing is written: the settings were refused, or the last write failed.
    QString failure;
    bool refused = false;
    bool writeFailed = false;
};

bool ConfinedSettings::Private::read(QByteArray *data, bool *there, QString *error)
{
    QString reason;
    const int descriptor = FileAccess::Confined::openToRead(folder, path, &reason);
    *there = descriptor >= 0 || FileAccess::exists(path);
    if (descriptor < 0) {
        if (!*there)
            return true;
        *error = QFileInfo(path).isSymLink() ? linkText()
                                             : confinedSettingsText("Cannot read %1: %2")
                                                   .arg(QDir::toNativeSeparators(fileName), reason);
        return false;
    }
    // The descriptor is this process's: its file is read here, never by a file engine handler.
    QFile file;
    struct stat status;
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        *error = confinedSettingsText("Cannot read %1: %2")
                     .arg(QDir::toNativeSeparators(fileName), file.errorString());
        return false;
    }
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        *error = confinedSettingsText("%1 is not a file.").arg(QDir::toNativeSeparators(fileName));
        return false;
    }
    const auto tooLarge = [this, error](qint64 size) {
        *error = confinedSettingsText("%1 holds %2, more than a settings file may (%3): it is "
                                      "not read.")
                     .arg(QDir::toNativeSeparators(fileName), VexoUpdater::humanReadableSize(size),
                          VexoUpdater::humanReadableSize(scConfinedSettingsMaxSize));
        return false;
    };
    if (status.st_size > scConfinedSettingsMaxSize)
        return tooLarge(status.st_size);
    // At most one byte more than a settings file may hold: a file that grows meanwhile is
    // refused all the same.
    *data = file.read(scConfinedSettingsMaxSize + 1);
    if (file.error() != QFileDevice::NoError) {
        *error = confinedSettingsText("Cannot read %1: %2")
                     .arg(QDir::toNativeSeparators(fileName), file.errorString());
        return false;
    }
    if (data->size() > scConfinedSettingsMaxSize)
        return tooLarge(data->size());
    mode = status.st_mode & 0777;
    group = status.st_gid;
    return true;
}

QString ConfinedSettings::Private::linkText() const
{
    if (confined) {
        return confinedSettingsText("%1 is a symbolic link: a settings file inside the "
                                    "installation is never read or written through one.")
            .arg(QDir::toNativeSeparators(fileName));
    }
    return confinedSettingsText("%1 is a symbolic link that another user may have made: root "
                                "never reads or writes a settings file through one.")
        .arg(QDir::toNativeSeparators(fileName));
}

bool ConfinedSettings::Private::stagedWhole() const
{
    // Read by a fresh object: the settings themselves answer from what they hold in memory.
    // The keys of the group the caller is in, as it sees them.
    QSettings back(stagedFile(), settings->format());
    back.beginGroup(settings->group());
    const QStringList keys = settings->allKeys();
    if (back.status() != QSettings::NoError || back.allKeys().size() != keys.size())
        return false;
    for (const QString &key : keys) {
        if (back.value(key) != settings->value(key))
            return false;
    }
    return true;
}

bool ConfinedSettings::Private::mayWrite() const
{
    QFileInfo info(path);
    while (!info.exists() && !info.isSymLink()) {
        const QFileInfo parent(info.absolutePath());
        if (parent.absoluteFilePath() == info.absoluteFilePath())
            return false;
        info = parent;
    }
    return (info.absoluteFilePath() == path || info.isDir()) && info.isWritable();
}

bool ConfinedSettings::Private::store(const QByteArray &data, QString *error)
{
    // The folders it lacks are made, as QSettings makes them.
    const QFileInfo info(path);
    if (!FileAccess::Confined::makeDir(folder, info.absolutePath(), true, error))
        return false;
    QString temporary;
    int descriptor = -1;
    for (int attempt = 0; attempt < scConfinedSettingsNameAttempts && descriptor < 0; ++attempt) {
        temporary = info.absolutePath() + QStringLiteral("/.") + info.fileName()
            + QStringLiteral(".save.")
            + QString::number(QRandomGenerator::global()->generate(), 36);
        descriptor = FileAccess::Confined::createNew(
            folder, temporary,
            existed ? QFile::ReadOwner | QFile::WriteOwner : scConfinedSettingsNewFile, error);
        if (descriptor < 0 && !FileAccess::exists(temporary))
            return false;
    }
    if (descriptor < 0)
        return false;
    QFile file;
    bool ok = file.open(descriptor, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
    if (!ok)
        ::close(descriptor);
    ok = ok && file.write(data) == data.size() && file.flush();
    QString reason = file.errorString();
    // The file it replaces keeps its mode and, where this process may give it, its group.
    if (ok && existed) {
        (void)::fchown(descriptor, uid_t(-1), group);
        ok = ::fchmod(descriptor, mode) == 0;
    }
    ok = ok && ::fsync(descriptor) == 0;
    struct stat status;
    ok = ok && ::fstat(descriptor, &status) == 0;
    if (!ok && file.error() == QFileDevice::NoError)
        reason = QString::fromLocal8Bit(std::strerror(errno));
    file.close();
    if (!ok) {
        if (error)
            *error = reason;
    } else {
        // As every rewrite of a file: root's new file never takes the place of another user's.
        ok = FileAccess::Confined::replaceRewritten(folder, temporary, path, error);
    }
    if (!ok) {
        FileAccess::Confined::remove(folder, temporary);
        return false;
    }
    existed = true;
    mode = status.st_mode & 0777;
    group = status.st_gid;
    return true;
}

ConfinedSettings::ConfinedSettings(const QString &folder, const QString &fileName,
                                   QSettings::Format format)
    : d(new Private)
{
    d->folder = folder;
    d->confined = applies(folder, fileName);
    // A compiled-in resource is read only, by Qt's own engine.
    d->staged = !fileName.startsWith(QLatin1Char(':'));
    if (!d->staged) {
        d->settings = std::make_unique<QSettings>(fileName, format);
        return;
    }
    // As QSettings names its file. Outside the folder, root follows only the links on its way
    // that only root can have made (the system's own): the read refuses any other link at the
    // file's name. Anybody else follows links as QSettings would, with their own rights.
    d->fileName = QFileInfo(fileName).absoluteFilePath();
    d->path = d->fileName;
    if (!d->confined && ::geteuid() == 0) {
        d->path = FileAccess::Confined::resolveRootsLinks(d->fileName);
    } else if (!d->confined) {
        const QString resolved = QFileInfo(d->fileName).canonicalFilePath();
        if (!resolved.isEmpty())
            d->path = resolved;
    }
    const FSEngineClientHandler::LocalScope local;
    d->refused = !d->read(&d->stored, &d->existed, &d->failure);
    d->stage = std::make_unique<QTemporaryDir>();
    if (!d->refused) {
        QFile staged(d->stagedFile());
        // Staged in root's temporary folder, outside every installation: by name.
        const bool opened = d->stage->isValid() && staged.open(QIODevice::WriteOnly);
        if (!opened || staged.write(d->stored) != d->stored.size() || !staged.flush()) {
            d->refused = true;
            d->failure = d->stage->isValid() ? staged.errorString() : d->stage->errorString();
        }
    }
    d->settings = std::make_unique<QSettings>(d->stagedFile(), format);
}

ConfinedSettings::~ConfinedSettings()
{
    sync();
    if (!d->staged)
        return;
    const FSEngineClientHandler::LocalScope local;
    d->settings.reset();
    d->stage.reset();
}

bool ConfinedSettings::applies(const QString &folder, const QString &fileName)
{
    return FileAccess::Confined::applies(folder, fileName);
}

QSettings &ConfinedSettings::settings()
{
    return *d->settings;
}

void ConfinedSettings::sync()
{
    if (!d->staged) {
        d->settings->sync();
        return;
    }
    const FSEngineClientHandler::LocalScope local;
    d->settings->sync();
    // What QSettings could not parse or write is never put in the file's place.
    if (d->refused || d->settings->status() != QSettings::NoError)
        return;
    QFile staged(d->stagedFile());
    // The staged copy, in root's temporary folder, outside every installation: by name.
    if (!staged.open(QIODevice::ReadOnly)) {
        d->writeFailed = true;
        d->failure = staged.errorString();
        return;
    }
    const QByteArray data = staged.readAll();
    if (data == d->stored)
        return;
    // QSettings writes through QSaveFile, which puts its new file in place even when the last
    // of it could not be written (a full disk) and reports no error: what the copy holds is
    // read back before it takes the file's place.
    if (!d->stagedWhole()) {
        d->writeFailed = true;
        d->failure = confinedSettingsText("Cannot write %1: the settings could not be written "
                                          "whole (is the disk full?).")
                         .arg(QDir::toNativeSeparators(d->fileName));
        return;
    }
    QString reason;
    if (!d->store(data, &reason)) {
        d->writeFailed = true;
        d->failure = confinedSettingsText("Cannot write %1: %2")
                         .arg(QDir::toNativeSeparators(d->fileName), reason);
        return;
    }
    d->stored = data;
}

QSettings::Status ConfinedSettings::status() const
{
    const QSettings::Status status = d->settings->status();
    if (status == QSettings::NoError && (d->refused || d->writeFailed))
        return QSettings::AccessError;
    return status;
}

bool ConfinedSettings::isWritable() const
{
    return !d->refused && d->settings->isWritable() && (d->confined || d->mayWrite());
}

QString ConfinedSettings::fileName() const
{
    return d->staged ? d->fileName : d->settings->fileName();
}

QString ConfinedSettings::errorString() const
{
    return d->failure;
}

} // namespace Pakmor
