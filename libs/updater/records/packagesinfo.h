// The installed-packages file (components.xml of an installation): application name,
// version and compatibility level, and one PackageInfo per installed package. Changes stay in
// memory until writeToDisk() or destruction; the file is replaced atomically (a link at its name
// is replaced, never written through), so a reader never sees a half written record and a
// failed write keeps the previous file.
#ifndef KW_UPDATER_RECORDS_PACKAGESINFO_H
#define KW_UPDATER_RECORDS_PACKAGESINFO_H

#include "updater/records/packageinfo.h"

#include <QObject>
#include <QVector>

#include <memory>

namespace VexoUpdater {

class Application;

class PackagesInfo : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PackagesInfo)

public:
    enum Error {
        NoError = 0,
        FileMissingError = 1,
        FileOpenError = 2,
        XmlParseError = 3,
        ContentError = 4
    };

    // The application is the owner and the QObject parent.
    explicit PackagesInfo(Application *application);
    ~PackagesInfo() override;

    Application *application() const;

    QString fileName() const;
    void setFileName(const QString &fileName);

    bool isValid() const;
    int error() const;
    QString errorString() const;

    QString applicationName() const;
    void setApplicationName(const QString &name);
    QString applicationVersion() const;
    void setApplicationVersion(const QString &version);
    int compatLevel() const;
    void setCompatLevel(int level);

    int packageInfoCount() const;
    PackageInfo packageInfo(int index) const;
    QVector<PackageInfo> packageInfos() const;
    int findPackageInfo(const QString &name) const;

    bool installPackage(const QString &name, const QString &version, const QString &title,
                        const QString &description, const QStringList &dependencies,
                        bool forcedInstallation, bool virtualComponent, quint64 uncompressedSize,
                        const QString &inheritVersionFrom);
    bool updatePackage(const QString &name, const QString &version, const QDate &date);
    bool removePackage(const QString &name);
    void clearPackageInfoList();

    // Writes pending changes. Returns false, with the reason in *error, when the file could
    // not be written; the previous file is then left as it was and the changes stay pending
    // for the next attempt. A file that could not be read (error() other than NoError and
    // FileMissingError) is never written: false, and it stays byte for byte.
    bool writeToDisk(QString *error = nullptr);

public Q_SLOTS:
    void refresh();

Q_SIGNALS:
    void reset();

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_RECORDS_PACKAGESINFO_H
