/*
 * Thin helpers: arguments are decoded from the local 8-bit encoding, references are filled through
 * replaceDelimited(), and hashing is passed on to VexoUpdater::calculateHash().
 */
#include "installer/payload/utils.h"

#include "updater/downloads/calculatehash.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QProcessEnvironment>

namespace Pakmor {

QStringList parseCommandLineArgs(int argc, char **argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    return args;
}

QString replaceWindowsEnvironmentVariables(const QString &text)
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QProcessEnvironment::value() returns an empty string for an unset name, so %UNSET%
    // disappears from the result, and %% looks up the empty name.
    return replaceDelimited(text, QLatin1Char('%'),
                            [&env](const QString &name) { return env.value(name); });
}

QString replaceVariables(const QHash<QString, QString> &variables, const QString &text)
{
    // An unknown name becomes empty in the same way, since QHash::value() returns a
    // default-constructed QString.
    return replaceDelimited(text, QLatin1Char('@'),
                            [&variables](const QString &name) { return variables.value(name); });
}

QString trObject(const char *text)
{
    return QCoreApplication::translate("QObject", text);
}

QByteArray calculateHash(QIODevice *device, QCryptographicHash::Algorithm algorithm)
{
    return VexoUpdater::calculateHash(device, algorithm);
}

} // namespace Pakmor
