#include "installer/components/componentmodel.h"

#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"

#include <QHash>
#include <QPersistentModelIndex>
#include <QSet>
#include <QVector>

#include <functional>

namespace Pakmor {

class ComponentModel::Private
{
public:
    PackageManagerCore *core = nullptr;
    // The first root whose descendants a reset looks at: appended roots bring their own.
    int resetStart = 0;
    QVector<QVariant> headerData;
    QSet<QString> initialCheckedSet;
    QSet<QString> currentCheckedSet;
    QList<Component *> rootComponents;
    QHash<const Component *, int> rootRows;
    mutable QHash<QString, QPersistentModelIndex> cache;

    // One change of a check box (a click, a selection button, a reset) can run the check rule
    // for thousands of boxes. What it costs beyond the rule is done once, when the outermost
    // change is done: the sizes of the subtrees are recomputed, the views are told which rows
    // changed (one notice per parent), checkStateChanged() follows for each changed box and
    // defaultCheckStateChanged() once with the end state. Doing each for every box the rule
    // touches made checking a large tree quadratic.
    ComponentModel *q = nullptr;
    int bulkDepth = 0;
    bool sizesPending = false;
    bool defaultStatePending = false;
    QVector<QModelIndex> changed;
    QSet<QModelIndex> changedSet;

    void setRoots(const QList<Component *> &roots)
    {
        rootComponents = roots;
        rootRows.clear();
        for (int i = 0; i < rootComponents.count(); ++i)
            rootRows.insert(rootComponents.at(i), i);
    }

    void noteChanged(const QModelIndex &index)
    {
        if (!changedSet.contains(index)) {
            changedSet.insert(index);
            changed.append(index);
        }
    }

    void updateSizes()
    {
        sizesPending = false;
        for (Component *root : qAsConst(rootComponents))
            root->updateUncompressedSize();
    }

    void sendNotices()
    {
        if (sizesPending)
            updateSizes();
        const QVector<QModelIndex> indexes = std::move(changed);
        changed.clear();
        changedSet.clear();
        const bool defaultState = defaultStatePending;
        defaultStatePending = false;

        // Consecutive rows of one parent and column share a notice.
        QHash<QPair<QModelIndex, int>, QPair<int, int>> ranges;
        QVector<QPair<QModelIndex, int>> order;
        for (const QModelIndex &index : indexes) {
            const QPair<QModelIndex, int> key(index.parent(), index.column());
            auto range = ranges.find(key);
            if (range == ranges.end()) {
                ranges.insert(key, qMakePair(index.row(), index.row()));
                order.append(key);
            } else {
                range->first = qMin(range->first, index.row());
                range->second = qMax(range->second, index.row());
            }
        }
        for (const auto &key : qAsConst(order)) {
            const QPair<int, int> rows = ranges.value(key);
            Q_EMIT q->dataChanged(q->index(rows.first, key.second, key.first),
                                  q->index(rows.second, key.second, key.first));
        }
        for (const QModelIndex &index : indexes)
            Q_EMIT q->checkStateChanged(index);
        if (defaultState)
            Q_EMIT q->defaultCheckStateChanged(currentCheckedSet != initialCheckedSet);
    }

    // Holds the notices back while a change runs; the outermost one sends them.
    class Bulk
    {
    public:
        explicit Bulk(Private *d)
            : m_d(d)
        {
            ++m_d->bulkDepth;
        }
        ~Bulk()
        {
            if (--m_d->bulkDepth == 0)
                m_d->sendNotices();
        }

    private:
        Private *const m_d;
    };
};

ComponentModel::ComponentModel(int columns, PackageManagerCore *core)
    : QAbstractItemModel(core)
    , d(std::make_unique<Private>())
{
    d->core = core;
    d->q = this;
    d->headerData.resize(columns);
    connect(this, &QAbstractItemModel::modelReset, this, &ComponentModel::slotModelReset);
}

ComponentModel::~ComponentModel() = default;

QModelIndex ComponentModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid()) {
        if (row >= rowCount(parent) || column >= columnCount())
            return QModelIndex();
        if (Component *parentComponent = componentFromIndex(parent)) {
            Component *child = parentComponent->childAt(row);
            return child ? createIndex(row, column, child) : QModelIndex();
        }
    }
    if (row < 0 || row >= d->rootComponents.count())
        return QModelIndex();
    return createIndex(row, column, d->rootComponents.at(row));
}

