#include "updater/files/vexosavefile.h"

#include "updater/files/fileaccess.h"
#include "updater/system/processlimits.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace {

QString absoluteName(const QString &name)
{
    if (name.isEmpty() || QDir::isAbsolutePath(name))
        return name;
    return QDir::currentPath() + QLatin1Char('/') + name;
}

} // namespace

class VexoSaveFile::Private
{
public:
    explicit Private(VexoSaveFile *q)
        : saveFile(q)
    { }

    bool createTempFile(QIODevice::OpenMode mode);
    bool flushTempFile();
    void deleteTempFile();
    void removeTempFromDisk(const QString &name);

    VexoSaveFile *const saveFile;
    QString backupExtension = QStringLiteral("~");
    QFile::Permissions permissions = QFile::ReadUser | QFile::WriteUser;
    QString fileName;
    QPointer<QFile> tmpFile;
};

bool VexoSaveFile::Private::createTempFile(QIODevice::OpenMode mode)
{
    deleteTempFile();

    // The first free number wins. The file is created exclusively, with its permissions, so a
    // name that another process takes between the test and the creation is skipped instead of
    // being appended to, and nobody else can open it before it has them. The file is new and
    // empty, so it needs neither truncation nor append mode; without the latter a seek
    // followed by a write lands where the caller asked.
    std::unique_ptr<QFile> file;
    for (int count = 1;; ++count) {
        const QString name = fileName + QStringLiteral("tmp.dsfdf.%1").arg(count);
        if (FileAccess::exists(name))
            continue;
        file.reset(new QFile(name));
        QString error;
        if (FileAccess::openNewForUser(file.get(),
                                       (mode & ~(QIODevice::Append | QIODevice::Truncate))
                                           | QIODevice::WriteOnly,
                                       permissions, &error)) {
            break;
        }
        if (FileAccess::exists(name))
            continue;
        saveFile->setErrorString(error);
        return false;
    }
    tmpFile = file.release();
    QObject::connect(tmpFile, &QIODevice::aboutToClose, saveFile, &QIODevice::aboutToClose);
    QObject::connect(tmpFile, &QIODevice::bytesWritten, saveFile, &QIODevice::bytesWritten);
    QObject::connect(tmpFile, &QIODevice::readChannelFinished, saveFile,
                     &QIODevice::readChannelFinished);
    QObject::connect(tmpFile, &QIODevice::readyRead, saveFile, &QIODevice::readyRead);
    return true;
}

// QFile's buffer gives up on a short write (a disk that fills up) with an error that has no
// text. The rest is tried once more: that write either succeeds or fails with the system's
// reason ("No space left on device"), which is what the user is told.
bool VexoSaveFile::Private::flushTempFile()
{
    return tmpFile->flush() || tmpFile->flush();
}

void VexoSaveFile::Private::deleteTempFile()
{
    if (!tmpFile)
        return;
    const QString name = tmpFile->fileName();
    delete tmpFile;
    QFile::remove(name);
}

void VexoSaveFile::Private::removeTempFromDisk(const QString &name)
{
    QFile file(name);
    if (!file.remove())
        qWarning() << "Could not remove temp file" << name << file.errorString();
}

VexoSaveFile::VexoSaveFile(const QString &fileName, QObject *parent)
    : QIODevice(parent)
    , d(new Private(this))
{
    d->fileName = absoluteName(fileName);
}

VexoSaveFile::~VexoSaveFile()
{
    d->deleteTempFile();
}

QString VexoSaveFile::fileName() const
{
    return d->fileName;
}

void VexoSaveFile::setFileName(const QString &fileName)
{
    const QString name = absoluteName(fileName);
    if (name == d->fileName)
        return;
    close();
    d->fileName = name;
}

QString VexoSaveFile::backupExtension() const
{
    return d->backupExtension;
}

void VexoSaveFile::setBackupExtension(const QString &extension)
{
    d->backupExtension = extension;
}

QFile::Permissions VexoSaveFile::permissions() const
{
    return d->tmpFile ? d->tmpFile->permissions() : d->permissions;
}

bool VexoSaveFile::setPermissions(QFile::Permissions permissions)
{
    d->permissions = permissions;
    return d->tmpFile ? d->tmpFile->setPermissions(permissions) : false;
}

int VexoSaveFile::handle() const
{
    return d->tmpFile ? d->tmpFile->handle() : -1;
}

bool VexoSaveFile::resize(qint64 size)
{
    return d->tmpFile ? d->tmpFile->resize(size) : false;
}

bool VexoSaveFile::flush()
{
    if (!d->tmpFile)
        return false;
    if (d->flushTempFile())
        return true;
    setErrorString(d->tmpFile->errorString());
    return false;
}

bool VexoSaveFile::open(OpenMode mode)
{
    setOpenMode(NotOpen);
    if (mode & Append) {
        setErrorString(tr("Append mode not supported."));
        return false;
    }
    if (!(mode & WriteOnly)) {
        setErrorString(tr("Read-only access not supported."));
        return false;
    }
    if (d->fileName.isEmpty()) {
        setErrorString(tr("No file name specified."));
        return false;
    }
    if (!d->createTempFile(mode))
        return false;
    return QIODevice::open(mode);
}

void VexoSaveFile::close()
{
    d->deleteTempFile();
    QIODevice::close();
}

