#include "installer/privileged/qsettingswrapper.h"

#include "installer/privileged/confinedsettings.h"
#include "installer/privileged/fsengineclienthandler.h"
#include "installer/privileged/helperprotocol.h"
#include "installer/privileged/remotecall.h"
#include "updater/files/fileaccess.h"

using namespace Pakmor::HelperProtocol;

class QSettingsWrapper::Private
{
public:
    // The twin reads its file where this process reads, never through the helper: below the
    // installation folder the helper reads only for its own object, inside the folder.
    template<typename... Args>
    explicit Private(bool nativeFormat, Args &&...twinArguments)
        : nativeFormat(nativeFormat)
    {
        const Pakmor::FSEngineClientHandler::LocalScope local;
        twin = std::make_unique<QSettings>(twinArguments...);
    }
    // A settings file is worked on as the helper works on it (ConfinedSettings): kept inside
    // the installation folder below it, written whole and only where that worked, never root's
    // in the place of another user's.
    Private(bool nativeFormat, const QString &fileName, QSettings::Format format)
        : nativeFormat(nativeFormat)
    {
        const QString folder = FileAccess::installationFolder();
        const Pakmor::FSEngineClientHandler::LocalScope local;
        file = std::make_unique<Pakmor::ConfinedSettings>(folder, fileName, format);
    }

    // The settings of an application are those of the file the twin stands for first (the
    // user's, or the system's one for the system scope), worked on as a settings file is, and
    // as the helper works on it; the twin itself only names it.
    void keepFile()
    {
        const QString folder = FileAccess::installationFolder();
        const Pakmor::FSEngineClientHandler::LocalScope local;
        file = std::make_unique<Pakmor::ConfinedSettings>(folder, twin->fileName(), twin->format());
    }

    // Decides where the current call goes: true for the helper (connecting and creating the
    // remote settings object first when needed), false for the twin.
    bool createSocket();

    QSettings &local() { return file ? file->settings() : *twin; }
    QString localFileName() const { return file ? file->fileName() : twin->fileName(); }

    const bool nativeFormat;
    // The twin, or the file with its own.
    std::unique_ptr<QSettings> twin;
    std::unique_ptr<Pakmor::ConfinedSettings> file;
    Pakmor::HelperConnection *connection = nullptr;
    // Groups and arrays opened in the helper's object and not yet closed.
    int remoteScopes = 0;
};

bool QSettingsWrapper::Private::createSocket()
{
    if (!nativeFormat || !RemoteCall::isForwardingActive())
        return false;
    if (RemoteCall::isUsable(connection))
        return true;
    // A group or array opened in the lost helper object cannot be carried over: a new object
    // would take the following keys at the top level. Until the caller has closed them, calls
    // go to the broken connection and fail at once.
    if (connection && remoteScopes > 0)
        return true;

    RemoteCall::closeConnection(connection, Command::DestroySettings);
    // The helper runs as another user: a name it resolved itself would point into that user's
    // settings, not into the file the twin stands for. So it always gets the twin's file.
    connection = RemoteCall::openConnection(Command::CreateSettings, nullptr, localFileName());
    return connection != nullptr;
}

QSettingsWrapper::QSettingsWrapper(const QString &organization, const QString &application,
                                   QObject *parent)
    : QObject(parent)
    , d(new Private(true, organization, application))
{
    d->keepFile();
}

QSettingsWrapper::QSettingsWrapper(Scope scope, const QString &organization,
                                   const QString &application, QObject *parent)
    : QObject(parent)
    , d(new Private(true, QSettings::Scope(scope), organization, application))
{
    d->keepFile();
}

QSettingsWrapper::QSettingsWrapper(Format format, Scope scope, const QString &organization,
                                   const QString &application, QObject *parent)
    : QObject(parent)
    , d(new Private(format == NativeFormat, QSettings::Format(format), QSettings::Scope(scope),
                    organization, application))
{
    d->keepFile();
}

QSettingsWrapper::QSettingsWrapper(const QString &fileName, Format format, QObject *parent)
    : QObject(parent)
    , d(new Private(format == NativeFormat, fileName, QSettings::Format(format)))
{ }

QSettingsWrapper::QSettingsWrapper(QObject *parent)
    : QObject(parent)
    , d(new Private(true))
{ }

QSettingsWrapper::~QSettingsWrapper()
{
    RemoteCall::closeConnection(d->connection, Command::DestroySettings);
}

QVariant QSettingsWrapper::value(const QString &key, const QVariant &defaultValue) const
{
    // Without an answer from the helper the caller gets its own default, as for a missing key.
    if (d->createSocket())
        return d->connection->callFor(defaultValue, Command::SettingsValue, key, defaultValue);
    return d->local().value(key, defaultValue);
}

void QSettingsWrapper::setValue(const QString &key, const QVariant &value)
{
    if (d->createSocket())
        callRemoteVoidMethod(d->connection, Command::SettingsSetValue, key, value);
    else
        d->local().setValue(key, value);
}

bool QSettingsWrapper::contains(const QString &key) const
{
    if (d->createSocket())
        return callRemoteMethod<bool>(d->connection, Command::SettingsContains, key);
    return d->local().contains(key);
}

void QSettingsWrapper::remove(const QString &key)
{
    if (d->createSocket())
        callRemoteVoidMethod(d->connection, Command::SettingsRemove, key);
    else
        d->local().remove(key);
}

