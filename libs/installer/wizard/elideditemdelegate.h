// Pakmor::ElidedItemDelegate: the item delegate of views whose columns may be too narrow for
// their texts (a component's name, a licence's name, a repository's address). The view elides
// such a text as usual; its tool tip then holds the whole text, followed by the item's own tool
// tip when it has one, so that a user who rests the pointer on a cut text reads it whole. A
// text counts as cut when the cell is narrower than the text needs or when a part of it lies
// beyond the view's visible width (a horizontal scroll). A text that is shown whole keeps the
// item's own tool tip alone.
//
// The whole text is the one the delegate shows (displayText()): a delegate that masks its text
// shows the mask in the tool tip too, never what it hides.
#ifndef KW_INSTALLER_WIZARD_ELIDEDITEMDELEGATE_H
#define KW_INSTALLER_WIZARD_ELIDEDITEMDELEGATE_H

#include <QStyledItemDelegate>

namespace Pakmor {

class ElidedItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY(ElidedItemDelegate)

public:
    explicit ElidedItemDelegate(QObject *parent = nullptr);
    ~ElidedItemDelegate() override;

    // Whether the view cannot show the text of index whole in its cell (option.rect).
    bool isTextCut(const QStyleOptionViewItem &option, const QModelIndex &index,
                   const QWidget *viewport) const;

    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
};

} // namespace Pakmor

#endif // KW_INSTALLER_WIZARD_ELIDEDITEMDELEGATE_H
