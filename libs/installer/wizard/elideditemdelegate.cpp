#include "installer/wizard/elideditemdelegate.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>

namespace Pakmor {

ElidedItemDelegate::ElidedItemDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{ }

ElidedItemDelegate::~ElidedItemDelegate() = default;

bool ElidedItemDelegate::isTextCut(const QStyleOptionViewItem &option, const QModelIndex &index,
                                   const QWidget *viewport) const
{
    if (displayText(index.data(Qt::DisplayRole), option.locale).isEmpty())
        return false;
    const QSize needed = sizeHint(option, index);
    const QRect &cell = option.rect;
    // Only what lies within the view's width can be read without a horizontal scroll.
    const int visible = qMin(cell.x() + cell.width(), viewport->width()) - cell.x();
    const bool wraps = option.features & QStyleOptionViewItem::WrapText;
    return cell.x() < 0 || needed.width() > qMin(cell.width(), visible)
        || (wraps && needed.height() > cell.height());
}

bool ElidedItemDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                   const QStyleOptionViewItem &option, const QModelIndex &index)
{
    if (event->type() != QEvent::ToolTip || !view || !index.isValid()
        || !isTextCut(option, index, view->viewport())) {
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    // Rich text, so that a long tip wraps and an item's own rich tip (a description) keeps
    // its markup.
    const QString whole = displayText(index.data(Qt::DisplayRole), option.locale);
    const QString own = index.data(Qt::ToolTipRole).toString();
    QString tip = QStringLiteral("<p>%1</p>").arg(whole.toHtmlEscaped());
    if (!own.isEmpty())
        tip += Qt::mightBeRichText(own) ? own
                                        : QStringLiteral("<p>%1</p>").arg(own.toHtmlEscaped());
    // The tip goes when the pointer leaves the cell; its rectangle is in the view's coordinates.
    const QRect cell = view->visualRect(index);
    QToolTip::showText(event->globalPos(), tip, view,
                       QRect(view->viewport()->mapTo(view, cell.topLeft()), cell.size()));
    return true;
}

} // namespace Pakmor
