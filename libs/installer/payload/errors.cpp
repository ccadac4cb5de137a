/*
 * Keeps the message for message(), gives what() its Latin-1 bytes, and logs each construction to
 * debug output.
 */
#include "installer/payload/errors.h"

#include <QDebug>

namespace Pakmor {

Error::Error(const QString &message)
    : std::runtime_error(message.toLatin1().constData())
    , m_message(message)
{
    qDebug() << "Error-Exception:" << message;
}

} // namespace Pakmor
