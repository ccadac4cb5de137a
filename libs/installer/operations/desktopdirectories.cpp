#include "installer/operations/desktopdirectories.h"

#include "installer/payload/errors.h"
#include "installer/payload/fileutils.h"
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
        // outside every installation: the desktop's folders of entries and icons
        if (!QFileInfo::exists(candidate) && !QDir().mkpath(candidate))
            continue;

        QFile probe(QDir(candidate).filePath(probeName));
        if (QFileInfo(probe.fileName()).isSymLink()) {
            QFile fresh;
            try {
                fresh.setFileName(generateTemporaryFileName(probe.fileName()));
            } catch (const Error &) {
                continue;
            }
            // outside every installation: a probe in a folder of desktop entries
            if (!fresh.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                continue;
            fresh.close();
            // outside every installation: the probe just made
            fresh.remove();
            return candidate;
        }
        const bool existed = FileAccess::exists(probe.fileName());
        // outside every installation: a probe in a folder of desktop entries
        if (probe.open(QIODevice::ReadWrite)) {
            probe.close();
            if (!existed)
                probe.remove(); // outside every installation: the probe just made
            return candidate;
        }
    }
    if (!lastTried.isEmpty() && !QFileInfo::exists(lastTried))
        QDir().mkpath(lastTried); // outside every installation: a folder of desktop entries
    return lastTried;
}

} // namespace Pakmor
