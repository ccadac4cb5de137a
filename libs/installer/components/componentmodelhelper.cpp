#include "installer/components/componentmodelhelper.h"

#include "installer/components/component.h"
#include "installer/components/component_p.h"
#include "installer/core/packagemanagercore.h"

#include <QHash>

namespace Pakmor {

namespace {

// The flags live among the roles, just below the roles of the extra columns.
const int scFlagsRole = Qt::UserRole - 1;
const Qt::ItemFlags scDefaultFlags
    = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;

int storedRole(int role)
{
    return role == Qt::EditRole ? Qt::DisplayRole : role;
}

} // namespace

class ComponentModelHelper::Private
{
public:
    QHash<int, QVariant> itemData;
    ComponentPrivate *componentPrivate = nullptr;
};

ComponentModelHelper::ComponentModelHelper()
    : d(std::make_unique<Private>())
{
    setCheckState(Qt::Unchecked);
    setFlags(scDefaultFlags);
}

ComponentModelHelper::~ComponentModelHelper() = default;

void ComponentModelHelper::setPrivate(ComponentPrivate *componentPrivate)
{
    d->componentPrivate = componentPrivate;
}

QVariant ComponentModelHelper::data(int role) const
{
    return d->itemData.value(storedRole(role));
}

void ComponentModelHelper::setData(const QVariant &value, int role)
{
    d->itemData.insert(storedRole(role), value);
}

Qt::CheckState ComponentModelHelper::checkState() const
{
    return Qt::CheckState(data(Qt::CheckStateRole).toInt());
}

void ComponentModelHelper::setCheckState(Qt::CheckState state)
{
    setData(int(state), Qt::CheckStateRole);
}

Qt::ItemFlags ComponentModelHelper::flags() const
{
    const QVariant value = data(scFlagsRole);
    return value.isValid() ? Qt::ItemFlags(value.toInt()) : scDefaultFlags;
}

void ComponentModelHelper::setFlags(Qt::ItemFlags flags)
{
    setData(int(flags), scFlagsRole);
}

void ComponentModelHelper::changeFlags(bool enable, Qt::ItemFlags itemFlags)
{
    setFlags(enable ? flags() | itemFlags : flags() & ~itemFlags);
}

bool ComponentModelHelper::isSelectable() const
{
    return flags().testFlag(Qt::ItemIsSelectable);
}

void ComponentModelHelper::setSelectable(bool selectable)
{
    changeFlags(selectable, Qt::ItemIsSelectable);
}

bool ComponentModelHelper::isEnabled() const
{
    return flags().testFlag(Qt::ItemIsEnabled);
}

void ComponentModelHelper::setEnabled(bool enabled)
{
    changeFlags(enabled, Qt::ItemIsEnabled);
}

bool ComponentModelHelper::isTristate() const
{
    return flags().testFlag(Qt::ItemIsAutoTristate);
}

void ComponentModelHelper::setTristate(bool tristate)
{
    changeFlags(tristate, Qt::ItemIsAutoTristate);
}

bool ComponentModelHelper::isCheckable() const
{
    return flags().testFlag(Qt::ItemIsUserCheckable);
}

void ComponentModelHelper::setCheckable(bool checkable)
{
    // A box that becomes checkable needs a state to show.
    if (checkable && !isCheckable() && !d->itemData.contains(Qt::CheckStateRole))
        setCheckState(Qt::Unchecked);
    changeFlags(checkable, Qt::ItemIsUserCheckable);
}

QList<Component *> ComponentModelHelper::visibleChildren() const
{
    if (!d->componentPrivate)
        return {};
    if (PackageManagerCore::virtualComponentsVisible())
        return d->componentPrivate->m_allChildren;
    return d->componentPrivate->m_nonVirtualChildren;
}

int ComponentModelHelper::childCount() const
{
    return visibleChildren().count();
}

Component *ComponentModelHelper::childAt(int index) const
{
    const QList<Component *> children = visibleChildren();
    if (index < 0 || index >= children.count())
        return nullptr;
    return children.at(index);
}

QList<Component *> ComponentModelHelper::childs() const
{
    QList<Component *> result;
    const QList<Component *> children = visibleChildren();
    for (Component *child : children) {
        result.append(child);
        result.append(child->childs());
    }
    return result;
}

int ComponentModelHelper::indexInParent() const
{
    if (!d->componentPrivate)
        return 0;
    const Component *parent = d->componentPrivate->m_parent;
    if (!parent)
        return 0;
    const int index
        = parent->childComponents(false, AllComponentsMode).indexOf(d->componentPrivate->m_owner);
    return index < 0 ? 0 : index;
}

} // namespace Pakmor
