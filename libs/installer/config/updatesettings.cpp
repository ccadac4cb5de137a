/*
 * Reads and writes the update-check preferences under "updatesettings/" in a QSettings store. Each
 * instance owns a store, but one set through setSettingsSource() serves every instance while it is
 * set. Construction and destruction sync the store, so an instance sees what was written before it
 * and saves its changes when it goes. Repositories are kept as an indexed array of URLs; when none
 * are stored, the installer's own config.xml supplies them.
 */
#include "installer/config/updatesettings.h"

#include "installer/config/settings.h"

#include <QSettings>

namespace Pakmor {

class UpdateSettings::Private
{
public:
    // Checked on every access, so changing the source also redirects instances that already exist.
    QSettings &settings() { return externalSettings ? *externalSettings : ownSettings; }

    QSettings ownSettings;
    static QSettings *externalSettings;
};

QSettings *UpdateSettings::Private::externalSettings = nullptr;

UpdateSettings::UpdateSettings()
    : d(new Private)
{
    // Syncing first makes values written by another QSettings on the same store visible here.
    d->settings().sync();
}

UpdateSettings::~UpdateSettings()
{
    d->settings().sync();
}

void UpdateSettings::setSettingsSource(QSettings *settings)
{
    Private::externalSettings = settings;
}

int UpdateSettings::updateInterval() const
{
    // With nothing stored, the default is 60*60*24*7 = 604800 seconds, one week.
    return d->settings().value(QStringLiteral("updatesettings/interval"), 60 * 60 * 24 * 7).toInt();
}

void UpdateSettings::setUpdateInterval(int seconds)
{
    d->settings().setValue(QStringLiteral("updatesettings/interval"), seconds);
}

QDateTime UpdateSettings::lastCheck() const
{
    return d->settings().value(QStringLiteral("updatesettings/lastcheck")).toDateTime();
}

void UpdateSettings::setLastCheck(const QDateTime &lastCheck)
{
    d->settings().setValue(QStringLiteral("updatesettings/lastcheck"), lastCheck);
}

QString UpdateSettings::lastResult() const
{
    return d->settings().value(QStringLiteral("updatesettings/lastresult")).toString();
}

void UpdateSettings::setLastResult(const QString &lastResult)
{
    d->settings().setValue(QStringLiteral("updatesettings/lastresult"), lastResult);
}

bool UpdateSettings::checkOnlyImportantUpdates() const
{
    return d->settings().value(QStringLiteral("updatesettings/onlyimportant"), false).toBool();
}

void UpdateSettings::setCheckOnlyImportantUpdates(bool checkOnlyImportantUpdates)
{
    d->settings().setValue(QStringLiteral("updatesettings/onlyimportant"),
                           checkOnlyImportantUpdates);
}

QSet<Repository> UpdateSettings::repositories() const
{
    QSettings &settings = d->settings();
    QSet<Repository> result;
    // beginReadArray() returns the stored count, which is 0 when the array is absent, so the loop
    // is skipped and the fallback below applies.
    const int size = settings.beginReadArray(QStringLiteral("updatesettings/repositories"));
    for (int i = 0; i < size; ++i) {
        settings.setArrayIndex(i);
        result.insert(Repository(settings.value(QStringLiteral("url")).toUrl(), false));
    }
    settings.endArray();
    if (!result.isEmpty())
        return result;

    // Nothing chosen yet: check what the installer itself was configured with. The parsed
    // configuration only ever fills the default set, so that is the one to take.
    return Settings::fromFileAndPrefix(QStringLiteral(":/metadata/installer-config/config.xml"),
                                       QStringLiteral(":/metadata/installer-config/"))
        .defaultRepositories();
}

void UpdateSettings::setRepositories(const QSet<Repository> &repositories)
{
    QSettings &settings = d->settings();
    // Drop the previous entries first, so a shorter list leaves no stale URLs behind.
    settings.remove(QStringLiteral("updatesettings/repositories"));
    settings.beginWriteArray(QStringLiteral("updatesettings/repositories"), repositories.size());
    int i = 0;
    // A QSet has no order, so the array indexes follow its iteration order, not any order the
    // caller had in mind.
    for (const Repository &repository : repositories) {
        settings.setArrayIndex(i++);
        settings.setValue(QStringLiteral("url"), repository.url());
    }
    settings.endArray();
}

} // namespace Pakmor
