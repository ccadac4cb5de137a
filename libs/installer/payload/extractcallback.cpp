/*
 * Stores the settings of an extraction: a single target that is either a directory or a device,
 * where setting one clears the other, plus byte and item limits kept exactly as given. The hooks
 * accept every file, ignore progress and return S_OK.
 */
#include "installer/payload/extractcallback.h"

#include <QIODevice>
#include <QPointer>

namespace Lib7z {

class ExtractCallback::Private
{
public:
    QString targetDirectory;
    // A QPointer reads back as null once the device object is destroyed.
    QPointer<QIODevice> targetDevice;
    quint64 maxBytes = 0;
    quint64 maxItems = 0;
};

ExtractCallback::ExtractCallback()
    : d(new Private)
{ }

ExtractCallback::~ExtractCallback() = default;

void ExtractCallback::setTarget(const QString &targetDirectory)
{
    d->targetDirectory = targetDirectory;
    d->targetDevice = nullptr;
}

void ExtractCallback::setTarget(QIODevice *targetDevice)
{
    d->targetDevice = targetDevice;
    d->targetDirectory.clear();
}

QString ExtractCallback::targetDirectory() const
{
    return d->targetDirectory;
}

QIODevice *ExtractCallback::targetDevice() const
{
    return d->targetDevice;
}

void ExtractCallback::setLimits(quint64 maxBytes, quint64 maxItems)
{
    d->maxBytes = maxBytes;
    d->maxItems = maxItems;
}

quint64 ExtractCallback::maxBytes() const
{
    return d->maxBytes;
}

quint64 ExtractCallback::maxItems() const
{
    return d->maxItems;
}

bool ExtractCallback::prepareForFile(const QString &filePath)
{
    Q_UNUSED(filePath)
    return true;
}

void ExtractCallback::setCurrentFile(const QString &filePath)
{
    Q_UNUSED(filePath)
}

HRESULT ExtractCallback::setCompleted(quint64 completed, quint64 total)
{
    Q_UNUSED(completed)
    Q_UNUSED(total)
    return S_OK;
}

} // namespace Lib7z
