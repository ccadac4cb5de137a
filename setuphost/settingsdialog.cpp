#include "setuphost/settingsdialog.h"

#include "installer/core/packagemanagercore.h"
#include "installer/wizard/elideditemdelegate.h"
#include "setuphost/passworddelegate.h"
#include "setuphost/repositoryitem.h"
#include "setuphost/repositoryviewkeys.h"
#include "setuphost/testrepository.h"
#include "ui_settingsdialog.h"

#include <QAbstractItemDelegate>
#include <QHeaderView>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QPointer>

namespace {

enum Root { DefaultRoot = 0, TemporaryRoot = 1, UserRoot = 2 };
enum DialogColumn {
    DialogUseColumn = 1,
    DialogUsernameColumn = 2,
    DialogPasswordColumn = 3,
    DialogUrlColumn = 4
};

} // namespace

class SettingsDialog::Private
{
public:
    Private(SettingsDialog *dialog, Pakmor::PackageManagerCore *core)
        : core(core)
        , testJob(dialog)
    { }

    bool isRoot(const QTreeWidgetItem *item) const
    {
        for (const RepositoryItem *root : rootItems) {
            if (root == item)
                return true;
        }
        return false;
    }

    // The repository rows of every group, in the order shown.
    QList<RepositoryItem *> repositoryRows() const
    {
        QList<RepositoryItem *> rows;
        for (const RepositoryItem *root : rootItems) {
            for (int i = 0; i < root->childCount(); ++i) {
                if (root->child(i)->type() == QTreeWidgetItem::UserType)
                    rows.append(static_cast<RepositoryItem *>(root->child(i)));
            }
        }
        return rows;
    }

    // Hands in the text of an editor still open in the list, as Return or a click elsewhere
    // would: OK stores what the row then holds, or the editor's refusal keeps the dialog.
    void commitOpenEditor() const
    {
        QTreeWidget *const tree = ui.m_repositoriesView;
        for (RepositoryItem *row : repositoryRows()) {
            for (int column = DialogUsernameColumn; column <= DialogUrlColumn; ++column) {
                QWidget *const editor = tree->itemWidget(row, column);
                if (!editor)
                    continue;
                QAbstractItemDelegate *delegate = tree->itemDelegateForColumn(column);
                if (!delegate)
                    delegate = tree->itemDelegate();
                Q_EMIT delegate->commitData(editor);
                Q_EMIT delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
            }
        }
    }

