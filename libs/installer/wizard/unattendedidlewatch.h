// Pakmor::UnattendedIdleWatch: says when a wizard that nobody can see has stood still for too
// long. A run on a platform that shows no window has nobody to go on from a page a control
// script leaves behind (Next refused without a box, a callback that threw, a script that never
// presses anything), nor from any page when no script was given. Without this watch such a run
// would wait forever.
//
// It promises one signal, idle(), emitted once when the wizard has stayed on one page with
// nothing under way for the whole limit. Work under way holds the count: the window calls
// hold() when it starts Next (which may fetch the package data), a run, a control-script
// callback or a delayed click, and release() when that has ended; the count starts again from
// zero after the last release and after every page change. A page with a fetch or a run in
// progress therefore never counts as standing still, however long it takes.
//
// The limit is 30 seconds, or the whole seconds in KITWARDEN_UNATTENDED_IDLE_TIMEOUT (tests
// shorten it), held between 1 second (for zero and negative values) and a day (for larger
// ones); a value that is no whole number keeps the 30 seconds. idle() comes from the event loop
// after the events that were already waiting when the time ran out, so that a page change or a
// click queued before it still counts.
#ifndef KW_INSTALLER_WIZARD_UNATTENDEDIDLEWATCH_H
#define KW_INSTALLER_WIZARD_UNATTENDEDIDLEWATCH_H

#include <QObject>

#include <memory>

namespace Pakmor {

class UnattendedIdleWatch : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(UnattendedIdleWatch)

public:
    // Counts from now.
    explicit UnattendedIdleWatch(QObject *parent = nullptr);
    ~UnattendedIdleWatch() override;

    int limitSeconds() const;
    // The limit as this process's environment sets it, for what waits before any wizard exists.
    static int configuredLimitSeconds();

    // The wizard moved to another page: the count starts again.
    void pageChanged();
    // Work under way; every hold() needs one release().
    void hold();
    void release();

Q_SIGNALS:
    void idle();

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakmor

#endif // KW_INSTALLER_WIZARD_UNATTENDEDIDLEWATCH_H
