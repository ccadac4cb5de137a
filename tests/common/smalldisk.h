// SmallDisk: a small file system of its own (a tmpfs) mounted on a folder, so that a target
// fills up or is too small for what is to be installed, as a real disk is. Mounting needs
// administrator rights (the test machine runs the tests as root); mount() says whether it
// worked, so that a test can skip or choose another way. The destructor unmounts it again.
#ifndef KW_TESTS_COMMON_SMALLDISK_H
#define KW_TESTS_COMMON_SMALLDISK_H

#include <QString>
#include <QtGlobal>

namespace KwTest {

class SmallDisk
{
    Q_DISABLE_COPY(SmallDisk)

public:
    SmallDisk() = default;
    ~SmallDisk();

    enum Access { Writable, ReadOnly };

    // A tmpfs of that many bytes on path (created when missing); false when it cannot be
    // mounted. A read-only one refuses every write with the system's EROFS, also to root.
    bool mount(const QString &path, qint64 bytes, Access access = Writable);
    void unmount();

private:
    QString m_path;
};

} // namespace KwTest

#endif // KW_TESTS_COMMON_SMALLDISK_H
