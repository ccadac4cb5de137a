#include "setuphost/payloadlocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace Pakmor {

QString bundlePayloadPath()
{
    QDir resources(QCoreApplication::applicationDirPath());
    resources.cdUp();
    resources.cd(QLatin1String("Resources"));
    return resources.absoluteFilePath(QLatin1String("installer.dat"));
}

QString ownPayloadPath()
{
    const QString path = bundlePayloadPath();
    if (QFileInfo(path).isFile())
        return path;
    return QCoreApplication::applicationFilePath();
}

} // namespace Pakmor
