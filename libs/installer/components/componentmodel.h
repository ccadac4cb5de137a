// Pakmor::ComponentModel: the item model of the component selection page, over a list of root
// components that it does not own (the engine does). Column 0 carries the check boxes; column n
// above 0 shows the component's role Qt::UserRole + n (installed version, new version, size).
//
// Every check-box change goes through setData() and runs the tri-state rule at once: a leaf
// that changes makes each checkable ancestor checked, unchecked or partially checked after its
// children, and a parent that is checked or unchecked takes its checkable, non-virtual
// descendants along, except those that cannot be unchecked. The model remembers the checked
// components of its last reset (the default selection) beside the current ones, and tells
// through defaultCheckStateChanged() whether the two differ. The notices of one change (a
// click, a selection, a reset) follow once the rule is done: dataChanged() for the changed
// rows, checkStateChanged() once per changed box, defaultCheckStateChanged() once. Of the
// engine's two models only the one its mode shows applies the rule on a reset; the other
// takes over the resulting selection of the shared components. Main thread only.
#ifndef KW_INSTALLER_COMPONENTS_COMPONENTMODEL_H
#define KW_INSTALLER_COMPONENTS_COMPONENTMODEL_H

#include <QAbstractItemModel>
#include <QHash>
#include <QList>

#include <memory>

namespace Pakmor {

class Component;
class PackageManagerCore;

class ComponentModel : public QAbstractItemModel
{
    Q_OBJECT
    Q_DISABLE_COPY(ComponentModel)

public:
    // The core is the parent; its run mode decides how a reset works.
    ComponentModel(int columns, PackageManagerCore *core);
    ~ComponentModel() override;

    QModelIndex index(int row, int column,
                      const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Stores without comparing: the same check state stored again runs the rule again.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
                       int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    PackageManagerCore *packageManagerCore() const;
    Component *componentFromIndex(const QModelIndex &index) const;
    // The visible component of that name; invalid for an unknown or hidden one.
    QModelIndex indexFromComponentName(const QString &name) const;

    // The checked components that are not partially checked parents.
    QList<Component *> checkedComponents() const;
    bool hasCheckedComponents() const;
    // Whether the selection is still the one of the last reset.
    bool defaultCheckState() const;

    // The boxes the user may change (of enabled, checkable components that are not partially
    // checked parents), by component name: a choice to put back after the tree is made anew.
    QHash<QString, Qt::CheckState> userCheckStates() const;
    // Gives each named component shown whose box the user may change its state, all in one
    // change; a name the model does not show is passed over.
    void setUserCheckStates(const QHash<QString, Qt::CheckState> &states);

public Q_SLOTS:
    void selectAll();
    void deselectAll();
    // Back to the selection of the last reset.
    void selectDefault();
    // Both reset the model; setRootComponents starts the selection afresh, appending keeps it.
    void setRootComponents(QList<Pakmor::Component *> rootComponents);
    void appendRootComponents(QList<Pakmor::Component *> rootComponents);

Q_SIGNALS:
    void defaultCheckStateChanged(bool changed);
    void checkStateChanged(const QModelIndex &index);

private Q_SLOTS:
    void slotModelReset();
    void slotCheckStateChanged(const QModelIndex &index);

private:
    class Private;
    std::unique_ptr<Private> d;
};

// Checked when every visible child is checked or virtual (also without visible children),
// unchecked when every one is unchecked or virtual, else partially checked.
Qt::CheckState verifyPartiallyChecked(Component *component);

} // namespace Pakmor

#endif // KW_INSTALLER_COMPONENTS_COMPONENTMODEL_H