QModelIndex ComponentModel::parent(const QModelIndex &child) const
{
    const Component *component = componentFromIndex(child);
    if (!component)
        return QModelIndex();
    Component *parentComponent = component->parentComponent();
    if (!parentComponent)
        return QModelIndex();
    const auto root = d->rootRows.constFind(parentComponent);
    if (root != d->rootRows.constEnd())
        return createIndex(root.value(), 0, parentComponent);
    return createIndex(parentComponent->indexInParent(), 0, parentComponent);
}

int ComponentModel::rowCount(const QModelIndex &parent) const
{
    if (const Component *component = componentFromIndex(parent))
        return component->childCount();
    return d->rootComponents.count();
}

int ComponentModel::columnCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent)
    return d->headerData.count();
}

QVariant ComponentModel::data(const QModelIndex &index, int role) const
{
    const Component *component = componentFromIndex(index);
    if (!component)
        return QVariant();
    if (index.column() > 0) {
        // The extra columns show their own role and carry no check box.
        if (role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::ToolTipRole)
            return component->data(Qt::UserRole + index.column());
        if (role == Qt::CheckStateRole)
            return QVariant();
    }
    return component->data(role);
}

bool ComponentModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    Component *component = componentFromIndex(index);
    if (!component)
        return false;

    if (role != Qt::CheckStateRole) {
        component->setData(value, role);
        Q_EMIT dataChanged(index, index);
        return true;
    }

    // The rule runs at once; the notices of the whole change follow when it is done.
    component->setData(value.toInt(), role);
    Private::Bulk change(d.get());
    d->sizesPending = true;
    d->noteChanged(index);
    slotCheckStateChanged(index);
    return true;
}

QVariant ComponentModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0
        && section < d->headerData.count()) {
        return d->headerData.at(section);
    }
    return QVariant();
}

bool ComponentModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
                                   int role)
{
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::EditRole)
        || section < 0 || section >= d->headerData.count()) {
        return false;
    }
    d->headerData[section] = value;
    Q_EMIT headerDataChanged(orientation, section, section);
    return true;
}

Qt::ItemFlags ComponentModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (const Component *component = componentFromIndex(index))
        return component->flags();
    return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
}

PackageManagerCore *ComponentModel::packageManagerCore() const
{
    return d->core;
}

Component *ComponentModel::componentFromIndex(const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    return static_cast<Component *>(index.internalPointer());
}

QModelIndex ComponentModel::indexFromComponentName(const QString &name) const
{
    if (d->cache.isEmpty()) {
        // Depth-first below each root, each parent after its descendants, the root last.
        std::function<void(const QModelIndex &)> collect = [&](const QModelIndex &parent) {
            const int rows = rowCount(parent);
            for (int row = 0; row < rows; ++row) {
                const QModelIndex child = index(row, 0, parent);
                const Component *component = componentFromIndex(child);
                if (!component)
                    continue;
                if (component->childCount() > 0)
                    collect(child);
                d->cache.insert(component->name(), QPersistentModelIndex(child));
            }
        };
        for (int row = 0; row < d->rootComponents.count(); ++row) {
            const QModelIndex root = index(row, 0);
            collect(root);
            d->cache.insert(d->rootComponents.at(row)->name(), QPersistentModelIndex(root));
        }
    }
    return d->cache.value(name);
}

QList<Component *> ComponentModel::checkedComponents() const
{
    QList<Component *> result;
    for (const QString &name : qAsConst(d->currentCheckedSet)) {
        // A name that no longer finds its component is left out, never handed on as null.
        if (Component *component = componentFromIndex(indexFromComponentName(name)))
            result.append(component);
    }
    return result;
}

