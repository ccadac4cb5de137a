#include "updater/common/urltext.h"

#include <QRegularExpression>

namespace VexoUpdater {

QString withoutPasswords(const QString &text)
{
    if (!text.contains(QLatin1String("://")))
        return text;
    // The user information ends at the last '@' before the path: a password that holds an '@'
    // (not encoded, as typed) is taken out whole. The user name has neither ':' nor '@'.
    static const QRegularExpression userAndPassword(
        QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://[^/\\s@:]*):[^/\\s]*@"));
    QString result = text;
    result.replace(userAndPassword, QStringLiteral("\\1@"));
    return result;
}

} // namespace VexoUpdater
