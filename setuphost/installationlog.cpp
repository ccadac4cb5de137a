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
    const bool writable = QFileInfo(QFileInfo(log).absolutePath()).isWritable();
    // Where only the helper may write, a run that has no helper and lost none wrote nothing
    // there (it ended before its first step, or the helper never started): there is no log to
    // add, nor anything to say. One that lost its helper said so; its log is missed.
    if (!writable && !helper->isServerRunning() && helper->lossReason().isEmpty())
        return;
    const bool throughHelper = helper->isServerRunning() && !helper->isActive() && !writable;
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
