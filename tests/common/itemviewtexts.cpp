#include "common/itemviewtexts.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QListView>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <QTreeView>

#include <functional>

namespace KwTest {

namespace {

// The plain text of a tool tip or label that may be rich text.
QString toolTipPlainText(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text.simplified();
    return QTextDocumentFragment::fromHtml(text).toPlainText().simplified();
}

// Whether the tool tip at the middle of rect (the part of it in widget) holds text.
bool readableByToolTip(QWidget *widget, const QRect &rect, const QString &text)
{
    const QPoint point(qBound(0, rect.center().x(), widget->width() - 1),
                       qBound(0, rect.center().y(), widget->height() - 1));
    return shownToolTip(widget, point).contains(text.simplified());
}

// Whether a text that needs "needed" pixels of rect, aligned as "alignment", is seen whole in a
// view "width" pixels wide: a left-aligned one only needs its start and its width in view (a
// cell may reach beyond the view with nothing drawn there), any other the whole rect.
bool readableWithin(const QRect &rect, int needed, Qt::Alignment alignment, int width)
{
    if (rect.left() < 0)
        return false;
    const int visible = qMin(rect.x() + rect.width(), width) - rect.x();
    if (alignment & (Qt::AlignRight | Qt::AlignHCenter))
        return needed <= rect.width() && rect.x() + rect.width() <= width;
    return needed <= visible;
}

} // namespace

// A tip is shown first with a text of our own: a view that shows none hides the tip, which
// leaves that text in place.
QString shownToolTip(QWidget *widget, const QPoint &point)
{
    const QString none = QStringLiteral("(no tool tip shown)");
    QToolTip::showText(widget->mapToGlobal(point), none, widget);
    QHelpEvent event(QEvent::ToolTip, point, widget->mapToGlobal(point));
    QCoreApplication::sendEvent(widget, &event);
    const QString shown = QToolTip::text();
    QToolTip::hideText();
    return shown == none ? QString() : toolTipPlainText(shown);
}

QStringList cutItemTexts(QAbstractItemView *view)
{
    QStringList cut;
    QAbstractItemModel *const model = view->model();
    if (!model)
        return cut;
    auto *const tree = qobject_cast<QTreeView *>(view);
    auto *const table = qobject_cast<QTableView *>(view);
    auto *const list = qobject_cast<QListView *>(view);

    QHeaderView *const header
        = tree ? tree->header() : (table ? table->horizontalHeader() : nullptr);
    if (header && header->isVisible()) {
        for (int section = 0; section < header->count(); ++section) {
            const QString text = model->headerData(section, Qt::Horizontal).toString();
            if (header->isSectionHidden(section) || text.trimmed().isEmpty())
                continue;
            const QRect rect(header->sectionViewportPosition(section), 0,
                             header->sectionSize(section), header->height());
            const QVariant aligned
                = model->headerData(section, Qt::Horizontal, Qt::TextAlignmentRole);
            const Qt::Alignment alignment
                = aligned.isValid() ? Qt::Alignment(aligned.toInt()) : header->defaultAlignment();
            if (!readableWithin(rect, header->sectionSizeHint(section), alignment,
                                header->viewport()->width())
                && !readableByToolTip(header->viewport(), rect, text)) {
                cut << QStringLiteral("header \"%1\"").arg(text);
            }
        }
    }

    // As the view lays its items out (QAbstractItemView::viewOptions()).
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.state &= ~(QStyle::State_MouseOver | QStyle::State_HasFocus);
    option.font = view->font();
    const int icon = view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view);
    option.decorationSize = view->iconSize().isValid() ? view->iconSize() : QSize(icon, icon);
    option.decorationPosition = QStyleOptionViewItem::Left;
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    option.textElideMode = view->textElideMode();
    const bool wraps = view->property("wordWrap").toBool();
    if (wraps)
        option.features = QStyleOptionViewItem::WrapText;

    const int width = view->viewport()->width();
    const auto checkCell = [&](const QModelIndex &index) {
        // The text as drawn, which a delegate may mask (passwords).
        QAbstractItemDelegate *const delegate = view->itemDelegate(index);
        auto *const styled = qobject_cast<QStyledItemDelegate *>(delegate);
        const QString text = styled
            ? styled->displayText(index.data(Qt::DisplayRole), view->locale())
            : index.data(Qt::DisplayRole).toString();
        const QRect rect = view->visualRect(index);
        if (text.trimmed().isEmpty() || !rect.isValid())
            return;
        option.rect = rect;
        const QSize needed = delegate->sizeHint(option, index);
        const QVariant aligned = index.data(Qt::TextAlignmentRole);
        const Qt::Alignment alignment
            = aligned.isValid() ? Qt::Alignment(aligned.toInt()) : option.displayAlignment;
        const bool fits = needed.width() <= rect.width()
            && readableWithin(rect, needed.width(), alignment, width)
            && (!wraps || needed.height() <= rect.height());
        if (!fits && !readableByToolTip(view->viewport(), rect, text))
            cut << QStringLiteral("cell \"%1\"").arg(text);
    };
    int budget = 500;
    std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
        const int rows = model->rowCount(parent);
        for (int row = 0; row < rows && budget > 0; ++row, --budget) {
            if ((tree && tree->isRowHidden(row, parent)) || (table && table->isRowHidden(row))
                || (list && list->isRowHidden(row))) {
                continue;
            }
            const bool spanned = tree && tree->isFirstColumnSpanned(row, parent);
            const int columns = list || spanned ? 1 : model->columnCount(parent);
            for (int column = 0; column < columns; ++column) {
                const int shown = list ? list->modelColumn() : column;
                if ((tree && tree->isColumnHidden(shown))
                    || (table && table->isColumnHidden(shown))) {
                    continue;
                }
                checkCell(model->index(row, shown, parent));
            }
            const QModelIndex first = model->index(row, 0, parent);
            if (tree && tree->isExpanded(first))
                walk(first);
        }
    };
    walk(view->rootIndex());
    return cut;
}

} // namespace KwTest
