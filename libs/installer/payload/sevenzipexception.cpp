/*
 * Keeps each message both as the std::runtime_error text and as a QString for message().
 */
#include "installer/payload/sevenzipexception.h"

namespace Lib7z {

SevenZipException::SevenZipException(const QString &message)
    : std::runtime_error(message.toStdString())
    , m_message(message)
{ }

// The QString copy reads the bytes as local 8-bit text.
SevenZipException::SevenZipException(const char *message)
    : std::runtime_error(message)
    , m_message(QString::fromLocal8Bit(message))
{ }

} // namespace Lib7z
