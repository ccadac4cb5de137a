/*
 * Implements AdminAuthorization by choosing a launcher prefix and starting the resulting command
 * through the HelperLauncher held in the private data. launchCommand() builds the command line,
 * and execute() starts it at most once per object. hasFinished(), resume() and terminate() forward
 * to the launcher only after a start that succeeded. Failures store a message for errorString()
 * instead of throwing.
 */
#include "installer/privileged/adminauthorization.h"

#include "installer/privileged/helperlauncher.h"
#include "installer/privileged/helperplatform.h"

#include <QDir>
#include <QProcess>

namespace Pakmor {

AdminAuthorizationBase::~AdminAuthorizationBase() = default;

bool AdminAuthorizationBase::isAuthorized() const
{
    return m_authorized;
}

void AdminAuthorizationBase::setAuthorized()
{
    m_authorized = true;
}

namespace {

const char scElevateVariable[] = "KITWARDEN_ELEVATE";

QString absoluteProgramPath(const QString &program)
{
    // Only a leading slash counts as absolute: bin/helper run from /opt/app becomes
    // /opt/app/bin/helper, and cleanPath() folds "." and ".." segments.
    if (program.startsWith(QLatin1Char('/')))
        return program;
    return QDir::cleanPath(QDir::currentPath() + QLatin1Char('/') + program);
}

// The launcher in front of the program. found is false when there is none.
QStringList launcherPrefix(const QProcessEnvironment &environment, bool hasAdminRights, bool *found)
{
    *found = true;
    // KITWARDEN_ELEVATE wins even when this process already has the rights. A value that is blank
    // after trimming, or that splitCommand() turns into no words, falls through to the defaults.
    const QString custom = environment.value(QLatin1String(scElevateVariable)).trimmed();
    if (!custom.isEmpty()) {
        const QStringList command = QProcess::splitCommand(custom);
        if (!command.isEmpty())
            return command;
    }
    // With the rights already held, the prefix is empty and found stays true, which
    // launchCommand() reads as "start the program directly".
    if (hasAdminRights)
        return QStringList();
    // Otherwise the platform launcher is used; an empty list means there is none, so found becomes
    // false.
    const QStringList launcher = adminRightsLauncher(environment);
    *found = !launcher.isEmpty();
    return launcher;
}

} // namespace

class AdminAuthorization::Private
{
public:
    HelperLauncher launcher;
    QStringList command;
    bool started = false;
    QString errorString;
};

AdminAuthorization::AdminAuthorization()
    : d(new Private)
{ }

AdminAuthorization::~AdminAuthorization() = default;

bool AdminAuthorization::hasAdminRights()
{
    return runsWithAdminRights();
}

bool AdminAuthorization::authorize()
{
    // Only rights that are actually held mark the object authorized; once it is marked, later
    // calls return true without looking for a launcher.
    if (hasAdminRights())
        setAuthorized();
    if (isAuthorized())
        return true;
    bool found = false;
    // false is passed for hasAdminRights so that only a real launcher counts; the returned prefix
    // itself is discarded.
    launcherPrefix(QProcessEnvironment::systemEnvironment(), false, &found);
    if (!found) {
        d->errorString
            = tr("No program to obtain administrator rights was found (pkexec or sudo).");
    }
    return found;
}

QStringList AdminAuthorization::launchCommand(const QString &program, const QStringList &arguments,
                                              const QProcessEnvironment &environment,
                                              bool hasAdminRights)
{
    bool found = false;
    QStringList command = launcherPrefix(environment, hasAdminRights, &found);
    if (!found)
        return QStringList();
    // pkexec runs only programs given with an absolute path, and every other launcher may
    // change the working directory before it starts the program.
    command.append(command.isEmpty() ? program : absoluteProgramPath(program));
    command.append(arguments);
    return command;
}

bool AdminAuthorization::execute(QWidget *parent, const QString &program,
                                 const QStringList &arguments, const QByteArray &standardInput)
{
    Q_UNUSED(parent)
    return execute(program, arguments, standardInput, false, false);
}

bool AdminAuthorization::executeWithLifeline(const QString &program, const QStringList &arguments,
                                             const QByteArray &standardInput, bool readOutput)
{
    return execute(program, arguments, standardInput, true, readOutput);
}

int AdminAuthorization::takeInputEnd()
{
    return d->launcher.takeInputEnd();
}

int AdminAuthorization::takeOutputEnd()
{
    return d->launcher.takeOutputEnd();
}

bool AdminAuthorization::execute(const QString &program, const QStringList &arguments,
                                 const QByteArray &standardInput, bool lifeline, bool readOutput)
{
    // One start per object: the launcher, and the command that is recorded, belong to that single
    // run.
    if (d->started) {
        d->errorString = tr("A program has been started with this authorization already.");
        return false;
    }
    const QStringList command = launchCommand(
        program, arguments, QProcessEnvironment::systemEnvironment(), hasAdminRights());
    if (command.isEmpty()) {
        d->errorString
            = tr("No program to obtain administrator rights was found (pkexec or sudo).");
        return false;
    }
    // Only the lifeline form passes readOutput on; the plain form ignores it.
    if (!(lifeline ? d->launcher.startWithLifeline(command, standardInput, readOutput)
                   : d->launcher.start(command, standardInput))) {
        d->errorString = d->launcher.errorString();
        return false;
    }
    // Set only after a start that succeeded, so after a failed attempt the same object can try
    // again.
    d->started = true;
    d->command = command;
    return true;
}

QStringList AdminAuthorization::command() const
{
    return d->command;
}

bool AdminAuthorization::hasFinished(int *exitCode)
{
    // With nothing started, the job counts as finished, with exit code -1.
    if (!d->started) {
        if (exitCode)
            *exitCode = -1;
        return true;
    }
    return d->launcher.hasFinished(exitCode);
}

void AdminAuthorization::resume()
{
    // Ignored before a start, since the launcher has no process then.
    if (d->started)
        d->launcher.resume();
}

void AdminAuthorization::terminate()
{
    if (d->started)
        d->launcher.terminate();
}

QString AdminAuthorization::errorString() const
{
    return d->errorString;
}

} // namespace Pakmor
