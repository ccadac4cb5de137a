// Pakmor::UpdateSettings: the preferences of a periodic update check (interval, time and
// result of the last check, whether only important updates count, the repositories to check),
// kept in the application's settings store or in one that the caller provides.
#ifndef KW_INSTALLER_CONFIG_UPDATESETTINGS_H
#define KW_INSTALLER_CONFIG_UPDATESETTINGS_H

#include "installer/config/repository.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <memory>

class QSettings;

namespace Pakmor {

class UpdateSettings
{
public:
    UpdateSettings();
    ~UpdateSettings();

    // Makes every UpdateSettings read and write through settings (not owned) instead of its
    // own store; null goes back to the own stores.
    static void setSettingsSource(QSettings *settings);

    int updateInterval() const;
    void setUpdateInterval(int seconds);

    QDateTime lastCheck() const;
    void setLastCheck(const QDateTime &lastCheck);

    QString lastResult() const;
    void setLastResult(const QString &lastResult);

    bool checkOnlyImportantUpdates() const;
    void setCheckOnlyImportantUpdates(bool checkOnlyImportantUpdates);

    // Only the URLs are stored: read back, every repository is enabled, not default and
    // without credentials. With nothing stored, the installer configuration's default
    // repositories are returned (throws Pakmor::Error when it cannot be read).
    QSet<Repository> repositories() const;
    void setRepositories(const QSet<Repository> &repositories);

private:
    Q_DISABLE_COPY(UpdateSettings)
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakmor

#endif // KW_INSTALLER_CONFIG_UPDATESETTINGS_H
