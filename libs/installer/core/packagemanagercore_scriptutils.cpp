// The engine's services for the scripts' own work: finding files and libraries, running
// programs, single operations, processes, shared flags and the requests to the wizard. The
// calls that wait (execute, performOperation, killProcess) keep the main thread's events
// flowing, so the wizard stays responsive and scripts may be re-entered meanwhile.
#include "installer/core/packagemanagercore.h"

#include "installer/components/component.h"
#include "installer/core/messageboxhandler.h"
#include "installer/core/packagemanagercore_p.h"
#include "installer/core/workerwait.h"
#include "installer/payload/verbosewriter.h"
#include "installer/privileged/qprocesswrapper.h"
#include "installer/privileged/qsettingswrapper.h"
#include "updater/operations/updateoperation.h"
#include "updater/operations/updateoperationfactory.h"
#include "updater/system/sysinfo.h"

#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>

namespace Pakmor {

namespace {

// Runs work on a worker of the global pool and waits in a local event loop. Whatever the work
// throws counts as false: it must never reach the event loop.
bool runOnPoolAndWait(const std::function<bool()> &work)
{
    bool result = false;
    try {
        runOnWorkerAndWait([&result, &work]() { result = work(); });
    } catch (const std::exception &e) {
        qWarning() << "Unhandled exception on a worker thread:" << e.what();
    } catch (...) {
        qWarning() << "Unhandled exception on a worker thread.";
    }
    return result;
}

QString normalizedPath(const QString &path)
{
    return QDir::cleanPath(QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')));
}

// A script may hand over a null component; it has no user interfaces.
QWidget *userInterfaceOf(const Component *component, const QString &name)
{
    return component ? component->userInterface(name) : nullptr;
}

} // namespace

QString PackageManagerCore::findPath(const QString &name, const QStringList &paths) const
{
    for (const QString &path : paths) {
        const QDir dir(path);
        const QStringList entries
            = dir.entryList(QStringList(name), QDir::Files | QDir::Hidden, QDir::NoSort);
        if (!entries.isEmpty())
            return dir.absoluteFilePath(entries.first());
    }
    return QString();
}

QString PackageManagerCore::findLibrary(const QString &name, const QStringList &paths) const
{
    QStringList findPaths = paths;
    if (findPaths.isEmpty()) {
        findPaths << QStringLiteral("/lib") << QStringLiteral("/usr/lib")
                  << QStringLiteral("/usr/local/lib") << QStringLiteral("/opt/local/lib");
    }
    const QString dynamicLib = findPath(QStringLiteral("lib%1.dylib").arg(name), findPaths);
    if (!dynamicLib.isEmpty())
        return dynamicLib;
    return findPath(QStringLiteral("lib%1.a").arg(name), findPaths);
}

QList<QVariant> PackageManagerCore::execute(const QString &program, const QStringList &arguments,
                                            const QString &stdIn) const
{
    const QString adjustedProgram = replaceVariables(program);
    const QStringList adjustedArguments = replaceVariables(arguments);
    // A null text means no input was given; replacing keeps it null.
    const QString adjustedStdIn = stdIn.isNull() ? QString() : replaceVariables(stdIn);

    QProcessWrapper process;
    QEventLoop loop;
    connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcessWrapper::finished), &loop,
            &QEventLoop::quit);
    // Without a time limit on the wait, a cancel of the run is the one way out of a program
    // that never ends; the wait below keeps events flowing, so it arrives while it runs.
    connect(this, &PackageManagerCore::statusChanged, &process, [&process](Status status) {
        if (status == Canceled && process.state() != QProcessWrapper::NotRunning)
            process.cancel();
    });

    process.start(adjustedProgram, adjustedArguments,
                  adjustedStdIn.isNull() ? QIODevice::ReadOnly : QIODevice::ReadWrite);
    if (!process.waitForStarted())
        return QList<QVariant>();

    // Without input the program still finds the end of its input at once: a program that
    // reads it would otherwise wait forever, and so would this call.
    if (!adjustedStdIn.isNull())
        process.write(adjustedStdIn.toLatin1());
    process.closeWriteChannel();

    if (process.state() != QProcessWrapper::NotRunning)
        loop.exec();

    return QList<QVariant>() << QString::fromLatin1(process.readAllStandardOutput().constData())
                             << process.exitCode();
}

bool PackageManagerCore::executeDetached(const QString &program, const QStringList &arguments,
                                         const QString &workingDirectory) const
{
    const QString adjustedProgram = replaceVariables(program);
    const QStringList adjustedArguments = replaceVariables(arguments);
    const QString adjustedWorkingDir = replaceVariables(workingDirectory);
    qDebug() << "run application as detached process:" << adjustedProgram << adjustedArguments
             << adjustedWorkingDir;
    if (workingDirectory.isEmpty())
        return QProcess::startDetached(adjustedProgram, adjustedArguments);
    return QProcess::startDetached(adjustedProgram, adjustedArguments, adjustedWorkingDir);
}

QString PackageManagerCore::environmentVariable(const QString &name) const
{
    if (name.isEmpty())
        return QString();
    return QString::fromLatin1(qgetenv(name.toLatin1().constData()));
}

