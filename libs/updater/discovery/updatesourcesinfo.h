// The update sources of the application, ordered by priority as they are added, and the
// update-sources file they are read from and saved to. Pending changes are saved before the
// file is read again and when the object is destroyed.
#ifndef KW_UPDATER_DISCOVERY_UPDATESOURCESINFO_H
#define KW_UPDATER_DISCOVERY_UPDATESOURCESINFO_H

#include "updater/discovery/updatesourceinfo.h"

#include <QObject>

#include <memory>

namespace VexoUpdater {

class Application;

class UpdateSourcesInfo : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(UpdateSourcesInfo)

public:
    enum Error {
        NoError = 0,
        NotYetReadError = 1,
        CouldNotReadSourceFileError = 2,
        InvalidXmlError = 3,
        InvalidContentError = 4,
        CouldNotSaveChangesError = 5
    };

    // The application is the owner and the QObject parent.
    explicit UpdateSourcesInfo(Application *application);
    ~UpdateSourcesInfo() override;

    Application *application() const;

    bool isValid() const;
    int error() const;
    QString errorString() const;

    bool isModified() const;
    void setModified(bool modified);

    QString fileName() const;
    void setFileName(const QString &fileName);

    int updateSourceInfoCount() const;
    UpdateSourceInfo updateSourceInfo(int index) const;

    void addUpdateSourceInfo(const UpdateSourceInfo &info);
    void removeUpdateSourceInfo(const UpdateSourceInfo &info);
    void removeUpdateSourceInfoAt(int index);
    void setUpdateSourceInfoAt(int index, const UpdateSourceInfo &info);

public Q_SLOTS:
    void refresh();

Q_SIGNALS:
    void reset();
    void updateSourceInfoAdded(const VexoUpdater::UpdateSourceInfo &info);
    void updateSourceInfoRemoved(const VexoUpdater::UpdateSourceInfo &info);
    void updateSourceInfoChanged(const VexoUpdater::UpdateSourceInfo &newInfo,
                                 const VexoUpdater::UpdateSourceInfo &oldInfo);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_DISCOVERY_UPDATESOURCESINFO_H
