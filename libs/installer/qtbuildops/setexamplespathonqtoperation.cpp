/*
 * Patches the examples path through SinglePathPatch::patchQmake with a static table of texts: the
 * qmake marker, the query variable, the qt.conf key "Examples", the translatable too-long-path
 * error and a warning prefix. Undo and test always succeed without doing anything.
 */
#include "installer/qtbuildops/setexamplespathonqtoperation.h"

#include "installer/qtbuildops/singlepathpatch_p.h"

namespace Pakmor {

SetExamplesPathOnQtOperation::SetExamplesPathOnQtOperation()
{
    setName(QStringLiteral("SetExamplesPathOnQt"));
}

void SetExamplesPathOnQtOperation::backup() { }

bool SetExamplesPathOnQtOperation::performOperation()
{
    // The fields come in the same order as in SetDemosPathOnQt; only the texts differ, so one
    // patchQmake routine serves both operations.
    static const SinglePathPatch::QmakeTexts texts
        = { "qt_xmplpath=", "QT_INSTALL_EXAMPLES", "Examples",
            QT_TRANSLATE_NOOP("UpdateOperation",
                              "Qt patch error: new Qt example path (%1)\nneeds to be less than 255 "
                              "characters."),
            "relocfix: warning: could not patch the example path in" };
    return SinglePathPatch::patchQmake(this, texts);
}

bool SetExamplesPathOnQtOperation::undoOperation()
{
    return true;
}

bool SetExamplesPathOnQtOperation::testOperation()
{
    return true;
}

VexoUpdater::UpdateOperation *SetExamplesPathOnQtOperation::clone() const
{
    return new SetExamplesPathOnQtOperation();
}

} // namespace Pakmor
