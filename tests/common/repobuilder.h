// Builds repository folders the way the repository jobs read them, with the library's own 7z
// facade: Updates.xml with every element the parser and the components read, per package
// "<name>/<version>meta.7z" (its SHA-1 in the package's "SHA1") holding the folder "<name>/"
// (script, licences, forms) and the data archives "<name>/<version><archive>", each with a
// ".sha1" file of exactly 40 lower-case hex digits. Sizes and counts are parameters, so the same
// builder makes the small repositories of the tests and the SDK-sized ones of the benchmarks.
//
// A local repository is reached through url(), a file:// URL: the metadata job appends to the
// URL, which a bare path does not survive.
#ifndef KW_TESTS_COMMON_REPOBUILDER_H
#define KW_TESTS_COMMON_REPOBUILDER_H

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVector>

namespace KwTest {

struct RepoPackage
{
    QString name; // dotted: "kit.tools.debugger"
    QString version = QStringLiteral("1.0.0");
    QString displayName;
    QString description;
    QString releaseDate = QStringLiteral("2026-01-01");
    QString dependencies; // comma-separated, as stored
    QString autoDependOn;
    QString replaces;
    QString isDefault = QStringLiteral("false");
    QString isVirtual = QStringLiteral("false");
    QString essential = QStringLiteral("false");
    QString forcedInstallation = QStringLiteral("false");
    int sortingPriority = 0;
    // Script file name -> content; the name goes into "Script".
    QString scriptName;
    QByteArray script;
    // Licence name -> (file name, text).
    QMap<QString, QPair<QString, QByteArray>> licenses;
    // Form file name -> content; the names go into "UserInterfaces".
    QMap<QString, QByteArray> forms;
    // Data archives: archive name ("content.7z") -> files inside it (relative path -> data).
    QMap<QString, QMap<QString, QByteArray>> archives;
};

class RepoBuilder
{
public:
    void setApplication(const QString &name, const QString &version);
    // Written as the document element's "Checksum" child when set.
    void setChecksum(bool checksum);

    void addPackage(const RepoPackage &package);
    // count packages "<prefix>.pN", each with archivesPerPackage archives of filesPerArchive
    // files of fileSize bytes (deterministic, incompressible), in "pN/aM/" and extraDepth more
    // folders below it, each named "d".
    void addGeneratedPackages(const QString &prefix, int count, int archivesPerPackage,
                              int filesPerArchive, qint64 fileSize, int extraDepth = 0);

    QVector<RepoPackage> packages() const { return m_packages; }

    // Writes the repository into dir (created when missing); false with a warning when
    // anything failed.
    bool write(const QString &dir) const;

    static QUrl url(const QString &dir);
    // The 40 lower-case hex digits of data's SHA-1.
    static QByteArray sha1Hex(const QByteArray &data);

    // Puts data in the place of the data archive "<package>/<version><archive>" of the
    // repository written into dir, with its ".sha1", and announces its size in Updates.xml (the
    // download stops at the size announced): an archive a test makes by hand.
    static bool replaceArchive(const QString &dir, const QString &package, const QString &version,
                               const QString &archive, const QByteArray &data);

    // A data archive of a written repository as a server may spoil it: one byte inverted, so
    // that its ".sha1" no longer fits.
    static bool alterArchive(const QString &archive);
    // Damaged where its ".sha1" cannot see it: packed data inverted after the 32-byte start
    // header (the archive still opens) and the ".sha1" written anew, so that the download
    // passes and unpacking fails.
    static bool damageArchive(const QString &archive);

private:
    QString m_applicationName = QStringLiteral("{AnyApplication}");
    QString m_applicationVersion = QStringLiteral("1.0.0");
    int m_checksum = -1;
    QVector<RepoPackage> m_packages;
};

} // namespace KwTest

#endif // KW_TESTS_COMMON_REPOBUILDER_H
