/*
 * Creates a symbolic link from the two arguments through Link and removes it again on undo.
 * Perform fails when no link is found at the link path after Link::create. Undo treats a missing
 * link path, or nothing at that path, as already done. Otherwise it reports success only once the
 * path is gone. backup does nothing and testOperation always succeeds.
 */
#include "installer/operations/createlinkoperation.h"

#include "installer/operations/link.h"

#include <QFileInfo>

namespace Pakmor {

CreateLinkOperation::CreateLinkOperation()
{
    setName(QStringLiteral("CreateLink"));
}

void CreateLinkOperation::backup() { }

bool CreateLinkOperation::performOperation()
{
    const QStringList args = arguments();
    if (args.count() != 2) {
        setError(InvalidArguments,
                 tr("Invalid arguments: %1 arguments given, 2 expected").arg(args.count()));
        return false;
    }

    const QString &linkPath = args.at(0);
    const QString &targetPath = args.at(1);
    // Success is decided by the returned Link's exists(), not by a separate flag, so the check
    // covers whatever Link::create left at the path.
    if (!Link::create(linkPath, targetPath).exists()) {
        setError(UserDefinedError,
                 tr("Could not create link from %1 to %2.").arg(linkPath, targetPath));
        return false;
    }
    return true;
}

bool CreateLinkOperation::undoOperation()
{
    const QStringList args = arguments();
    // An operation that never got a link path has nothing of its own to remove.
    if (args.isEmpty() || args.first().isEmpty())
        return true;

    const QString &linkPath = args.at(0);
    Link link(linkPath);
    // Nothing at the path (never made, or already removed) counts as undone, so the undo can run
    // more than once.
    if (!link.exists())
        return true;
    if (!link.remove()) {
        setError(UserDefinedError,
                 tr("Could not remove link from %1 to %2.").arg(linkPath, args.value(1)));
        return false;
    }
    // A successful remove() is checked again on the file system: any entry still at the path makes
    // the undo report failure.
    return !QFileInfo::exists(linkPath);
}

bool CreateLinkOperation::testOperation()
{
    return true;
}

Operation *CreateLinkOperation::clone() const
{
    return new CreateLinkOperation();
}

} // namespace Pakmor
