// FtpTestServer runs the FTP server script of the tests (Debian's pyftpdlib under
// /usr/bin/python3) on 127.0.0.1 and a free port. It serves one folder anonymously and to the
// given users with one password; the server ends when this object is destroyed. Files named
// "drop*" make the server close the connection when they are asked for; "short*" files are
// announced 100 bytes larger than they are. The anonymous login can be turned off, and the
// passive-mode reply can name another address than the server's.
#ifndef KW_TESTS_COMMON_FTPTESTSERVER_H
#define KW_TESTS_COMMON_FTPTESTSERVER_H

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace KwTest {

class FtpTestServer
{
public:
    FtpTestServer();
    ~FtpTestServer();

    // Set before start(): without the anonymous login only the users log in.
    void setAnonymous(bool anonymous) { m_anonymous = anonymous; }
    // Set before start(): the address the passive-mode reply names instead of 127.0.0.1.
    void setPassiveAddress(const QString &address) { m_passiveAddress = address; }

    // Starts the server on root; false (with errorString()) when it did not come up.
    // throttle limits what the server sends to that many bytes per second (0: no limit).
    bool start(const QString &root, const QStringList &users = { QStringLiteral("tester") },
               const QString &password = QStringLiteral("secret"), int throttle = 0);
    void stop();

    quint16 port() const { return m_port; }
    // "ftp://127.0.0.1:<port>/<path>".
    QUrl url(const QString &path = QString()) const;
    QString errorString() const { return m_error; }

private:
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
    bool m_anonymous = true;
    QString m_passiveAddress;
};

} // namespace KwTest

#endif // KW_TESTS_COMMON_FTPTESTSERVER_H
