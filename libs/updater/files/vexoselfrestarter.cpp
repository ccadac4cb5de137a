/*
 * Records the program, its arguments and the working directory at construction, and starts that
 * program again as a detached process on destruction when the restart flag is set. The static
 * accessors reach the flag through the most recently constructed instance, which the destructor
 * unregisters only if it is still the registered one.
 */
#include "updater/files/vexoselfrestarter.h"

#include <QDir>
#include <QProcess>
#include <QStringList>

class VexoSelfRestarter::Private
{
public:
    QString program;
    QStringList arguments;
    bool restartOnQuit = false;
    QString workingPath;

    static VexoSelfRestarter *instance;
};

VexoSelfRestarter *VexoSelfRestarter::Private::instance = nullptr;

VexoSelfRestarter::VexoSelfRestarter(int argc, char **argv)
    : d(new Private)
{
    if (argc > 0)
        d->program = QString::fromLocal8Bit(argv[0]);
    d->workingPath = QDir::currentPath();
    for (int i = 1; i < argc; ++i)
        d->arguments.append(QString::fromLocal8Bit(argv[i]));
    Private::instance = this;
}

VexoSelfRestarter::~VexoSelfRestarter()
{
    if (d->restartOnQuit)
        QProcess::startDetached(d->program, d->arguments, d->workingPath);
    if (Private::instance == this)
        Private::instance = nullptr;
}

bool VexoSelfRestarter::restartOnQuit()
{
    return Private::instance && Private::instance->d->restartOnQuit;
}

void VexoSelfRestarter::setRestartOnQuit(bool restart)
{
    if (Private::instance)
        Private::instance->d->restartOnQuit = restart;
}
