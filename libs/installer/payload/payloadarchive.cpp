/*
 * Presents one archive as a read-only, random-access QIODevice over one of four sources: a segment
 * of a shared payload file, a file on disk, bytes written into a fresh temporary file, or a folder
 * packed into a temporary 7z file when it is first opened or sized. isPayloadArchive() and
 * isDirectory() pick the branch each method takes. A segment is read by seeking the shared file to
 * segmentStart plus pos() and putting that file's position back afterwards. copy() writes the
 * archive out: a folder as a folder, a zip unpacked by UnzipJob, anything else byte for byte.
 */
#include "installer/payload/payloadarchive.h"

#include "installer/payload/errors.h"
#include "installer/payload/fileutils.h"
#include "installer/payload/lib7z.h"
#include "installer/payload/unzipjob.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>

namespace Pakforge {

class Archive::Private
{
public:
    // Shared with the other archives of the same payload; it is never opened here, so it must
    // already be open for reading when a segment is read.
    QSharedPointer<QFile> payloadFile;
    // Byte offsets of the archive inside payloadFile; for a segment from 1000 to 1500, size() is
    // 500 and pos() 0 reads file offset 1000.
    qint64 segmentStart = 0;
    qint64 segmentEnd = 0;
    // The file actually read: a disk file itself, the temporary copy of data, or a folder's packed
    // form; for a folder an empty name means not packed yet.
    QFile inputFile;
    // Set only when the constructor created the temporary file itself, so the destructor never
    // removes a file it did not make.
    bool removeInputOnDestruction = false;
    QString path;
    QByteArray name;

    bool isPayloadArchive() const { return !payloadFile.isNull(); }
    bool isDirectory() const { return !isPayloadArchive() && QFileInfo(path).isDir(); }

