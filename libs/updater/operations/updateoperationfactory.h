// VexoUpdater::UpdateOperationFactory creates operations by their registered name. It starts
// with the basic operations of this library; the installer registers its own at start-up,
// and registering a name again replaces the earlier class.
#ifndef KW_UPDATER_OPERATIONS_UPDATEOPERATIONFACTORY_H
#define KW_UPDATER_OPERATIONS_UPDATEOPERATIONFACTORY_H

#include "updater/operations/updateoperation.h"
#include "updater/common/vexogenericfactory.h"

#include <QString>

namespace VexoUpdater {

class UpdateOperationFactory : public VexoGenericFactory<UpdateOperation, QString>
{
public:
    // The one factory of the process, created on first use.
    static UpdateOperationFactory &instance();

private:
    UpdateOperationFactory();
};

} // namespace VexoUpdater

#endif // KW_UPDATER_OPERATIONS_UPDATEOPERATIONFACTORY_H
