#include "qsettingswrapper.h"

#include "remotecall.h"

#include <QTcpSocket>

namespace {

const QString scCreateSettings = QStringLiteral("createQSettings");
const QString scDestroySettings = QStringLiteral("destroyQSettings");
const QString scValue = QStringLiteral("QSettings::value");
const QString scSetValue = QStringLiteral("QSettings::setValue");
const QString scContains = QStringLiteral("QSettings::contains");
const QString scRemove = QStringLiteral("QSettings::remove");
const QString scBeginGroup = QStringLiteral("QSettings::beginGroup");
const QString scEndGroup = QStringLiteral("QSettings::endGroup");
const QString scGroup = QStringLiteral("QSettings::group");
const QString scBeginReadArray = QStringLiteral("QSettings::beginReadArray");
const QString scBeginWriteArray = QStringLiteral("QSettings::beginWriteArray");
const QString scSetArrayIndex = QStringLiteral("QSettings::setArrayIndex");
const QString scEndArray = QStringLiteral("QSettings::endArray");
const QString scAllKeys = QStringLiteral("QSettings::allKeys");
const QString scChildGroups = QStringLiteral("QSettings::childGroups");
const QString scChildKeys = QStringLiteral("QSettings::childKeys");
const QString scClear = QStringLiteral("QSettings::clear");
const QString scSync = QStringLiteral("QSettings::sync");
const QString scStatus = QStringLiteral("QSettings::status");
const QString scIsWritable = QStringLiteral("QSettings::isWritable");
const QString scFileName = QStringLiteral("QSettings::fileName");
const QString scOrganizationName = QStringLiteral("QSettings::organizationName");
const QString scApplicationName = QStringLiteral("QSettings::applicationName");
const QString scFallbacksEnabled = QStringLiteral("QSettings::fallbacksEnabled");
const QString scSetFallbacksEnabled = QStringLiteral("QSettings::setFallbacksEnabled");

} // namespace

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
    QTcpSocket *socket = nullptr;
    QDataStream stream;
};

bool QSettingsWrapper::Private::createSocket()
{
    if (!nativeFormat || !RemoteCall::isForwardingActive())
        return false;
    if (RemoteCall::isConnected(socket))
        return true;

    RemoteCall::closeConnection(socket, stream, scDestroySettings);
    // The helper runs as another user: a name it resolved itself would point into that user's
    // settings, not into the file the twin stands for. So it always gets the twin's file.
    socket = RemoteCall::openConnection(stream,
                                        RemoteCall::request(scCreateSettings, settings.fileName()));
    return socket != nullptr;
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
    RemoteCall::closeConnection(d->socket, d->stream, scDestroySettings);
    delete d;
}

QVariant QSettingsWrapper::value(const QString &key, const QVariant &defaultValue) const
{
    if (d->createSocket())
        return callRemoteMethod<QVariant>(d->stream, 0, scValue, key, defaultValue);
    return d->settings.value(key, defaultValue);
}

void QSettingsWrapper::setValue(const QString &key, const QVariant &value)
{
    if (d->createSocket())
        callRemoteVoidMethod(d->stream, scSetValue, key, value);
    else
        d->settings.setValue(key, value);
}

bool QSettingsWrapper::contains(const QString &key) const
{
    if (d->createSocket())
        return callRemoteMethod<bool>(d->stream, 0, scContains, key);
    return d->settings.contains(key);
}

void QSettingsWrapper::remove(const QString &key)
{
    if (d->createSocket())
        callRemoteVoidMethod(d->stream, scRemove, key);
    else
        d->settings.remove(key);
}

void QSettingsWrapper::beginGroup(const QString &prefix)
{
    if (d->createSocket())
        callRemoteVoidMethod(d->stream, scBeginGroup, prefix);
    else
        d->settings.beginGroup(prefix);
}

void QSettingsWrapper::endGroup()
{
    if (d->createSocket())
        callRemoteVoidMethod(d->stream, scEndGroup);
    else
        d->settings.endGroup();
}

QString QSettingsWrapper::group() const
{
    if (d->createSocket())
        return callRemoteMethod<QString>(d->stream, 0, scGroup);
    return d->settings.group();
}

int QSettingsWrapper::beginReadArray(const QString &prefix)
{
    if (d->createSocket())
        return callRemoteMethod<int>(d->stream, 0, scBeginReadArray, prefix);
    return d->settings.beginReadArray(prefix);
}

void QSettingsWrapper::beginWriteArray(const QString &prefix, int size)
{
    if (d->createSocket())
        callRemoteVoidMethod(d->stream, scBeginWriteArray, prefix, size);
    else
        d->settings.beginWriteArray(prefix, size);
}

void QSettingsWrapper::setArrayIndex(int i)
{
    if (d->createSocket())
        callRemoteVoidMethod(d->stream, scSetArrayIndex, i);
    else
        d->settings.setArrayIndex(i);
}

void QSettingsWrapper::endArray()
{
    if (d->createSocket())
        callRemoteVoidMethod(d->stream, scEndArray);
    else
        d->settings.endArray();
}

QStringList QSettingsWrapper::allKeys() const
{
    if (d->createSocket())
        return callRemoteMethod<QStringList>(d->stream, 0, scAllKeys);
    return d->settings.allKeys();
}

QStringList QSettingsWrapper::childGroups() const
{
    if (d->createSocket())
        return callRemoteMethod<QStringList>(d->stream, 0, scChildGroups);
    return d->settings.childGroups();
}

QStringList QSettingsWrapper::childKeys() const
{
    if (d->createSocket())
        return callRemoteMethod<QStringList>(d->stream, 0, scChildKeys);
    return d->settings.childKeys();
}

void QSettingsWrapper::clear()
{
    if (d->createSocket())
        callRemoteVoidMethod(d->stream, scClear);
    else
        d->settings.clear();
}

void QSettingsWrapper::sync()
{
    if (d->createSocket())
        callRemoteVoidMethod(d->stream, scSync);
    else
        d->settings.sync();
}

QSettingsWrapper::Status QSettingsWrapper::status() const
{
    if (d->createSocket())
        return Status(callRemoteMethod<int>(d->stream, 0, scStatus));
    return Status(d->settings.status());
}

bool QSettingsWrapper::isWritable() const
{
    if (d->createSocket())
        return callRemoteMethod<bool>(d->stream, 0, scIsWritable);
    return d->settings.isWritable();
}

QString QSettingsWrapper::fileName() const
{
    if (d->createSocket())
        return callRemoteMethod<QString>(d->stream, 0, scFileName);
    return d->settings.fileName();
}

QString QSettingsWrapper::organizationName() const
{
    if (d->createSocket())
        return callRemoteMethod<QString>(d->stream, 0, scOrganizationName);
    return d->settings.organizationName();
}

QString QSettingsWrapper::applicationName() const
{
    if (d->createSocket())
        return callRemoteMethod<QString>(d->stream, 0, scApplicationName);
    return d->settings.applicationName();
}

bool QSettingsWrapper::fallbacksEnabled() const
{
    if (d->createSocket())
        return callRemoteMethod<bool>(d->stream, 0, scFallbacksEnabled);
    return d->settings.fallbacksEnabled();
}

void QSettingsWrapper::setFallbacksEnabled(bool b)
{
    if (d->createSocket())
        callRemoteVoidMethod(d->stream, scSetFallbacksEnabled, b);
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
