/*
 * Perform checks for three arguments, then lets rewriteTextFile() read the file, turn its whole
 * text into the new one through a lambda and write it back. Read and write failures become
 * separate errors, and their detail goes only to the log. Backup keeps nothing, so undo has
 * nothing to restore.
 */
#include "installer/operations/replaceoperation.h"

#include "installer/operations/filerewrite.h"
#include "installer/operations/operationhelpers.h"
#include "updater/files/fileaccess.h"

#include <QDebug>
#include <QTextStream>

namespace Pakmor {

ReplaceOperation::ReplaceOperation()
{
    setName(QStringLiteral("Replace"));
}

void ReplaceOperation::backup() { }

bool ReplaceOperation::performOperation()
{
    if (!checkArgumentCount(this, 3,
                            tr("Invalid arguments in %0: %1 arguments given, 3 expected.")))
        return false;
    const QStringList args = arguments();

    const QString fileName = args.at(0);
    QString error;
    // The lambda sees the whole text at once, so a search text that spans several lines is
    // replaced too.
    const RewriteFailure failure = rewriteTextFile(
        fileName, QIODevice::ReadOnly,
        [&args](QTextStream &in) { return in.readAll().replace(args.at(1), args.at(2)); }, &error);
    if (failure == RewriteFailure::Read) {
        qWarning().noquote() << "Could not read" << fileName << ":" << error;
        setError(UserDefinedError, QObject::tr("Failed to open %1 for reading").arg(fileName));
        return false;
    }
    if (failure == RewriteFailure::Write) {
        qWarning().noquote() << "Could not replace" << fileName << ":" << error;
        setError(UserDefinedError, QObject::tr("Failed to open %1 for writing").arg(fileName));
        return false;
    }
    // Any other outcome of the rewrite counts as success.
    return true;
}

bool ReplaceOperation::undoOperation()
{
    return true;
}

bool ReplaceOperation::testOperation()
{
    return true;
}

VexoUpdater::UpdateOperation *ReplaceOperation::clone() const
{
    return new ReplaceOperation();
}

} // namespace Pakmor
