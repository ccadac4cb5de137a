// An installation step for tests that act while a run is still going: its perform waits on
// the worker thread until the test opens its gate (at most two minutes, so a broken test ends),
// and perform and undo are noted, in order, in the gate's event list. The step has no cancel
// slot: like a long copy, it goes on after the run was interrupted until it is released. Lines
// given to setOutput() are reported as the step's detail lines before it waits, as the paths of
// an extraction are; the step's share of the progress is complete once it has been released.
#ifndef KW_TESTS_COMMON_BLOCKINGOPERATION_H
#define KW_TESTS_COMMON_BLOCKINGOPERATION_H

#include "updater/operations/updateoperation.h"

#include <QMutex>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <memory>

namespace KwTest {

// Shared between the test and the steps; thread-safe.
class OperationGate
{
public:
    void open() { m_open = true; }
    bool isOpen() const { return m_open; }
    // Whether a step waits at the gate right now.
    bool isWaiting() const { return m_waiting; }

    // "perform <label>", "undo <label>".
    QStringList events() const;
    void addEvent(const QString &event);

private:
    friend class BlockingOperation;
    std::atomic<bool> m_open { false };
    std::atomic<bool> m_waiting { false };
    mutable QMutex m_mutex;
    QStringList m_events;
};

class BlockingOperation : public QObject, public VexoUpdater::UpdateOperation
{
    Q_OBJECT

public:
    BlockingOperation(const std::shared_ptr<OperationGate> &gate, const QString &label);

    void backup() override { }
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override { return true; }
    UpdateOperation *clone() const override;

    void setOutput(const QStringList &lines) { m_output = lines; }

Q_SIGNALS:
    void outputTextChanged(const QString &text);
    void progressChanged(double fraction);

private:
    std::shared_ptr<OperationGate> m_gate;
    QString m_label;
    QStringList m_output;
};

} // namespace KwTest

#endif // KW_TESTS_COMMON_BLOCKINGOPERATION_H
