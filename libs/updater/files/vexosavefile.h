// VexoSaveFile: a write-only file device that never leaves a half-written target behind.
// Everything written goes to a temporary file next to the target ("<target>tmp.dsfdf.N");
// commit() keeps the old target as a backup ("<target>~", or "~1", "~2"... when that name is
// taken) and renames the temporary file over the target. Destroying or closing the device
// without a commit removes the temporary file and leaves the target as it was.
// It writes the installation's own data (its records, the maintenance tool): where the
// privileged helper makes the temporary file for a user who is not root, that user's group
// reads it (FileAccess::openNewForUser()).
#ifndef KW_UPDATER_FILES_VEXOSAVEFILE_H
#define KW_UPDATER_FILES_VEXOSAVEFILE_H

#include <QFile>
#include <QIODevice>
#include <QString>

#include <memory>

class VexoSaveFile : public QIODevice
{
    Q_OBJECT
    Q_DISABLE_COPY(VexoSaveFile)

public:
    enum CommitMode { KeepBackup = 1, RemoveBackup = 2 };

    explicit VexoSaveFile(const QString &fileName = QString(), QObject *parent = nullptr);
    ~VexoSaveFile() override;

    QString fileName() const;
    void setFileName(const QString &fileName);

    QString backupExtension() const;
    void setBackupExtension(const QString &extension);

    // The temporary file's permissions while it exists, else those it will be created with.
    QFile::Permissions permissions() const;
    bool setPermissions(QFile::Permissions permissions);

    int handle() const;
    bool resize(qint64 size);
    bool flush();

    bool commit(CommitMode mode = KeepBackup);

    bool isSequential() const override;
    bool open(OpenMode mode) override;
    void close() override;
    qint64 pos() const override;
    qint64 size() const override;
    bool seek(qint64 pos) override;
    bool reset() override;
    bool atEnd() const override;
    qint64 bytesAvailable() const override;
    qint64 bytesToWrite() const override;
    bool canReadLine() const override;
    bool waitForReadyRead(int msecs) override;
    bool waitForBytesWritten(int msecs) override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 readLineData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    class Private;
    std::unique_ptr<Private> d;
};

#endif // KW_UPDATER_FILES_VEXOSAVEFILE_H
