// Checks that every installer operation makes the same way: the count of its arguments and the
// engine it was given in the value "installer". Each operation keeps its own texts (they are
// translated in the operation's own context), these functions only fill and set them.
#ifndef KW_INSTALLER_OPERATIONS_OPERATIONHELPERS_H
#define KW_INSTALLER_OPERATIONS_OPERATIONHELPERS_H

#include <QString>

namespace VexoUpdater {
class UpdateOperation;
}

namespace Pakmor {

class PackageManagerCore;

// True when op has at least minimum and at most maximum arguments. Otherwise sets error 1
// (invalid arguments) with text, its lowest marker filled with the operation's name and the
// next with the count given ("Invalid arguments in %0: %1 arguments given, 2 expected."), and
// returns false.
bool checkArgumentCount(VexoUpdater::UpdateOperation *op, int minimum, int maximum,
                        const QString &text);

// The same for an operation that takes exactly count arguments.
inline bool checkArgumentCount(VexoUpdater::UpdateOperation *op, int count, const QString &text)
{
    return checkArgumentCount(op, count, count, text);
}

// The engine stored in op's value "installer", or null when there is none.
PackageManagerCore *engineOf(const VexoUpdater::UpdateOperation *op);

// The engine of op. Without one sets error 128 with text, its lowest marker filled with the
// operation's name, and returns null.
PackageManagerCore *requireEngine(VexoUpdater::UpdateOperation *op, const QString &text);

} // namespace Pakmor

#endif // KW_INSTALLER_OPERATIONS_OPERATIONHELPERS_H
