// The script side of Pakmor::Component: its script engine with the globals, loading the
// component script and calling its hooks.
#include "installer/components/component.h"

#include "installer/components/component_p.h"
#include "installer/config/constants.h"
#include "installer/core/messageboxhandler.h"
#include "installer/core/packagemanagercore_p.h"
#include "installer/core/scriptfunctions.h"
#include "installer/core/scriptobjects.h"
#include "installer/payload/errors.h"
#include "installer/payload/fileutils.h"
#include "updater/records/packageinfo.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QScriptContext>
#include <QScriptEngine>
#include <QSet>

namespace Pakmor {

namespace {

const QLatin1String scScriptWord("script");

bool isScriptWord(const QString &text)
{
    return text.compare(scScriptWord, Qt::CaseInsensitive) == 0;
}

// The message of an uncaught exception, with the exception cleared: the engine lives as long as
// the component, and a pending exception would make every later hook call fail on this one.
QString takeUncaughtException(QScriptEngine *engine, const QString &context)
{
    const QString text = uncaughtExceptionString(engine, context);
    engine->clearExceptions();
    return text;
}

// installer.components, read or assigned for the first time: from then on it is a plain
// property, the array of the components there were when the script loaded, or what the script
// assigned. The array is made only now, since most scripts never read it and wrapping every
// component for every script makes loading a tree of them quadratic.
QScriptValue componentsProperty(QScriptContext *context, QScriptEngine *engine, void *data)
{
    auto *d = static_cast<ComponentPrivate *>(data);
    QScriptValue value;
    if (context->argumentCount() > 0) {
        value = context->argument(0);
    } else {
        const int count = d->m_componentSnapshot ? d->m_componentSnapshot->size() : 0;
        value = engine->newArray(uint(count));
        for (int i = 0; i < count; ++i)
            value.setProperty(quint32(i), wrapForScript(engine, d->m_componentSnapshot->at(i)));
    }
    d->m_componentSnapshot.reset();
    QScriptValue installer = context->thisObject();
    installer.setProperty(QLatin1String("components"), QScriptValue());
    installer.setProperty(QLatin1String("components"), value);
    return value;
}

// The engine's own run signals. The wizard and the tools take each as the moment a run starts,
// ends or is interrupted (the finished page shows, the next fetch of the repositories begins);
// raised by a package's script, also one that loads while the repositories are read, they would
// act in the middle of that. The script may still connect to them and disconnect.
const char *const scRunSignals[]
    = { "installationStarted", "installationFinished", "uninstallationStarted",
        "uninstallationFinished", "installationInterrupted" };

// installer.<run signal>(): refused, once for each signal in the process.
QScriptValue refuseRunSignal(QScriptContext *context, QScriptEngine *engine)
{
    static QMutex mutex;
    static QSet<QString> said;
    const QString text
        = QCoreApplication::translate("Pakmor::Component",
                                      "installer.%1: refused: a package's script may not raise "
                                      "the installer's own run signals.")
              .arg(context->callee().data().property(QLatin1String("name")).toString());
    {
        QMutexLocker locker(&mutex);
        if (said.contains(text))
            return engine->undefinedValue();
        said.insert(text);
    }
    qWarning().noquote() << text;
    MessageBoxHandler::instance()->reportUnseen(text);
    return engine->undefinedValue();
}

// The connect() and disconnect() of a refused run signal: those of the signal itself.
QScriptValue forwardToRunSignal(QScriptContext *context, QScriptEngine *engine)
{
    Q_UNUSED(engine)
    const QScriptValue data = context->callee().data();
    QScriptValue signal = data.property(QLatin1String("signal"));
    return signal.property(data.property(QLatin1String("method")).toString())
        .call(signal, context->argumentsObject());
}

void refuseRunSignals(QScriptEngine *engine, QScriptValue &installer)
{
    for (const char *name : scRunSignals) {
        const QString plain = QLatin1String(name);
        const QScriptValue signal = installer.property(plain);
        QScriptValue data = engine->newObject();
        data.setProperty(QLatin1String("name"), plain);
        QScriptValue refused = engine->newFunction(refuseRunSignal);
        refused.setData(data);
        for (const QLatin1String method :
             { QLatin1String("connect"), QLatin1String("disconnect") }) {
            QScriptValue forwardData = engine->newObject();
            forwardData.setProperty(QLatin1String("signal"), signal);
            forwardData.setProperty(QLatin1String("method"), method);
            QScriptValue forward = engine->newFunction(forwardToRunSignal);
            forward.setData(forwardData);
            refused.setProperty(method, forward);
        }
        // The signature names the same signal.
        installer.setProperty(plain, refused);
        installer.setProperty(plain + QLatin1String("()"), refused);
    }
}

} // namespace

QScriptEngine *ComponentPrivate::scriptEngine()
{
    if (m_scriptEngine)
        return m_scriptEngine;
    m_scriptEngine = createScriptEngine(m_owner);
    QScriptEngine *engine = m_scriptEngine;

    engine->installTranslatorFunctions();
    registerMessageBox(engine);

    QScriptValue desktopServices = engine->newObject();
    setProperty(desktopServices, QLatin1String("DesktopLocation"), 0);
    setProperty(desktopServices, QLatin1String("DocumentsLocation"), 1);
    setProperty(desktopServices, QLatin1String("FontsLocation"), 2);
    setProperty(desktopServices, QLatin1String("ApplicationsLocation"), 3);
    setProperty(desktopServices, QLatin1String("MusicLocation"), 4);
    setProperty(desktopServices, QLatin1String("MoviesLocation"), 5);
    setProperty(desktopServices, QLatin1String("PicturesLocation"), 6);
    setProperty(desktopServices, QLatin1String("TempLocation"), 7);
    setProperty(desktopServices, QLatin1String("HomeLocation"), 8);
    setProperty(desktopServices, QLatin1String("DataLocation"), 9);
    setProperty(desktopServices, QLatin1String("CacheLocation"), 10);
    desktopServices.setProperty(QLatin1String("openUrl"),
                                engine->newFunction(qDesktopServicesOpenUrl));
    desktopServices.setProperty(QLatin1String("displayName"),
                                engine->newFunction(qDesktopServicesDisplayName));
    desktopServices.setProperty(QLatin1String("storageLocation"),
                                engine->newFunction(qDesktopServicesStorageLocation));

    QScriptValue pakmor = engine->newObject();
    setProperty(pakmor, QLatin1String("Introduction"), PackageManagerCore::Introduction);
    setProperty(pakmor, QLatin1String("LicenseCheck"), PackageManagerCore::LicenseCheck);
    setProperty(pakmor, QLatin1String("TargetDirectory"), PackageManagerCore::TargetDirectory);
    setProperty(pakmor, QLatin1String("ComponentSelection"),
                PackageManagerCore::ComponentSelection);
    setProperty(pakmor, QLatin1String("StartMenuSelection"),
                PackageManagerCore::StartMenuSelection);
    setProperty(pakmor, QLatin1String("ReadyForInstallation"),
                PackageManagerCore::ReadyForInstallation);
    setProperty(pakmor, QLatin1String("PerformInstallation"),
                PackageManagerCore::PerformInstallation);
    setProperty(pakmor, QLatin1String("InstallationFinished"),
                PackageManagerCore::InstallationFinished);
    setProperty(pakmor, QLatin1String("End"), PackageManagerCore::End);
    setProperty(pakmor, QLatin1String("Success"), PackageManagerCore::Success);
    setProperty(pakmor, QLatin1String("Failure"), PackageManagerCore::Failure);
    setProperty(pakmor, QLatin1String("Running"), PackageManagerCore::Running);
    setProperty(pakmor, QLatin1String("Canceled"), PackageManagerCore::Canceled);
    setProperty(pakmor, QLatin1String("InstallerFailed"), PackageManagerCore::Failure);
    setProperty(pakmor, QLatin1String("InstallerSucceeded"), PackageManagerCore::Success);
    setProperty(pakmor, QLatin1String("InstallerUnfinished"), PackageManagerCore::Unfinished);
    setProperty(pakmor, QLatin1String("InstallerCanceledByUser"), PackageManagerCore::Canceled);

    QScriptValue installer = wrapForScript(engine, m_core);
    installer.setProperty(QLatin1String("componentByName"),
                          engine->newFunction(qPakmorComponentByName, 1));
    refuseRunSignals(engine, installer);

    QScriptValue global = engine->globalObject();
    global.setProperty(QLatin1String("Pakmor"), pakmor);
    global.setProperty(QLatin1String("installer"), installer);
    global.setProperty(QLatin1String("QDesktopServices"), desktopServices);
    global.setProperty(QLatin1String("component"), wrapForScript(engine, m_owner));
    QScriptValue fileDialog = engine->newObject();
    fileDialog.setProperty(QLatin1String("getExistingDirectory"),
                           engine->newFunction(qFileDialogGetExistingDirectory));
    global.setProperty(QLatin1String("QFileDialog"), fileDialog);
    return engine;
}

void ComponentPrivate::setProperty(QScriptValue &object, const QString &name, int value)
{
    object.setProperty(name, scriptEngine()->newVariant(QVariant(value)));
}

void Component::loadComponentScript()
{
    const QString script = value(scScript);
    if (localTempPath().isEmpty() || script.isEmpty())
        return;
    // The name comes from the repository, and the script runs with the installer's rights: it
    // is read from the component's metadata folder only, as the other metadata files are.
    if (leavesFolder(script)) {
        throw Error(tr("Refusing the script file name %1: it must name a file in the "
                       "component's folder.")
                        .arg(script));
    }
    const QString folder = QStringLiteral("%1/%2").arg(localTempPath(), name());
    if (ComponentPrivate::readThroughLink(folder, script))
        throw Error(tr("Refusing the script file %1: it is read through a link.").arg(script));
    loadComponentScript(folder + QLatin1Char('/') + script);
}

void Component::loadComponentScript(const QString &fileName)
{
    QFile file(fileName);
    // outside every installation: the component's metadata, unpacked in a temporary folder
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(tr("Could not open the requested script file at %1: %2.")
                        .arg(fileName, file.errorString()));
    }
    QByteArray content = file.readAll();
    const int zero = content.indexOf('\0');
    if (zero >= 0)
        content.truncate(zero);

