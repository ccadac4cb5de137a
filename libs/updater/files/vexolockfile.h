// VexoLockFile: an exclusive advisory lock (flock) on a file that also records the holder's
// process id. The lock is held from a successful lock() until unlock(), the destruction of
// the object or the end of the process; the file itself is never removed.
#ifndef KW_UPDATER_FILES_VEXOLOCKFILE_H
#define KW_UPDATER_FILES_VEXOLOCKFILE_H

#include <QString>

#include <memory>

class VexoLockFile
{
    Q_DISABLE_COPY(VexoLockFile)

public:
    explicit VexoLockFile(const QString &fileName);
    ~VexoLockFile();

    bool lock();
    bool unlock();
    QString errorString() const;
    // Whether the last lock() failed because another holder has the lock; false when the file
    // could not be made, opened, locked or written for another reason (errorString() says).
    bool isHeldElsewhere() const;

private:
    class Private;
    std::unique_ptr<Private> d;
};

#endif // KW_UPDATER_FILES_VEXOLOCKFILE_H
