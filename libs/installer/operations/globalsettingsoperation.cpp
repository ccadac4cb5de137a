#include "installer/operations/globalsettingsoperation.h"

#include "installer/privileged/qsettingswrapper.h"

#include <memory>

namespace Pakmor {

namespace {
const QString scOldSettingValue = QStringLiteral("oldvalue");
// Whether the key was there before: an invalid earlier value ("@Invalid()" in the file, as an
// empty list is written) is a value all the same. Records of earlier versions do not hold it.
const QString scOldSettingPresent = QStringLiteral("oldvaluepresent");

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

    const bool present = settings->contains(key);
    const QVariant oldValue = settings->value(key);
    // Performed again (a failed update puts back the version it had undone): the key is
    // written only while it holds what this step found there before. When its undo left a
    // value that somebody set since (the user, another component), that value stays.
    if (performedBefore() && !holdsEarlierValue(present, oldValue))
        return true;
    // The undo puts back what the record keeps: a value that it would not give back as it was
    // would be lost, so the key is not changed then.
    if (present && !readsBackExactly(oldValue)) {
        setError(UserDefinedError,
                 tr("Failed to write settings: the value of %1 in %2 is of a type (%3) that "
                    "could not be put back, and is left as it is.")
                     .arg(key, settings->fileName(), QString::fromLatin1(oldValue.typeName())));
        return false;
    }
    settings->setValue(key, value);
    settings->sync();
    if (settings->status() != QSettingsWrapper::NoError)
        return fail(tr("Failed to write settings"));
    setValue(scOldSettingValue, oldValue);
    setValue(scOldSettingPresent, present);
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
    if (!understood(*settings) || settings->value(key) != QVariant(value))
        return true;
    if (earlierPresent())
        settings->setValue(key, oldValue);
    else
        settings->remove(key);
    // A write that failed (a full disk) leaves the file as it was, with this step's value: the
    // undo is not done, and says why.
    settings->sync();
    if (settings->status() != QSettingsWrapper::NoError) {
        const QString reason = settings->errorString();
        const QString text
            = tr("Failed to put back the earlier value of %1 in %2").arg(key, settings->fileName());
        setError(UserDefinedError, reason.isEmpty() ? text : tr("%1: %2").arg(text, reason));
        return false;
    }
    return true;
}

bool GlobalSettingsOperation::performedBefore() const
{
    return hasValue(scOldSettingPresent) || hasValue(scOldSettingValue);
}

bool GlobalSettingsOperation::earlierPresent() const
{
    // In a record of an earlier version an invalid earlier value stands for a key that was not
    // there. A null value (an empty text, a null date) was there all the same.
    return hasValue(scOldSettingPresent) ? value(scOldSettingPresent).toBool()
                                         : value(scOldSettingValue).isValid();
}

bool GlobalSettingsOperation::holdsEarlierValue(bool present, const QVariant &current) const
{
    if (present != earlierPresent())
        return false;
    return !present || current == value(scOldSettingValue);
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
