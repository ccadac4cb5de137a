// Lib7z::ExtractItemJob extracts, as a job, one item into a device or a folder, or (with no
// item path) the whole archive into a folder. Its progress() follows the extraction.
#ifndef KW_INSTALLER_PAYLOAD_EXTRACTITEMJOB_H
#define KW_INSTALLER_PAYLOAD_EXTRACTITEMJOB_H

#include "installer/payload/lib7zfile.h"
#include "installer/payload/lib7zjob.h"

#include <memory>

class QIODevice;

namespace Lib7z {

class ExtractItemJob : public Job
{
    Q_OBJECT
    Q_DISABLE_COPY(ExtractItemJob)

public:
    explicit ExtractItemJob(QObject *parent = nullptr);
    ~ExtractItemJob() override;

    void setArchive(QIODevice *archive);
    QIODevice *archive() const;

    void setItem(const File &item);
    File item() const;

    // Setting a folder clears a target device set before.
    void setTargetDirectory(const QString &directory);
    QString targetDirectory() const;
    void setTarget(QIODevice *device);

private:
    void doStart() override;

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Lib7z

#endif // KW_INSTALLER_PAYLOAD_EXTRACTITEMJOB_H
