// LockHolder: another process that holds an flock(2) on a file, as a second installer or
// maintenance tool holds the lock of the target it works on. kill() ends it with SIGKILL,
// as a crash or "kill -9" ends a run, without any chance to let go of the lock itself.
#ifndef KW_TESTS_COMMON_LOCKHOLDER_H
#define KW_TESTS_COMMON_LOCKHOLDER_H

#include <QProcess>
#include <QString>

namespace KwTest {

class LockHolder
{
public:
    LockHolder() = default;
    ~LockHolder();

    // Starts the process and waits until it holds the lock on path (created, with its folder,
    // when missing);
    // false when it does not come to hold it.
    bool start(const QString &path);
    // Kills the process and waits for its end.
    void kill();

private:
    QProcess m_process;
};

} // namespace KwTest

#endif // KW_TESTS_COMMON_LOCKHOLDER_H
