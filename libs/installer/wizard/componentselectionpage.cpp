/*
 * Implements the wizard page on which the user checks components to install, update, add or
 * remove. The Private object builds the widgets once, with the tree beside or above the
 * description and size labels. updateTreeView, run by entering() on each visit, picks the engine's
 * default or updater model, sets columns and layout for the mode and reconnects the row and check
 * signals. Script requests naming a component the shown model lacks are kept until leaving() and
 * reported through refusalReason() and validatePage().
 */
#include "installer/wizard/componentselectionpage.h"

#include "installer/components/component.h"
#include "installer/components/componentmodel.h"
#include "installer/core/packagemanagercore.h"
#include "installer/wizard/elideditemdelegate.h"
#include "installer/wizard/packagemanagergui.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSpacerItem>
#include <QTreeView>
#include <QVBoxLayout>

namespace Pakmor {

namespace {

// Used as the page's object name and as the key for its page elements, title and subtitle.
const QLatin1String scComponentSelectionPageName("ComponentSelectionPage");

} // namespace

class ComponentSelectionPage::Private : public QObject
{
    Q_OBJECT

public:
    Private(ComponentSelectionPage *page, PackageManagerCore *core);

    // Shows the model of the engine's mode, with the columns and buttons of the mode, and
    // makes the first row current.
    void updateTreeView();

    ComponentSelectionPage *page;
    PackageManagerCore *core;
    QTreeView *treeView = nullptr;
    // Both models come from the engine; currentModel is whichever one updateTreeView set on the
    // tree view.
    ComponentModel *allModel = nullptr;
    ComponentModel *updaterModel = nullptr;
    ComponentModel *currentModel = nullptr;
    QBoxLayout *upperLayout = nullptr;
    QLabel *sizeLabel = nullptr;
    QLabel *descriptionLabel = nullptr;
    QPushButton *checkAll = nullptr;
    QPushButton *uncheckAll = nullptr;
    QPushButton *checkDefault = nullptr;
    QString sizeText;
    // Names a script selected or deselected on this visit that the model shown does not have.
    QStringList unknownSelected;
    QStringList unknownDeselected;

