/*
 * Picks the program that runs a Mach-O tool. A process-wide table of explicit choices, guarded by
 * one mutex, is checked first. Otherwise the platform's candidate names are searched on the
 * executable path in order, and the bare tool name is the last resort.
 */
#include "installer/qtbuildops/machotools.h"

#include "installer/qtbuildops/machotools_p.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

namespace Pakmor {
namespace MachOTools {

namespace {

QMutex &programsMutex()
{
    static QMutex mutex;
    return mutex;
}

QHash<QString, QString> &programs()
{
    static QHash<QString, QString> table;
    return table;
}

} // namespace

QString program(const QString &tool)
{
    {
        // Only the table lookup holds the mutex; the path search below runs without it.
        QMutexLocker locker(&programsMutex());
        const QString chosen = programs().value(tool);
        if (!chosen.isEmpty())
            return chosen;
    }
    const QStringList candidates = platformCandidates(tool);
    for (const QString &candidate : candidates) {
        const QString found = QStandardPaths::findExecutable(candidate);
        if (!found.isEmpty())
            return found;
    }
    return tool;
}

void setProgram(const QString &tool, const QString &program)
{
    QMutexLocker locker(&programsMutex());
    if (program.isEmpty())
        programs().remove(tool);
    else
        programs().insert(tool, program);
}

} // namespace MachOTools
} // namespace Pakmor
