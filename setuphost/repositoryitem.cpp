#include "setuphost/repositoryitem.h"

#include <QCoreApplication>

#include <utility>

namespace {

enum Column { LabelColumn = 0, UseColumn, UsernameColumn, PasswordColumn, UrlColumn };

QString translated(const char *source)
{
    return QCoreApplication::translate("SettingsDialog", source);
}

} // namespace

class RepositoryItem::Private
{
public:
    explicit Private(const Pakmor::Repository &repository)
        : repository(repository)
    { }

    // The address as the Repository column shows and offers it.
    QString shownUrl() const
    {
        const QUrl &url = repository.url();
        return passwordShown ? url.toString() : url.toString(QUrl::RemovePassword);
    }

    Pakmor::Repository repository;
    bool passwordShown = false;
    QString refusal;
};

RepositoryItem::RepositoryItem(const QString &label)
    : QTreeWidgetItem(QTreeWidgetItem::UserType)
    , d(new Private(Pakmor::Repository(QUrl(), true)))
{
    setText(LabelColumn, label);
}

RepositoryItem::RepositoryItem(const Pakmor::Repository &repository)
    : QTreeWidgetItem(QTreeWidgetItem::UserType)
    , d(new Private(repository))
{
    if (!repository.isDefault())
        setFlags(flags() | Qt::ItemIsEditable);
}

RepositoryItem::~RepositoryItem() = default;

QVariant RepositoryItem::data(int column, int role) const
{
    const bool shown = role == Qt::DisplayRole || role == Qt::EditRole;
    switch (column) {
    case LabelColumn:
        if (shown) {
            // A blank keeps the row's height when the cell has nothing to show.
            const QString label = QTreeWidgetItem::data(column, role).toString();
            return label.isEmpty() ? QStringLiteral(" ") : label;
        }
        if (role == Qt::ToolTipRole)
            return QVariant();
        if (role == Qt::UserRole)
            return d->repository.isDefault();
        break;
    case UseColumn:
        if (role == Qt::ToolTipRole)
            return translated("Check this to use repository during fetch.");
        if (role == Qt::CheckStateRole)
            return d->repository.isEnabled() ? Qt::Checked : Qt::Unchecked;
        break;
    case UsernameColumn:
        if (shown)
            return d->repository.username();
        if (role == Qt::ToolTipRole)
            return translated("Add the username to authenticate on the server.");
        break;
    case PasswordColumn:
        if (shown)
            return d->repository.password();
        if (role == Qt::ToolTipRole)
            return translated("Add the password to authenticate on the server.");
        break;
    case UrlColumn:
        if (shown)
            return d->shownUrl();
        if (role == Qt::ToolTipRole)
            return translated("The servers URL that contains a valid repository.");
        break;
    default:
        break;
    }
    return QTreeWidgetItem::data(column, role);
}

void RepositoryItem::setData(int column, int role, const QVariant &value)
{
    if (role == Qt::CheckStateRole && column == UseColumn) {
        d->repository.setEnabled(value.toInt() == Qt::Checked);
    } else if (role == Qt::EditRole) {
        switch (column) {
        case UrlColumn: {
            QString refusal;
            QUrl url = Pakmor::Repository::urlFromUserInput(value.toString(), &refusal);
            if (!refusal.isEmpty()) {
                // The row keeps what it had; the dialog says why, as changed data tells it.
                d->refusal = refusal;
                emitDataChanged();
                return;
            }
            const QUrl old = d->repository.url();
            if (!d->passwordShown && url.password().isEmpty() && !old.password().isEmpty()
                && url.userName() == old.userName()) {
                url.setPassword(old.password());
            }
            d->repository.setUrl(url);
            break;
        }
        case PasswordColumn:
            d->repository.setPassword(value.toString());
            break;
        case UsernameColumn:
            d->repository.setUsername(value.toString());
            break;
        default:
            break;
        }
    }
    QTreeWidgetItem::setData(column, role, value);
}

QString RepositoryItem::takeRefusal()
{
    return std::exchange(d->refusal, QString());
}

Pakmor::Repository RepositoryItem::repository() const
{
    return d->repository;
}

void RepositoryItem::setRepository(const Pakmor::Repository &repository)
{
    d->repository = repository;
    emitDataChanged();
}

void RepositoryItem::setPasswordShown(bool shown)
{
    if (d->passwordShown == shown)
        return;
    d->passwordShown = shown;
    emitDataChanged();
}

QSet<Pakmor::Repository> RepositoryItem::repositories() const
{
    QSet<Pakmor::Repository> set;
    for (int i = 0; i < childCount(); ++i) {
        if (child(i)->type() == QTreeWidgetItem::UserType)
            set.insert(static_cast<const RepositoryItem *>(child(i))->d->repository);
    }
    return set;
}
