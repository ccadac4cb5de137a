// Pakmor::LazyPlainTextEdit: the read-only log of a run. A run reports detail lines in bursts
// (one per file, thousands a second); touching the document per line would make the log the
// slowest part of the run. append() therefore only grows a text buffer, and a flush at most
// every 20 ms puts the whole batch into the document as one block of lines. While the widget is
// hidden nothing is flushed: the buffer waits until the widget is shown again.
//
// clear() drops the buffered text too, shown or not, so that a log that was reset (every run
// resets it when it starts) never brings back lines from before the reset.
#ifndef KW_INSTALLER_WIZARD_LAZYPLAINTEXTEDIT_H
#define KW_INSTALLER_WIZARD_LAZYPLAINTEXTEDIT_H

#include <QPlainTextEdit>
#include <QString>

#include <memory>

namespace Pakmor {

class LazyPlainTextEdit : public QPlainTextEdit
{
    Q_OBJECT
    Q_DISABLE_COPY(LazyPlainTextEdit)

public:
    explicit LazyPlainTextEdit(QWidget *parent = nullptr);
    ~LazyPlainTextEdit() override;

public Q_SLOTS:
    // Adds text as one or more lines (inner line breaks are kept) at the next flush.
    void append(const QString &text);
    virtual void clear();
    void setVisible(bool visible) override;

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakmor

#endif // KW_INSTALLER_WIZARD_LAZYPLAINTEXTEDIT_H
