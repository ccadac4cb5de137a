#include "installer/payload/verbosewriter.h"

#include "installer/payload/ownfiles.h"

#include <QAtomicPointer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fstream>
#include <iostream>

namespace Pakmor {

namespace {

bool s_verbose = false;
QAtomicPointer<VerboseWriter> s_instance;

// Deletes the writer at static destruction, which appends the log to its file.
struct WriterCleanup
{
    ~WriterCleanup() { delete s_instance.fetchAndStoreOrdered(nullptr); }
} s_cleanup;

} // namespace

void setVerbose(bool v)
{
    s_verbose = v;
}

bool isVerbose()
{
    return s_verbose;
}

std::ostream &stdverbose()
{
    static std::fstream null; // never opened: everything written to it is discarded
    if (s_verbose)
        return std::cout;
    return null;
}

std::ostream &operator<<(std::ostream &stream, const QString &text)
{
    return stream << text.toLocal8Bit().constData();
}

VerboseWriter::VerboseWriter()
{
    m_buffer.open(QIODevice::ReadWrite);
    m_stream.setDevice(&m_buffer);
}

VerboseWriter::~VerboseWriter()
{
    writeLogFile();
    m_stream.setDevice(nullptr); // the buffer is destroyed before the stream
}

VerboseWriter *VerboseWriter::instance()
{
    VerboseWriter *current = s_instance.loadAcquire();
    if (current)
        return current;
    VerboseWriter *created = new VerboseWriter;
    if (!s_instance.testAndSetOrdered(nullptr, created)) {
        delete created;
        return s_instance.loadAcquire();
    }
    return created;
}

VerboseWriter &verbose()
{
    return *VerboseWriter::instance();
}

void VerboseWriter::setOutputStream(const QString &fileName)
{
    const QByteArray invoked = QDateTime::currentDateTime().toString().toLatin1();
    QMutexLocker locker(&m_mutex);
    m_fileName = fileName;
    m_invoked = invoked; // ASCII: Qt's text date uses English names
}

QByteArray VerboseWriter::logContent()
{
    QMutexLocker locker(&m_mutex);
    m_stream.flush();
    return m_buffer.data();
}

QString VerboseWriter::logFileName()
{
    QMutexLocker locker(&m_mutex);
    return m_fileName;
}

bool VerboseWriter::writeLogFile(QString *error)
{
    QString fileName;
    QByteArray content;
    QByteArray invoked;
    {
        QMutexLocker locker(&m_mutex);
        if (m_written || m_fileName.isEmpty())
            return false;
        m_written = true;
        fileName = m_fileName;
        invoked = m_invoked;
        content = m_buffer.data(); // a snapshot: messages that arrive from now on go nowhere
    }

    // The file is written without holding the lock: opening it may log (a file engine of the
    // privileged helper's client does), and that message comes back through this writer.
    const QFileInfo info(fileName);
    if (!info.absoluteDir().exists()) {
        QMutexLocker locker(&m_mutex);
        m_written = false;
        return false;
    }
    // Written whole, as the installation's other records: the runs before, then this one, beside
    // the file and renamed over it. A write that fails (a full disk) leaves the log of the runs
    // before as it was, and says why.
    QByteArray before;
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
        | QFile::WriteUser | QFile::ReadGroup | QFile::ReadOther;
    QString reason;
    if (info.exists()) {
        QFile existing(fileName);
        if (!existing.open(QIODevice::ReadOnly))
            reason = existing.errorString();
        else
            before = existing.readAll();
        if (existing.error() != QFileDevice::NoError && reason.isEmpty())
            reason = existing.errorString();
        permissions = existing.permissions();
    }
    if (reason.isEmpty()
        && writeOwnFile(info.absolutePath(), info.absoluteFilePath(),
                        before + QByteArrayLiteral("*************************************Invoked:")
                            + invoked + content,
                        permissions, &reason)) {
        return true;
    }
    if (error)
        *error = reason;
    return false;
}

} // namespace Pakmor
