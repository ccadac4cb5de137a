/*
 * Keeps the file object a transfer writes into, together with the name and the written flag that
 * decide what may later be deleted. open() makes a fresh file object each time, and commit() or
 * discard() ends it. removeWrittenFile() acts only on a name this object wrote.
 */
#include "updater/downloads/downloaddestination.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

namespace VexoUpdater {

DownloadDestination::DownloadDestination(QObject *owner)
    : m_owner(owner)
{ }

DownloadDestination::~DownloadDestination() = default;

QString DownloadDestination::name() const
{
    return m_name;
}

void DownloadDestination::setName(const QString &name)
{
    m_name = name;
    // A newly set name has not yet been written by this downloader, so removeWrittenFile() and
    // discard() leave it alone.
    m_written = false;
}

QFile *DownloadDestination::file() const
{
    return m_file;
}

bool DownloadDestination::open()
{
    delete m_file;
    if (!m_name.isEmpty()) {
        m_file = new QFile(m_name, m_owner);
        // m_written is set only when the truncating open succeeds, so a file that failed to open
        // is never removed.
        if (m_file->open(QIODevice::ReadWrite | QIODevice::Truncate))
            m_written = true;
    } else {
        auto temporary = new QTemporaryFile(m_owner);
        temporary->open();
        m_file = temporary;
    }
    return m_file->isOpen();
}

void DownloadDestination::discard(bool removePartialFile)
{
    if (!m_file)
        return;
    m_file->close();
    if (removePartialFile && m_written && !qobject_cast<QTemporaryFile *>(m_file)
        && QFileInfo(m_file->fileName()).isFile()) {
        m_file->remove();
    }
    delete m_file;
    m_file = nullptr;
}

void DownloadDestination::commit()
{
    if (!m_file)
        return;
    m_name = m_file->fileName();
    m_written = true;
    // Without this, the temporary file would be deleted together with its object below.
    if (auto temporary = qobject_cast<QTemporaryFile *>(m_file))
        temporary->setAutoRemove(false);
    m_file->close();
    delete m_file;
    m_file = nullptr;
}

void DownloadDestination::clear()
{
    m_name.clear();
    m_written = false;
}

void DownloadDestination::removeWrittenFile(bool autoRemove)
{
    if (!autoRemove || m_name.isEmpty() || !m_written)
        return;
    delete m_file;
    m_file = nullptr;
    if (QFileInfo(m_name).isFile())
        QFile::remove(m_name);
}

} // namespace VexoUpdater
