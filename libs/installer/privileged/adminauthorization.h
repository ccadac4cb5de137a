// AdminAuthorization: tells whether this process has administrator rights and starts a
// program with them. On Linux rights are granted per started program, not to this process:
// the program is started through a launcher that asks the user for the password (pkexec,
// sudo with an askpass program, or sudo with credentials that are still cached); the
// environment variable KITWARDEN_ELEVATE names another launcher command. When this process
// runs as root no launcher is needed and the program starts as a plain child process.
// Whether the rights were really granted shows only in what the started program does: the
// privileged helper counts as started once it answers.
#ifndef KW_INSTALLER_PRIVILEGED_ADMINAUTHORIZATION_H
#define KW_INSTALLER_PRIVILEGED_ADMINAUTHORIZATION_H

#include <QObject>
#include <QProcessEnvironment>
#include <QStringList>

#include <memory>

class QWidget;

namespace Pakmor {

class AdminAuthorizationBase
{
public:
    virtual ~AdminAuthorizationBase();

    virtual bool authorize() = 0;
    bool isAuthorized() const;

protected:
    void setAuthorized();

private:
    bool m_authorized = false;
};

} // namespace Pakmor

Q_DECLARE_INTERFACE(Pakmor::AdminAuthorizationBase, "AdminAuthorizationBase")

namespace Pakmor {

class AdminAuthorization : public QObject, public AdminAuthorizationBase
{
    Q_OBJECT
    Q_INTERFACES(Pakmor::AdminAuthorizationBase)
    Q_DISABLE_COPY(AdminAuthorization)
    Q_PROPERTY(bool authorized READ isAuthorized)

public:
    AdminAuthorization();
    ~AdminAuthorization() override;

    static bool hasAdminRights();

    // Starts program with administrator rights, with standardInput as its standard input.
    // True when the program (or its launcher) was started; it is not waited for, see
    // hasFinished(). parent is not used.
    bool execute(QWidget *parent, const QString &program, const QStringList &arguments,
                 const QByteArray &standardInput = QByteArray());
    // The same, with the program's standard input held open after standardInput for as long
    // as this process keeps takeInputEnd()'s descriptor (HelperLauncher::startWithLifeline()).
    // With readOutput the program's standard output comes to this process (takeOutputEnd()).
    bool executeWithLifeline(const QString &program, const QStringList &arguments,
                             const QByteArray &standardInput, bool readOutput = false);
    int takeInputEnd();
    int takeOutputEnd();
    // Whether what execute() started has ended already (a launcher ends at once when the
    // user refuses the password), with its exit code.
    bool hasFinished(int *exitCode = nullptr);
    QString errorString() const;
    // Lets what execute() started go on when it was stopped (HelperLauncher::resume()).
    void resume();
    // Asks what execute() started to end (HelperLauncher::terminate()).
    void terminate();
    // The command line that execute() started (the launcher first); empty before.
    QStringList command() const;

    // The command line that execute() runs for program and arguments: with the launcher
    // named by KITWARDEN_ELEVATE in environment first; else, with administrator rights,
    // the program itself; else "pkexec" with the program's absolute path, "sudo -A" when
    // SUDO_ASKPASS is set, or "sudo -n", whichever PATH offers first. Empty when there is
    // no way to obtain the rights.
    static QStringList launchCommand(const QString &program, const QStringList &arguments,
                                     const QProcessEnvironment &environment, bool hasAdminRights);

public Q_SLOTS:
    // True when this process has the rights already, or when a launcher is at hand that
    // can obtain them for a program started with execute(). Only the first case marks the
    // object authorized: no rights are gained by this process itself.
    bool authorize() override;

Q_SIGNALS:
    void authorized();

private:
    bool execute(const QString &program, const QStringList &arguments,
                 const QByteArray &standardInput, bool lifeline, bool readOutput);

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakmor

#endif // KW_INSTALLER_PRIVILEGED_ADMINAUTHORIZATION_H
