/*
 * Builds the process's single operation factory and fills it with the library's ten built-in
 * operation classes, each under the name that later creates it. The installer may register more
 * names afterwards or replace any of these.
 */
#include "updater/operations/updateoperationfactory.h"

#include "updater/operations/appendfileoperation.h"
#include "updater/operations/copyoperation.h"
#include "updater/operations/deleteoperation.h"
#include "updater/operations/executeoperation.h"
#include "updater/operations/mkdiroperation.h"
#include "updater/operations/moveoperation.h"
#include "updater/operations/prependfileoperation.h"
#include "updater/operations/rmdiroperation.h"
#include "updater/operations/updatecompatoperation.h"
#include "updater/operations/updatepackageoperation.h"

namespace VexoUpdater {

UpdateOperationFactory &UpdateOperationFactory::instance()
{
    // A function-local static is constructed on the first call, with C++11 guaranteeing that
    // initialisation runs once even across threads. It lives until the program exits.
    static UpdateOperationFactory factory;
    return factory;
}

UpdateOperationFactory::UpdateOperationFactory()
{
    registerClass<CopyOperation>(QStringLiteral("Copy"));
    registerClass<MoveOperation>(QStringLiteral("Move"));
    registerClass<DeleteOperation>(QStringLiteral("Delete"));
    registerClass<MkdirOperation>(QStringLiteral("Mkdir"));
    registerClass<RmdirOperation>(QStringLiteral("Rmdir"));
    registerClass<AppendFileOperation>(QStringLiteral("AppendFile"));
    registerClass<PrependFileOperation>(QStringLiteral("PrependFile"));
    registerClass<ExecuteOperation>(QStringLiteral("Execute"));
    // This name equals the one UpdatePackageOperation's constructor passes to setName(), so a
    // stored step's name leads back to its class.
    registerClass<UpdatePackageOperation>(QStringLiteral("UpdatePackage"));
    registerClass<UpdateCompatOperation>(QStringLiteral("UpdateCompat"));
}

} // namespace VexoUpdater