    // Removes the packed form of a directory archive; the next open packs anew.
    void removePackedFile()
    {
        // Only a folder's packed file is temporary; for a disk file the input file is the archive
        // itself and must stay.
        if (!isDirectory() || inputFile.fileName().isEmpty())
            return;
        inputFile.close();
        QFile::remove(inputFile.fileName());
        inputFile.setFileName(QString());
    }
};

Archive::Archive(const QByteArray &name, const QSharedPointer<QFile> &payloadFile,
                 const Range<qint64> &segment)
    : d(new Private)
{
    d->payloadFile = payloadFile;
    d->segmentStart = segment.start();
    d->segmentEnd = segment.end();
    d->name = name;
}

Archive::Archive(const QString &path)
    : d(new Private)
{
    d->path = path;
    d->name = QFileInfo(path).fileName().toUtf8();
    // A folder gets no input file name here; open() or size() packs it first.
    if (!QFileInfo(path).isDir())
        d->inputFile.setFileName(path);
}

Archive::Archive(const QByteArray &identifier, const QByteArray &data)
    : d(new Private)
{
    d->name = identifier;
    d->path = Pakmor::generateTemporaryFileName();
    d->inputFile.setFileName(d->path);
    // The name is fresh but not reserved: create it exclusively so that nothing else is
    // overwritten, and remove it later only when it is ours.
    if (d->inputFile.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        d->removeInputOnDestruction = true;
        Pakmor::blockingWrite(&d->inputFile, data);
        d->inputFile.close();
    } else {
        setErrorString(d->inputFile.errorString());
    }
}

Archive::~Archive()
{
    if (isOpen())
        close();
    // Also covers a packed file made by size() while the device was never opened, which close()
    // would not see.
    d->removePackedFile();
    if (d->removeInputOnDestruction)
        QFile::remove(d->path);
}

QByteArray Archive::name() const
{
    return d->name;
}

void Archive::setName(const QByteArray &name)
{
    d->name = name;
}

bool Archive::isZippedDirectory() const
{
    // Outside a payload only a folder counts; a zip file on disk gives false here.
    if (!d->isPayloadArchive())
        return d->isDirectory();

    // Reading moves the device, so the state is put back: an open device returns to its old
    // position, a closed one is closed again.
    Archive *self = const_cast<Archive *>(this);
    const bool wasOpen = isOpen();
    if (!wasOpen && !self->open(QIODevice::ReadOnly))
        return false;
    const qint64 oldPos = pos();
    QByteArray header(4, '\0');
    // A zip local-file-header signature at offset 0 marks the segment as a zip archive.
    const bool zipped = self->seek(0) && self->read(header.data(), 4) == 4
        && header == QByteArray("PK\x03\x04", 4);
    if (wasOpen)
        self->seek(oldPos);
    else
        self->close();
    return zipped;
}

bool Archive::copy(const QString &name)
{
    const QFileInfo target(name);
    if (d->isDirectory()) {
        // The source is a folder already: unpacking its packed form with unzip could only
        // fail, so the folder itself is copied.
        if (target.exists() && !target.isDir())
            return false;
        try {
            Pakmor::mkpath(name);
            Pakmor::copyDirectoryContents(d->path, name);
        } catch (const Pakmor::Error &e) {
            setErrorString(e.message());
            return false;
        }
        return true;
    }

    if (isZippedDirectory()) {
        if (target.exists() && !target.isDir())
            return false;
        errno = 0;
        // An existing folder is reused; anything else that exists was refused above.
        if (!target.exists() && !QDir().mkpath(name)) {
            setErrorString(tr("Could not create %1: %2")
                               .arg(name, QString::fromLocal8Bit(std::strerror(errno))));
            return false;
        }
        if (!open(QIODevice::ReadOnly))
            return false;
        // The result turns false only if UnzipJob emits error while run() executes.
        bool started = true;
        UnzipJob job;
        connect(&job, &UnzipJob::error, this, [&started] { started = false; });
        job.setInputDevice(this);
        job.setOutputPath(name);
        job.run();
        close();
        return started;
    }

    // Copying into a folder keeps the archive's name: copying data.7z into /tmp writes
    // /tmp/data.7z.
    const QString targetName = target.isDir()
        ? QString::fromLatin1("%1/%2").arg(name, QString::fromUtf8(d->name))
        : name;
    if (QFileInfo::exists(targetName))
        return false;
    QFile out(targetName);
    // An existing file is never overwritten; NewOnly also refuses one created between the check
    // and the open.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    if (!open(QIODevice::ReadOnly)) {
        // Nothing was copied into the new file yet, so it is removed again.
        out.remove();
        return false;
    }
    try {
        Pakmor::blockingCopy(this, &out, size());
    } catch (const Pakmor::Error &e) {
        setErrorString(e.message());
        close();
        return false;
    }
    close();
    return true;
}

bool Archive::createZippedFile()
{
    // Kept until the archive is closed or destroyed, so a new temporary file each time.
    QTemporaryFile packed(QDir::tempPath() + QLatin1String("/packeddirectory-XXXXXX.7z"));
    // The file must outlive packed; removePackedFile() deletes it when the archive closes or is
    // destroyed.
    packed.setAutoRemove(false);
    if (!packed.open()) {
        setErrorString(tr("Error while packing directory at %1").arg(d->path));
        return false;
    }
    const QString packedName = packed.fileName();
    // Only the unique name is taken; inputFile reopens it read-write because createArchive()
    // writes it and isSupportedArchive() reads it back.
    packed.close();

    d->inputFile.close();
    d->inputFile.setFileName(packedName);
    if (!d->inputFile.open(QIODevice::ReadWrite)) {
        QFile::remove(packedName);
        d->inputFile.setFileName(QString());
        setErrorString(tr("Error while packing directory at %1").arg(d->path));
        return false;
    }
    try {
        Lib7z::createArchive(&d->inputFile, QStringList(d->path));
    } catch (const Lib7z::SevenZipException &e) {
        d->removePackedFile();
        setErrorString(e.message());
        return false;
    }
    // Rewinds before the packed file is checked.
    d->inputFile.seek(0);
    const bool supported = Lib7z::isSupportedArchive(&d->inputFile);
    d->inputFile.close();
    // A pack that yields no recognised archive is removed and refused, so open() never serves it.
    if (!supported) {
        d->removePackedFile();
        setErrorString(tr("Error while packing directory at %1").arg(d->path));
        return false;
    }
    return true;
}

