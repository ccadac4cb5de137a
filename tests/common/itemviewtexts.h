// What a user can read of the texts of item views (trees, lists, tables), for the window
// checks of the tests and of kw-screenshots: which header and cell texts are cut, and what
// tool tip a view shows at a point.
//
// A text is cut when it cannot be read whole where it stands: its cell or header section is
// narrower than the text needs, or a part of it lies beyond the view's visible width, so that
// it is elided, clipped or only seen after a horizontal scroll. Such a text still counts as
// readable when the tool tip the view shows on it holds the whole text: that is how a view
// that elides a text on purpose lets the user read it. A tip that says something else (a
// column's help text, a component's description) does not count. The text compared is the one
// the delegate draws, so a masked password is compared as its mask.
#ifndef KW_TESTS_COMMON_ITEMVIEWTEXTS_H
#define KW_TESTS_COMMON_ITEMVIEWTEXTS_H

#include <QPoint>
#include <QString>
#include <QStringList>

class QAbstractItemView;
class QWidget;

namespace KwTest {

// The tool tip, as plain text, that a user gets when the pointer rests at point of widget (an
// item view's viewport or a header's); empty when the view shows none. It is asked for
// through the view's own help event, so whatever the view does for it (its delegate, the
// model's tool tip role) is what is read.
QString shownToolTip(QWidget *widget, const QPoint &point);

// The cut texts of the view's header and cells, each as "header \"<text>\"" or
// "cell \"<text>\"". Rows are those a user reaches by scrolling down (children of expanded
// rows), up to a bound so that a large model costs no more than a glance; only the width
// counts, as rows below the view are meant to be scrolled to.
QStringList cutItemTexts(QAbstractItemView *view);

} // namespace KwTest

#endif // KW_TESTS_COMMON_ITEMVIEWTEXTS_H
