// Lib7z::SevenZipException: the one exception type of the archive facade. It carries the full,
// already translated message; catchers read it with message().
#ifndef KW_INSTALLER_PAYLOAD_SEVENZIPEXCEPTION_H
#define KW_INSTALLER_PAYLOAD_SEVENZIPEXCEPTION_H

#include <QString>

#include <stdexcept>

namespace Lib7z {

class SevenZipException : public std::runtime_error
{
public:
    explicit SevenZipException(const QString &message);
    explicit SevenZipException(const char *message);

    QString message() const { return m_message; }

private:
    QString m_message;
};

} // namespace Lib7z

#endif // KW_INSTALLER_PAYLOAD_SEVENZIPEXCEPTION_H
