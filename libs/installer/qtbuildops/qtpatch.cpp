/*
 * Helpers that relocate a Qt installation. qmakeValues() asks qmake for its build values.
 * patchBinaryFile() overwrites every match of a string in place, padding with NULs, after
 * openFileForPatching() has resolved links to a place inside the installation and retried the open
 * for a while. patchTextFile() replaces strings throughout a file's content through
 * rewriteFileData. Failures are logged with qDebug and, where a string is given, described in it.
 */
#include "installer/qtbuildops/qtpatch.h"

#include "installer/operations/filerewrite.h"

#include "updater/files/fileaccess.h"
#include "updater/system/childprocess.h"

#include <QByteArrayMatcher>
#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

namespace QtPatch {

namespace {

// Up to 60 rounds of a two-second query plus half a second's pause, so a qmake that never answers
// costs about 150 seconds.
const int QueryAttempts = 60;
const int QueryTimeout = 2000;
// Sixty more attempts half a second apart, about thirty seconds beyond the first attempt.
const int OpenRetries = 60;

// Half a second in which the calling thread's events keep being served.
void waitHalfASecond()
{
    QElapsedTimer timer;
    timer.start();
    // Events are served between 10 ms sleeps, so the caller's event-driven work goes on while it
    // waits.
    while (timer.elapsed() < 500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 500);
        QThread::msleep(10);
    }
}

QString translated(const char *text)
{
    return QCoreApplication::translate("UpdateOperation", text);
}

void setError(QString *errorString, const QString &text)
{
    if (errorString)
        *errorString = text;
}

// Where the patch of the file at fileName writes (see FileAccess::linkedFileInside()); empty,
// with the reason, where that is a link leading outside the installation or lies beyond a link.
// Either is final: waiting for it changes nothing.
QString patchedPlace(const QString &fileName, QString *error)
{
    // Follows a link to its target inside the installation; the check below also refuses a target
    // that is reached through a further link on its path.
    const QString place = FileAccess::linkedFileInside(fileName, error);
    if (place.isEmpty())
        return QString();
    QString link;
    if (FileAccess::entryAt(place, &link) == FileAccess::Entry::ThroughLink) {
        setError(error, translated("%1 lies beyond the link %2.").arg(place, link));
        return QString();
    }
    return place;
}

} // namespace

QHash<QString, QByteArray> qmakeValues(const QString &qmakePath, QByteArray *qmakeOutput)
{
    QByteArray localOutput;
    // A local buffer takes the output when the caller wants none, so the code below never tests
    // for null.
    QByteArray *output = qmakeOutput ? qmakeOutput : &localOutput;
    QHash<QString, QByteArray> values;

    // Ends once any value has been read; only an empty round advances attempt, and a missing or
    // non-executable qmake returns at once.
    for (int attempt = 0; values.isEmpty() && attempt < QueryAttempts;) {
        const QFileInfo qmake(qmakePath);
        if (!qmake.exists()) {
            output->append(QString::fromLatin1("%1 is not existing").arg(qmakePath).toUtf8());
            return values;
        }
        if (!qmake.isExecutable()) {
            output->append(QString::fromLatin1("%1 is not executable").arg(qmakePath).toUtf8());
            return values;
        }

        QProcess process;
        VexoUpdater::startProcess(&process, qmake.absoluteFilePath(),
                                  QStringList(QStringLiteral("-query")), QIODevice::ReadOnly);
        // A query that does not finish within two seconds gives no values this round, and the
        // process is killed below.
        if (process.waitForFinished(QueryTimeout)) {
            if (process.exitStatus() == QProcess::CrashExit) {
                qDebug().noquote() << QString::fromLatin1("\"%1\" was crashed").arg(qmakePath);
                return values;
            }
            const QByteArray raw = process.readAllStandardOutput();
            output->append(raw);
            const QStringList lines = QString::fromLocal8Bit(raw).split(QLatin1Char('\n'));
            for (QString line : lines) {
                if (line.endsWith(QLatin1Char('\r')))
                    line.chop(1);
                // Splits at the first colon: "QT_INSTALL_PREFIX:C:/Qt" gives the key
                // QT_INSTALL_PREFIX and the value C:/Qt, and any later colons stay in the value.
                const int colon = line.indexOf(QLatin1Char(':'));
                if (colon < 0)
                    continue;
                const QString value = line.mid(colon + 1);
                // A value of exactly **Unknown** is left out, so its key is absent from the
                // result.
                if (value == QLatin1String("**Unknown**"))
                    continue;
                values.insert(line.left(colon), value.toUtf8());
            }
        }
        if (values.isEmpty()) {
            ++attempt;
            waitHalfASecond();
        }
        // A process still running after the timeout is killed and waited for before the next round
        // starts another one.
        if (process.state() != QProcess::NotRunning) {
            qDebug() << "qmake process is still running, need to kill it.";
            process.kill();
            process.waitForFinished(QueryTimeout);
        }
    }
    if (values.isEmpty())
        qDebug() << "Can't get any query output from qmake.";
    return values;
}