    // A box on the dialog that says why something was not taken; the dialog stays open while
    // it is there. Opened once the event at hand is done: shown while an editor closes, it
    // would take the focus from the editor, which would hand in its text once more.
    void showRefusal(SettingsDialog *dialog, const QString &text, const QString &reason)
    {
        auto box = new QMessageBox(QMessageBox::Warning, dialog->windowTitle(), text,
                                   QMessageBox::Ok, dialog);
        box->setInformativeText(reason);
        box->setWindowModality(Qt::WindowModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        refusalBox = box;
        QMetaObject::invokeMethod(
            box, [box] { box->open(); }, Qt::QueuedConnection);
    }

    // Takes the row out of its group; the last temporary repository takes "Use temporary
    // repositories only" with it.
    void removeRow(QTreeWidgetItem *row, SettingsDialog *dialog)
    {
        QTreeWidgetItem *const parent = row->parent();
        delete parent->takeChild(parent->indexOfChild(row));
        if (parent == rootItems.at(TemporaryRoot) && parent->childCount() == 0) {
            dialog->useTmpRepositoriesOnly(false);
            ui.m_useTmpRepositories->setChecked(false);
            ui.m_useTmpRepositories->setEnabled(false);
        }
    }

    // Every repository row shows the passwords of its address as the Password column does.
    void showAddressPasswords() const
    {
        for (RepositoryItem *row : repositoryRows())
            row->setPasswordShown(showPasswords);
    }

    Ui_SettingsDialog ui;
    PasswordDelegate *passwordDelegate = nullptr;
    Pakmor::PackageManagerCore *const core;
    bool showPasswords = false;
    bool testing = false;
    // A child of the dialog only so that it goes with it; it is reused for every test.
    TestRepository testJob;
    QList<RepositoryItem *> rootItems;
    // The box that says why OK or an address was not taken, until it is closed.
    QPointer<QMessageBox> refusalBox;
};

SettingsDialog::SettingsDialog(Pakmor::PackageManagerCore *core, QWidget *parent)
    : QDialog(parent)
    , d(new Private(this, core))
{
    d->ui.setupUi(this);
    setupRepositoriesTreeWidget();

    const Pakmor::Settings &settings = core->settings();
    switch (settings.proxyType()) {
    case Pakmor::Settings::ProxyUserDefined:
        d->ui.m_manualProxySettings->setChecked(true);
        break;
    case Pakmor::Settings::ProxySystem:
        d->ui.m_systemProxySettings->setChecked(true);
        break;
    default:
        d->ui.m_noProxySettings->setChecked(true);
        break;
    }

    const QNetworkProxy ftpProxy = settings.ftpProxy();
    d->ui.m_ftpProxy->setText(ftpProxy.hostName());
    d->ui.m_ftpProxyPort->setValue(ftpProxy.port());
    d->ui.m_ftpProxyUser->setText(ftpProxy.user());
    d->ui.m_ftpProxyPass->setText(ftpProxy.password());
    d->ui.m_ftpProxyNeedsAuth->setChecked(!ftpProxy.user().isEmpty()
                                          || !ftpProxy.password().isEmpty());

    const QNetworkProxy httpProxy = settings.httpProxy();
    d->ui.m_httpProxy->setText(httpProxy.hostName());
    d->ui.m_httpProxyPort->setValue(httpProxy.port());
    d->ui.m_httpProxyUser->setText(httpProxy.user());
    d->ui.m_httpProxyPass->setText(httpProxy.password());
    d->ui.m_httpProxyNeedsAuth->setChecked(!httpProxy.user().isEmpty()
                                           || !httpProxy.password().isEmpty());

    connect(d->ui.m_addRepository, SIGNAL(clicked()), this, SLOT(addRepository()));
    connect(d->ui.m_showPasswords, SIGNAL(clicked()), this, SLOT(updatePasswords()));
    connect(d->ui.m_removeRepository, SIGNAL(clicked()), this, SLOT(removeRepository()));
    connect(d->ui.m_useTmpRepositories, SIGNAL(clicked(bool)), this,
            SLOT(useTmpRepositoriesOnly(bool)));
    connect(d->ui.m_repositoriesView,
            SIGNAL(currentItemChanged(QTreeWidgetItem *, QTreeWidgetItem *)), this,
            SLOT(currentRepositoryChanged(QTreeWidgetItem *, QTreeWidgetItem *)));
    connect(d->ui.m_testRepository, SIGNAL(clicked()), this, SLOT(testRepository()));
    // An address that cannot be read as typed is not taken: the row keeps what it had, and a
    // box says why once the editor has closed.
    connect(d->ui.m_repositoriesView, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem *item) {
                if (item->type() != QTreeWidgetItem::UserType)
                    return;
                const QString refusal = static_cast<RepositoryItem *>(item)->takeRefusal();
                if (!refusal.isEmpty())
                    d->showRefusal(this, tr("The repository address was not taken."), refusal);
            });

