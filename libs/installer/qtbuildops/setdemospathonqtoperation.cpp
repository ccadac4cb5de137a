/*
 * Patches the demos path by giving SinglePathPatch::patchQmake a static table of texts: the qmake
 * marker, the query variable, the qt.conf key, a translatable error for a path that is too long,
 * and a warning prefix. Undo and test always succeed without doing anything.
 */
#include "installer/qtbuildops/setdemospathonqtoperation.h"

#include "installer/qtbuildops/singlepathpatch_p.h"

namespace Pakmor {

SetDemosPathOnQtOperation::SetDemosPathOnQtOperation()
{
    setName(QStringLiteral("SetDemosPathOnQt"));
}

void SetDemosPathOnQtOperation::backup() { }

bool SetDemosPathOnQtOperation::performOperation()
{
    // The table is built once. QT_TRANSLATE_NOOP only marks the message for translation in the
    // context "UpdateOperation", leaving the translation itself to when the message is used.
    static const SinglePathPatch::QmakeTexts texts
        = { "qt_demopath=", "QT_INSTALL_DEMOS", "Demos",
            QT_TRANSLATE_NOOP("UpdateOperation",
                              "Qt patch error: new Qt demo path (%1)\nneeds to be less than 255 "
                              "characters."),
            "relocfix: warning: could not patch the demo path in" };
    return SinglePathPatch::patchQmake(this, texts);
}

bool SetDemosPathOnQtOperation::undoOperation()
{
    return true;
}

bool SetDemosPathOnQtOperation::testOperation()
{
    return true;
}

VexoUpdater::UpdateOperation *SetDemosPathOnQtOperation::clone() const
{
    return new SetDemosPathOnQtOperation();
}

} // namespace Pakmor