bool openFileForPatching(QFile *file, QString *error)
{
    // The file must be closed on entry, because it is reopened under the resolved name.
    if (file->openMode() != QIODevice::NotOpen) {
        qDebug().noquote() << QString::fromLatin1(
                                  "relocfix: error: File '%1 is open, so it can not open it again.")
                                  .arg(file->fileName());
        return false;
    }
    // The patch takes the place of a link's target, so the link stays a link; below the
    // installation only a target below it, reached without a link on the way.
    QString reason;
    const QString place = patchedPlace(file->fileName(), &reason);
    if (place.isEmpty()) {
        if (error)
            *error = reason;
        return false;
    }
    // From here on, the QFile names the resolved target, so the caller's later close and error
    // reports refer to that path.
    file->setFileName(place);
    bool opened = FileAccess::open(file, QIODevice::ReadWrite, &reason);
    for (int retry = 0; !opened && retry < OpenRetries; ++retry) {
        waitHalfASecond();
        opened = FileAccess::open(file, QIODevice::ReadWrite, &reason);
    }
    if (!opened && error)
        *error = reason;
    // Judged by the mode actually open rather than by the last open result.
    return file->openMode() == QIODevice::ReadWrite;
}

bool patchBinaryFile(QIODevice *device, const QByteArray &oldValue, const QByteArray &newValue,
                     QString *errorString)
{
    // Unbuffered changes nothing here (buffers open that way); anything else, append or text
    // mode, would move or change what is written.
    if ((device->openMode() & ~QIODevice::Unbuffered) != QIODevice::ReadWrite) {
        qDebug() << "relocfix: warning: This function needs an open device for writing.";
        setError(errorString, translated("The device is not open for reading and writing."));
        return false;
    }
    // An empty search string would match everywhere.
    if (oldValue.isEmpty())
        return true;

    // Searching happens in this copy only, so nothing written feeds a later search.
    const QByteArray source = device->readAll();
    // The read left the position at the end; each write below seeks to its match.
    device->seek(0);

    // A shorter new value is padded to the old length so that the old tail is cleared: old
    // "/build/qt" (9 bytes) and new "/opt/qt" (7 bytes) write "/opt/qt" followed by two NULs.
    QByteArray replacement = newValue;
    if (replacement.size() < oldValue.size())
        replacement.append(QByteArray(oldValue.size() - replacement.size(), '\0'));

    bool allPatched = true;
    const QByteArrayMatcher matcher(oldValue);
    int position = matcher.indexIn(source, 0);
    while (position != -1) {
        if (replacement.size() > oldValue.size()) {
            // The longer value needs NUL padding under its extra bytes and one more NUL that
            // ends it; anything else belongs to the next string in the binary.
            const int end = position + replacement.size();
            bool padding = end < source.size();
            // With old "/q" (2 bytes) and new "/opt" (4 bytes) at position 100, end is 104, and
            // bytes 102 through 104 must all be NUL; otherwise the match is left alone.
            for (int i = position + oldValue.size(); padding && i <= end; ++i)
                padding = source.at(i) == '\0';
            if (!padding) {
                qDebug().noquote()
                    << QString::fromLatin1("relocfix: error: '%1' at offset %2 does not fit into "
                                           "the space reserved for '%3', left as it is.")
                           .arg(QString::fromUtf8(newValue))
                           .arg(position)
                           .arg(QString::fromUtf8(oldValue));
                setError(errorString,
                         translated("The new value \"%1\" does not fit into the space reserved "
                                    "for \"%2\" at offset %3.")
                             .arg(QString::fromUtf8(newValue), QString::fromUtf8(oldValue))
                             .arg(position));
                allPatched = false;
                // The search resumes after the skipped match; the error text keeps the last value
                // that did not fit.
                position = matcher.indexIn(source, position + oldValue.size());
                continue;
            }
        }
        // A failed seek or a short write stops patching at once; the matches written before it
        // stay written.
        if (!device->seek(position) || device->write(replacement) != replacement.size()) {
            setError(errorString,
                     translated("Writing at offset %1 failed: %2")
                         .arg(position)
                         .arg(device->errorString()));
            device->seek(0);
            return false;
        }
        // The next search starts past the written bytes. Since the replacement is never shorter
        // than the old value, it never lands inside the match just handled.
        position = matcher.indexIn(source, position + replacement.size());
    }

    // A buffered file reports a failed write only when its buffer is written out.
    if (QFileDevice *file = qobject_cast<QFileDevice *>(device)) {
        if (!file->flush()) {
            setError(errorString, translated("Writing failed: %1").arg(file->errorString()));
            allPatched = false;
        }
    }
    device->seek(0);
    // False when any match did not fit or the flush failed; in every case the position is back at
    // 0.
    return allPatched;
}

