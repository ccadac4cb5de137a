// Pakmor::ComponentModelHelper: what the component model shows of one component. It keeps the
// texts per role, the check state and the item flags, and gives the model its view of the
// component's children (the virtual ones only while virtual components are visible).
//
// It is a base of every Pakmor::Component and never used alone: the component hands it its
// private record once, from its constructor, and the helper reads the tree from there. Check
// states set here change nothing else and emit nothing; the component model and the dependency
// resolution decide when to tell anyone.
#ifndef KW_INSTALLER_COMPONENTS_COMPONENTMODELHELPER_H
#define KW_INSTALLER_COMPONENTS_COMPONENTMODELHELPER_H

#include <QList>
#include <QVariant>
#include <Qt>

#include <memory>

namespace Pakmor {

class Component;
class ComponentPrivate;

class ComponentModelHelper
{
    Q_DISABLE_COPY(ComponentModelHelper)

public:
    // Unchecked, and selectable, checkable and enabled.
    ComponentModelHelper();
    ~ComponentModelHelper();

    void setPrivate(ComponentPrivate *componentPrivate);

    // The edit role is kept as the display role.
    QVariant data(int role) const;
    void setData(const QVariant &value, int role);

    Qt::CheckState checkState() const;
    void setCheckState(Qt::CheckState state);

    Qt::ItemFlags flags() const;
    void setFlags(Qt::ItemFlags flags);
    void changeFlags(bool enable, Qt::ItemFlags itemFlags);

    bool isSelectable() const;
    void setSelectable(bool selectable);
    bool isEnabled() const;
    void setEnabled(bool enabled);
    bool isTristate() const;
    void setTristate(bool tristate);
    bool isCheckable() const;
    void setCheckable(bool checkable);

    int childCount() const;
    // Null outside 0 .. childCount() - 1.
    Component *childAt(int index) const;
    // Every descendant reachable through visible children, in pre-order.
    QList<Component *> childs() const;
    // The position among the parent's children; 0 for a root component.
    int indexInParent() const;

private:
    QList<Component *> visibleChildren() const;

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakmor

#endif // KW_INSTALLER_COMPONENTS_COMPONENTMODELHELPER_H
