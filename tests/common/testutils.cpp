#include "common/testutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace KwTest {

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(data) == data.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

QString buildPath(const QString &relative)
{
    return QStringLiteral(KW_BINARY_DIR) + QLatin1Char('/') + relative;
}

} // namespace KwTest
