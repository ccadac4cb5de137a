#include "installer/wizard/lazyplaintextedit.h"

#include <QScrollBar>
#include <QTimerEvent>

namespace Pakmor {

namespace {

const int scFlushInterval = 20; // ms

} // namespace

class LazyPlainTextEdit::Private
{
public:
    int timerId = 0;
    // Every appended text followed by a line break.
    QString buffer;
};

LazyPlainTextEdit::LazyPlainTextEdit(QWidget *parent)
    : QPlainTextEdit(parent)
    , d(std::make_unique<Private>())
{ }

LazyPlainTextEdit::~LazyPlainTextEdit() = default;

void LazyPlainTextEdit::append(const QString &text)
{
    d->buffer.append(text);
    d->buffer.append(QLatin1Char('\n'));
    if (isVisible() && d->timerId == 0)
        d->timerId = startTimer(scFlushInterval);
}

void LazyPlainTextEdit::clear()
{
    if (d->timerId != 0) {
        killTimer(d->timerId);
        d->timerId = 0;
    }
    // What waited while the log was hidden belongs to the log that is cleared.
    d->buffer.clear();
    QPlainTextEdit::clear();
}

void LazyPlainTextEdit::setVisible(bool visible)
{
    if (d->timerId != 0) {
        killTimer(d->timerId);
        d->timerId = 0;
    }
    if (visible)
        d->timerId = startTimer(scFlushInterval);
    QPlainTextEdit::setVisible(visible);
}

void LazyPlainTextEdit::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != d->timerId || d->timerId == 0) {
        QPlainTextEdit::timerEvent(event);
        return;
    }
    killTimer(d->timerId);
    d->timerId = 0;

    // The line break of the last text: appendPlainText() starts a block of its own.
    d->buffer.chop(1);
    if (!d->buffer.isEmpty())
        appendPlainText(d->buffer);
    horizontalScrollBar()->setValue(0);
    d->buffer.clear();
}

} // namespace Pakmor
