/*
 * Lowers this process's soft open-file limit and fills the remaining slots with copies of standard
 * error. lower() saves the old limits only on its first call, so restore() returns to the limit
 * from before any lowering.
 */
#include "common/openfilelimit.h"

#include <unistd.h>

namespace KwTest {

bool OpenFileLimit::lower(rlim_t files)
{
    if (!m_lowered && ::getrlimit(RLIMIT_NOFILE, &m_before) != 0)
        return false;
    struct rlimit limit = m_before;
    limit.rlim_cur = qMin(files, m_before.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    m_lowered = true;
    return true;
}

int OpenFileLimit::takeAll(int left)
{
    const int before = m_taken.size();
    // dup() takes the lowest free descriptor and fails once none is free under the limit; then up
    // to left of the newest ones are closed again.
    for (int descriptor; (descriptor = ::dup(STDERR_FILENO)) >= 0;)
        m_taken.append(descriptor);
    for (int i = 0; i < left && m_taken.size() > before; ++i)
        ::close(m_taken.takeLast());
    return m_taken.size() - before;
}

void OpenFileLimit::restore()
{
    for (const int descriptor : qAsConst(m_taken))
        ::close(descriptor);
    m_taken.clear();
    if (m_lowered)
        ::setrlimit(RLIMIT_NOFILE, &m_before);
    m_lowered = false;
}

} // namespace KwTest
