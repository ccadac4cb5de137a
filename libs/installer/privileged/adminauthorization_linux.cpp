#include "installer/privileged/adminauthorization.h"

#include "installer/privileged/helperlauncher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <unistd.h>

namespace Pakmor {

namespace {

const char scElevateVariable[] = "KITWARDEN_ELEVATE";

// Looks the program up in the PATH of environment with access(2): Qt's file classes are
// not used, since they may be forwarded to the very helper that is about to be started.
QString findInPath(const QString &name, const QProcessEnvironment &environment)
{
    const QStringList directories
        = environment.value(QStringLiteral("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &directory : directories) {
        const QString candidate = directory + QLatin1Char('/') + name;
        if (::access(QFile::encodeName(candidate).constData(), X_OK) == 0)
            return candidate;
    }
    return QString();
}

QString absoluteProgramPath(const QString &program)
{
    if (program.startsWith(QLatin1Char('/')))
        return program;
    return QDir::cleanPath(QDir::currentPath() + QLatin1Char('/') + program);
}

// The launcher in front of the program. found is false when there is none.
QStringList launcherPrefix(const QProcessEnvironment &environment, bool hasAdminRights, bool *found)
{
    *found = true;
    const QString custom = environment.value(QLatin1String(scElevateVariable)).trimmed();
    if (!custom.isEmpty()) {
        const QStringList command = QProcess::splitCommand(custom);
        if (!command.isEmpty())
            return command;
    }
    if (hasAdminRights)
        return QStringList();

    const QString pkexec = findInPath(QStringLiteral("pkexec"), environment);
    if (!pkexec.isEmpty())
        return QStringList(pkexec);
    const QString sudo = findInPath(QStringLiteral("sudo"), environment);
    if (!sudo.isEmpty()) {
        // With an askpass program sudo asks for the password in a window of its own;
        // without one it must not ask on a terminal that the user may not even see, so it
        // only uses credentials that are still valid.
        if (!environment.value(QStringLiteral("SUDO_ASKPASS")).isEmpty())
            return QStringList { sudo, QStringLiteral("-A") };
        return QStringList { sudo, QStringLiteral("-n") };
    }
    *found = false;
    return QStringList();
}

} // namespace

class AdminAuthorization::Private
{
public:
    HelperLauncher launcher;
    bool started = false;
    QString errorString;
};

AdminAuthorization::AdminAuthorization()
    : d(new Private)
{ }

AdminAuthorization::~AdminAuthorization() = default;

bool AdminAuthorization::hasAdminRights()
{
    return ::geteuid() == 0;
}

bool AdminAuthorization::authorize()
{
    if (hasAdminRights())
        setAuthorized();
    if (isAuthorized())
        return true;
    bool found = false;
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
    if (!d->launcher.start(command, standardInput)) {
        d->errorString = d->launcher.errorString();
        return false;
    }
    d->started = true;
    return true;
}

bool AdminAuthorization::hasFinished(int *exitCode)
{
    if (!d->started) {
        if (exitCode)
            *exitCode = -1;
        return true;
    }
    return d->launcher.hasFinished(exitCode);
}

QString AdminAuthorization::errorString() const
{
    return d->errorString;
}

} // namespace Pakmor