    const bool replace = settings.hasReplacementRepos();
    useTmpRepositoriesOnly(replace);
    d->ui.m_useTmpRepositories->setChecked(replace);
    d->ui.m_useTmpRepositories->setEnabled(replace);
    d->ui.m_repositoriesView->setCurrentItem(
        d->rootItems.at(replace ? TemporaryRoot : DefaultRoot));
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::accept()
{
    // OK keeps only what the list shows taken. An address in an editor still open counts as
    // handed in; one refused keeps the dialog open with its box, also when OK was clicked while
    // the editor was open (the click hands it in as the focus leaves it).
    d->commitOpenEditor();
    if (d->refusalBox)
        return;
    // A row without an address is no repository: an empty one (added, and its editor left with
    // Escape or a refused address) is dropped; one that holds a user name or password is left
    // to the user, who is told and shown the row.
    for (RepositoryItem *row : d->repositoryRows()) {
        const Pakmor::Repository repository = row->repository();
        if (!repository.url().isEmpty())
            continue;
        if (repository.username().isEmpty() && repository.password().isEmpty()) {
            d->removeRow(row, this);
            continue;
        }
        d->ui.m_repositoriesView->setCurrentItem(row, DialogUrlColumn);
        d->ui.m_repositoriesView->scrollToItem(row);
        d->showRefusal(this, tr("A repository has no address."),
                       tr("Enter the address of the repository, or remove its row."));
        return;
    }

    Pakmor::Settings newSettings;
    const Pakmor::Settings &settings = d->core->settings();

    newSettings.setDefaultRepositories(d->rootItems.at(DefaultRoot)->repositories());
    newSettings.setTemporaryRepositories(d->rootItems.at(TemporaryRoot)->repositories(),
                                         d->ui.m_useTmpRepositories->isChecked());
    newSettings.setUserRepositories(d->rootItems.at(UserRoot)->repositories());

    Pakmor::Settings::ProxyType proxyType = Pakmor::Settings::ProxyNone;
    if (d->ui.m_systemProxySettings->isChecked())
        proxyType = Pakmor::Settings::ProxySystem;
    if (d->ui.m_manualProxySettings->isChecked())
        proxyType = Pakmor::Settings::ProxyUserDefined;
    newSettings.setProxyType(proxyType);

    bool changed = newSettings.defaultRepositories() != settings.defaultRepositories()
        || newSettings.temporaryRepositories() != settings.temporaryRepositories()
        || newSettings.hasReplacementRepos() != settings.hasReplacementRepos()
        || newSettings.userRepositories() != settings.userRepositories()
        || newSettings.proxyType() != settings.proxyType();

    if (proxyType == Pakmor::Settings::ProxyUserDefined) {
        // The credentials count even when their box is off: the user may switch it on again.
        newSettings.setFtpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, d->ui.m_ftpProxy->text(),
                                              quint16(d->ui.m_ftpProxyPort->value()),
                                              d->ui.m_ftpProxyUser->text(),
                                              d->ui.m_ftpProxyPass->text()));
        newSettings.setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, d->ui.m_httpProxy->text(),
                                               quint16(d->ui.m_httpProxyPort->value()),
                                               d->ui.m_httpProxyUser->text(),
                                               d->ui.m_httpProxyPass->text()));
        changed = changed || newSettings.ftpProxy() != settings.ftpProxy()
            || newSettings.httpProxy() != settings.httpProxy();
    }

    if (changed)
        Q_EMIT networkSettingsChanged(newSettings);
    QDialog::accept();
}

void SettingsDialog::reject()
{
    if (d->testing)
        d->testJob.cancel();
    QDialog::reject();
}

void SettingsDialog::setupRepositoriesTreeWidget()
{
    QTreeWidget *tree = d->ui.m_repositoriesView;
    tree->header()->setVisible(true);
    tree->setHeaderLabels(
        { QString(), tr("Use"), tr("Username"), tr("Password"), tr("Repository") });

    d->rootItems = { new RepositoryItem(tr("Default repositories")),
                     new RepositoryItem(tr("Temporary repositories")),
                     new RepositoryItem(tr("User defined repositories")) };
    for (RepositoryItem *root : qAsConst(d->rootItems))
        tree->addTopLevelItem(root);

    const Pakmor::Settings &settings = d->core->settings();
    insertRepositories(settings.userRepositories(), d->rootItems.at(UserRoot));
    insertRepositories(settings.defaultRepositories(), d->rootItems.at(DefaultRoot));
    insertRepositories(settings.temporaryRepositories(), d->rootItems.at(TemporaryRoot));

    // The first two columns show their text and are never edited; the passwords are masked
    // and edited in a field that hides them too, until the user asks to see them.
    tree->setItemDelegateForColumn(0, new PasswordDelegate(tree));
    tree->setItemDelegateForColumn(DialogUseColumn, new PasswordDelegate(tree));
    d->passwordDelegate = new PasswordDelegate(tree);
    d->passwordDelegate->showPasswords(false);
    d->passwordDelegate->disableEditing(false);
    tree->setItemDelegateForColumn(DialogPasswordColumn, d->passwordDelegate);

    // A text its column is too narrow for is elided; its tool tip then holds the whole text.
    tree->setItemDelegate(new Pakmor::ElidedItemDelegate(tree));

    // The address is what the user reads: it takes the width the other columns leave. The user
    // name and the password are as wide as their headings, a longer one elided, so that an
    // address has room in a dialog this narrow.
    tree->expandAll();
    QHeaderView *const header = tree->header();
    tree->resizeColumnToContents(0);
    tree->resizeColumnToContents(DialogUseColumn);
    for (int column : { DialogUsernameColumn, DialogPasswordColumn })
        header->resizeSection(column, header->sectionSizeHint(column));
    header->setSectionResizeMode(0, QHeaderView::Fixed);
    header->setSectionResizeMode(DialogUseColumn, QHeaderView::Fixed);
    header->setMinimumSectionSize(tree->columnWidth(DialogUseColumn));
    header->setStretchLastSection(false);
    header->setSectionResizeMode(DialogUrlColumn, QHeaderView::Stretch);

    new RepositoryViewKeys(tree, DialogUseColumn);
}