bool ComponentModel::hasCheckedComponents() const
{
    return !d->currentCheckedSet.isEmpty();
}

bool ComponentModel::defaultCheckState() const
{
    return d->currentCheckedSet == d->initialCheckedSet;
}

// Whether the user may change the box of index: an enabled, checkable component that is not a
// partially checked parent.
static bool userMayCheck(const ComponentModel *model, const QModelIndex &index)
{
    const Component *const component = model->componentFromIndex(index);
    const Qt::ItemFlags flags = model->flags(index);
    return component && !component->isTristate() && flags.testFlag(Qt::ItemIsUserCheckable)
        && flags.testFlag(Qt::ItemIsEnabled);
}

QHash<QString, Qt::CheckState> ComponentModel::userCheckStates() const
{
    QHash<QString, Qt::CheckState> states;
    const std::function<void(const QModelIndex &)> collect = [&](const QModelIndex &parent) {
        const int rows = rowCount(parent);
        for (int row = 0; row < rows; ++row) {
            const QModelIndex index = this->index(row, 0, parent);
            if (userMayCheck(this, index))
                states.insert(componentFromIndex(index)->name(),
                              componentFromIndex(index)->checkState());
            else if (hasChildren(index))
                collect(index);
        }
    };
    collect(QModelIndex());
    return states;
}

void ComponentModel::setUserCheckStates(const QHash<QString, Qt::CheckState> &states)
{
    Private::Bulk change(d.get());
    for (auto it = states.cbegin(); it != states.cend(); ++it) {
        const QModelIndex index = indexFromComponentName(it.key());
        if (userMayCheck(this, index) && componentFromIndex(index)->checkState() != it.value())
            setData(index, it.value(), Qt::CheckStateRole);
    }
}

// Gives every checkable leaf of the trees the state silently, then runs the check rule once
// for each root whose tree changed. Returns the names that changed.
static QSet<QString> selectState(ComponentModel *model, const QList<Component *> &roots,
                                 Qt::CheckState state)
{
    QSet<QString> changed;
    for (int row = 0; row < roots.count(); ++row) {
        Component *root = roots.at(row);
        QSet<QString> changedHere;
        const QList<Component *> components = QList<Component *>() << root << root->childs();
        for (Component *component : components) {
            if (component->isCheckable() && !component->isTristate()
                && component->checkState() != state) {
                component->setCheckState(state);
                changedHere.insert(component->name());
            }
        }
        if (!changedHere.isEmpty()) {
            changed.unite(changedHere);
            model->setData(model->index(row, 0), state, Qt::CheckStateRole);
        }
    }
    return changed;
}

void ComponentModel::selectAll()
{
    Private::Bulk change(d.get());
    d->currentCheckedSet.unite(selectState(this, d->rootComponents, Qt::Checked));
    d->defaultStatePending = true;
}

void ComponentModel::deselectAll()
{
    Private::Bulk change(d.get());
    d->currentCheckedSet.subtract(selectState(this, d->rootComponents, Qt::Unchecked));
    d->defaultStatePending = true;
}

void ComponentModel::selectDefault()
{
    Private::Bulk change(d.get());
    d->currentCheckedSet.subtract(selectState(this, d->rootComponents, Qt::Unchecked));
    const QSet<QString> initial = d->initialCheckedSet;
    for (const QString &name : initial)
        setData(indexFromComponentName(name), Qt::Checked, Qt::CheckStateRole);
    d->defaultStatePending = true;
}

void ComponentModel::setRootComponents(QList<Component *> rootComponents)
{
    beginResetModel();
    d->cache.clear();
    d->setRoots(rootComponents);
    d->initialCheckedSet.clear();
    d->currentCheckedSet.clear();
    d->resetStart = 0;
    endResetModel();
}

void ComponentModel::appendRootComponents(QList<Component *> rootComponents)
{
    beginResetModel();
    d->cache.clear();
    d->resetStart = d->rootComponents.count();
    d->setRoots(d->rootComponents + rootComponents);
    endResetModel();
}

