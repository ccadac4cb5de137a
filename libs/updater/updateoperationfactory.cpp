/*
 * Keeps one process-wide operation factory and fills it with the update library's ten built-in
 * operations, each bound to a string key. Callers reach it through instance() and may bind further
 * names to it afterwards.
 */
#include "updateoperationfactory.h"

#include "appendfileoperation.h"
#include "copyoperation.h"
#include "deleteoperation.h"
#include "executeoperation.h"
#include "mkdiroperation.h"
#include "moveoperation.h"
#include "prependfileoperation.h"
#include "rmdiroperation.h"
#include "updatecompatoperation.h"
#include "updatepackageoperation.h"

namespace VexoUpdater {

UpdateOperationFactory &UpdateOperationFactory::instance()
{
    // Built on the first call and kept until exit; C++ makes that construction run once even when
    // threads reach it together.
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
    registerClass<UpdatePackageOperation>(QStringLiteral("UpdatePackage"));
    registerClass<UpdateCompatOperation>(QStringLiteral("UpdateCompat"));
}

} // namespace VexoUpdater
