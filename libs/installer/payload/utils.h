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

// Replaces each pair of delimiters and the name between them by lookup(name), for QString
// and QByteArray alike. One pass from left to right: references never nest, an inserted
// value is never scanned again and an unpaired final delimiter stays literal.
template<typename Text, typename Lookup>
Text replaceDelimited(const Text &text, typename Text::value_type delimiter, Lookup lookup)
{
    Text result;
    int pos = 0;
    for (;;) {
        const int open = text.indexOf(delimiter, pos);
        if (open < 0)
            break;
        const int close = text.indexOf(delimiter, open + 1);
        if (close < 0)
            break;
        result += text.mid(pos, open - pos);
        result += lookup(text.mid(open + 1, close - open - 1));
        pos = close + 1;
    }
    result += text.mid(pos);
    return result;
}

QStringList parseCommandLineArgs(int argc, char **argv);
QString replaceWindowsEnvironmentVariables(const QString &text);
QString replaceVariables(const QHash<QString, QString> &variables, const QString &text);
QByteArray calculateHash(QIODevice *device, QCryptographicHash::Algorithm algorithm);
// The payload's messages share the translation context "QObject".
QString trObject(const char *text);

} // namespace Pakmor

#endif // KW_INSTALLER_PAYLOAD_UTILS_H
