/*
 * Stores the target device and source paths, and the getters return what was last set. The target
 * is held through a QPointer, so target() returns null once that device is destroyed.
 */
#include "installer/payload/updatecallback.h"

#include <QIODevice>
#include <QPointer>

namespace Lib7z {

class UpdateCallback::Private
{
public:
    QPointer<QIODevice> target;
    QStringList sourcePaths;
};

UpdateCallback::UpdateCallback()
    : d(new Private)
{ }

UpdateCallback::~UpdateCallback() = default;

void UpdateCallback::setTarget(QIODevice *target)
{
    d->target = target;
}

void UpdateCallback::setSourcePaths(const QStringList &paths)
{
    d->sourcePaths = paths;
}

QIODevice *UpdateCallback::target() const
{
    return d->target;
}

QStringList UpdateCallback::sourcePaths() const
{
    return d->sourcePaths;
}

} // namespace Lib7z
