// QProcessWrapper: the one way the installer runs external programs. It offers the part of
// QProcess that the installer needs. While forwarding to the privileged helper is off it drives
// a local QProcess and emits exactly what that process emits. Once a call is made while
// forwarding is on, it creates a process inside the helper and forwards every call there, so
// the program runs with administrator rights; the remote process's signals are then fetched
// every 250 ms and emitted again (started, stateChanged, readyRead, finished, error only).
//
// Every wait for the helper is bounded by its reply timeout: a wait for the program is asked
// for in pieces of a second, each of which the helper answers. The facade, its poll timer and
// its connection belong to the thread that created it.
#ifndef KW_INSTALLER_PRIVILEGED_QPROCESSWRAPPER_H
#define KW_INSTALLER_PRIVILEGED_QPROCESSWRAPPER_H

#include <QIODevice>
#include <QObject>
#include <QProcess>
#include <QStringList>

#include <memory>

class QProcessWrapper : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QProcessWrapper)

public:
    enum ProcessState {
        NotRunning = QProcess::NotRunning,
        Starting = QProcess::Starting,
        Running = QProcess::Running
    };
    enum ExitStatus { NormalExit = QProcess::NormalExit, CrashExit = QProcess::CrashExit };
    enum ProcessChannel {
        StandardOutput = QProcess::StandardOutput,
        StandardError = QProcess::StandardError
    };
    enum ProcessChannelMode {
        SeparateChannels = QProcess::SeparateChannels,
        MergedChannels = QProcess::MergedChannels,
        ForwardedChannels = QProcess::ForwardedChannels
    };

    explicit QProcessWrapper(QObject *parent = nullptr);
    // In remote mode tells the helper to drop its process (which ends a program still running).
    ~QProcessWrapper() override;

    void start(const QString &program, const QStringList &arguments,
               QIODevice::OpenMode mode = QIODevice::ReadWrite);
    // Splits the command line into program and arguments as QProcess does.
    void start(const QString &command);

    bool waitForStarted(int msecs = 30000);
    bool waitForFinished(int msecs = 30000);

    ProcessState state() const;
    int exitCode() const;
    ExitStatus exitStatus() const;

    QByteArray readAll();
    QByteArray readAllStandardOutput();
    qint64 write(const QByteArray &data);
    void closeWriteChannel();

    void setWorkingDirectory(const QString &dir);
    QString workingDirectory() const;
    void setEnvironment(const QStringList &environment);

    ProcessChannel readChannel() const;
    void setReadChannel(ProcessChannel channel);
    ProcessChannelMode processChannelMode() const;
    void setProcessChannelMode(ProcessChannelMode mode);

    void kill();
    void terminate();

    // Why the program could not be started or run: the local process's reason, or what became
    // of the privileged helper (see helperLost()).
    QString errorString() const;
    // Whether forwarding was on and the privileged helper could not run the program or was lost
    // before the program's end could be told (it stopped answering within the reply timeout, or
    // ended). The facade then reports an error, the state NotRunning and the end (exit code -1,
    // CrashExit) from the event loop, and every later call fails: the program never runs
    // without administrator rights instead, and no new process in a new helper stands in for it.
    bool helperLost() const;

    // Through the helper while forwarding is on, locally otherwise. pid, when given, receives
    // the started program's process id.
    static bool startDetached(const QString &program, const QStringList &arguments,
                              const QString &workingDirectory, qint64 *pid = nullptr);
    static bool startDetached(const QString &program, const QStringList &arguments);
    static bool startDetached(const QString &program);

public Q_SLOTS:
    // Terminates a running program, waits up to 10 s for it to end, then kills it.
    void cancel();

Q_SIGNALS:
    void bytesWritten(qint64 bytes);
    void aboutToClose();
    void readChannelFinished();
    void error(QProcess::ProcessError error);
    void readyReadStandardOutput();
    void readyReadStandardError();
    void finished(int exitCode);
    void finished(int exitCode, QProcess::ExitStatus exitStatus);
    void readyRead();
    void started();
    void stateChanged(QProcess::ProcessState newState);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    class Private;
    std::unique_ptr<Private> d;
};

#endif // KW_INSTALLER_PRIVILEGED_QPROCESSWRAPPER_H
