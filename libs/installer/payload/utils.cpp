#include "installer/payload/utils.h"

#include "updater/downloads/calculatehash.h"

#include <QIODevice>
#include <QProcessEnvironment>

#include <functional>

namespace Pakmor {

namespace {

// Replaces each pair of delimiters and the name between them by lookup(name). References
// never nest, a value is never rescanned and an unpaired final delimiter stays literal.
QString substitute(const QString &text, QChar delimiter,
                   const std::function<QString(const QString &)> &lookup)
{
    QString result;
    int pos = 0;
    for (;;) {
        const int open = text.indexOf(delimiter, pos);
        if (open < 0)
            break;
        const int close = text.indexOf(delimiter, open + 1);
        if (close < 0)
            break;
        result += text.midRef(pos, open - pos);
        result += lookup(text.mid(open + 1, close - open - 1));
        pos = close + 1;
    }
    result += text.midRef(pos);
    return result;
}

} // namespace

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
    return substitute(text, QLatin1Char('%'),
                      [&env](const QString &name) { return env.value(name); });
}

QString replaceVariables(const QHash<QString, QString> &variables, const QString &text)
{
    return substitute(text, QLatin1Char('@'),
                      [&variables](const QString &name) { return variables.value(name); });
}

QByteArray calculateHash(QIODevice *device, QCryptographicHash::Algorithm algorithm)
{
    return VexoUpdater::calculateHash(device, algorithm);
}

} // namespace Pakmor
