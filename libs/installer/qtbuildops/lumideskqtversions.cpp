/*
 * Reads and rewrites the IDE's Qt-version file for two operations. registerQtVersion() copies the
 * counted entries into a fresh writer and appends one entry; unregisterQtVersion() copies only the
 * entries of other qmakes, renumbering them. Both compare qmake paths after absoluteQmakePath(),
 * so a Qt folder given at register and again at undo matches the stored path. write() turns a
 * failed save into op's error.
 */
#include "installer/qtbuildops/lumideskqtversions.h"

#include "installer/core/packagemanagercore.h"
#include "installer/qtbuildops/lumideskutils.h"
#include "installer/qtbuildops/persistentsettingsreader.h"
#include "installer/qtbuildops/persistentsettingswriter.h"
#include "updater/files/fileaccess.h"
#include "updater/operations/updateoperation.h"

#include <QDir>
#include <QFileInfo>

namespace Pakmor {
namespace LumideskQtVersions {

namespace {

const QLatin1String scCount("QtVersion.Count");
const QLatin1String scQtVersionsVersion("Version");
const QLatin1String scQMakePath("QMakePath");
const QLatin1String scDocType("LumideskQtVersions");

QString entryKey(int index)
{
    return QStringLiteral("QtVersion.%1").arg(index);
}

QString qmakePathArgument(const VexoUpdater::UpdateOperation *op)
{
    // Argument 1, the second, is the Qt directory or qmake; separators are made native first and
    // forward again by absoluteQmakePath().
    return absoluteQmakePath(QDir::toNativeSeparators(op->arguments().at(1)));
}

bool write(VexoUpdater::UpdateOperation *op, ProjectExplorer::PersistentSettingsWriter *writer,
           const QString &fileName)
{
    if (writer->save(fileName, scDocType))
        return true;
    op->setError(VexoUpdater::UpdateOperation::UserDefinedError,
                 VexoUpdater::UpdateOperation::tr("Could not write the Qt versions file %1: %2")
                     .arg(fileName, writer->errorString()));
    return false;
}

} // namespace

QString fromNativeSeparatorsAllOS(const QString &path)
{
    QString result = path;
    // Unlike QDir::fromNativeSeparators(), which converts only on Windows, this replaces on every
    // platform.
    result.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return result;
}

QString absoluteQmakePath(const QString &path)
{
    QString result = QDir(path).absolutePath();
    // "/opt/qt" becomes "/opt/qt/bin/qmake" and "/opt/qt/bin/qmake" is kept; a relative path is
    // first made absolute against the current directory.
    if (!result.endsWith(QLatin1String("qmake")) && !result.endsWith(QLatin1String("qmake.exe")))
        result.append(QLatin1String("/bin/qmake"));
    return fromNativeSeparatorsAllOS(result);
}

bool registerQtVersion(VexoUpdater::UpdateOperation *op, const QVariantMap &typeKeys)
{
    if (!Lumidesk::checkArgumentCount(op, 4, false))
        return false;
    PackageManagerCore *const core = Lumidesk::core(op);
    if (!core)
        return false;
    const QString fileName = Lumidesk::requiredValue(op, core, Lumidesk::QtVersionFileKey);
    if (fileName.isEmpty())
        return false;

    const QStringList args = op->arguments();
    // value() gives an empty string for an absent fifth or sixth argument, and empty ones add no
    // key below.
    const QString systemRoot = fromNativeSeparatorsAllOS(args.value(4));
    const QString trbDirectory = fromNativeSeparatorsAllOS(args.value(5));

    ProjectExplorer::PersistentSettingsReader reader;
    QVariantMap values;
    int count = 0;
    bool damaged = false;
    if (reader.load(fileName)) {
        values = reader.restoreValues();
        count = values.value(scCount).toInt();
        // Removed so that only entry keys can keep values non-empty; any other keys of the file
        // are not written again.
        values.remove(scCount);
        values.remove(scQtVersionsVersion);
    } else {
        damaged = FileAccess::exists(fileName);
    }

    ProjectExplorer::PersistentSettingsWriter writer;
    if (!values.isEmpty()) {
        // An index missing from the file is written as an empty map, keeping the numbering dense.
        for (int i = 0; i < count; ++i)
            writer.saveValue(entryKey(i), values.value(entryKey(i)).toMap());
    }

    QVariantMap entry = typeKeys;
    entry.insert(QStringLiteral("Id"), -1);
    entry.insert(QStringLiteral("Name"), args.at(0));
    entry.insert(scQMakePath, qmakePathArgument(op));
    entry.insert(QStringLiteral("isAutodetected"), true);
    // With argument 3 "qt6" this is "SDK.qt6".
    entry.insert(QStringLiteral("autodetectionSource"), QLatin1String("SDK.") + args.at(3));
    if (!systemRoot.isEmpty())
        entry.insert(QStringLiteral("SystemRoot"), systemRoot);
    if (!trbDirectory.isEmpty())
        entry.insert(QStringLiteral("TRBv2Directory"), trbDirectory);
    // Appended after the counted entries: with a count of 2 the new entry is "QtVersion.2" and the
    // count becomes 3.
    writer.saveValue(entryKey(count), entry);
    writer.saveValue(scQtVersionsVersion, 1);
    writer.saveValue(scCount, count + 1);

    FileAccess::makePath(QFileInfo(fileName).absolutePath());
    // Only a file that exists but failed to load is renamed to ".bak" first; on failure nothing is
    // written.
    if (damaged) {
        QString reason;
        if (!Lumidesk::keepDamagedFile(fileName, &reason)) {
            op->setError(VexoUpdater::UpdateOperation::UserDefinedError, reason);
            return false;
        }
    }
    return write(op, &writer, fileName);
}

bool unregisterQtVersion(VexoUpdater::UpdateOperation *op)
{
    if (!Lumidesk::checkArgumentCount(op, 4, false))
        return false;
    PackageManagerCore *const core = Lumidesk::core(op);
    if (!core)
        return false;
    // Undo falls back to the file inside the IDE bundle when the engine value is empty.
    const QString fileName = Lumidesk::valueOrBundleFile(core, Lumidesk::QtVersionFileKey,
                                                         QStringLiteral("qtversion.xml"));

    ProjectExplorer::PersistentSettingsReader reader;
    // A missing or unreadable file has nothing to remove, and undo counts that as done.
    if (!reader.load(fileName))
        return true;

    const QString qmakePath = qmakePathArgument(op);
    ProjectExplorer::PersistentSettingsWriter writer;
    const int count = reader.restoreValue(scCount).toInt();
    int kept = 0;
    // With entries 0, 1 and 2 where 1 names the qmake, 0 stays "QtVersion.0", 2 becomes
    // "QtVersion.1" and the count is 2.
    for (int i = 0; i < count; ++i) {
        const QVariantMap entry = reader.restoreValue(entryKey(i)).toMap();
        // The stored path is normalised the same way, so a stored folder and a stored qmake path
        // of the same Qt both match.
        if (absoluteQmakePath(entry.value(scQMakePath).toString()) != qmakePath)
            writer.saveValue(entryKey(kept++), entry);
    }
    writer.saveValue(scCount, kept);
    // The file's version is kept as read, 0 when it has none.
    writer.saveValue(scQtVersionsVersion, reader.restoreValue(scQtVersionsVersion).toInt());
    return write(op, &writer, fileName);
}

} // namespace LumideskQtVersions
} // namespace Pakmor
