/*
 * Records a package's new version and date in the PackagesInfo that Internal::packagesInfo() finds
 * for this operation. backup() saves the current version and date as the values oldVersion and
 * oldDate, and undoOperation() writes exactly those back, so undo relies on backup() having run
 * first.
 */
#include "updater/operations/updatepackageoperation.h"

#include "updater/operations/operationutils_p.h"
#include "updater/records/packagesinfo.h"

namespace VexoUpdater {

UpdatePackageOperation::UpdatePackageOperation()
{
    setName(QStringLiteral("UpdatePackage"));
}

void UpdatePackageOperation::backup()
{
    PackagesInfo *info = Internal::packagesInfo(this);
    if (!info)
        return;
    // backup() checks no argument count: with no arguments, value(0) yields an empty package name.
    const PackageInfo old = info->packageInfo(info->findPackageInfo(arguments().value(0)));
    setValue(QStringLiteral("oldVersion"), old.version);
    setValue(QStringLiteral("oldDate"), old.lastUpdateDate);
}

bool UpdatePackageOperation::performOperation()
{
    if (!Internal::checkArgumentCount(this, 3))
        return false;
    PackagesInfo *info = Internal::packagesInfo(this);
    if (!info)
        return false;

    const QStringList args = arguments();
    // An unparsable third argument gives an invalid QDate, which is passed on to updatePackage()
    // as it is.
    const QDate date = QDate::fromString(args.at(2), Qt::ISODate);
    if (!info->updatePackage(args.at(0), args.at(1), date)) {
        setError(UserDefinedError, tr("Cannot update %1-%2").arg(args.at(0), args.at(1)));
        return false;
    }
    return true;
}

bool UpdatePackageOperation::undoOperation()
{
    PackagesInfo *info = Internal::packagesInfo(this);
    if (!info)
        return false;

    const QString name = arguments().value(0);
    // If backup() never ran, both values are invalid and convert to an empty string and a null
    // date.
    if (!info->updatePackage(name, value(QStringLiteral("oldVersion")).toString(),
                             value(QStringLiteral("oldDate")).toDate())) {
        setError(UserDefinedError, tr("Cannot restore %1-%2").arg(name, arguments().value(1)));
        return false;
    }
    return true;
}

bool UpdatePackageOperation::testOperation()
{
    // Nothing is checked in advance, so a test never fails.
    return true;
}

UpdateOperation *UpdatePackageOperation::clone() const
{
    return new UpdatePackageOperation();
}

} // namespace VexoUpdater
