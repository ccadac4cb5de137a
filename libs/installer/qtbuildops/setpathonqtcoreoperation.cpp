/*
 * Registers the operation "SetPathOnQtCore". performOperation needs exactly three arguments and
 * accepts only a known marker name as the second. It then hands the work to
 * SinglePathPatch::patchQtCoreLibrary with its own log texts, which takes the directory from the
 * first argument and the new value from the last. Backup, undo and test do nothing and report
 * success.
 */
#include "installer/qtbuildops/setpathonqtcoreoperation.h"

#include "installer/qtbuildops/singlepathpatch_p.h"

namespace Pakmor {

SetPathOnQtCoreOperation::SetPathOnQtCoreOperation()
{
    setName(QStringLiteral("SetPathOnQtCore"));
}

void SetPathOnQtCoreOperation::backup() { }

bool SetPathOnQtCoreOperation::performOperation()
{
    if (!SinglePathPatch::checkArgumentCount(this, 3))
        return false;

    static const QStringList markerNames = {
        QStringLiteral("qt_prfxpath"), QStringLiteral("qt_docspath"), QStringLiteral("qt_hdrspath"),
        QStringLiteral("qt_libspath"), QStringLiteral("qt_binspath"), QStringLiteral("qt_plugpath"),
        QStringLiteral("qt_impspath"), QStringLiteral("qt_datapath"), QStringLiteral("qt_trnspath"),
        QStringLiteral("qt_xmplpath"), QStringLiteral("qt_demopath")
    };
    const QString markerName = arguments().at(1);
    // Checked before any file is read, so a misspelt marker fails the operation. Passed on, it
    // would only be searched for in the library, not found, and logged as "nothing patched" while
    // the operation succeeded.
    if (!markerNames.contains(markerName)) {
        setError(InvalidArguments,
                 tr("The second type/value needs to be one of: %1")
                     .arg(markerNames.join(QLatin1String(", "))));
        return false;
    }

    static const SinglePathPatch::LibraryTexts texts
        = { "relocfix: warning: file '%1' can not open as ReadOnly.",
            "relocfix: warning: could not patch the path in" };
    // The marker goes on as Latin-1 bytes; the helper appends the "=" before searching the
    // library.
    return SinglePathPatch::patchQtCoreLibrary(this, markerName.toLatin1(), texts);
}

bool SetPathOnQtCoreOperation::undoOperation()
{
    return true;
}

bool SetPathOnQtCoreOperation::testOperation()
{
    return true;
}

VexoUpdater::UpdateOperation *SetPathOnQtCoreOperation::clone() const
{
    return new SetPathOnQtCoreOperation();
}

} // namespace Pakmor
