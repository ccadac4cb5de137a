// Small text and data utilities of the installer library: command-line conversion,
// reference substitution (%NAME% and @NAME@) and hashing what is left of a device.
#ifndef KW_INSTALLER_PAYLOAD_UTILS_H
#define KW_INSTALLER_PAYLOAD_UTILS_H

#include <QCryptographicHash>
#include <QHash>
#include <QString>
#include <QStringList>

class QIODevice;

namespace Pakmor {

QStringList parseCommandLineArgs(int argc, char **argv);
QString replaceWindowsEnvironmentVariables(const QString &text);
QString replaceVariables(const QHash<QString, QString> &variables, const QString &text);
QByteArray calculateHash(QIODevice *device, QCryptographicHash::Algorithm algorithm);

} // namespace Pakmor

#endif // KW_INSTALLER_PAYLOAD_UTILS_H
