// HelperLauncher: starts the privileged helper (directly or through a program that obtains
// administrator rights for it) as a child process and tells when that child has ended.
// The child gets a few bytes on its standard input, so that a secret such as the
// authorization key never has to appear on a command line, where any local user could read
// it. The launcher's caller owns the object; a child that still runs when the object goes
// away keeps running and is reaped in the background once it ends. What it needs of the
// system is in installer/privileged/helperplatform.h.
#ifndef KW_INSTALLER_PRIVILEGED_HELPERLAUNCHER_H
#define KW_INSTALLER_PRIVILEGED_HELPERLAUNCHER_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace Pakmor {

class HelperLauncher
{
    Q_DISABLE_COPY(HelperLauncher)

public:
    HelperLauncher();
    ~HelperLauncher();

    // Starts command (the program first, found in PATH when it has no slash, then its
    // arguments) with standardInput as the whole of its standard input. False with an
    // errorString() when it cannot be started. One object starts one child.
    bool start(const QStringList &command, const QByteArray &standardInput = QByteArray());
    // The same, but the child's standard input stays open after standardInput, held by this
    // process (see takeInputEnd()): the child reads its end once this process lets go of it,
    // or ends in whatever way. The privileged helper watches for that to end with its
    // installer.
    // With readOutput the child's standard output comes to this process too (takeOutputEnd()):
    // the helper tells there on which port it listens.
    bool startWithLifeline(const QStringList &command, const QByteArray &standardInput,
                           bool readOutput = false);
    // The descriptor that holds the child's standard input open, handed to the caller, who
    // closes it with closeChildInput() (helperplatform.h); -1 when there is none. Otherwise
    // it is closed with this object.
    int takeInputEnd();
    // The reading end of the child's standard output (readChildOutput()), handed over the same
    // way; -1 when there is none.
    int takeOutputEnd();

    // Whether the started child has ended; then exitCode is its exit code (128 plus the
    // signal number when a signal ended it, -1 when it cannot be told).
    bool hasFinished(int *exitCode = nullptr);

    qint64 processId() const;
    QString errorString() const;

    // Lets the started child go on when it was stopped, while it has not ended, and the
    // programs it started (continueChildProcess()). A launcher that stopped itself because the
    // program it started was stopped (sudo does) passes that on; one that was stopped together
    // with its program may need to be told again, once it has found its program stopped.
    void resume();
    // Asks the started child to end (endChildProcess()) while it has not ended.
    void terminate();

private:
    bool start(const QStringList &command, const QByteArray &standardInput, bool lifeline,
               bool readOutput);

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakmor

#endif // KW_INSTALLER_PRIVILEGED_HELPERLAUNCHER_H
