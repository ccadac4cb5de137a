#include "installer/qtbuildops/singlepathpatch_p.h"

#include "installer/privileged/confinedsettings.h"
#include "installer/qtbuildops/qtpatch.h"
#include "updater/files/fileaccess.h"
#include "updater/operations/updateoperation.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSettings>

namespace Pakmor {
namespace SinglePathPatch {

namespace {

const char BugReportAddress[] = "https://bugs.kitwarden.example/";
const int ReadAttempts = 20001;

QString translated(const char *text)
{
    return QCoreApplication::translate("UpdateOperation", text);
}

// The old value of marker (with its "=") in the library at fileName: the value, its NUL and
// as many bytes after it as the marker is long, which the old string then clears. Empty when
// the library cannot be read or holds no such marker. False when those bytes after the NUL
// are not all NUL padding (or not there): they would belong to whatever follows the value.
bool readOldValue(const QString &fileName, const QByteArray &marker, const char *readFailure,
                  QByteArray *oldValue)
{
    QFile library(fileName);
    QString reason;
    bool opened = FileAccess::open(&library, QIODevice::ReadOnly, &reason);
    for (int attempt = 1; !opened && attempt < ReadAttempts; ++attempt) {
        QCoreApplication::processEvents();
        opened = FileAccess::open(&library, QIODevice::ReadOnly, &reason);
    }
    if (!opened) {
        qDebug().noquote() << QString::fromLatin1(readFailure).arg(fileName);
        qDebug().noquote() << reason;
        return true;
    }
    const QByteArray content = library.readAll();
    library.close();

    const int start = content.indexOf(marker);
    if (start < 0)
        return true;
    int nul = content.indexOf('\0', start);
    if (nul < 0)
        nul = content.size();
    const int valueStart = start + marker.size();
    const int length = nul - start + 1;
    const int end = valueStart + length; // past the bytes after the NUL
    for (int i = nul; i < end; ++i) {
        if (i >= content.size() || content.at(i) != '\0') {
            qDebug().noquote() << QString::fromLatin1(
                                      "relocfix: error: the value of %1 in %2 is not followed "
                                      "by enough NUL padding, left as it is.")
                                      .arg(QString::fromLatin1(marker), fileName);
            return false;
        }
    }
    *oldValue = content.mid(valueStart, length);
    return true;
}

// A patch that was not written (or refused) fails the operation: the build would keep the old
// path while the installation reported success.
bool patchFile(VexoUpdater::UpdateOperation *operation, const QString &fileName,
               const QByteArray &oldString, const QByteArray &newString, const char *warning)
{
    QString reason;
    if (QtPatch::patchBinaryFile(fileName, oldString, newString, &reason))
        return true;
    qDebug().noquote() << warning << fileName;
    operation->setError(VexoUpdater::UpdateOperation::UserDefinedError,
                        translated("Qt patch error: Can not patch %1.(%2)").arg(fileName, reason));
    return false;
}

} // namespace

bool checkArgumentCount(VexoUpdater::UpdateOperation *operation, int expected)
{
    const int count = operation->arguments().count();
    if (count == expected)
        return true;
    operation->setError(VexoUpdater::UpdateOperation::InvalidArguments,
                        translated("Invalid arguments in %0: %1 arguments given, exactly %2 "
                                   "expected.")
                            .arg(operation->name())
                            .arg(count)
                            .arg(expected));
    return false;
}

bool patchQtCoreLibrary(VexoUpdater::UpdateOperation *operation, const QByteArray &markerName,
                        const LibraryTexts &texts)
{
    const QStringList args = operation->arguments();
    const QByteArray newValue = QDir::toNativeSeparators(args.last()).toUtf8();
    if (newValue.size() >= 256) {
        qDebug() << "relocfix: error: newQtDir needs to be less than 255 characters.";
        // Failing without a reason would show the user an empty error.
        operation->setError(VexoUpdater::UpdateOperation::UserDefinedError,
                            translated("Qt patch error: new Qt path (%1)\nneeds to be less than "
                                       "255 characters.")
                                .arg(QString::fromUtf8(newValue)));
        return false;
    }

    const QString fileName = args.first() + QLatin1String("/libQtCore.so");
    if (!QFile::exists(fileName))
        return true;

    const QByteArray marker = markerName + '=';
    QByteArray oldValue;
    if (!readOldValue(fileName, marker, texts.readFailure, &oldValue)) {
        operation->setError(VexoUpdater::UpdateOperation::UserDefinedError,
                            translated("Qt patch error: the value of %1 in %2 reaches past the "
                                       "space reserved for it.")
                                .arg(QString::fromLatin1(markerName), fileName));
        return false;
    }
    // Without the old value the bare marker would be overwritten and the rest of the value
    // stay behind; a library without the marker has nothing to patch anyway.
    if (oldValue.isEmpty()) {
        qDebug().noquote() << QString::fromLatin1("relocfix: warning: no value of %1 in %2, "
                                                  "nothing patched.")
                                  .arg(QString::fromLatin1(markerName), fileName);
        return true;
    }

    return patchFile(operation, fileName, marker + oldValue, marker + newValue, texts.patchWarning);
}

bool patchQmake(VexoUpdater::UpdateOperation *operation, const QmakeTexts &texts)
{
    if (!checkArgumentCount(operation, 2))
        return false;

    const QStringList args = operation->arguments();
    const QByteArray newPath = QDir::toNativeSeparators(args.at(1)).toUtf8();
    const QString qmakePath = args.at(0) + QLatin1String("/bin/qmake");

    QByteArray qmakeOutput;
    const QHash<QString, QByteArray> qmakeValues = QtPatch::qmakeValues(qmakePath, &qmakeOutput);
    if (qmakeValues.isEmpty()) {
        operation->setError(VexoUpdater::UpdateOperation::UserDefinedError,
                            translated("The output of \n%1 -query\nis not parseable. Please file "
                                       "a bugreport with this dialog %2.\noutput: %3")
                                .arg(QDir::toNativeSeparators(qmakePath),
                                     QLatin1String(BugReportAddress),
                                     QString::fromUtf8(qmakeOutput)));
        return false;
    }

    const QLatin1String queryKey(texts.queryKey);
    const QByteArray oldValue = qmakeValues.value(queryKey);
    if (oldValue.isEmpty()) {
        qDebug() << "relocfix: warning: It was not able to get the old values from" << qmakePath;
    }

    if (newPath.size() >= 256) {
        operation->setError(VexoUpdater::UpdateOperation::UserDefinedError,
                            translated(texts.tooLong).arg(QString::fromLocal8Bit(newPath)));
        return false;
    }

    const QString qtConfPath = args.at(0) + QLatin1String("/bin/qt.conf");
    if (QFile::exists(qtConfPath)) {
        // Inside the installation, never written through a link.
        ConfinedSettings qtConf(FileAccess::installationFolder(), qtConfPath, QSettings::IniFormat);
        qtConf.settings().setValue(QLatin1String("Paths/") + QLatin1String(texts.qtConfKey),
                                   QString::fromUtf8(newPath));
        qtConf.sync();
        if (qtConf.status() != QSettings::NoError) {
            operation->setError(VexoUpdater::UpdateOperation::UserDefinedError,
                                translated("Qt patch error: Can not write %1.").arg(qtConfPath));
            return false;
        }
    }

    // A value qmake did not tell cannot be found safely: the bare marker would be overwritten
    // and the rest of the old value stay behind.
    if (!qmakeValues.contains(queryKey))
        return true;

    const QByteArray marker(texts.marker);
    return patchFile(operation, qmakePath, marker + oldValue, marker + newPath, texts.patchWarning);
}

} // namespace SinglePathPatch
} // namespace Pakmor