bool VexoSaveFile::commit(CommitMode mode)
{
    if (!d->tmpFile)
        return false;

    // The content must be complete and on the disk before it may replace the target: a failed
    // write, flush or sync keeps the old target and drops the temporary file.
    const QString tmpName = d->tmpFile->fileName();
    QString failure;
    if (d->tmpFile->error() != QFileDevice::NoError || !d->flushTempFile())
        failure = d->tmpFile->errorString();
    else
        FileAccess::sync(d->tmpFile.data(), &failure);
    delete d->tmpFile;
    if (!failure.isEmpty()) {
        setErrorString(tr("Could not write %1: %2").arg(tmpName, failure));
        d->removeTempFromDisk(tmpName);
        return false;
    }

    QString backup;
    bool backupIsLink = false;
    if (FileAccess::exists(d->fileName)) {
        // A hard link keeps the target in place until the temporary file replaces it in one
        // step; only where links are not possible is the target renamed aside.
        for (int count = 0;; ++count) {
            backup
                = d->fileName + d->backupExtension + (count ? QString::number(count) : QString());
            if (FileAccess::exists(backup))
                continue;
            if (FileAccess::createHardLink(d->fileName, backup)) {
                backupIsLink = true;
                break;
            }
            if (FileAccess::exists(backup)) // taken meanwhile
                continue;
            QString error;
            if (FileAccess::renameOverwrite(d->fileName, backup, &error))
                break;
            setErrorString(tr("Could not backup existing file %1: %2").arg(d->fileName, error));
            d->removeTempFromDisk(tmpName);
            return false;
        }
    }

    QString error;
    if (!FileAccess::renameOverwrite(tmpName, d->fileName, &error)) {
        setErrorString(error);
        // The old content goes back under its own name; the new one stays in the temporary
        // file, so nothing written is lost.
        if (!backup.isEmpty()) {
            if (backupIsLink)
                QFile::remove(backup);
            else if (!FileAccess::renameOverwrite(backup, d->fileName, &error))
                qWarning() << "Could not restore the backup" << backup << error;
        }
        return false;
    }
    // Makes the rename durable; a failure only costs durability, not the result.
    FileAccess::sync(QFileInfo(d->fileName).absolutePath());

    if (mode == RemoveBackup && !backup.isEmpty() && FileAccess::exists(backup)) {
        QFile backupFile(backup);
        if (!backupFile.remove())
            qWarning() << "Could not remove the backup: " << backupFile.errorString();
    }
    return true;
}

bool VexoSaveFile::isSequential() const
{
    return d->tmpFile ? d->tmpFile->isSequential() : QIODevice::isSequential();
}

qint64 VexoSaveFile::pos() const
{
    return d->tmpFile ? d->tmpFile->pos() : QIODevice::pos();
}

qint64 VexoSaveFile::size() const
{
    return d->tmpFile ? d->tmpFile->size() : QIODevice::size();
}

bool VexoSaveFile::seek(qint64 pos)
{
    if (!d->tmpFile)
        return QIODevice::seek(pos);
    if (!d->tmpFile->seek(pos)) {
        setErrorString(d->tmpFile->errorString());
        return false;
    }
    return QIODevice::seek(pos);
}

bool VexoSaveFile::reset()
{
    return seek(0);
}

bool VexoSaveFile::atEnd() const
{
    return d->tmpFile ? d->tmpFile->atEnd() : QIODevice::atEnd();
}

qint64 VexoSaveFile::bytesAvailable() const
{
    return d->tmpFile ? d->tmpFile->bytesAvailable() : QIODevice::bytesAvailable();
}

qint64 VexoSaveFile::bytesToWrite() const
{
    return d->tmpFile ? d->tmpFile->bytesToWrite() : QIODevice::bytesToWrite();
}

bool VexoSaveFile::canReadLine() const
{
    return d->tmpFile ? d->tmpFile->canReadLine() : QIODevice::canReadLine();
}

bool VexoSaveFile::waitForReadyRead(int msecs)
{
    return d->tmpFile ? d->tmpFile->waitForReadyRead(msecs) : QIODevice::waitForReadyRead(msecs);
}

bool VexoSaveFile::waitForBytesWritten(int msecs)
{
    return d->tmpFile ? d->tmpFile->waitForBytesWritten(msecs)
                      : QIODevice::waitForBytesWritten(msecs);
}

qint64 VexoSaveFile::readData(char *data, qint64 maxSize)
{
    if (!d->tmpFile) {
        setErrorString(tr("TODO"));
        return -1;
    }
    const qint64 result = d->tmpFile->read(data, maxSize);
    setErrorString(d->tmpFile->errorString());
    return result;
}

qint64 VexoSaveFile::readLineData(char *data, qint64 maxSize)
{
    if (!d->tmpFile) {
        setErrorString(tr("TODO"));
        return -1;
    }
    const qint64 result = d->tmpFile->readLine(data, maxSize);
    setErrorString(d->tmpFile->errorString());
    return result;
}

qint64 VexoSaveFile::writeData(const char *data, qint64 size)
{
    if (!d->tmpFile) {
        setErrorString(tr("TODO"));
        return -1;
    }
    qint64 result = d->tmpFile->write(data, size);
    // The buffered bytes could not all be written: once they are, the block goes after them.
    if (result < 0 && d->tmpFile->bytesToWrite() > 0 && d->flushTempFile()) {
        d->tmpFile->unsetError();
        result = d->tmpFile->write(data, size);
    }
    // A write past the limit of file size names the limit.
    setErrorString(result < 0 ? VexoUpdater::writeFailureText(*d->tmpFile)
                              : d->tmpFile->errorString());
    return result;
}
