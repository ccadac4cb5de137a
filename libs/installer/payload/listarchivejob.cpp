/*
 * Lists an archive as a job. doStart() calls listArchive() on the stored device inside
 * runAndFinish(), so index() holds the items once finished() is emitted, and is left as it was
 * when listing fails.
 */
#include "installer/payload/listarchivejob.h"

#include "installer/payload/lib7z.h"

#include <QPointer>

namespace Lib7z {

class ListArchiveJob::Private
{
public:
    // Becomes null when the device is destroyed after setArchive(), which doStart() reports as an
    // error instead of reading a dangling pointer.
    QPointer<QIODevice> archive;
    QVector<File> index;
};

ListArchiveJob::ListArchiveJob(QObject *parent)
    : Job(parent)
    , d(new Private)
{ }

ListArchiveJob::~ListArchiveJob() = default;

void ListArchiveJob::setArchive(QIODevice *archive)
{
    d->archive = archive;
}

QIODevice *ListArchiveJob::archive() const
{
    return d->archive;
}

QVector<File> ListArchiveJob::index() const
{
    return d->index;
}

void ListArchiveJob::doStart()
{
    runAndFinish([&] {
        if (!d->archive)
            throw SevenZipException(tr("Could not list archive: QIODevice already destroyed."));
        d->index = listArchive(d->archive);
    });
}

} // namespace Lib7z
