/*
 * Registers "SetPluginPathOnQtCore", which needs exactly two arguments: the QtCore directory and
 * the new plugin path. It patches the fixed marker "qt_plugpath" through
 * SinglePathPatch::patchQtCoreLibrary, as SetPathOnQtCore does for a chosen marker, with its own
 * log texts. Backup, undo and test do nothing.
 */
#include "installer/qtbuildops/setpluginpathonqtcoreoperation.h"

#include "installer/qtbuildops/singlepathpatch_p.h"

namespace Pakmor {

SetPluginPathOnQtCoreOperation::SetPluginPathOnQtCoreOperation()
{
    setName(QStringLiteral("SetPluginPathOnQtCore"));
}

void SetPluginPathOnQtCoreOperation::backup() { }

bool SetPluginPathOnQtCoreOperation::performOperation()
{
    if (!SinglePathPatch::checkArgumentCount(this, 2))
        return false;
    static const SinglePathPatch::LibraryTexts texts
        = { "relocfix: warning: file '%1' can not open as ReadOnly.",
            "relocfix: warning: could not patch the plugin path in" };
    return SinglePathPatch::patchQtCoreLibrary(this, QByteArrayLiteral("qt_plugpath"), texts);
}

bool SetPluginPathOnQtCoreOperation::undoOperation()
{
    return true;
}

bool SetPluginPathOnQtCoreOperation::testOperation()
{
    return true;
}

VexoUpdater::UpdateOperation *SetPluginPathOnQtCoreOperation::clone() const
{
    return new SetPluginPathOnQtCoreOperation();
}

} // namespace Pakmor
