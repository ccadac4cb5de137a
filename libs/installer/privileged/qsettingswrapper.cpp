#include "installer/privileged/qsettingswrapper.h"

#include "installer/privileged/helperprotocol.h"
#include "installer/privileged/remotecall.h"

using namespace Pakmor::HelperProtocol;

class QSettingsWrapper::Private
{
public:
    template<typename... Args>
    explicit Private(bool nativeFormat, Args &&...twinArguments)
        : nativeFormat(nativeFormat)
        , settings(twinArguments...)
    { }

    // Decides where the current call goes: true for the helper (connecting and creating the
    // remote settings object first when needed), false for the twin.
    bool createSocket();

    const bool nativeFormat;
    QSettings settings;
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
    connection = RemoteCall::openConnection(Command::CreateSettings, nullptr, settings.fileName());
    return connection != nullptr;
}

QSettingsWrapper::QSettingsWrapper(const QString &organization, const QString &application,
                                   QObject *parent)
    : QObject(parent)
    , d(new Private(true, organization, application))
{ }

QSettingsWrapper::QSettingsWrapper(Scope scope, const QString &organization,
                                   const QString &application, QObject *parent)
    : QObject(parent)
    , d(new Private(true, QSettings::Scope(scope), organization, application))
{ }

QSettingsWrapper::QSettingsWrapper(Format format, Scope scope, const QString &organization,
                                   const QString &application, QObject *parent)
    : QObject(parent)
    , d(new Private(format == NativeFormat, QSettings::Format(format), QSettings::Scope(scope),
                    organization, application))
{ }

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
    return d->settings.value(key, defaultValue);
}

void QSettingsWrapper::setValue(const QString &key, const QVariant &value)
{
    if (d->createSocket())
        callRemoteVoidMethod(d->connection, Command::SettingsSetValue, key, value);
    else
        d->settings.setValue(key, value);
}

bool QSettingsWrapper::contains(const QString &key) const
{
    if (d->createSocket())
        return callRemoteMethod<bool>(d->connection, Command::SettingsContains, key);
    return d->settings.contains(key);
}

void QSettingsWrapper::remove(const QString &key)
{
    if (d->createSocket())
        callRemoteVoidMethod(d->connection, Command::SettingsRemove, key);
    else
        d->settings.remove(key);
}

void QSettingsWrapper::beginGroup(const QString &prefix)
{
    if (d->createSocket()) {
        ++d->remoteScopes;
        callRemoteVoidMethod(d->connection, Command::SettingsBeginGroup, prefix);
    } else {
        d->settings.beginGroup(prefix);
    }
}

void QSettingsWrapper::endGroup()
{
    if (d->createSocket()) {
        d->remoteScopes = qMax(0, d->remoteScopes - 1);
        callRemoteVoidMethod(d->connection, Command::SettingsEndGroup);
    } else {
        d->settings.endGroup();
    }
}

QString QSettingsWrapper::group() const
{
    if (d->createSocket())
        return callRemoteMethod<QString>(d->connection, Command::SettingsGroup);
    return d->settings.group();
}

int QSettingsWrapper::beginReadArray(const QString &prefix)
{
    if (d->createSocket()) {
        ++d->remoteScopes;
        return callRemoteMethod<int>(d->connection, Command::SettingsBeginReadArray, prefix);
    }
    return d->settings.beginReadArray(prefix);
}

void QSettingsWrapper::beginWriteArray(const QString &prefix, int size)
{
    if (d->createSocket()) {
        ++d->remoteScopes;
        callRemoteVoidMethod(d->connection, Command::SettingsBeginWriteArray, prefix, size);
    } else {
        d->settings.beginWriteArray(prefix, size);
    }
}

void QSettingsWrapper::setArrayIndex(int i)
{
    if (d->createSocket())
        callRemoteVoidMethod(d->connection, Command::SettingsSetArrayIndex, i);
    else
        d->settings.setArrayIndex(i);
}

void QSettingsWrapper::endArray()
{
    if (d->createSocket()) {
        d->remoteScopes = qMax(0, d->remoteScopes - 1);
        callRemoteVoidMethod(d->connection, Command::SettingsEndArray);
    } else {
        d->settings.endArray();
    }
}

QStringList QSettingsWrapper::allKeys() const
{
    if (d->createSocket())
        return callRemoteMethod<QStringList>(d->connection, Command::SettingsAllKeys);
    return d->settings.allKeys();
}

QStringList QSettingsWrapper::childGroups() const
{
    if (d->createSocket())
        return callRemoteMethod<QStringList>(d->connection, Command::SettingsChildGroups);
    return d->settings.childGroups();
}

QStringList QSettingsWrapper::childKeys() const
{
    if (d->createSocket())
        return callRemoteMethod<QStringList>(d->connection, Command::SettingsChildKeys);
    return d->settings.childKeys();
}

void QSettingsWrapper::clear()
{
    if (d->createSocket())
        callRemoteVoidMethod(d->connection, Command::SettingsClear);
    else
        d->settings.clear();
}

void QSettingsWrapper::sync()
{
    if (d->createSocket())
        callRemoteVoidMethod(d->connection, Command::SettingsSync);
    else
        d->settings.sync();
}

QSettingsWrapper::Status QSettingsWrapper::status() const
{
    if (d->createSocket())
        return Status(callRemoteMethod<int>(d->connection, Command::SettingsStatus));
    return Status(d->settings.status());
}

bool QSettingsWrapper::isWritable() const
{
    if (d->createSocket())
        return callRemoteMethod<bool>(d->connection, Command::SettingsIsWritable);
    return d->settings.isWritable();
}

QString QSettingsWrapper::fileName() const
{
    if (d->createSocket())
        return callRemoteMethod<QString>(d->connection, Command::SettingsFileName);
    return d->settings.fileName();
}

QString QSettingsWrapper::organizationName() const
{
    if (d->createSocket())
        return callRemoteMethod<QString>(d->connection, Command::SettingsOrganizationName);
    return d->settings.organizationName();
}

QString QSettingsWrapper::applicationName() const
{
    if (d->createSocket())
        return callRemoteMethod<QString>(d->connection, Command::SettingsApplicationName);
    return d->settings.applicationName();
}

bool QSettingsWrapper::fallbacksEnabled() const
{
    if (d->createSocket())
        return callRemoteMethod<bool>(d->connection, Command::SettingsFallbacksEnabled);
    return d->settings.fallbacksEnabled();
}

void QSettingsWrapper::setFallbacksEnabled(bool b)
{
    if (d->createSocket())
        callRemoteVoidMethod(d->connection, Command::SettingsSetFallbacksEnabled, b);
    else
        d->settings.setFallbacksEnabled(b);
}

QSettingsWrapper::Format QSettingsWrapper::format() const
{
    return Format(d->settings.format());
}

QSettingsWrapper::Scope QSettingsWrapper::scope() const
{
    return Scope(d->settings.scope());
}

QTextCodec *QSettingsWrapper::iniCodec() const
{
    return d->settings.iniCodec();
}

void QSettingsWrapper::setIniCodec(QTextCodec *codec)
{
    d->settings.setIniCodec(codec);
}

void QSettingsWrapper::setIniCodec(const char *codecName)
{
    d->settings.setIniCodec(codecName);
}
