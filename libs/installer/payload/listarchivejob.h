// Lib7z::ListArchiveJob lists an archive's items as a job; index() holds them once finished.
#ifndef LIB7Z_LISTARCHIVEJOB_H
#define LIB7Z_LISTARCHIVEJOB_H

#include "lib7zfile.h"
#include "lib7zjob.h"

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
    Private *const d;
};

} // namespace Lib7z

#endif // LIB7Z_LISTARCHIVEJOB_H
