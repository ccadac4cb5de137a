// RepositoryViewKeys makes the settings dialog's repository list usable from the keyboard
// alone, as the mouse uses it. It is the list's event filter, and a child of the list.
//
// Qt's tree view keeps the keyboard on the first column of a row: there Space only searches
// for a blank (and so jumps to the first repository, whose first cell shows one), Left leaves
// a repository row for its group, and Return, which Qt's views leave to the dialog except on
// macOS, opens no editor. On a repository row, this makes Space switch the row's Use box from
// any of its cells, Left and Right move from cell to cell (Left from the first cell up to the
// group), and Return open the editor of the current cell where F2 does (the user name, password
// and address of a row the user may change); elsewhere Return keeps its meaning, the dialog's
// default button. Escape in an editor cancels it, as Qt's editors do. Group rows keep Qt's keys
// (Left and Right close and open them); Space does nothing there.
#ifndef KW_SETUPHOST_REPOSITORYVIEWKEYS_H
#define KW_SETUPHOST_REPOSITORYVIEWKEYS_H

#include <QObject>

class QTreeView;

class RepositoryViewKeys : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RepositoryViewKeys)

public:
    // useColumn holds each repository row's check box.
    RepositoryViewKeys(QTreeView *view, int useColumn);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QTreeView *const m_view;
    const int m_useColumn;
};

#endif // KW_SETUPHOST_REPOSITORYVIEWKEYS_H
