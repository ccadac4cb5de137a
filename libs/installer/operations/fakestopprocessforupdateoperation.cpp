/*
 * Performing does nothing; undoing splits the single argument on commas, sorts it and drops
 * duplicate names, then looks up each name among the running processes. A name matches a process's
 * full name, its file name or that file name up to the first dot. Matches are listed in a
 * user-defined error. The undo returns false unless the list of names is empty.
 */
#include "installer/operations/fakestopprocessforupdateoperation.h"

#include "updater/system/sysinfo.h"

#include <QDir>
#include <QFileInfo>
#include <QObject>

#include <algorithm>

namespace Pakmor {

FakeStopProcessForUpdateOperation::FakeStopProcessForUpdateOperation()
{
    setName(QStringLiteral("FakeStopProcessForUpdate"));
}

void FakeStopProcessForUpdateOperation::backup() { }

bool FakeStopProcessForUpdateOperation::performOperation()
{
    return true;
}

bool FakeStopProcessForUpdateOperation::undoOperation()
{
    // Cleared first, so an undo that finds no match ends with no error set, though it still
    // returns false.
    setError(NoError, QString());
    setErrorString(QString());
    const QStringList args = arguments();
    if (args.count() != 1) {
        setError(InvalidArguments,
                 QObject::tr("Number of arguments does not match : one is required"));
        return false;
    }

    QStringList names = args.first().split(QLatin1Char(','), Qt::SkipEmptyParts);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    if (names.isEmpty())
        return true;

    const QList<VexoUpdater::ProcessInfo> processes = VexoUpdater::runningProcesses();
    QStringList found;
    for (const QString &name : qAsConst(names)) {
        for (const VexoUpdater::ProcessInfo &process : processes) {
            if (process.name.isEmpty())
                continue;
            const QString fileName = QFileInfo(process.name).fileName();
            // For "/opt/tool/editor.exe" this gives "editor.exe" and "editor", so the name
            // "editor" matches.
            const QString baseName = fileName.section(QLatin1Char('.'), 0, 0);
            if (name == process.name || name == fileName || name == baseName) {
                found.append(QDir::toNativeSeparators(name));
                // One match is enough, so each name is listed at most once.
                break;
            }
        }
    }
    if (!found.isEmpty()) {
        setError(UserDefinedError,
                 tr("These processes should be stopped to continue:\n\n%1")
                     .arg(found.join(QLatin1Char('\n'))));
    }
    return false;
}

bool FakeStopProcessForUpdateOperation::testOperation()
{
    return true;
}

VexoUpdater::UpdateOperation *FakeStopProcessForUpdateOperation::clone() const
{
    return new FakeStopProcessForUpdateOperation();
}

} // namespace Pakmor
