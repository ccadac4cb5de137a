// RepositoryItem is one row of the settings dialog's repository tree: it holds one repository
// and shows and edits its fields in the columns Use (1), Username (2), Password (3) and
// Repository (4). The three group rows are RepositoryItems too, made from a label; they hold
// an empty default repository, so that, like the default repositories, they answer true for
// Qt::UserRole in column 0 and can be told from the rows the user may remove.
//
// An address may carry a password ("http://user:secret@host/"). Until the dialog shows the
// passwords (setPasswordShown()), the Repository column shows and offers for editing the
// address without it, so that neither the cell, its tool tip nor the editor reveal it. An
// address confirmed in the editor without a password, for the same user, keeps the password
// the row had: the user edited what was offered, not the password. An address typed is read as
// Pakmor::Repository::urlFromUserInput() reads it; one it refuses leaves the row as it was and
// its reason waits in takeRefusal().
#ifndef KW_SETUPHOST_REPOSITORYITEM_H
#define KW_SETUPHOST_REPOSITORYITEM_H

#include "installer/config/repository.h"

#include <QSet>
#include <QTreeWidgetItem>

#include <memory>

class RepositoryItem : public QTreeWidgetItem
{
public:
    // A group row with label as its text.
    explicit RepositoryItem(const QString &label);
    // A row for a copy of repository; its texts are editable unless it is a default one.
    explicit RepositoryItem(const Pakmor::Repository &repository);
    ~RepositoryItem() override;

    QVariant data(int column, int role) const override;
    void setData(int column, int role, const QVariant &value) override;
    // Why the address last typed was refused, without its password; empty when it was taken.
    // Asked once: the reason is then forgotten.
    QString takeRefusal();

    Pakmor::Repository repository() const;
    // Replaces the held repository and lets the view show it.
    void setRepository(const Pakmor::Repository &repository);

    // Whether the Repository column shows the password of the address (false at first).
    void setPasswordShown(bool shown);

    // The repositories of the child rows.
    QSet<Pakmor::Repository> repositories() const;

private:
    class Private;
    std::unique_ptr<Private> d;
};

#endif // KW_SETUPHOST_REPOSITORYITEM_H