bool patchBinaryFile(const QString &fileName, const QByteArray &oldValue,
                     const QByteArray &newValue, QString *errorString)
{
    QFile file(fileName);
    // Checked first, so a missing file gets its own message.
    if (!file.exists()) {
        qDebug() << "relocfix: warning: file" << fileName << "not found";
        setError(errorString, translated("The file %1 does not exist.").arg(fileName));
        return false;
    }
    QString reason;
    if (!openFileForPatching(&file, &reason)) {
        qDebug().noquote() << "relocfix: warning: file" << fileName << "can not open.";
        qDebug().noquote() << reason;
        setError(errorString, translated("Can not open %1: %2").arg(fileName, reason));
        return false;
    }
    const bool patched = patchBinaryFile(&file, oldValue, newValue, errorString);
    // Closing writes out any remaining buffer; a write error then shows in error() and fails a
    // patch that had otherwise succeeded.
    file.close();
    if (patched && file.error() != QFileDevice::NoError) {
        setError(errorString,
                 translated("Writing %1 failed: %2").arg(fileName, file.errorString()));
        return false;
    }
    return patched;
}

bool patchTextFile(const QString &fileName, const QHash<QByteArray, QByteArray> &replacements,
                   QString *errorString)
{
    // The replacement takes the place of the link's target, so the link stays a link.
    const QString target = patchedPlace(fileName, errorString);
    if (target.isEmpty()) {
        qDebug().noquote() << QString::fromLatin1("relocfix: error: file '%1' not patched: %2")
                                  .arg(fileName, errorString ? *errorString : QString());
        return false;
    }

    QString reason;
    // Replacements run in the hash's iteration order, which QHash leaves arbitrary, so the output
    // of one replacement may be matched by a later key.
    const Pakmor::RewriteFailure failure = Pakmor::rewriteFileData(
        target,
        [&replacements](QByteArray *content, QString *) {
            for (auto it = replacements.cbegin(); it != replacements.cend(); ++it) {
                // An empty key would match between every pair of bytes, so it is skipped.
                if (!it.key().isEmpty())
                    content->replace(it.key(), it.value());
            }
            return true;
        },
        &reason);
    // A read failure is only logged before returning false.
    if (failure == Pakmor::RewriteFailure::Read) {
        qDebug().noquote() << QString::fromLatin1(
                                  "relocfix: warning: Open the file '%1' stopped: %2")
                                  .arg(fileName, reason);
        return false;
    }
    if (failure == Pakmor::RewriteFailure::Write) {
        qDebug().noquote()
            << QString::fromLatin1("relocfix: error: file '%1' not writable").arg(fileName);
        setError(errorString, translated("Can not write %1: %2").arg(fileName, reason));
        return false;
    }
    return true;
}

} // namespace QtPatch
