// OpenFileLimit: this process may have only a few files open for a while, as under `ulimit -n`
// in a shell, so that a test sees what a deep walk or a long extraction needs of descriptors.
// takeAll() uses up every descriptor that is left (or all but a few), so that the next open
// fails as on a busy system. The destructor, or restore(), closes what takeAll() took and puts the
// limit back; no administrator rights are needed, as only the soft limit is lowered.
#ifndef KW_TESTS_COMMON_OPENFILELIMIT_H
#define KW_TESTS_COMMON_OPENFILELIMIT_H

#include <QVector>
#include <QtGlobal>

#include <sys/resource.h>

namespace KwTest {

class OpenFileLimit
{
    Q_DISABLE_COPY(OpenFileLimit)

public:
    OpenFileLimit() = default;
    ~OpenFileLimit() { restore(); }

    // At most files open from now on; false when the limit cannot be set.
    bool lower(rlim_t files);
    // Opens descriptors until only left are left; how many it took.
    int takeAll(int left = 0);
    void restore();

private:
    struct rlimit m_before = {};
    bool m_lowered = false;
    QVector<int> m_taken;
};

} // namespace KwTest

#endif // KW_TESTS_COMMON_OPENFILELIMIT_H
