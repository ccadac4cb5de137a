// A small persistent key/value store of the update library. The application object owns the
// store it is given; without one it keeps its values in the application's settings.
#ifndef KW_UPDATER_RECORDS_CONFIGURATIONINTERFACE_H
#define KW_UPDATER_RECORDS_CONFIGURATIONINTERFACE_H

#include <QString>
#include <QVariant>

namespace VexoUpdater {

class ConfigurationInterface
{
public:
    virtual ~ConfigurationInterface() { }
    virtual QVariant value(const QString &key) const = 0;
    virtual void setValue(const QString &key, const QVariant &value) = 0;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_RECORDS_CONFIGURATIONINTERFACE_H
