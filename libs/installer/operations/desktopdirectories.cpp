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
            if (!fresh.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                continue;
            fresh.close();
            fresh.remove();
            return candidate;
        }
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
