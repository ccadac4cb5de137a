// UnzipJob unpacks a ZIP stream read from a device into a folder, through the external
// "unzip" program. The stream is spooled to a temporary file first, since unzip needs to seek
// and cannot read a pipe. finished() comes whatever unzip's exit code, error() when unzip
// could not be run.
#ifndef KW_INSTALLER_PAYLOAD_UNZIPJOB_H
#define KW_INSTALLER_PAYLOAD_UNZIPJOB_H

#include "installer/payload/archiverjob.h"

#include <memory>

class UnzipJob : public ArchiverJob
{
    Q_OBJECT
    Q_DISABLE_COPY(UnzipJob)

public:
    UnzipJob();
    ~UnzipJob() override;

    // The device is not owned; the caller keeps it alive while the job runs.
    void setInputDevice(QIODevice *device);
    void setOutputPath(const QString &path);
    // Names passed to unzip after "-x": they are left out.
    void setFilesToExtract(const QStringList &files);

    void run() override;

private:
    class Private;
    std::unique_ptr<Private> d;
};

#endif // KW_INSTALLER_PAYLOAD_UNZIPJOB_H
