// Pakmor::Error: the one exception type of the installer library. It carries the full,
// already translated message; what() holds its Latin-1 form for code that only knows
// std::exception.
#ifndef KW_INSTALLER_PAYLOAD_ERRORS_H
#define KW_INSTALLER_PAYLOAD_ERRORS_H

#include <QString>

#include <stdexcept>

namespace Pakmor {

class Error : public std::runtime_error
{
public:
    explicit Error(const QString &message);

    QString message() const { return m_message; }

private:
    QString m_message;
};

} // namespace Pakmor

#endif // KW_INSTALLER_PAYLOAD_ERRORS_H
