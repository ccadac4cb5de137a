#include "setuphost/installationlog.h"

#include "installer/payload/verbosewriter.h"
#include "installer/privileged/fsengineclienthandler.h"

#include <QFileInfo>

#include <iostream>

namespace Pakmor {

void writeInstallationLog()
{
    const QString log = verbose().logFileName();
    if (log.isEmpty())
        return;
    FSEngineClientHandler *const helper = FSEngineClientHandler::instance();
    const bool throughHelper = helper->isServerRunning() && !helper->isActive()
        && !QFileInfo(QFileInfo(log).absolutePath()).isWritable();
    if (throughHelper)
        helper->setActive(true);
    QString error;
    const bool written = verbose().writeLogFile(&error);
    if (throughHelper)
        helper->setActive(false);
    if (!written && !error.isEmpty()) {
        std::cerr << QStringLiteral("Could not write the installation log %1: %2")
                         .arg(log, error)
                         .toLocal8Bit()
                         .constData()
                  << std::endl;
    }
}

} // namespace Pakmor
