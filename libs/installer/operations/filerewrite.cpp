#include "installer/operations/filerewrite.h"

#include "updater/files/fileaccess.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <csignal>

namespace Pakmor {

namespace {

// The permissions that make a mode: QFile adds those of the user who asks, which are none of
// the file's own.
const QFile::Permissions scRewriteModeBits = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
    | QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
    | QFile::ExeOther;

// Tests stop the run here, to change the folder meanwhile as another user may: the variable
// names the file. KITWARDEN_TEST_STOP_REWRITING stops once before the file is opened to be read
// and once before the new file is written, KITWARDEN_TEST_STOP_BEFORE_REPLACING once the new
// file is written, before it takes the file's place.
void stopRewritingForTests(const char *variable, const QString &path)
{
    const QString file = qEnvironmentVariable(variable);
    if (!file.isEmpty() && file == path)
        std::raise(SIGSTOP);
}

// Opens the file at path for reading in mode: below an installation on the folder the walk
// reached, never through a link (by the privileged helper where it serves the path); a plain
// file only. Its permissions are taken from the file opened.
bool openToRewrite(QFile *file, const QString &path, QIODevice::OpenMode mode,
                   QFile::Permissions *permissions, QString *error)
{
    file->setFileName(path);
    if (!FileAccess::open(file, mode, error))
        return false;
    // Asked of the open file: its descriptor's, never its name's.
    *permissions = file->permissions() & scRewriteModeBits;
    return true;
}

// Replaces the file at path by content with permissions.
bool rewriteFile(const QString &path, const QByteArray &content, QFile::Permissions permissions,
                 QString *errorText)
{
    const QFileInfo info(path);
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

    bool written = temp.write(content) == content.size() && temp.flush();
    QString writeError = temp.errorString();
    // The file was made with its permissions less the umask, and owner write to write it: its
    // mode is set on the open file, never again by its name.
    if (written && (temp.permissions() & scRewriteModeBits) != permissions) {
        // not by name: an open file's engine sets the mode on its descriptor (the helper's on its).
        written = temp.setPermissions(permissions);
        writeError = temp.errorString();
    }
    // On the disk before it takes the file's place: synced on the descriptor it was written
    // through, never by its name, which a folder on the way swapped for a link may make lead
    // to another file.
    if (written) {
        written = FileAccess::sync(&temp, &error);
        writeError = error;
    }
    const QString tempName = temp.fileName();
    temp.close();
    if (!written) {
        *errorText = writeError;
        FileAccess::deleteEntry(tempName);
        return false;
    }
    stopRewritingForTests("KITWARDEN_TEST_STOP_BEFORE_REPLACING", info.absoluteFilePath());
    // Root's new file never takes the place of another user's: it would no longer be theirs.
    if (!FileAccess::replaceRewritten(tempName, info.absoluteFilePath(), &error)) {
        *errorText = error;
        FileAccess::deleteEntry(tempName);
        return false;
    }
    return true;
}

} // namespace

RewriteFailure rewriteTextFile(const QString &path, QIODevice::OpenMode mode,
                               const std::function<QString(QTextStream &in)> &change,
                               QString *errorText)
{
    stopRewritingForTests("KITWARDEN_TEST_STOP_REWRITING", path);
    QFile file;
    QFile::Permissions permissions;
    if (!openToRewrite(&file, path, mode, &permissions, errorText))
        return RewriteFailure::Read;
    QString text;
    {
        QTextStream in(&file);
        text = change(in);
    }
    if (file.error() != QFileDevice::NoError) {
        *errorText = file.errorString();
        return RewriteFailure::Read;
    }
    file.close();

    QByteArray content;
    {
        QTextStream out(&content, QIODevice::WriteOnly);
        out << text;
    }
    stopRewritingForTests("KITWARDEN_TEST_STOP_REWRITING", path);
    return rewriteFile(path, content, permissions, errorText) ? RewriteFailure::None
                                                              : RewriteFailure::Write;
}

RewriteFailure rewriteFileData(const QString &path,
                               const std::function<bool(QByteArray *data, QString *error)> &change,
                               QString *errorText)
{
    stopRewritingForTests("KITWARDEN_TEST_STOP_REWRITING", path);
    QFile file;
    QFile::Permissions permissions;
    if (!openToRewrite(&file, path, QIODevice::ReadOnly, &permissions, errorText))
        return RewriteFailure::Read;
    const QByteArray old = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *errorText = file.errorString();
        return RewriteFailure::Read;
    }
    file.close();

    QByteArray data = old;
    if (!change(&data, errorText))
        return RewriteFailure::Write;
    if (data == old)
        return RewriteFailure::None;
    stopRewritingForTests("KITWARDEN_TEST_STOP_REWRITING", path);
    return rewriteFile(path, data, permissions, errorText) ? RewriteFailure::None
                                                           : RewriteFailure::Write;
}

bool replaceFileContent(const QString &path, const QByteArray &content,
                        QFile::Permissions newPermissions, QString *errorText)
{
    QFile::Permissions permissions = newPermissions & scRewriteModeBits;
    if (FileAccess::entryAt(path) != FileAccess::Entry::Nothing) {
        QFile file;
        if (!openToRewrite(&file, path, QIODevice::ReadOnly, &permissions, errorText))
            return false;
    }
    return rewriteFile(path, content, permissions, errorText);
}

} // namespace Pakmor
