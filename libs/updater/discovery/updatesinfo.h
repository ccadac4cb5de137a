// Parser of a repository's package list, Updates.xml: the application it serves and one
// UpdateInfo per PackageUpdate or CompatUpdate, in document order. An implicitly shared value.
#ifndef KW_UPDATER_DISCOVERY_UPDATESINFO_H
#define KW_UPDATER_DISCOVERY_UPDATESINFO_H

#include "updater/discovery/updateinfo.h"

#include <QSharedDataPointer>

namespace VexoUpdater {

class UpdatesInfoData;

class UpdatesInfo
{
public:
    enum Error {
        NoError = 0,
        NotYetReadError = 1,
        CouldNotReadUpdateInfoError = 2,
        InvalidXmlError = 3,
        InvalidContentError = 4
    };

    UpdatesInfo();
    UpdatesInfo(const UpdatesInfo &other);
    UpdatesInfo &operator=(const UpdatesInfo &other);
    ~UpdatesInfo();

    // Reads the file at once, unless it is the one already read.
    void setFileName(const QString &fileName);
    QString fileName() const;

    bool isValid() const;
    int error() const;
    QString errorString() const;

    QString applicationName() const;
    QString applicationVersion() const;
    int compatLevel() const;

    // type is a set of UpdateType flags; 3 takes both kinds of entries.
    int updateInfoCount(int type) const;
    UpdateInfo updateInfo(int index) const;
    QList<UpdateInfo> updatesInfo(int type, int compatLevel = -1) const;

private:
    QSharedDataPointer<UpdatesInfoData> d;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_DISCOVERY_UPDATESINFO_H