void QSettingsWrapper::beginGroup(const QString &prefix)
{
    if (d->createSocket()) {
        ++d->remoteScopes;
        callRemoteVoidMethod(d->connection, Command::SettingsBeginGroup, prefix);
    } else {
        d->local().beginGroup(prefix);
    }
}

void QSettingsWrapper::endGroup()
{
    if (d->createSocket()) {
        d->remoteScopes = qMax(0, d->remoteScopes - 1);
        callRemoteVoidMethod(d->connection, Command::SettingsEndGroup);
    } else {
        d->local().endGroup();
    }
}

QString QSettingsWrapper::group() const
{
    if (d->createSocket())
        return callRemoteMethod<QString>(d->connection, Command::SettingsGroup);
    return d->local().group();
}

int QSettingsWrapper::beginReadArray(const QString &prefix)
{
    if (d->createSocket()) {
        ++d->remoteScopes;
        return callRemoteMethod<int>(d->connection, Command::SettingsBeginReadArray, prefix);
    }
    return d->local().beginReadArray(prefix);
}

void QSettingsWrapper::beginWriteArray(const QString &prefix, int size)
{
    if (d->createSocket()) {
        ++d->remoteScopes;
        callRemoteVoidMethod(d->connection, Command::SettingsBeginWriteArray, prefix, size);
    } else {
        d->local().beginWriteArray(prefix, size);
    }
}

void QSettingsWrapper::setArrayIndex(int i)
{
    if (d->createSocket())
        callRemoteVoidMethod(d->connection, Command::SettingsSetArrayIndex, i);
    else
        d->local().setArrayIndex(i);
}

void QSettingsWrapper::endArray()
{
    if (d->createSocket()) {
        d->remoteScopes = qMax(0, d->remoteScopes - 1);
        callRemoteVoidMethod(d->connection, Command::SettingsEndArray);
    } else {
        d->local().endArray();
    }
}

QStringList QSettingsWrapper::allKeys() const
{
    if (d->createSocket())
        return callRemoteMethod<QStringList>(d->connection, Command::SettingsAllKeys);
    return d->local().allKeys();
}

QStringList QSettingsWrapper::childGroups() const
{
    if (d->createSocket())
        return callRemoteMethod<QStringList>(d->connection, Command::SettingsChildGroups);
    return d->local().childGroups();
}

QStringList QSettingsWrapper::childKeys() const
{
    if (d->createSocket())
        return callRemoteMethod<QStringList>(d->connection, Command::SettingsChildKeys);
    return d->local().childKeys();
}

void QSettingsWrapper::clear()
{
    if (d->createSocket())
        callRemoteVoidMethod(d->connection, Command::SettingsClear);
    else
        d->local().clear();
}

void QSettingsWrapper::sync()
{
    if (d->createSocket())
        callRemoteVoidMethod(d->connection, Command::SettingsSync);
    else
        d->file ? d->file->sync() : d->twin->sync();
}

QSettingsWrapper::Status QSettingsWrapper::status() const
{
    if (d->createSocket())
        return Status(callRemoteMethod<int>(d->connection, Command::SettingsStatus));
    return Status(d->file ? d->file->status() : d->twin->status());
}

bool QSettingsWrapper::isWritable() const
{
    if (d->createSocket())
        return callRemoteMethod<bool>(d->connection, Command::SettingsIsWritable);
    return d->file ? d->file->isWritable() : d->twin->isWritable();
}

QString QSettingsWrapper::errorString() const
{
    if (d->createSocket())
        return callRemoteMethod<QString>(d->connection, Command::SettingsErrorString);
    return d->file ? d->file->errorString() : QString();
}

QString QSettingsWrapper::fileName() const
{
    if (d->createSocket())
        return callRemoteMethod<QString>(d->connection, Command::SettingsFileName);
    return d->localFileName();
}

QString QSettingsWrapper::organizationName() const
{
    if (d->createSocket())
        return callRemoteMethod<QString>(d->connection, Command::SettingsOrganizationName);
    return d->twin ? d->twin->organizationName() : d->local().organizationName();
}

QString QSettingsWrapper::applicationName() const
{
    if (d->createSocket())
        return callRemoteMethod<QString>(d->connection, Command::SettingsApplicationName);
    return d->twin ? d->twin->applicationName() : d->local().applicationName();
}

bool QSettingsWrapper::fallbacksEnabled() const
{
    if (d->createSocket())
        return callRemoteMethod<bool>(d->connection, Command::SettingsFallbacksEnabled);
    return d->local().fallbacksEnabled();
}

void QSettingsWrapper::setFallbacksEnabled(bool b)
{
    if (d->createSocket())
        callRemoteVoidMethod(d->connection, Command::SettingsSetFallbacksEnabled, b);
    else
        d->local().setFallbacksEnabled(b);
}

QSettingsWrapper::Format QSettingsWrapper::format() const
{
    return Format(d->local().format());
}

QSettingsWrapper::Scope QSettingsWrapper::scope() const
{
    return Scope(d->local().scope());
}

QTextCodec *QSettingsWrapper::iniCodec() const
{
    return d->local().iniCodec();
}

void QSettingsWrapper::setIniCodec(QTextCodec *codec)
{
    d->local().setIniCodec(codec);
}

void QSettingsWrapper::setIniCodec(const char *codecName)
{
    d->local().setIniCodec(codecName);
}
