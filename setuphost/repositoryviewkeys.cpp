#include "setuphost/repositoryviewkeys.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTreeView>

RepositoryViewKeys::RepositoryViewKeys(QTreeView *view, int useColumn)
    : QObject(view)
    , m_view(view)
    , m_useColumn(useColumn)
{
    // The current cell is what the keys act on: it is the one shown selected.
    view->setSelectionBehavior(QAbstractItemView::SelectItems);
    view->installEventFilter(this);
}

bool RepositoryViewKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_view || event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    const auto *const key = static_cast<QKeyEvent *>(event);
    const QModelIndex current = m_view->currentIndex();
    // A key an open editor passed on (Return, once it took the text) is the editor's.
    if (!current.isValid() || m_view->indexWidget(current)
        || (key->modifiers() & ~Qt::KeypadModifier)) {
        return QObject::eventFilter(watched, event);
    }
    // Group rows are the top level; repositories are their children.
    const bool repositoryRow = current.parent().isValid();

    switch (key->key()) {
    case Qt::Key_Space: {
        if (!repositoryRow)
            return true;
        const QModelIndex use = current.sibling(current.row(), m_useColumn);
        const Qt::ItemFlags flags = use.flags();
        if (flags.testFlag(Qt::ItemIsUserCheckable) && flags.testFlag(Qt::ItemIsEnabled)) {
            const bool checked = use.data(Qt::CheckStateRole).toInt() == Qt::Checked;
            m_view->model()->setData(use, checked ? Qt::Unchecked : Qt::Checked,
                                     Qt::CheckStateRole);
        }
        return true;
    }
    case Qt::Key_Left:
    case Qt::Key_Right: {
        if (!repositoryRow)
            break;
        const bool forward = (key->key() == Qt::Key_Right) != m_view->isRightToLeft();
        const QHeaderView *const header = m_view->header();
        int visual = header->visualIndex(current.column());
        do {
            visual += forward ? 1 : -1;
        } while (visual >= 0 && visual < header->count()
                 && header->isSectionHidden(header->logicalIndex(visual)));
        if (visual >= 0 && visual < header->count())
            m_view->setCurrentIndex(current.sibling(current.row(), header->logicalIndex(visual)));
        else if (!forward) // from the first cell up to the group, as in a tree
            m_view->setCurrentIndex(current.parent());
        return true;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        if (!repositoryRow)
            break;
        // What F2 does: a cell without an editor leaves Return to the dialog.
        QKeyEvent edit(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
        QCoreApplication::sendEvent(m_view, &edit);
        if (m_view->indexWidget(current))
            return true;
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