bool PackageManagerCore::performOperation(const QString &name, const QStringList &arguments)
{
    std::unique_ptr<VexoUpdater::UpdateOperation> operation(
        VexoUpdater::UpdateOperationFactory::instance().create(name));
    if (!operation)
        return false;

    operation->setArguments(replaceVariables(arguments));
    operation->backup();
    VexoUpdater::UpdateOperation *const op = operation.get();
    // The operation is recorded nowhere, so no run cancels it; a cancel of the engine while it
    // works (a long "Execute", say) reaches an operation that can be canceled from here.
    QObject *const cancelable = dynamic_cast<QObject *>(op);
    if (cancelable
        && cancelable->metaObject()->indexOfSlot(
               QMetaObject::normalizedSignature("cancelOperation()").constData())
            >= 0) {
        // The operation is the context: the connection goes with it.
        connect(this, &PackageManagerCore::statusChanged, cancelable, [cancelable](Status status) {
            if (status == Canceled)
                QMetaObject::invokeMethod(cancelable, "cancelOperation");
        });
    }
    if (PackageManagerCorePrivate::performOperationThreaded(
            op, PackageManagerCorePrivate::OperationType::Perform)) {
        return true;
    }
    PackageManagerCorePrivate::performOperationThreaded(
        op, PackageManagerCorePrivate::OperationType::Undo);
    return false;
}

bool PackageManagerCore::killProcess(const QString &absoluteFilePath) const
{
    const QString path = normalizedPath(replaceVariables(absoluteFilePath));
    const QList<VexoUpdater::ProcessInfo> processes = VexoUpdater::runningProcesses();
    for (const VexoUpdater::ProcessInfo &process : processes) {
        if (normalizedPath(process.name) != path)
            continue;
        qDebug().noquote()
            << QStringLiteral("try to kill process: %1(%2)").arg(process.name).arg(process.id);
        const bool killed
            = runOnPoolAndWait([process]() { return VexoUpdater::killProcess(process, 30000); });
        qDebug().noquote() << QStringLiteral("\"%1\" killed!").arg(process.name);
        return killed;
    }
    return true;
}

bool PackageManagerCore::isProcessRunning(const QString &name) const
{
    const QList<VexoUpdater::ProcessInfo> processes = VexoUpdater::runningProcesses();
    for (const VexoUpdater::ProcessInfo &process : processes) {
        const QFileInfo info(process.name);
        if (process.name == name || info.fileName() == name || info.baseName() == name)
            return true;
    }
    return false;
}

bool PackageManagerCore::sharedFlag(const QString &key) const
{
    return d->m_sharedFlags.value(key, false);
}

void PackageManagerCore::setSharedFlag(const QString &key, bool value)
{
    d->m_sharedFlags.insert(key, value);
}

bool PackageManagerCore::fileExists(const QString &filePath) const
{
    return QFileInfo(filePath).exists();
}

bool PackageManagerCore::isFileExtensionRegistered(const QString &extension) const
{
    const QSettingsWrapper settings(QStringLiteral("HKEY_CLASSES_ROOT"),
                                    QSettingsWrapper::NativeFormat);
    return settings.value(QStringLiteral(".%1/Default").arg(extension)).isValid();
}

bool PackageManagerCore::addWizardPage(Component *component, const QString &name, int page)
{
    QWidget *const widget = userInterfaceOf(component, name);
    if (!widget)
        return false;
    Q_EMIT wizardPageInsertionRequested(widget, static_cast<WizardPage>(page));
    return true;
}

bool PackageManagerCore::removeWizardPage(Component *component, const QString &name)
{
    QWidget *const widget = userInterfaceOf(component, name);
    if (!widget)
        return false;
    Q_EMIT wizardPageRemovalRequested(widget);
    return true;
}

bool PackageManagerCore::addWizardPageItem(Component *component, const QString &name, int page)
{
    QWidget *const widget = userInterfaceOf(component, name);
    if (!widget)
        return false;
    Q_EMIT wizardWidgetInsertionRequested(widget, static_cast<WizardPage>(page));
    return true;
}

bool PackageManagerCore::removeWizardPageItem(Component *component, const QString &name)
{
    QWidget *const widget = userInterfaceOf(component, name);
    if (!widget)
        return false;
    Q_EMIT wizardWidgetRemovalRequested(widget);
    return true;
}

bool PackageManagerCore::setDefaultPageVisible(int page, bool visible)
{
    Q_EMIT wizardPageVisibilityChangeRequested(visible, page);
    return true;
}

void PackageManagerCore::setValidatorForCustomPage(Component *component, const QString &name,
                                                   const QString &callbackName)
{
    Q_EMIT setValidatorForCustomPageRequested(component, name, callbackName);
}

void PackageManagerCore::setMessageBoxAutomaticAnswer(const QString &identifier, int button)
{
    MessageBoxHandler::instance()->setAutomaticAnswer(
        identifier, static_cast<QMessageBox::StandardButton>(button));
}

void PackageManagerCore::autoAcceptMessageBoxes()
{
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AutoAccept);
}

void PackageManagerCore::autoRejectMessageBoxes()
{
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AutoReject);
}

void PackageManagerCore::setVerbose(bool on)
{
    Pakmor::setVerbose(on);
}

bool PackageManagerCore::isVerbose() const
{
    return Pakmor::isVerbose();
}

} // namespace Pakmor
