/*
 * Builds the texts a step reports when it meets a limit of open files, processes or file size,
 * from the platform part's readers of those limits, and decides whether a thread may start. After
 * a failed write into a QFileDevice, retryBufferedWrite() and then writeFailureText() give the
 * write one more try and its reason.
 */
#include "updater/system/processlimits.h"

#include <QCoreApplication>
#include <QFileDevice>

#include <cerrno>
#include <cstring>

namespace VexoUpdater {

QString openFileLimitText()
{
    const qint64 limit = openFileLimit();
    if (limit < 0)
        return QCoreApplication::translate("VexoUpdater::ProcessLimits", "Too many open files.");
    return QCoreApplication::translate("VexoUpdater::ProcessLimits",
                                       "Too many open files: the limit of open files (ulimit -n) "
                                       "is %1.")
        .arg(limit);
}

QString threadStartProblem()
{
    // Descriptors are looked at first, so when both limits are short the open-file text is the one
    // reported.
    if (!openFilesLeft(scThreadStartReserve))
        return openFileLimitText();
    return processesLeft(scThreadStartProcessReserve) ? QString() : processLimitText();
}

QString processLimitText()
{
    const qint64 limit = processLimit();
    if (limit < 0) {
        return QCoreApplication::translate("VexoUpdater::ProcessLimits",
                                           "No thread could be started: the system refused it.");
    }
    return QCoreApplication::translate("VexoUpdater::ProcessLimits",
                                       "No thread could be started: the limit of processes "
                                       "(ulimit -u) is %1.")
        .arg(limit);
}

QString fileSizeLimitText()
{
    const qint64 limit = fileSizeLimit();
    if (limit < 0)
        return QCoreApplication::translate("VexoUpdater::ProcessLimits", "File too large.");
    // The limit is in bytes and shown in KiB by integer division: 1048576 bytes reads "1024 KiB",
    // 1500 bytes reads "1 KiB".
    return QCoreApplication::translate("VexoUpdater::ProcessLimits",
                                       "File too large: the limit of file size (ulimit -f) is "
                                       "%1 KiB.")
        .arg(limit / 1024);
}

bool retryBufferedWrite(QFileDevice *file)
{
    // With nothing buffered there is nothing to retry, and the file's error is kept.
    if (file->bytesToWrite() > 0 && file->flush()) {
        file->unsetError();
        return true;
    }
    return false;
}

QString writeFailureText(const QFileDevice &file)
{
    // Without a limit (-1) the file's own error text is returned unchanged.
    const qint64 limit = fileSizeLimit();
    // As Qt's files say it: the system's text of the code.
    if (limit >= 0
        && (file.size() >= limit
            || file.errorString() == QString::fromLocal8Bit(std::strerror(EFBIG)))) {
        return fileSizeLimitText();
    }
    return file.errorString();
}

} // namespace VexoUpdater