    QScriptEngine *engine = d->scriptEngine();
    engine->evaluate(QString::fromLatin1(content), fileName, 1);
    if (engine->hasUncaughtException()) {
        // A syntax error comes without a backtrace: the package's vendor learns the file and
        // the line only from here.
        const QString place
            = fileName + QLatin1Char(':') + QString::number(engine->uncaughtExceptionLineNumber());
        throw Error(tr("Exception while loading the component script of %1: %2")
                        .arg(name(), takeUncaughtException(engine, place)));
    }

    // A snapshot for the script: the components there are while it loads.
    d->m_componentSnapshot = PackageManagerCorePrivate::get(d->m_core)->componentSnapshot();
    QScriptValue installer = engine->globalObject().property(QLatin1String("installer"));
    installer.setProperty(QLatin1String("components"), QScriptValue());
    installer.setProperty(QLatin1String("components"),
                          engine->newFunction(componentsProperty, d.get()),
                          QScriptValue::PropertyGetter | QScriptValue::PropertySetter);

    const QScriptValue constructor = engine->evaluate(QLatin1String("Component"), fileName, 1);
    if (!engine->hasUncaughtException()) {
        d->m_scriptObject = constructor;
        d->m_scriptObject.construct();
    }
    if (engine->hasUncaughtException()) {
        throw Error(
            tr("Exception while loading the component script of %1: %2")
                .arg(name(), takeUncaughtException(engine, QFileInfo(file).absoluteFilePath())));
    }

