// QProcessSignalReceiver: records the signals of a process inside the privileged helper as
// the flat list that "getQProcessSignals" delivers: each signal's name as a QString, then
// its arguments as int values, in the order the process emitted them. Its parent is the
// process it listens to; both live in one connection thread, so the records are made as
// the signals are emitted.
#ifndef KW_INSTALLER_PRIVILEGED_QPROCESSSIGNALRECEIVER_H
#define KW_INSTALLER_PRIVILEGED_QPROCESSSIGNALRECEIVER_H

#include <QObject>
#include <QProcess>
#include <QVariantList>

namespace Pakmor {

class QProcessSignalReceiver : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QProcessSignalReceiver)

public:
    explicit QProcessSignalReceiver(QProcess *parent);

    // The records gathered since the last call; the list is emptied.
    QVariantList takeReceivedSignals();
    void clear();

public Q_SLOTS:
    void processError(QProcess::ProcessError error);
    void processFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void processReadyRead();
    void processStarted();
    void processStateChanged(QProcess::ProcessState state);

private:
    QVariantList m_receivedSignals;
};

} // namespace Pakmor

#endif // KW_INSTALLER_PRIVILEGED_QPROCESSSIGNALRECEIVER_H
