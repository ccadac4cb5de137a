// Acts from inside whatever event loop is running. A run that waits in a nested event loop
// keeps the test function below it on the stack, so what the test does meanwhile is given
// here as steps: each step's action is taken once its condition holds, in order, polled from
// a timer. A step whose condition never comes fails the test after the limit instead of
// hanging it.
#ifndef KW_TESTS_COMMON_EVENTSTEPS_H
#define KW_TESTS_COMMON_EVENTSTEPS_H

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

#include <functional>

namespace KwTest {

class EventSteps : public QObject
{
    Q_OBJECT

public:
    explicit EventSteps(int limitMs = 60000);

    // name appears in the failure when the condition never held.
    void add(const QString &name, std::function<bool()> condition, std::function<void()> action);
    void start();

    bool allDone() const { return m_next == m_steps.size(); }
    // The name of the step that timed out, else empty.
    QString timedOut() const { return m_timedOut; }

private:
    void poll();

    struct Step
    {
        QString name;
        std::function<bool()> condition;
        std::function<void()> action;
    };
    QVector<Step> m_steps;
    int m_next = 0;
    int m_limitMs;
    QString m_timedOut;
    QTimer m_timer;
    QElapsedTimer m_since;
};

} // namespace KwTest

#endif // KW_TESTS_COMMON_EVENTSTEPS_H