void ComponentModel::slotModelReset()
{
    Private::Bulk change(d.get());

    QList<Component *> components = d->rootComponents;
    if (d->core->runMode() == AllComponentsMode) {
        for (int i = d->resetStart; i < d->rootComponents.count(); ++i)
            components.append(d->rootComponents.at(i)->childs());
    }
    for (const Component *component : qAsConst(components)) {
        if (component->checkState() == Qt::Checked && !component->isTristate())
            d->initialCheckedSet.insert(component->name());
    }
    d->currentCheckedSet.unite(d->initialCheckedSet);
    d->defaultStatePending = true;

    // The engine's other model brings the shared components to this selection in the same
    // reset; doing it again here would change nothing.
    if (d->core->componentModelFollowsOther(this))
        return;

    // Unchecking everything runs the check rule on each root, which takes a checked
    // top-level leaf out of the current set; what was checked before is put back from this
    // copy, so a default top-level component keeps its check through a reset.
    const QSet<QString> checked = d->currentCheckedSet;
    if (d->core->runMode() == AllComponentsMode)
        selectState(this, d->rootComponents, Qt::Unchecked);
    for (const QString &name : checked)
        setData(indexFromComponentName(name), Qt::Checked, Qt::CheckStateRole);
}

void ComponentModel::slotCheckStateChanged(const QModelIndex &index)
{
    Component *component = componentFromIndex(index);
    if (!component)
        return;

    const Qt::CheckState state = component->checkState();
    if (!component->isTristate()) {
        if (state == Qt::Checked)
            d->currentCheckedSet.insert(component->name());
        else if (state == Qt::Unchecked)
            d->currentCheckedSet.remove(component->name());
    }
    d->defaultStatePending = true;

    if (component->isVirtual())
        return;

    if (!component->isTristate()) {
        // A leaf: each checkable ancestor, nearest first, follows its children.
        QList<QModelIndex> ancestors;
        for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
            ancestors.append(parent);
        for (const QModelIndex &ancestorIndex : qAsConst(ancestors)) {
            Component *ancestor = componentFromIndex(ancestorIndex);
            if (!ancestor->isCheckable())
                continue;
            const Qt::CheckState newState = ancestor->checkState() == Qt::PartiallyChecked
                ? verifyPartiallyChecked(ancestor)
                : Qt::PartiallyChecked;
            setData(ancestorIndex, newState, Qt::CheckStateRole);
        }
        return;
    }

    if (state == Qt::PartiallyChecked) {
        component->setCheckState(verifyPartiallyChecked(component));
        return;
    }

    // A parent checked or unchecked: its descendants follow, except those that cannot change.
    QList<QModelIndex> fixed;
    const QList<Component *> descendants = component->childs();
    for (Component *descendant : descendants) {
        const QModelIndex descendantIndex = indexFromComponentName(descendant->name());
        if (!descendant->isCheckable()) {
            fixed.append(descendantIndex);
            continue;
        }
        if (!descendant->isVirtual() && descendant->checkState() != state)
            setData(descendantIndex, state, Qt::CheckStateRole);
    }
    if (state == Qt::Unchecked) {
        // Running the rule for each of them sets their ancestors after them again, so a parent
        // with a checked child that stays ends partially checked rather than unchecked.
        for (const QModelIndex &fixedIndex : qAsConst(fixed))
            setData(fixedIndex, data(fixedIndex, Qt::CheckStateRole), Qt::CheckStateRole);
    }
}

Qt::CheckState verifyPartiallyChecked(Component *component)
{
    int checked = 0;
    int unchecked = 0;
    int virtualChildren = 0;
    const int count = component->childCount();
    for (int i = 0; i < count; ++i) {
        const Component *child = component->childAt(i);
        if (child->isVirtual()) {
            ++virtualChildren;
        } else if (child->checkState() == Qt::Checked) {
            ++checked;
        } else if (child->checkState() == Qt::Unchecked) {
            ++unchecked;
        }
    }
    if (checked + virtualChildren == count)
        return Qt::Checked;
    if (unchecked + virtualChildren == count)
        return Qt::Unchecked;
    return Qt::PartiallyChecked;
}

} // namespace Pakmor
