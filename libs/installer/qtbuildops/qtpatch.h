// QtPatch: what the Qt build operations need to learn where an installed Qt build believes it
// lives and to rewrite those places after the build was moved: asking the build's own qmake,
// opening a file for in-place patching with patient retries, replacing byte strings inside a
// binary without moving anything else, and replacing byte strings throughout a text file.
//
// The functions keep no state. They report through their result and through lines on Qt's
// debug channel (the installation log); deciding what a failure means is the caller's business.
// Waits process the calling thread's events, so a wizard stays painted.
#ifndef KW_INSTALLER_QTBUILDOPS_QTPATCH_H
#define KW_INSTALLER_QTBUILDOPS_QTPATCH_H

#include <QByteArray>
#include <QHash>
#include <QString>

class QFile;
class QIODevice;

namespace QtPatch {

// Runs "<qmakePath> -query" (up to 60 attempts while it yields nothing usable) and returns its
// lines as key (before the first ':') and value (after it, as printed, UTF-8); values
// "**Unknown**" are left out. The raw output of every attempt that finished, and a note when
// qmake is missing or not executable, are appended to qmakeOutput.
QHash<QString, QByteArray> qmakeValues(const QString &qmakePath, QByteArray *qmakeOutput);

// Opens a file that is not open yet for reading and writing, retrying for about 30 seconds
// while something else holds it. True when it is open read-write afterwards. A link at its name
// is taken where it leads, so that the link stays a link, and the file is then opened as
// FileAccess::open() opens it: it may no longer know its name. error, when given, takes the
// reason of a false.
bool openFileForPatching(QFile *file, QString *error = nullptr);

// Overwrites every occurrence of oldValue in the device (open read-write, perhaps unbuffered,
// nothing else) with newValue, NUL-padded to oldValue's length. A newValue longer than
// oldValue only goes where the bytes it covers, and one more that ends it, are NUL padding: a
// string compiled into a binary owns the NUL bytes reserved after it and nothing beyond them,
// so a hit without that room is left alone (logged as "relocfix: error: ..."). False when the
// device is not open that way, a hit was refused or a write failed; errorString then receives
// the reason. The device is at position 0 afterwards.
bool patchBinaryFile(QIODevice *device, const QByteArray &oldValue, const QByteArray &newValue,
                     QString *errorString = nullptr);
// The same on a file, opened with openFileForPatching(); false also when it is missing or
// cannot be opened.
bool patchBinaryFile(const QString &fileName, const QByteArray &oldValue,
                     const QByteArray &newValue, QString *errorString = nullptr);

// Replaces, pair after pair (in the hash's order), every occurrence of a key by its value in
// the file's content and writes the result back through a temporary file that replaces the
// file in one step, so a crash leaves either the old or the new content. A symbolic link stays
// a link; its target is rewritten. True when the file was rewritten. False when it could not
// be read (logged only; errorString stays untouched) or written back (errorString receives the
// reason and the file keeps its old content).
bool patchTextFile(const QString &fileName, const QHash<QByteArray, QByteArray> &replacements,
                   QString *errorString = nullptr);

} // namespace QtPatch

#endif // KW_INSTALLER_QTBUILDOPS_QTPATCH_H
