/*
 * Runs the tests' FTP server script as a child process and reads its standard output until it
 * announces the port it listens on. start() builds the arguments from the users and the options
 * set beforehand. stop() closes the child's standard input, waits ten seconds for it to exit, then
 * kills it. url() builds addresses from the port that start() found.
 */
#include "common/ftptestserver.h"

#include <QDeadlineTimer>

namespace KwTest {

FtpTestServer::FtpTestServer() = default;

FtpTestServer::~FtpTestServer()
{
    stop();
}

bool FtpTestServer::start(const QString &root, const QStringList &users, const QString &password,
                          int throttle)
{
    // Debian's own interpreter: the module is installed for it, and another python3 may come
    // first in PATH.
    m_process.setProgram(QStringLiteral("/usr/bin/python3"));
    // The script's path comes from KW_SOURCE_DIR at compile time.
    QStringList arguments { QStringLiteral(KW_SOURCE_DIR "/tests/common/ftptestserver.py"),
                            QStringLiteral("--root"),
                            root,
                            QStringLiteral("--password"),
                            password,
                            QStringLiteral("--throttle"),
                            QString::number(throttle) };
    // Each user gets its own --user flag, and they all share the one password.
    for (const QString &user : users)
        arguments << QStringLiteral("--user") << user;
    if (!m_anonymous)
        arguments << QStringLiteral("--no-anonymous");
    if (!m_passiveAddress.isEmpty())
        arguments << QStringLiteral("--masquerade") << m_passiveAddress;
    m_process.setArguments(arguments);
    // Standard error is kept out of the lines scanned for the port; it is only read into the error
    // text.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start();
    if (!m_process.waitForStarted(30000)) {
        m_error = m_process.errorString();
        return false;
    }

    // Generous: other builds may load the machine while the interpreter starts.
    QDeadlineTimer deadline(60000);
    QByteArray output;
    while (!deadline.hasExpired()) {
        // Waits for more output only when no whole line is buffered. The loop stops if the wait
        // fails because it timed out or the process ended.
        if (!m_process.canReadLine() && !m_process.waitForReadyRead(int(deadline.remainingTime())))
            break;
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            output += line + '\n';
            // A line such as "PORT 2121" gives port 2121. A number that does not parse gives 0,
            // and start() returns false.
            if (line.startsWith("PORT ")) {
                m_port = quint16(line.mid(5).toUInt());
                return m_port != 0;
            }
        }
    }
    // The error text holds all the output read so far, followed by the child's standard error.
    m_error = QStringLiteral("FTP test server did not start: %1 %2")
                  .arg(QString::fromLocal8Bit(output),
                       QString::fromLocal8Bit(m_process.readAllStandardError()));
    stop();
    return false;
}

void FtpTestServer::stop()
{
    // Returns at once if the server never started or was already stopped, so the destructor can
    // run after stop().
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    // If the child is still running after ten seconds, it is killed.
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    // The port goes back to 0, so url() no longer names the stopped server.
    m_port = 0;
}

QUrl FtpTestServer::url(const QString &path) const
{
    QUrl url;
    url.setScheme(QStringLiteral("ftp"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_port);
    url.setPath(QLatin1Char('/') + path);
    return url;
}

} // namespace KwTest
