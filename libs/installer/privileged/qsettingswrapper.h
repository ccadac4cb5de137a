// QSettingsWrapper: the installer's way to read and write settings. It has QSettings's
// interface and always keeps a local QSettings (its twin) built from the same arguments. A
// facade in the native format forwards its calls to a settings object inside the privileged
// helper once a call is made while forwarding is on, so files that need administrator rights
// can be written; that object works on the twin's file. Facades in any other format (INI)
// always stay local.
//
// The facade works on a settings file, and on the settings of an application in the file that
// holds them first (the user's own for the user scope: without the system-wide files QSettings
// falls back to), as a ConfinedSettings: by the helper's object, and by the facade itself where
// it works here. So a settings file below the installation folder
// (FileAccess::installationFolder()) is read and written inside it, never through a link; a
// file is written whole, only when it was understood and every byte of it could be written,
// else it stays as it was and status() says so; and where root writes (the helper, or this
// process), its new file never takes the place of another user's: the sync fails instead.
//
// Values written in one mode are not seen in the other. A facade and its connection belong to
// the thread that created it; calls block.
#ifndef KW_INSTALLER_PRIVILEGED_QSETTINGSWRAPPER_H
#define KW_INSTALLER_PRIVILEGED_QSETTINGSWRAPPER_H

#include <QObject>
#include <QSettings>
#include <QStringList>
#include <QVariant>

#include <memory>

class QTextCodec;

class QSettingsWrapper : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QSettingsWrapper)

public:
    enum Format {
        NativeFormat = QSettings::NativeFormat,
        IniFormat = QSettings::IniFormat,
        InvalidFormat = QSettings::InvalidFormat
    };
    enum Scope { UserScope = QSettings::UserScope, SystemScope = QSettings::SystemScope };
    enum Status {
        NoError = QSettings::NoError,
        AccessError = QSettings::AccessError,
        FormatError = QSettings::FormatError
    };

    explicit QSettingsWrapper(const QString &organization, const QString &application = QString(),
                              QObject *parent = nullptr);
    QSettingsWrapper(Scope scope, const QString &organization,
                     const QString &application = QString(), QObject *parent = nullptr);
    QSettingsWrapper(Format format, Scope scope, const QString &organization,
                     const QString &application = QString(), QObject *parent = nullptr);
    QSettingsWrapper(const QString &fileName, Format format, QObject *parent = nullptr);
    explicit QSettingsWrapper(QObject *parent = nullptr);
    // In remote mode the helper's settings object is released, which writes pending changes.
    ~QSettingsWrapper() override;

    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    void setValue(const QString &key, const QVariant &value);
    bool contains(const QString &key) const;
    void remove(const QString &key);

    void beginGroup(const QString &prefix);
    void endGroup();
    QString group() const;

    int beginReadArray(const QString &prefix);
    void beginWriteArray(const QString &prefix, int size = -1);
    void setArrayIndex(int i);
    void endArray();

    QStringList allKeys() const;
    QStringList childGroups() const;
    QStringList childKeys() const;

    void clear();
    void sync();
    Status status() const;
    bool isWritable() const;
    // Why the settings file is refused or was not written (ConfinedSettings); empty
    // otherwise.
    QString errorString() const;

    QString fileName() const;
    QString organizationName() const;
    QString applicationName() const;

    bool fallbacksEnabled() const;
    void setFallbacksEnabled(bool b);

    // Always the twin's.
    Format format() const;
    Scope scope() const;
    QTextCodec *iniCodec() const;
    void setIniCodec(QTextCodec *codec);
    void setIniCodec(const char *codecName);

private:
    class Private;
    std::unique_ptr<Private> d;
};

#endif // KW_INSTALLER_PRIVILEGED_QSETTINGSWRAPPER_H
