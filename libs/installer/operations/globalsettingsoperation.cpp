#include "installer/operations/globalsettingsoperation.h"

#include "installer/privileged/qsettingswrapper.h"

#include <memory>

namespace Pakmor {

namespace {
const QString scOldSettingValue = QStringLiteral("oldvalue");

// Whether the store understood all of its file: QSettings parses a file's sections only as it
// needs them, and writes back only what it understood, so a file it cannot read as settings
// would lose the rest (emptied, when it holds no settings at all).
bool understood(const QSettingsWrapper &settings)
{
    settings.allKeys();
    return settings.status() == QSettingsWrapper::NoError;
}
} // namespace

GlobalSettingsOperation::GlobalSettingsOperation()
{
    setName(QStringLiteral("GlobalConfig"));
}

void GlobalSettingsOperation::backup() { }

QSettingsWrapper *GlobalSettingsOperation::setup(QString *key, QString *value,
                                                 const QStringList &arguments)
{
    if (arguments.count() == 3) {
        *key = arguments.at(1);
        *value = arguments.at(2);
        return new QSettingsWrapper(arguments.at(0), QSettingsWrapper::NativeFormat);
    }
    if (arguments.count() == 4) {
        *key = arguments.at(2);
        *value = arguments.at(3);
        return new QSettingsWrapper(arguments.at(0), arguments.at(1));
    }
    setError(InvalidArguments,
             tr("Invalid arguments in %0: %1 arguments given, at least 3 expected.")
                 .arg(name())
                 .arg(arguments.count()));
    return nullptr;
}

bool GlobalSettingsOperation::performOperation()
{
    QString key, value;
    const std::unique_ptr<QSettingsWrapper> settings(setup(&key, &value, arguments()));
    if (!settings)
        return false;

    // The store says why where it knows (a settings file inside the installation at a link).
    const auto fail = [this, &settings](const QString &text) {
        const QString reason = settings->errorString();
        setError(UserDefinedError, reason.isEmpty() ? text : tr("%1: %2").arg(text, reason));
        return false;
    };
    if (!settings->isWritable())
        return fail(tr("Settings are not writable"));
    if (!understood(*settings)) {
        setError(UserDefinedError,
                 tr("Failed to write settings: %1 cannot be read as settings, and is left as it "
                    "is.")
                     .arg(settings->fileName()));
        return false;
    }

    const QVariant oldValue = settings->value(key);
    settings->setValue(key, value);
    settings->sync();
    if (settings->status() != QSettingsWrapper::NoError)
        return fail(tr("Failed to write settings"));
    setValue(scOldSettingValue, oldValue);
    return true;
}

bool GlobalSettingsOperation::undoOperation()
{
    QString key, value;
    const std::unique_ptr<QSettingsWrapper> settings(setup(&key, &value, arguments()));
    if (!settings)
        return false;

    const QVariant oldValue = this->value(scOldSettingValue);
    // Only the value written here is put back: a change made since belongs to somebody else,
    // and a file that does not read as settings now is left as it is.
    if (understood(*settings) && settings->value(key) == QVariant(value)) {
        if (oldValue.isNull())
            settings->remove(key);
        else
            settings->setValue(key, oldValue);
    }
    return true;
}

bool GlobalSettingsOperation::testOperation()
{
    return true;
}

VexoUpdater::UpdateOperation *GlobalSettingsOperation::clone() const
{
    return new GlobalSettingsOperation();
}

} // namespace Pakmor
