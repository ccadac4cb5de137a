/*
 * Keeps at most one QTemporaryDir, whose deletion removes its folder with the contents; path() and
 * filePath() give empty strings while none exists.
 */
#include "common/testfolder.h"

#include <QTemporaryDir>

namespace KwTest {

TestFolder::TestFolder() = default;

TestFolder::~TestFolder() = default;

bool TestFolder::renew()
{
    m_dir.reset();
    m_dir.reset(new QTemporaryDir);
    return m_dir->isValid();
}

void TestFolder::remove()
{
    m_dir.reset();
}

QString TestFolder::path() const
{
    return m_dir ? m_dir->path() : QString();
}

QString TestFolder::filePath(const QString &name) const
{
    return m_dir ? m_dir->filePath(name) : QString();
}

} // namespace KwTest
