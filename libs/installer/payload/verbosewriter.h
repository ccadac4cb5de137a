// The process-wide verbose switch, the stream that honours it, and the in-memory
// installation log. Every message of a run is streamed into the VerboseWriter; at the end
// of the process (or when writeLogFile() is called) the log is added to the end of the file
// named with setOutputStream().
#ifndef KW_INSTALLER_PAYLOAD_VERBOSEWRITER_H
#define KW_INSTALLER_PAYLOAD_VERBOSEWRITER_H

#include <QBuffer>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QString>
#include <QTextStream>

#include <ostream>

namespace Pakmor {

void setVerbose(bool v);
bool isVerbose();

// std::cout in verbose mode, otherwise a stream that discards everything.
std::ostream &stdverbose();
std::ostream &operator<<(std::ostream &stream, const QString &text);

class VerboseWriter : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(VerboseWriter)

public:
    VerboseWriter();
    ~VerboseWriter() override;

    static VerboseWriter *instance();

    template<typename T> VerboseWriter &operator<<(const T &value)
    {
        // Worker threads log through the same writer; unguarded, two messages at once
        // corrupt the buffer.
        QMutexLocker locker(&m_mutex);
        // Encoded at once: the log must not depend on text codecs at process exit.
        m_stream << value;
        m_stream.flush();
        return *this;
    }

    // Appends the log to the file named by setOutputStream() now, once: the file is written
    // whole, the log of the runs before followed by this one's, and replaces the one there
    // (ownfiles.h). Later calls and the destructor write nothing more. Returns false when
    // nothing was written; error, when given, then takes the reason of a write that failed
    // (empty when there was nothing to write: no file named, or its folder is gone).
    bool writeLogFile(QString *error = nullptr);

    // The log gathered so far (flushes the text stream first).
    QByteArray logContent();
    // The file named with setOutputStream(); empty while none is.
    QString logFileName();

public Q_SLOTS:
    void setOutputStream(const QString &fileName);

private:
    QTextStream m_stream;
    QBuffer m_buffer;
    QString m_fileName;
    // The header's date, taken when the log file is named: when the writer is destroyed at the
    // process's end, Qt's date formatting may already be gone.
    QByteArray m_invoked;
    bool m_written = false;
    QMutex m_mutex;
};

VerboseWriter &verbose();

} // namespace Pakmor

#endif // KW_INSTALLER_PAYLOAD_VERBOSEWRITER_H
