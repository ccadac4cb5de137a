// The version comparison used wherever two package versions are ordered: by the update finder
// and by the dependency matching of the installer core.
#ifndef KW_UPDATER_DISCOVERY_COMPAREVERSION_H
#define KW_UPDATER_DISCOVERY_COMPAREVERSION_H

#include <QString>

namespace VexoUpdater {

// Negative, zero or positive as lhs is lower than, equal to or higher than rhs. Versions are
// split at '.' and '-'; numeric parts compare as numbers, a part "x" matches anything, and two
// parts that are both not numeric decide the result by their text. Callers test only the sign.
int compareVersion(const QString &lhs, const QString &rhs);

} // namespace VexoUpdater

#endif // KW_UPDATER_DISCOVERY_COMPAREVERSION_H
