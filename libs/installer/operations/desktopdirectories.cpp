#include "installer/operations/desktopdirectories.h"

#include "updater/files/fileaccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Pakmor {

QStringList environmentPaths(const char *name)
{
    return qEnvironmentVariable(name).split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

QString firstUsableDirectory(const QStringList &candidates, const QString &probeName)
{
    QString lastTried;
    for (const QString &candidate : candidates) {
        if (candidate.isEmpty())
            continue;
        lastTried = candidate;
        if (!QFileInfo::exists(candidate) && !QDir().mkpath(candidate))
            continue;

        QFile probe(QDir(candidate).filePath(probeName));
        // A link counts as there: the probe must not remove what it did not make.
        const bool existed = FileAccess::exists(probe.fileName());
        if (probe.open(QIODevice::ReadWrite)) {
            probe.close();
            if (!existed)
                probe.remove();
            return candidate;
        }
    }
    if (!lastTried.isEmpty() && !QFileInfo::exists(lastTried))
        QDir().mkpath(lastTried);
    return lastTried;
}

} // namespace Pakmor
