/*
 * Moves an installed Qt build to the directory it was unpacked to. performOperation asks the
 * build's qmake for its old paths, turns them into marker pairs with generatePatchValueHash, and
 * overwrites those markers in each binary of the platform's patch list. It then replaces the old
 * prefix in the list's text files and hands the new directory to Relocator. Every step runs in
 * that order and stops at the first failure. A missing old prefix is reported only after the
 * binaries and Relocator have run.
 */
#include "installer/qtbuildops/qtpatchoperation.h"

#include "installer/core/packagemanagercore.h"
#include "installer/qtbuildops/qtpatch.h"
#include "installer/qtbuildops/relocator.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace Pakmor {

namespace {

const char BugReportAddress[] = "https://bugs.kitwarden.example/";

// One path marker: the string stored in the binaries, the qmake key that tells its current value,
// and how the new value is built.
struct MarkerRow
{
    const char *marker;
    const char *queryKey;
    // Null: the new value is the new path alone; else the path, a separator and this.
    const char *subdirectory;
};

// Eighteen rows. generatePatchValueHash reads them in order, and performOperation reads them again
// to drop keys qmake did not report.
const MarkerRow markerRows[] = {
    { "qt_prfxpath=", "QT_INSTALL_PREFIX", nullptr },
    { "qt_adatpath=", "QT_INSTALL_ARCHDATA", nullptr },
    { "qt_docspath=", "QT_INSTALL_DOCS", "doc" },
    { "qt_hdrspath=", "QT_INSTALL_HEADERS", "include" },
    { "qt_libspath=", "QT_INSTALL_LIBS", "lib" },
    { "qt_lbexpath=", "QT_INSTALL_LIBEXECS", "libexec" },
    { "qt_binspath=", "QT_INSTALL_BINS", "bin" },
    { "qt_plugpath=", "QT_INSTALL_PLUGINS", "plugins" },
    { "qt_impspath=", "QT_INSTALL_IMPORTS", "imports" },
    { "qt_qml2path=", "QT_INSTALL_QML", "qml" },
    { "qt_datapath=", "QT_INSTALL_DATA", "" },
    { "qt_trnspath=", "QT_INSTALL_TRANSLATIONS", "translations" },
    { "qt_xmplpath=", "QT_INSTALL_EXAMPLES", "examples" },
    { "qt_demopath=", "QT_INSTALL_DEMOS", "demos" },
    { "qt_tstspath=", "QT_INSTALL_TESTS", "tests" },
    { "qt_hpfxpath=", "QT_HOST_PREFIX", nullptr },
    { "qt_hbinpath=", "QT_HOST_BINS", "bin" },
    { "qt_hdatpath=", "QT_HOST_DATA", nullptr },
};

QString patchListName(const QString &type)
{
    if (type == QLatin1String("windows"))
        return QStringLiteral(":/files-to-patch-windows");
    if (type == QLatin1String("linux"))
        return QStringLiteral(":/files-to-patch-linux");
    if (type == QLatin1String("linux-emb-arm"))
        return QStringLiteral(":/files-to-patch-linux-emb-arm");
    if (type == QLatin1String("mac"))
        return QStringLiteral(":/files-to-patch-macx");
    return QString();
}

} // namespace

QHash<QByteArray, QByteArray> generatePatchValueHash(const QByteArray &newQtPath,
                                                     const QHash<QString, QByteArray> &qmakeValues)
{
    // The separator is the platform's own, so a marker's new value uses native separators. Only
    // the prefix comes from the caller.
    const QByteArray separator = QString(QDir::separator()).toUtf8();
    QHash<QByteArray, QByteArray> pairs;
    for (const MarkerRow &row : markerRows) {
        const QByteArray marker(row.marker);
        QByteArray newValue = marker + newQtPath;
        // A null subdirectory adds nothing. The empty string of qt_datapath still adds the
        // separator. With newQtPath "/opt/Qt" the data marker becomes "qt_datapath=/opt/Qt/", and
        // the libs marker becomes "qt_libspath=/opt/Qt/lib".
        if (row.subdirectory)
            newValue += separator + row.subdirectory;
        // A key qmake did not report yields the bare marker as the old string, for example
        // "qt_libspath=". performOperation removes those pairs before patching.
        pairs.insert(marker + qmakeValues.value(QLatin1String(row.queryKey)), newValue);
    }
    return pairs;
}

QtPatchOperation::QtPatchOperation()
{
    setName(QStringLiteral("QtPatch"));
}

void QtPatchOperation::backup() { }

