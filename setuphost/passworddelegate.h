// PasswordDelegate draws and edits the cells of the repository tree that may hold a secret. It
// shows a cell's text either as it is or as one black circle per character, and it either
// offers no editor at all (for the columns the user must not type into) or a line edit that
// hides what is typed until the passwords are shown. A text its column is too narrow for is
// elided with the whole shown text in its tool tip: the circles while the passwords are
// hidden, never the password. The view owns the delegate.
#ifndef KW_SETUPHOST_PASSWORDDELEGATE_H
#define KW_SETUPHOST_PASSWORDDELEGATE_H

#include "installer/wizard/elideditemdelegate.h"

#include <memory>

class PasswordDelegate : public Pakmor::ElidedItemDelegate
{
    Q_OBJECT

public:
    // Shows the text and offers no editor until told otherwise.
    explicit PasswordDelegate(QObject *parent = nullptr);
    ~PasswordDelegate() override;

    void showPasswords(bool show);
    void disableEditing(bool disable);

    QString displayText(const QVariant &value, const QLocale &locale) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;

private:
    class Private;
    std::unique_ptr<Private> d;
};

#endif // KW_SETUPHOST_PASSWORDDELEGATE_H
