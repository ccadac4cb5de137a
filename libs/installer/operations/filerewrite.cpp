#include "installer/operations/filerewrite.h"

#include "updater/files/fileaccess.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace Pakmor {

bool rewriteFile(const QString &path, const QByteArray &content, QString *errorText)
{
    const QFileInfo info(path);
    const QFile::Permissions permissions = QFile(path).permissions();

    QFile temp;
    QString error;
    // A fresh name each try: a file left by a crashed run, or planted there, is never reused.
    for (int i = 0; i < 100; ++i) {
        temp.setFileName(QStringLiteral("%1/.%2.new%3")
                             .arg(info.absolutePath(), info.fileName(), QString::number(i)));
        if (FileAccess::openNew(&temp, QIODevice::WriteOnly,
                                permissions | QFile::ReadOwner | QFile::WriteOwner, &error))
            break;
        if (!FileAccess::exists(temp.fileName()))
            break;
    }
    if (!temp.isOpen()) {
        *errorText = error;
        return false;
    }

    const bool written = temp.write(content) == content.size() && temp.flush();
    const QString writeError = temp.errorString();
    temp.close();
    if (!written || !FileAccess::sync(temp.fileName(), &error)) {
        *errorText = written ? error : writeError;
        temp.remove();
        return false;
    }
    if (permissions != temp.permissions())
        temp.setPermissions(permissions);
    if (!FileAccess::renameOverwrite(temp.fileName(), info.absoluteFilePath(), &error)) {
        *errorText = error;
        temp.remove();
        return false;
    }
    return true;
}

bool rewriteTextFile(const QString &path, const QString &text, QString *errorText)
{
    QByteArray content;
    {
        QTextStream out(&content, QIODevice::WriteOnly);
        out << text;
    }
    return rewriteFile(path, content, errorText);
}

} // namespace Pakmor
