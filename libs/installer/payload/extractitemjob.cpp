/*
 * Runs one extraction as a job: the setters fill Private before it starts, and doStart() picks the
 * kind of extraction and runs it inside runAndFinish(), with a JobCallback that passes progress on
 * to emitProgress().
 */
#include "installer/payload/extractitemjob.h"

#include "installer/payload/lib7z.h"

#include <QPointer>

#include <functional>

namespace Lib7z {

namespace {

// Turns every progress report into a call of the given function and never cancels, as it always
// returns S_OK.
class JobCallback : public ExtractCallback
{
public:
    explicit JobCallback(const std::function<void(qint64, qint64)> &report)
        : m_report(report)
    { }

    HRESULT setCompleted(quint64 completed, quint64 total) override
    {
        m_report(qint64(completed), qint64(total));
        return S_OK;
    }

private:
    std::function<void(qint64, qint64)> m_report;
};

} // namespace

class ExtractItemJob::Private
{
public:
    File item;
    // A QPointer becomes null when its device is destroyed, which doStart() checks before
    // extracting.
    QPointer<QIODevice> archive;
    QString targetDirectory;
    QPointer<QIODevice> target;
};

ExtractItemJob::ExtractItemJob(QObject *parent)
    : Job(parent)
    , d(new Private)
{ }

ExtractItemJob::~ExtractItemJob() = default;

void ExtractItemJob::setArchive(QIODevice *archive)
{
    d->archive = archive;
}

QIODevice *ExtractItemJob::archive() const
{
    return d->archive;
}

void ExtractItemJob::setItem(const File &item)
{
    d->item = item;
}

File ExtractItemJob::item() const
{
    return d->item;
}

void ExtractItemJob::setTargetDirectory(const QString &directory)
{
    d->targetDirectory = directory;
    // Clears any device set before, so that doStart() writes into the folder.
    d->target = nullptr;
}

QString ExtractItemJob::targetDirectory() const
{
    return d->targetDirectory;
}

void ExtractItemJob::setTarget(QIODevice *device)
{
    d->target = device;
}

void ExtractItemJob::doStart()
{
    JobCallback callback(
        [this](qint64 completed, qint64 total) { emitProgress(completed, total); });
    runAndFinish([&] {
        if (!d->archive)
            throw SevenZipException(
                tr("Could not list archive: QIODevice not set or already destroyed."));
        // A target device comes first; otherwise an item with a path goes into the folder, and an
        // empty item path extracts the whole archive there.
        if (d->target)
            extractArchive(d->archive, d->item, d->target, &callback);
        else if (!d->item.path.isEmpty())
            extractArchive(d->archive, d->item, d->targetDirectory, &callback);
        else
            extractArchive(d->archive, d->targetDirectory, &callback);
    });
}

} // namespace Lib7z
