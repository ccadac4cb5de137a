#include "updater/system/sysinfo.h"
#include "updater/system/sysinfo_p.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace VexoUpdater {

namespace {

// True when path lies on the volume mounted at mountPath: the mount path must match whole
// path components, so "/mnt/data" does not hold "/mnt/database/x".
bool isOnMount(const QString &path, const QString &mountPath)
{
    if (mountPath.isEmpty() || !path.startsWith(mountPath))
        return false;
    return path.size() == mountPath.size() || mountPath.endsWith(QLatin1Char('/'))
        || path.at(mountPath.size()) == QLatin1Char('/');
}

// The path itself when it exists, else its nearest existing ancestor; canonical.
QString nearestExistingPath(const QString &path)
{
    QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!QFileInfo::exists(current)) {
        const QString parent = QFileInfo(current).path();
        if (parent == current)
            break;
        current = parent;
    }
    return QFileInfo(current).canonicalFilePath();
}

} // namespace

namespace Internal {

VolumeInfo volumeForPath(const QString &path, const QList<VolumeInfo> &volumes)
{
    const QDir target(QDir::cleanPath(path));
    const QString resolved = nearestExistingPath(target.absolutePath());

    // The longest mount path that holds the target wins; of equal ones the volume mounted
    // last, since it hides those mounted before it at the same place.
    int best = -1;
    for (int i = 0; i < volumes.size(); ++i) {
        const QString mountPath = volumes.at(i).mountPath();
        const bool matches = target == QDir(mountPath) || isOnMount(resolved, mountPath);
        if (matches && (best < 0 || mountPath.size() >= volumes.at(best).mountPath().size()))
            best = i;
    }
    return best < 0 ? VolumeInfo() : volumes.at(best);
}

} // namespace Internal

VolumeInfo VolumeInfo::fromPath(const QString &path)
{
    return Internal::volumeForPath(path, mountedVolumes());
}

QDebug operator<<(QDebug debug, const ProcessInfo &process)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "VexoUpdater::ProcessInfo(" << process.id << ", " << process.name << ")";
    return debug;
}

QDebug operator<<(QDebug debug, const VolumeInfo &volume)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "VexoUpdater::Volume(" << volume.mountPath() << ")";
    return debug;
}

} // namespace VexoUpdater
