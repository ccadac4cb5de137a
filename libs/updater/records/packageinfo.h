// One record of the installed-packages file: what is installed under a package name.
#ifndef KW_UPDATER_RECORDS_PACKAGEINFO_H
#define KW_UPDATER_RECORDS_PACKAGEINFO_H

#include <QDate>
#include <QString>
#include <QStringList>

namespace VexoUpdater {

struct PackageInfo
{
    QString name;
    QString pixmap;
    QString title;
    QString description;
    QString version;
    QString inheritVersionFrom; // package whose version this one follows; empty for none
    QStringList dependencies;
    QDate lastUpdateDate; // null when never updated
    QDate installDate;
    bool forcedInstallation = false;
    bool virtualComponent = false;
    quint64 uncompressedSize = 0;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_RECORDS_PACKAGEINFO_H
