/*
 * Turns each signal of the parent QProcess into entries appended to one flat list.
 * takeReceivedSignals() hands a caller every signal since its last call, in the order they were
 * emitted.
 */
#include "installer/privileged/qprocesssignalreceiver.h"

#include "installer/privileged/helperprotocol.h"

namespace Pakmor {

using namespace HelperProtocol;

// As the process's child, the receiver is deleted along with it. QOverload picks the two-argument
// finished signal.
QProcessSignalReceiver::QProcessSignalReceiver(QProcess *parent)
    : QObject(parent)
{
    connect(parent, &QProcess::errorOccurred, this, &QProcessSignalReceiver::processError);
    connect(parent, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &QProcessSignalReceiver::processFinished);
    connect(parent, &QProcess::readyRead, this, &QProcessSignalReceiver::processReadyRead);
    connect(parent, &QProcess::started, this, &QProcessSignalReceiver::processStarted);
    connect(parent, &QProcess::stateChanged, this, &QProcessSignalReceiver::processStateChanged);
}

QVariantList QProcessSignalReceiver::takeReceivedSignals()
{
    QVariantList records;
    // Swapping hands the records over and leaves the member empty in one step.
    records.swap(m_receivedSignals);
    return records;
}

void QProcessSignalReceiver::clear()
{
    m_receivedSignals.clear();
}

void QProcessSignalReceiver::processError(QProcess::ProcessError error)
{
    m_receivedSignals << QString(Signal::Error) << int(error);
}

void QProcessSignalReceiver::processFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    // A process that finishes with exit code 3 and a normal exit adds three entries: the Finished
    // name, then 3, then 0.
    m_receivedSignals << QString(Signal::Finished) << exitCode << int(exitStatus);
}

void QProcessSignalReceiver::processReadyRead()
{
    m_receivedSignals << QString(Signal::ReadyRead);
}

void QProcessSignalReceiver::processStarted()
{
    m_receivedSignals << QString(Signal::Started);
}

void QProcessSignalReceiver::processStateChanged(QProcess::ProcessState state)
{
    m_receivedSignals << QString(Signal::StateChanged) << int(state);
}

} // namespace Pakmor