    Q_EMIT loaded();
    languageChanged();
    QCoreApplication::processEvents();
}

QScriptValue Component::callScriptMethod(const QString &name,
                                         const QList<QScriptValue> &arguments) const
{
    if (d->m_scriptFunctions.contains(name))
        return QScriptValue();
    // No script was ever loaded, so no hook exists: an engine made only to say so would cost
    // every component without a script its memory and time.
    if (!d->m_scriptEngine) {
        d->m_scriptFunctions.insert(name, false);
        return QScriptValue();
    }

    QScriptEngine *engine = d->m_scriptEngine;
    // Inside the component's own method of that name (a hook that calls, say,
    // component.createOperations() for the defaults), the hook would only call itself again.
    const QStringList backtrace = engine->currentContext()->backtrace();
    if (!backtrace.isEmpty() && backtrace.first().startsWith(name))
        return QScriptValue();

    QScriptValue function = d->m_scriptObject.property(QLatin1String("prototype")).property(name);
    if (!function.isValid())
        d->m_scriptFunctions.insert(name, false);

    const QScriptValue result = function.call(d->m_scriptObject, arguments);
    if (result.isValid() && engine->hasUncaughtException())
        throw Error(takeUncaughtException(engine, QString()));
    return result;
}

bool Component::isDefault() const
{
    if (!isScriptWord(value(scDefault)))
        return value(scDefault).compare(scTrue, Qt::CaseInsensitive) == 0;
    try {
        const QScriptValue result = callScriptMethod(QLatin1String("isDefault"));
        if (result.isValid())
            return result.toBool();
        qDebug() << "value from script is not valid";
    } catch (const Error &error) {
        MessageBoxHandler::critical(
            MessageBoxHandler::currentBestSuitParent(), QLatin1String("isDefaultError"),
            tr("Can't resolve isDefault in %1").arg(name()), error.message(), QMessageBox::Ok);
    }
    return false;
}