bool Archive::open(OpenMode mode)
{
    // Read-only and opened once: write modes are refused, and a second open fails instead of
    // resetting the position.
    if (isOpen() || (mode & (QIODevice::WriteOnly | QIODevice::Append)))
        return false;
    // Reads go straight to the underlying file; a second buffer would only copy twice and
    // make pos() differ from the position readData() must read at.
    mode |= QIODevice::Unbuffered;

    // A segment needs no file of its own: readData() reads the shared payload file directly.
    if (d->isPayloadArchive())
        return QIODevice::open(mode);

    const QFileInfo fi(d->path);
    if (fi.isFile()) {
        if (!d->inputFile.open(QIODevice::ReadOnly)) {
            setErrorString(tr("Could not open archive file %1 for reading.").arg(d->path));
            return false;
        }
        return QIODevice::open(mode);
    }
    if (fi.isDir()) {
        // Packs the folder only when it has no packed file yet, or that file is gone from disk.
        if ((d->inputFile.fileName().isEmpty() || !QFileInfo(d->inputFile.fileName()).isFile())
            && !createZippedFile()) {
            return false;
        }
        if (!d->inputFile.open(QIODevice::ReadOnly)) {
            setErrorString(
                tr("Could not open archive file %1 for reading.").arg(d->inputFile.fileName()));
            return false;
        }
        return QIODevice::open(mode);
    }
    setErrorString(tr("Could not create archive from %1: Not a file.").arg(d->path));
    return false;
}

void Archive::close()
{
    // The device closes first; then the input closes and, for a folder, its packed file is
    // removed, so the next open packs the folder again.
    QIODevice::close();
    if (d->isPayloadArchive())
        return;
    d->inputFile.close();
    d->removePackedFile();
}

qint64 Archive::size() const
{
    if (d->isPayloadArchive())
        return d->segmentEnd - d->segmentStart;
    if (d->isDirectory()) {
        // Callers may ask for the size before opening, so size() may pack the folder itself;
        // failure can only be reported by throwing.
        if (d->inputFile.fileName().isEmpty() || !QFileInfo(d->inputFile.fileName()).isFile()) {
            if (!const_cast<Archive *>(this)->createZippedFile()) {
                throw Pakmor::Error(QCoreApplication::translate(
                                        "QObject", "Cannot create zipped file for path %1: %2")
                                        .arg(d->path, errorString()));
            }
        }
        return QFileInfo(d->inputFile.fileName()).size();
    }
    const QFileInfo fi(d->path);
    // A path that is neither file nor folder has size 0.
    return fi.isFile() ? fi.size() : 0;
}

bool Archive::seek(qint64 pos)
{
    // For a disk source the input file moves with the device, because readData() reads it at its
    // own position; a segment skips this since readData() derives the offset from pos().
    if (!d->isPayloadArchive() && d->inputFile.isOpen() && !d->inputFile.seek(pos))
        return false;
    return QIODevice::seek(pos);
}

bool Archive::isSequential() const
{
    // Always random access, which the archive reader needs for seeking.
    return false;
}

qint64 Archive::readData(char *data, qint64 maxSize)
{
    if (!d->isPayloadArchive())
        return d->inputFile.read(data, maxSize);

    const qint64 position = pos();
    // Reads stop at the segment's end: at position 450 of a 500-byte segment, a 100-byte request
    // reads 50.
    const qint64 toRead = qMin(maxSize, size() - position);
    if (toRead <= 0)
        return 0;
    QFile *file = d->payloadFile.data();
    const qint64 oldPos = file->pos();
    if (!file->seek(d->segmentStart + position)) {
        setErrorString(file->errorString());
        return -1;
    }
    const qint64 read = file->read(data, toRead);
    if (read < 0)
        setErrorString(file->errorString());
    // Restored even after a failed read, so other archives over the same payload file are not
    // moved.
    file->seek(oldPos);
    return read;
}

qint64 Archive::writeData(const char *data, qint64 maxSize)
{
    // Writing always fails with -1, matching open() refusing write modes.
    Q_UNUSED(data)
    Q_UNUSED(maxSize)
    return -1;
}

} // namespace Pakforge
