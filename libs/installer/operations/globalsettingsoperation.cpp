#include "installer/operations/globalsettingsoperation.h"

#include "installer/privileged/qsettingswrapper.h"

#include <memory>

namespace Pakmor {

namespace {
const QString scOldSettingValue = QStringLiteral("oldvalue");
}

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

    if (!settings->isWritable()) {
        setError(UserDefinedError, tr("Settings are not writable"));
        return false;
    }

    const QVariant oldValue = settings->value(key);
    settings->setValue(key, value);
    settings->sync();
    if (settings->status() != QSettingsWrapper::NoError) {
        setError(UserDefinedError, tr("Failed to write settings"));
        return false;
    }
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
    // Only the value written here is put back: a change made since belongs to somebody else.
    if (settings->value(key) == QVariant(value)) {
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
