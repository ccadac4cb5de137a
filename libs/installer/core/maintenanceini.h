// The values that the maintenance tool reads back from its INI file ("Variables" and
// "DefaultRepositories", written with QSettings by the maintenance-tool writer). The file lies in
// the installation, where it may have been damaged or replaced, so its values are read with the
// plain-variant reader instead of QSettings' own: only plain values, lists and maps of them and
// stored repositories are built. A value of any other type is ignored with a warning.
#ifndef KW_INSTALLER_CORE_MAINTENANCEINI_H
#define KW_INSTALLER_CORE_MAINTENANCEINI_H

#include "installer/config/repository.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace Pakmor {

struct MaintenanceIni
{
    // The keys, for the writer too.
    static constexpr char VariablesKey[] = "Variables";
    static constexpr char DefaultRepositoriesKey[] = "DefaultRepositories";

    // "Variables", each value as text.
    QHash<QString, QString> variables;
    // "DefaultRepositories"; empty when the file holds none.
    QSet<Repository> defaultRepositories;
    // The keys whose values are damaged or of a type that is not read: the file was not read
    // whole, and the values it holds cannot be told.
    QStringList damagedKeys;

    // Reads the INI file's bytes; never throws.
    static MaintenanceIni read(const QByteArray &data);
};

} // namespace Pakmor

#endif // KW_INSTALLER_CORE_MAINTENANCEINI_H