void SettingsDialog::insertRepositories(const QSet<Pakmor::Repository> &repos,
                                        QTreeWidgetItem *rootItem)
{
    rootItem->setFirstColumnSpanned(true);
    // In the order in which they decide between them: the first row of a package's version
    // wins (Pakmor::Settings::repositoriesInOrder()).
    for (const Pakmor::Repository &repository : Pakmor::inAddressOrder(repos))
        rootItem->addChild(new RepositoryItem(repository));
}

void SettingsDialog::addRepository()
{
    QTreeWidget *tree = d->ui.m_repositoriesView;
    QTreeWidgetItem *current = tree->currentItem();
    if (!current)
        return;

    QTreeWidgetItem *parent = current;
    int index = 0;
    if (!d->isRoot(current)) {
        parent = current->parent();
        if (!parent)
            return;
        index = parent->indexOfChild(current);
    }

    Pakmor::Repository repository;
    repository.setEnabled(true);
    auto item = new RepositoryItem(repository);
    item->setPasswordShown(d->showPasswords);
    parent->insertChild(index, item);
    tree->setCurrentItem(item);
    tree->scrollToItem(item);
    tree->editItem(item, DialogUrlColumn);

    if (parent == d->rootItems.at(TemporaryRoot))
        d->ui.m_useTmpRepositories->setEnabled(parent->childCount() > 0);
}

void SettingsDialog::testRepository()
{
    QTreeWidgetItem *current = d->ui.m_repositoriesView->currentItem();
    if (!current || current->type() != QTreeWidgetItem::UserType || d->isRoot(current))
        return;
    auto item = static_cast<RepositoryItem *>(current);

    d->ui.tabWidget->setEnabled(false);
    d->ui.buttonBox->setEnabled(false);

    d->testing = true;
    d->testJob.setRepository(item->repository());
    d->testJob.start();
    d->testJob.waitForFinished();
    d->testing = false;

    // Credentials typed into the download's authentication dialog stay with the repository.
    item->setRepository(d->testJob.repository());

    if (d->testJob.error() > 0 && isVisible()) {
        QMessageBox question(this);
        question.setWindowModality(Qt::WindowModal);
        question.setIcon(QMessageBox::Question);
        question.setText(tr("There was an error testing this repository."));
        question.setInformativeText(tr("Do you want to disable the tested repository?"));
        question.setDetailedText(d->testJob.errorString());
        question.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        question.setDefaultButton(QMessageBox::Yes);
        if (question.exec() == QMessageBox::Yes)
            item->setData(DialogUseColumn, Qt::CheckStateRole, Qt::Unchecked);
    }

    d->ui.tabWidget->setEnabled(true);
    d->ui.buttonBox->setEnabled(true);
}

void SettingsDialog::updatePasswords()
{
    d->showPasswords = !d->showPasswords;
    d->passwordDelegate->showPasswords(d->showPasswords);
    d->showAddressPasswords();
    d->ui.m_showPasswords->setText(d->showPasswords ? tr("Hide Passwords") : tr("Show Passwords"));
    d->ui.m_repositoriesView->viewport()->update();
}

void SettingsDialog::removeRepository()
{
    QTreeWidgetItem *current = d->ui.m_repositoriesView->currentItem();
    if (!current || d->isRoot(current))
        return;
    if (!current->parent())
        return;
    d->removeRow(current, this);
}

void SettingsDialog::useTmpRepositoriesOnly(bool use)
{
    for (RepositoryItem *root : { d->rootItems.at(DefaultRoot), d->rootItems.at(UserRoot) }) {
        root->setFlags(use ? root->flags() & ~Qt::ItemIsEnabled
                           : root->flags() | Qt::ItemIsEnabled);
    }
}

void SettingsDialog::currentRepositoryChanged(QTreeWidgetItem *current, QTreeWidgetItem *previous)
{
    Q_UNUSED(previous)
    if (!current)
        return;
    d->ui.m_testRepository->setEnabled(!d->isRoot(current));
    d->ui.m_removeRepository->setEnabled(!current->data(0, Qt::UserRole).toBool());
    const QTreeWidgetItem *defaults = d->rootItems.at(DefaultRoot);
    d->ui.m_addRepository->setEnabled(current != defaults && current->parent() != defaults);
}