    // Kept so that updateTreeView can drop the previous visit's connections; otherwise each visit
    // would add one more call of currentChanged per signal.
    QMetaObject::Connection currentRowConnection;
    QMetaObject::Connection checkStateConnection;

public Q_SLOTS:
    void currentChanged(const QModelIndex &current);
    void selectAll();
    void deselectAll();
    void selectDefault();
};

ComponentSelectionPage::Private::Private(ComponentSelectionPage *page, PackageManagerCore *core)
    : page(page)
    , core(core)
    , treeView(new QTreeView(page))
    , allModel(core->defaultComponentModel())
    , updaterModel(core->updaterComponentModel())
    , currentModel(allModel)
{
    treeView->setObjectName(QStringLiteral("ComponentsTreeView"));

    // Both models mark the page modified whichever one is shown; setModified turns the flag into
    // completeness.
    connect(allModel, &ComponentModel::defaultCheckStateChanged, page,
            &ComponentSelectionPage::setModified);
    connect(updaterModel, &ComponentModel::defaultCheckStateChanged, page,
            &ComponentSelectionPage::setModified);

    // A name too long for its column is elided; its tool tip then holds the whole name.
    treeView->setItemDelegate(new ElidedItemDelegate(treeView));

    upperLayout = new QBoxLayout(QBoxLayout::LeftToRight);
    upperLayout->addWidget(treeView, 3);

    // A long description scrolls instead of being cut off below.
    auto *descriptionArea = new QScrollArea(page);
    descriptionArea->setFrameShape(QFrame::NoFrame);
    descriptionArea->setWidgetResizable(true);
    descriptionArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *descriptionWidget = new QWidget(descriptionArea);
    descriptionLabel = new QLabel(descriptionWidget);
    descriptionLabel->setWordWrap(true);
    descriptionLabel->setObjectName(QStringLiteral("ComponentDescriptionLabel"));

    auto *descriptionLayout = new QVBoxLayout(descriptionWidget);
    descriptionLayout->setContentsMargins(0, 0, 0, 0);
    descriptionLayout->addWidget(descriptionLabel);
    descriptionLayout->addSpacerItem(
        new QSpacerItem(1, 1, QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding));
    descriptionArea->setWidget(descriptionWidget);

    // The size stays below the description, not in its scrolled part: it is read whole
    // however long the description is.
    sizeLabel = new QLabel(page);
    sizeLabel->setWordWrap(true);
    sizeLabel->setObjectName(QStringLiteral("ComponentSizeLabel"));
    auto *detailsLayout = new QVBoxLayout;
    detailsLayout->addWidget(descriptionArea, 1);
    detailsLayout->addWidget(sizeLabel);
    upperLayout->addLayout(detailsLayout, 2);

    auto *layout = new QVBoxLayout(page);
    layout->addLayout(upperLayout, 1);

    // A page element with the given key overrides the translated default text; a missing key gives
    // the default.
    const QVariantHash elements = page->elementsForPage(scComponentSelectionPageName);
    const auto text = [&elements](const QString &key, const QString &defaultText) {
        return elements.value(key, defaultText).toString();
    };
    sizeText = text(QStringLiteral("ComponentSizeLabel"),
                    ComponentSelectionPage::tr(
                        "This component will occupy approximately %1 on your hard disk drive."));

    checkDefault = new QPushButton(page);
    connect(checkDefault, &QAbstractButton::clicked, this, &Private::selectDefault);
    // Only the default model drives this button's enabled state; the updater model's signal does
    // not reach it.
    connect(allModel, &ComponentModel::defaultCheckStateChanged, checkDefault,
            &QWidget::setEnabled);
    if (core->isInstaller()) {
        checkDefault->setObjectName(QStringLiteral("SelectDefaultComponentsButton"));
        checkDefault->setText(text(QStringLiteral("SelectDefaultComponentsButton"),
                                   ComponentSelectionPage::tr("Def&ault")));
        checkDefault->setShortcut(
            QKeySequence(ComponentSelectionPage::tr("Alt+A", "select default components")));
    } else {
        // Outside the installer, Reset starts disabled until the default model reports a changed
        // check state.
        checkDefault->setEnabled(false);
        checkDefault->setObjectName(QStringLiteral("ResetComponentsButton"));
        checkDefault->setText(
            text(QStringLiteral("ResetComponentsButton"), ComponentSelectionPage::tr("&Reset")));
        checkDefault->setShortcut(QKeySequence(
            ComponentSelectionPage::tr("Alt+R", "reset to already installed components")));
    }

    checkAll = new QPushButton(page);
    connect(checkAll, &QAbstractButton::clicked, this, &Private::selectAll);
    checkAll->setObjectName(QStringLiteral("SelectAllComponentsButton"));
    checkAll->setText(text(QStringLiteral("SelectAllComponentsButton"),
                           ComponentSelectionPage::tr("&Select All")));
    checkAll->setShortcut(
        QKeySequence(ComponentSelectionPage::tr("Alt+S", "select all components")));

    uncheckAll = new QPushButton(page);
    connect(uncheckAll, &QAbstractButton::clicked, this, &Private::deselectAll);
    uncheckAll->setObjectName(QStringLiteral("DeselectAllComponentsButton"));
    uncheckAll->setText(text(QStringLiteral("DeselectAllComponentsButton"),
                             ComponentSelectionPage::tr("&Deselect All")));
    uncheckAll->setShortcut(
        QKeySequence(ComponentSelectionPage::tr("Alt+D", "deselect all components")));

    auto *lowerLayout = new QHBoxLayout;
    lowerLayout->addWidget(checkDefault);
    lowerLayout->addWidget(checkAll);
    lowerLayout->addWidget(uncheckAll);
    lowerLayout->addSpacerItem(
        new QSpacerItem(1, 1, QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding));
    layout->addLayout(lowerLayout);
}

void ComponentSelectionPage::Private::updateTreeView()
{
    // Shown for the installer and the package manager; hidden in any other mode.
    checkDefault->setVisible(core->isInstaller() || core->isPackageManager());
    // On the first visit both connections were never made, and disconnecting them does nothing.
    disconnect(currentRowConnection);
    disconnect(checkStateConnection);

    // The updater sees only the updater model; every other mode sees the full default model.
    currentModel = core->isUpdater() ? updaterModel : allModel;
    // setModel gives the view a new selection model, so the current-row connection below must be
    // made after this line.
    treeView->setModel(currentModel);
    treeView->setExpanded(currentModel->index(0, 0), true);

    // The name takes the width the other columns leave, which fit their contents (versions,
    // sizes), so that nothing lies beyond the view at the window's size; a name longer than
    // that is elided. The installer shows the name only, beside its description. The other
    // modes show four columns, for which the page is too narrow beside the description: there
    // the description goes below the tree.
    const int columns = currentModel->columnCount();
    QHeaderView *const header = treeView->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int i = 1; i < columns; ++i)
        header->setSectionResizeMode(i, QHeaderView::ResizeToContents);
    if (core->isInstaller()) {
        upperLayout->setDirection(QBoxLayout::LeftToRight);
        treeView->setHeaderHidden(true);
        for (int i = 1; i < columns; ++i)
            treeView->hideColumn(i);
    } else {
        upperLayout->setDirection(QBoxLayout::TopToBottom);
        treeView->setHeaderHidden(false);
        for (int i = 0; i < columns; ++i)
            treeView->showColumn(i);
    }

