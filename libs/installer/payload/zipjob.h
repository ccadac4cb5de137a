// ZipJob packs files into a ZIP stream written to a device, through the external "zip"
// program. Run it directly or on a thread pool; run() returns when zip has ended. finished()
// comes whatever zip's exit code, error() when zip could not be run.
#ifndef KW_INSTALLER_PAYLOAD_ZIPJOB_H
#define KW_INSTALLER_PAYLOAD_ZIPJOB_H

#include "installer/payload/archiverjob.h"

#include <QDir>

#include <memory>

class ZipJob : public ArchiverJob
{
    Q_OBJECT
    Q_DISABLE_COPY(ZipJob)

public:
    ZipJob();
    ~ZipJob() override;

    // The device is not owned; the caller keeps it alive while the job runs.
    void setOutputDevice(QIODevice *device);
    // The folder the names to archive are relative to.
    void setWorkingDirectory(const QDir &directory);
    void setFilesToArchive(const QStringList &files);

    void run() override;

protected:
    void readStandardOutput(QProcess *process) override;

private:
    class Private;
    std::unique_ptr<Private> d;
};

#endif // KW_INSTALLER_PAYLOAD_ZIPJOB_H
