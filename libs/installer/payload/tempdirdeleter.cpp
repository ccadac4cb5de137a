/*
 * Keeps a set of directory paths and deletes each one still held when asked to or when the object
 * is destroyed. release only drops a path from the set and leaves the disk alone, and the pass
 * methods hand paths to another deleter's set. Being a QSet, a path added twice is held and
 * deleted once, in the set's order rather than the order of adding.
 */
#include "installer/payload/tempdirdeleter.h"

#include "installer/payload/errors.h"
#include "installer/payload/fileutils.h"

#include <QDebug>

namespace Pakmor {

TempDirDeleter::TempDirDeleter(const QString &path)
{
    m_paths.insert(path);
}

TempDirDeleter::TempDirDeleter(const QStringList &paths)
    : m_paths(paths.begin(), paths.end())
{ }

TempDirDeleter::~TempDirDeleter()
{
    releaseAndDeleteAll();
}

QStringList TempDirDeleter::paths() const
{
    return m_paths.values();
}

void TempDirDeleter::add(const QString &path)
{
    m_paths.insert(path);
}

void TempDirDeleter::add(const QStringList &paths)
{
    for (const QString &path : paths)
        m_paths.insert(path);
}

void TempDirDeleter::release(const QString &path)
{
    m_paths.remove(path);
}

void TempDirDeleter::releaseAll()
{
    m_paths.clear();
}

void TempDirDeleter::releaseAndDelete(const QString &path)
{
    // A path that is not held (never added, released or passed on) is left on disk.
    if (!m_paths.contains(path))
        return;
    try {
        // Dropped before deleting, so a deletion that throws is not tried again by
        // releaseAndDeleteAll() or the destructor; any exception is logged, never rethrown.
        m_paths.remove(path);
        removeDirectory(path);
    } catch (const Error &e) {
        qCritical() << Q_FUNC_INFO << "Exception caught:" << e.message();
    } catch (...) {
        qCritical() << Q_FUNC_INFO << "Unknown exception caught.";
    }
}

void TempDirDeleter::releaseAndDeleteAll()
{
    // A copy, because releaseAndDelete() removes entries from m_paths while the loop runs.
    const QSet<QString> copy = m_paths;
    for (const QString &path : copy)
        releaseAndDelete(path);
}

void TempDirDeleter::passAndRelease(TempDirDeleter &other, const QString &path)
{
    other.m_paths.insert(path);
    release(path);
}

void TempDirDeleter::passAndReleaseAll(TempDirDeleter &other)
{
    other.m_paths = m_paths;
    releaseAll();
}

} // namespace Pakmor