    // Branch decorations appear only when some top-level row has children, so a flat list starts
    // at the left edge; the search stops at the first parent found.
    bool hasChildren = false;
    const int rows = currentModel->rowCount();
    for (int row = 0; row < rows && !hasChildren; ++row)
        hasChildren = currentModel->hasChildren(currentModel->index(row, 0));
    treeView->setRootIsDecorated(hasChildren);

    currentRowConnection = connect(treeView->selectionModel(), &QItemSelectionModel::currentChanged,
                                   this, &Private::currentChanged);
    // Check changes are also routed to currentChanged, so the labels refresh when the current
    // component is checked or unchecked.
    checkStateConnection
        = connect(currentModel, &ComponentModel::checkStateChanged, this, &Private::currentChanged);

    // Set last: changing from no current index fires currentChanged through the new connection and
    // fills the labels for the first row, if the model has one.
    treeView->setCurrentIndex(currentModel->index(0, 0));
}

void ComponentSelectionPage::Private::currentChanged(const QModelIndex &current)
{
    // A check change of another row changes nothing here.
    if (!current.isValid())
        return;
    const QModelIndex shown = treeView->currentIndex();
    // Column-0 siblings are compared, so a signal for another column of the current row still
    // refreshes the labels.
    if (current.sibling(current.row(), 0) != shown.sibling(shown.row(), 0))
        return;

    descriptionLabel->setText(
        currentModel->data(current.sibling(current.row(), 0), Qt::ToolTipRole).toString());

    sizeLabel->clear();
    // The uninstaller shows no size; the label stays cleared.
    if (core->isUninstaller())
        return;
    Component *component = currentModel->componentFromIndex(current);
    // A size line appears only for a component with a nonzero uncompressed update size. Its text
    // is column 3 of the row, put into sizeText's %1.
    if (component && component->updateUncompressedSize() != 0)
        sizeLabel->setText(sizeText.arg(current.sibling(current.row(), 3).data().toString()));
}

void ComponentSelectionPage::Private::selectAll()
{
    // The buttons follow the action just taken, not the resulting model state: after Select All,
    // only Deselect All stays enabled.
    currentModel->selectAll();
    checkAll->setEnabled(false);
    uncheckAll->setEnabled(true);
}

void ComponentSelectionPage::Private::deselectAll()
{
    currentModel->deselectAll();
    checkAll->setEnabled(true);
    uncheckAll->setEnabled(false);
}

void ComponentSelectionPage::Private::selectDefault()
{
    // After returning to the defaults, both Select All and Deselect All are usable again.
    currentModel->selectDefault();
    checkAll->setEnabled(true);
    uncheckAll->setEnabled(true);
}

ComponentSelectionPage::ComponentSelectionPage(PackageManagerCore *core)
    : PackageManagerPage(core)
    , d(std::make_unique<Private>(this, core))
{
    setPixmap(QWizard::LogoPixmap, logoPixmap());
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(scComponentSelectionPageName);
    setTitle(titleForPage(scComponentSelectionPageName, tr("Select Components")));
}

ComponentSelectionPage::~ComponentSelectionPage() = default;

bool ComponentSelectionPage::isComplete() const
{
    PackageManagerCore *const core = packageManagerCore();
    // The installer and the updater need at least one checked component. Other modes are complete
    // only while the selection differs from the default state, so an unchanged package manager
    // selection cannot go on.
    if (core->isInstaller() || core->isUpdater())
        return d->currentModel->hasCheckedComponents();
    return !d->currentModel->defaultCheckState();
}

void ComponentSelectionPage::selectAll()
{
    d->selectAll();
}

void ComponentSelectionPage::deselectAll()
{
    d->deselectAll();
}

void ComponentSelectionPage::selectDefault()
{
    // Outside the installer this call does nothing, though the page's own Reset button still
    // reaches the private slot directly.
    if (packageManagerCore()->isInstaller())
        d->selectDefault();
}

