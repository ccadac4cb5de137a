// Lib7z::ListArchiveJob lists an archive's items as a job; index() holds them once finished.
#ifndef KW_INSTALLER_PAYLOAD_LISTARCHIVEJOB_H
#define KW_INSTALLER_PAYLOAD_LISTARCHIVEJOB_H

#include "installer/payload/lib7zfile.h"
#include "installer/payload/lib7zjob.h"

#include <memory>

class QIODevice;

namespace Lib7z {

class ListArchiveJob : public Job
{
    Q_OBJECT
    Q_DISABLE_COPY(ListArchiveJob)

public:
    explicit ListArchiveJob(QObject *parent = nullptr);
    ~ListArchiveJob() override;

    void setArchive(QIODevice *archive);
    QIODevice *archive() const;

    QVector<File> index() const;

private:
    void doStart() override;

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Lib7z

#endif // KW_INSTALLER_PAYLOAD_LISTARCHIVEJOB_H
