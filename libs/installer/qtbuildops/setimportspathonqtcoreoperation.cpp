/*
 * Patches the imports path in the QtCore library: after checking the argument count, it calls
 * SinglePathPatch::patchQtCoreLibrary with the marker "qt_impspath" and two warning texts, one for
 * a library that cannot be opened and one for a failed patch. Undo and test always succeed without
 * doing anything.
 */
#include "installer/qtbuildops/setimportspathonqtcoreoperation.h"

#include "installer/qtbuildops/singlepathpatch_p.h"

namespace Pakmor {

SetImportsPathOnQtCoreOperation::SetImportsPathOnQtCoreOperation()
{
    setName(QStringLiteral("SetImportsPathOnQtCore"));
}

void SetImportsPathOnQtCoreOperation::backup() { }

bool SetImportsPathOnQtCoreOperation::performOperation()
{
    // The argument count is checked before any file is touched.
    if (!SinglePathPatch::checkArgumentCount(this, 2))
        return false;
    static const SinglePathPatch::LibraryTexts texts
        = { "relocfix: warning: file %1 can not be opened as ReadOnly.",
            "relocfix: warning: could not patch the imports path in" };
    // The marker tells the shared routine which stored path inside the library to replace.
    return SinglePathPatch::patchQtCoreLibrary(this, QByteArrayLiteral("qt_impspath"), texts);
}

bool SetImportsPathOnQtCoreOperation::undoOperation()
{
    return true;
}

bool SetImportsPathOnQtCoreOperation::testOperation()
{
    return true;
}

VexoUpdater::UpdateOperation *SetImportsPathOnQtCoreOperation::clone() const
{
    return new SetImportsPathOnQtCoreOperation();
}

} // namespace Pakmor