void ComponentSelectionPage::selectComponent(const QString &id)
{
    // Only the shown model is searched, so in the updater a component without an offered update
    // counts as unknown.
    const QModelIndex index = d->currentModel->indexFromComponentName(id);
    if (index.isValid()) {
        d->currentModel->setData(index, Qt::Checked, Qt::CheckStateRole);
        return;
    }
    // A script asked for it: whoever started the run learns that it is not there.
    if (!d->unknownSelected.contains(id))
        d->unknownSelected.append(id);
    // Without a PackageManagerGui wizard the id is still recorded, just not reported at once.
    if (auto *const gui = qobject_cast<PackageManagerGui *>(wizard()))
        gui->refuseRequest(QStringLiteral("selectComponent: ") + notOffered(id));
}

void ComponentSelectionPage::deselectComponent(const QString &id)
{
    const QModelIndex index = d->currentModel->indexFromComponentName(id);
    if (index.isValid()) {
        d->currentModel->setData(index, Qt::Unchecked, Qt::CheckStateRole);
        return;
    }
    if (!d->unknownDeselected.contains(id))
        d->unknownDeselected.append(id);
    if (auto *const gui = qobject_cast<PackageManagerGui *>(wizard()))
        gui->refuseRequest(QStringLiteral("deselectComponent: ") + notListed(id));
}

QString ComponentSelectionPage::notOffered(const QString &id) const
{
    if (packageManagerCore()->isUpdater())
        return tr("no update is offered for the component %1.").arg(id);
    return tr("no repository offers the component %1.").arg(id);
}

QString ComponentSelectionPage::notListed(const QString &id) const
{
    return tr("there is no component %1 to deselect.").arg(id);
}

// Unknown requests come first and take the place of the incomplete-page reasons. Two unknown
// selections, for example, give two sentences joined by a space. An empty result means there is
// nothing to refuse.
QString ComponentSelectionPage::refusalReason() const
{
    QStringList reasons;
    for (const QString &id : qAsConst(d->unknownSelected))
        reasons.append(notOffered(id));
    for (const QString &id : qAsConst(d->unknownDeselected))
        reasons.append(notListed(id));
    if (!reasons.isEmpty())
        return reasons.join(QLatin1Char(' '));
    if (isComplete())
        return QString();
    PackageManagerCore *const core = packageManagerCore();
    if (core->isInstaller())
        return tr("no component is selected.");
    if (core->isUpdater())
        return tr("no update is selected.");
    if (core->isPackageManager())
        return tr("the selection is what is installed: nothing to add or remove.");
    // The uninstaller, or any mode not named above, gives no reason even when the page is
    // incomplete.
    return QString();
}

bool ComponentSelectionPage::validatePage()
{
    const auto *const gui = qobject_cast<const PackageManagerGui *>(wizard());
    // When nobody can answer, a requested component that was not found blocks the page; otherwise
    // the base class decides.
    if (gui && gui->nobodyCanAnswer()
        && (!d->unknownSelected.isEmpty() || !d->unknownDeselected.isEmpty())) {
        return false;
    }
    return PackageManagerPage::validatePage();
}

void ComponentSelectionPage::entering()
{
    PackageManagerCore *const core = packageManagerCore();
    QString subTitle;
    if (core->isPackageManager())
        subTitle = tr("Select the components to install. Deselect installed components to "
                      "uninstall them.");
    else if (core->isUninstaller())
        subTitle = tr("Please select the components you want to uninstall.");
    else if (core->isInstaller())
        subTitle = tr("Please select the components you want to install.");
    else
        subTitle = tr("Please select the components you want to update.");
    setSubTitle(subTitleForPage(scComponentSelectionPageName, subTitle));

    // The model is chosen before completeness is computed, because isComplete reads currentModel.
    d->updateTreeView();
    setComplete(isComplete());
}

void ComponentSelectionPage::leaving()
{
    // Unknown names count per visit only; coming back to the page starts with none.
    d->unknownSelected.clear();
    d->unknownDeselected.clear();
}

void ComponentSelectionPage::showEvent(QShowEvent *event)
{
    // The user's own choice, not the one the last dependency resolution extended.
    if (!event->spontaneous())
        packageManagerCore()->resetComponentsToUserCheckedState();
    PackageManagerPage::showEvent(event);
}

void ComponentSelectionPage::setModified(bool modified)
{
    // Completeness follows the flag the models send until entering() sets it from isComplete
    // again.
    setComplete(modified);
}

} // namespace Pakmor

#include "componentselectionpage.moc"
