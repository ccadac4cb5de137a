#include "setuphost/passworddelegate.h"

#include <QLineEdit>

class PasswordDelegate::Private
{
public:
    bool showPasswords = true;
    bool editingDisabled = true;
};

PasswordDelegate::PasswordDelegate(QObject *parent)
    : Pakmor::ElidedItemDelegate(parent)
    , d(new Private)
{ }

PasswordDelegate::~PasswordDelegate() = default;

void PasswordDelegate::showPasswords(bool show)
{
    d->showPasswords = show;
}

void PasswordDelegate::disableEditing(bool disable)
{
    d->editingDisabled = disable;
}

QString PasswordDelegate::displayText(const QVariant &value, const QLocale &locale) const
{
    const QString text = QStyledItemDelegate::displayText(value, locale);
    if (d->showPasswords)
        return text;
    // Only the length is told, never a character.
    return QString(text.length(), QChar(0x25CF));
}

QWidget *PasswordDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                        const QModelIndex &index) const
{
    Q_UNUSED(option)
    Q_UNUSED(index)
    if (d->editingDisabled)
        return nullptr;
    auto editor = new QLineEdit(parent);
    editor->setEchoMode(d->showPasswords ? QLineEdit::Normal : QLineEdit::Password);
    return editor;
}