bool Component::isAutoDependOn(const QSet<QString> &componentsToInstall) const
{
    const QString autoDependOn = value(scAutoDependOn);
    if (autoDependOn.isEmpty())
        return false;
    static const QRegularExpression commaRegExp(scCommaRegExp);
    const QStringList entries = autoDependOn.split(commaRegExp, Qt::SkipEmptyParts);
    if (entries.isEmpty())
        return false;

    if (isScriptWord(entries.first())) {
        try {
            const QScriptValue result = callScriptMethod(QLatin1String("isAutoDependOn"));
            if (result.isValid())
                return result.toBool();
            qDebug() << "value from script is not valid";
        } catch (const Error &error) {
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                                        QLatin1String("isAutoDependOnError"),
                                        tr("Can't resolve isAutoDependOn in %1").arg(name()),
                                        error.message(), QMessageBox::Ok);
        }
        return false;
    }

    const QStringList names = autoDependencies();
    QSet<QString> missing(names.cbegin(), names.cend());
    missing.subtract(componentsToInstall);
    if (missing.isEmpty())
        return true;
    const QHash<QString, VexoUpdater::PackageInfo> installed = d->m_core->localInstalledPackages();
    for (auto it = missing.cbegin(); it != missing.cend(); ++it) {
        if (!installed.contains(*it))
            return false;
    }
    return true;
}

bool Component::validatePage()
{
    if (d->m_validatorCallbackName.isEmpty())
        return true;
    return callScriptMethod(d->m_validatorCallbackName).toBool();
}

void Component::beginInstallation()
{
    callScriptMethod(QLatin1String("beginInstallation"));
}

void Component::languageChanged()
{
    callScriptMethod(QLatin1String("retranslateUi"));
}

} // namespace Pakmor