bool QtPatchOperation::performOperation()
{
    const QStringList args = arguments();
    if (args.count() != 2) {
        setError(InvalidArguments,
                 tr("Invalid arguments in %0: %1 arguments given, 2 expected.")
                     .arg(name())
                     .arg(args.count()));
        return false;
    }

    const QString type = args.at(0);
    if (!type.contains(QLatin1String("linux"), Qt::CaseInsensitive)
        && !type.contains(QLatin1String("windows"), Qt::CaseInsensitive)
        && !type.contains(QLatin1String("mac"), Qt::CaseInsensitive)) {
        setError(InvalidArguments,
                 tr("First argument should be 'linux', 'mac' or 'windows'. No other type is "
                    "supported at this time."));
        return false;
    }

    const QString newQtDir = QDir::toNativeSeparators(args.at(1));
    const QByteArray newQtPath = newQtDir.toUtf8();
    // The existence check and the query both use this path. An absent qmake stops the operation
    // before anything is changed.
    const QString qmakePath = QString::fromUtf8(newQtPath) + QLatin1String("/bin/qmake");
    if (!QFile::exists(qmakePath)) {
        setError(UserDefinedError,
                 tr("QMake from the current Qt version \n(%1)is not existing. Please file a "
                    "bugreport with this dialog at %2.")
                     .arg(QDir::toNativeSeparators(qmakePath), QLatin1String(BugReportAddress)));
        return false;
    }

    QByteArray qmakeOutput;
    const QHash<QString, QByteArray> qmakeValues = QtPatch::qmakeValues(qmakePath, &qmakeOutput);
    if (qmakeValues.isEmpty()) {
        setError(UserDefinedError,
                 tr("The output of \n%1 -query\nis not parseable. Please file a bugreport with "
                    "this dialog %2.\noutput: \"%3\"")
                     .arg(QDir::toNativeSeparators(qmakePath), QLatin1String(BugReportAddress),
                          QString::fromUtf8(qmakeOutput)));
        return false;
    }

    const QByteArray oldQtPath = qmakeValues.value(QStringLiteral("QT_INSTALL_PREFIX"));
    const bool oldQtPathFound = !oldQtPath.isEmpty();

    // The limit counts UTF-8 bytes, so a 255-byte path passes and a 256-byte one is refused.
    // Nothing has been written yet.
    if (newQtPath.size() >= 256) {
        setError(UserDefinedError,
                 tr("Qt patch error: new Qt dir(%1)\nneeds to be less than 255 characters.")
                     .arg(newQtDir));
        return false;
    }

    // Registering again is harmless, and it keeps the lists linked in wherever this
    // operation is.
    qInitResources_patch_file_lists();
    QFile patchList(patchListName(type));
    // outside every installation: a list built into the program (a Qt resource)
    if (!patchList.open(QIODevice::ReadOnly)) {
        setError(UserDefinedError,
                 tr("Qt patch error: Can not open %1.(%2)")
                     .arg(patchList.fileName(), patchList.errorString()));
        return false;
    }

    QStringList binaryFiles;
    QStringList textFiles;
    QStringList textFilePatterns;
    bool readingTextFiles = false;
    // The list holds binary paths, then a line starting with "%%", then text entries relative to
    // the new prefix. Entries starting with "*." are also name patterns searched through the whole
    // tree.
    const QList<QByteArray> lines = patchList.readAll().split('\n');
    for (const QByteArray &rawLine : lines) {
        const QString line = QString::fromUtf8(rawLine);
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1String("%%"))) {
            // Without the old prefix the text files have nothing to replace; the entries
            // after the separator still get the markers.
            readingTextFiles = oldQtPathFound;
            continue;
        }
        if (!readingTextFiles) {
            binaryFiles.append(line);
            continue;
        }
        if (line.startsWith(QLatin1String("*.")))
            textFilePatterns.append(line);
        textFiles.append(line);
    }

    // A trailing '/' is always present, so list entries can be appended directly. On Windows this
    // gives a path such as "C:\Qt/", which QFile accepts.
    QString prefix = QFile::decodeName(newQtPath);
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');

    QHash<QByteArray, QByteArray> markerPairs = generatePatchValueHash(newQtPath, qmakeValues);
    // A marker whose value qmake did not tell cannot be found safely: its bare start would be
    // overwritten while the rest of the old value stayed behind. It is left as it is.
    for (const MarkerRow &row : markerRows) {
        if (!qmakeValues.contains(QLatin1String(row.queryKey))) {
            qDebug().noquote() << QString::fromLatin1("relocfix: warning: qmake did not report "
                                                      "%1, so %2 is left as it is.")
                                      .arg(QLatin1String(row.queryKey), QLatin1String(row.marker));
            markerPairs.remove(QByteArray(row.marker));
        }
    }

    for (const QString &entry : qAsConst(binaryFiles)) {
        const QString fileName = prefix + entry;
        QFile file(fileName);
        // A listed binary that is absent is skipped without a message. Patch lists cover builds
        // that lack some of their files.
        if (!file.exists())
            continue;
        QString reason;
        if (!QtPatch::openFileForPatching(&file, &reason)) {
            setError(UserDefinedError,
                     tr("Qt patch error: Can not open %1.(%2)").arg(fileName, reason));
            return false;
        }
        // Every pair runs over the same open file. patchBinaryFile leaves the device at position
        // 0, so each pass scans the whole file. A refused hit stops the whole operation, leaving
        // earlier files already patched.
        for (auto it = markerPairs.cbegin(); it != markerPairs.cend(); ++it) {
            if (!QtPatch::patchBinaryFile(&file, it.key(), it.value(), &reason)) {
                qDebug().noquote()
                    << QString::fromLatin1("relocfix: warning: file '%1' could not patched")
                           .arg(fileName);
                setError(UserDefinedError,
                         tr("Qt patch error: Can not patch %1.(%2)").arg(fileName, reason));
                return false;
            }
        }
        // The close step flushes the pending writes. Its error is checked separately, because a
        // failed flush is not reported by patchBinaryFile.
        file.close();
        if (file.error() != QFileDevice::NoError) {
            setError(UserDefinedError,
                     tr("Qt patch error: Can not patch %1.(%2)").arg(fileName, file.errorString()));
            return false;
        }
    }

    QHash<QByteArray, QByteArray> prefixPairs;
    // Text files get forward slashes whatever the platform. The old prefix is matched as reported,
    // with all backslashes and with all forward slashes; identical keys simply collapse in the
    // hash. For example, "C:\Qt\5" gives the keys "C:\Qt\5" and "C:/Qt/5".
    const QByteArray newPrefix = QDir::fromNativeSeparators(newQtDir).toUtf8();
    if (oldQtPathFound) {
        QByteArray backslashed = oldQtPath;
        QByteArray forward = oldQtPath;
        prefixPairs.insert(oldQtPath, newPrefix);
        prefixPairs.insert(backslashed.replace('/', '\\'), newPrefix);
        prefixPairs.insert(forward.replace('\\', '/'), newPrefix);
    }

    const auto patchText = [this, &prefixPairs](const QString &fileName) {
        QString reason;
        // A false with an empty reason means the file could not be read, which patchTextFile only
        // logs. That case is passed over. Only a failed write-back stops the operation.
        if (QtPatch::patchTextFile(fileName, prefixPairs, &reason) || reason.isEmpty())
            return true;
        setError(UserDefinedError,
                 tr("Qt patch error: Can not patch %1.(%2)").arg(fileName, reason));
        return false;
    };

    if (!textFilePatterns.isEmpty()) {
        // The patterns are searched below the new prefix, without following symbolic links.
        const QStringList found = getDirContent(prefix, textFilePatterns);
        for (const QString &fileName : found) {
            if (QFile::exists(fileName) && !patchText(fileName))
                return false;
        }
    }
    for (const QString &entry : qAsConst(textFiles)) {
        const QString fileName = prefix + entry;
        if (QFile::exists(fileName) && !patchText(fileName))
            return false;
    }

    PackageManagerCore *const core
        = value(QStringLiteral("installer")).value<PackageManagerCore *>();
    if (!core) {
        setError(UserDefinedError,
                 tr("Needed installer object in \"%1\" operation is empty.").arg(name()));
        return false;
    }

    Relocator relocator;
    // TargetDir is the engine's installation root. Relocator runs even when the old prefix was
    // unknown.
    if (!relocator.apply(newQtDir, core->value(QStringLiteral("TargetDir")))) {
        setError(UserDefinedError,
                 tr("Error while relocating Qt: %1").arg(relocator.errorString()));
        return false;
    }

    // Without the old prefix, prefixPairs stayed empty and no text file was read as such. The
    // binaries are already patched, so the error says the build may be half-moved.
    if (!oldQtPathFound) {
        setError(UserDefinedError,
                 tr("The installer was not able to get the unpatched path from \n%1.(maybe it is "
                    "broken or removed)\nIt tried to patch the Qt binaries, but all other files "
                    "in Qt are unpatched.\nThis could result in a broken Qt version.\nSometimes "
                    "it helps to restart the installer with a switched off antivirus software.")
                     .arg(QDir::toNativeSeparators(qmakePath)));
        return false;
    }
    return true;
}

// Nothing is restored: the build stays patched, and undo never fails.
bool QtPatchOperation::undoOperation()
{
    return true;
}

bool QtPatchOperation::testOperation()
{
    return true;
}

VexoUpdater::UpdateOperation *QtPatchOperation::clone() const
{
    return new QtPatchOperation();
}

QStringList QtPatchOperation::getDirContent(const QString &directory, QStringList nameFilters)
{
    QStringList result;
    QDirIterator it(directory, nameFilters, QDir::Files | QDir::AllDirs | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileInfo().isDir())
            continue;
        const QString path = it.fileInfo().absoluteFilePath();
        result.append(path);
        qDebug().noquote()
            << QString::fromLatin1("QtPatchOperation::getDirContent match: '%1'").arg(path);
    }
    return result;
}

} // namespace Pakmor
