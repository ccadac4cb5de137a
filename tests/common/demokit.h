// The demo kit: the installer and the repository it installs from, as the developer programs
// write them with the fixture builders. kw-makedemo writes it for the demo, kw-screenshots
// shows the wizard with it. The installer's configuration names the repository, a logo and a
// watermark (plain pictures drawn here) and the maintenance tool's introduction titles.
#ifndef KW_TESTS_COMMON_DEMOKIT_H
#define KW_TESTS_COMMON_DEMOKIT_H

#include <QByteArray>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace KwTest {

struct DemoKitOptions
{
    // Generated packages beside the demo's own base package, and their archives.
    int packages = 2;
    int archivesPerPackage = 1;
    int filesPerArchive = 3;
    qint64 fileSize = 4096;
    // Folders between each archive's folder ("pN/aM") and its files.
    int extraDepth = 0;
    // Where the installer reads the repository; empty: the repository folder as a file URL.
    QUrl url;
    // Package name -> version, for the packages that are not at 1.0.0: a repository that
    // offers an update. The base package's README names its version.
    QMap<QString, QString> versions;
    // The installer's config.xml stored as it is in installer.dat, not compressed, so that a
    // test can damage its text there.
    bool plainConfig = false;
    // Forms of the base package: file name -> content of the .ui file.
    QMap<QString, QByteArray> baseForms;
    // The product and its maintenance tool, as a kit of another vendor names them.
    QString productName = QStringLiteral("Demo Kit");
    QString toolName = QStringLiteral("DemoKitMaintenanceTool");
    // Script lines the base package's createOperations() runs besides its own steps (component
    // is the package): the steps a vendor's package adds.
    QByteArray baseOperations;
    // Script lines of the generated packages, as baseOperations: package name -> lines.
    QMap<QString, QByteArray> packageOperations;
    // More files of the base package's archive: path below the target -> content.
    QMap<QString, QByteArray> baseFiles;
    // The text of the base package's licence, "Demo Licence": a repository that offers other
    // terms under that name.
    QByteArray baseLicense = QByteArrayLiteral("Use the demo kit as you like.\n");
    // The file name of the base package's licence.
    QString baseLicenseFile = QStringLiteral("license.txt");
    // More files of a generated package's first archive: package name -> path below the target
    // -> content.
    QMap<QString, QMap<QString, QByteArray>> packageFiles;
    // Licences of the generated packages: package name -> licence name -> (file name, text).
    QMap<QString, QMap<QString, QPair<QString, QByteArray>>> packageLicenses;
    // Script lines a package's Component() runs when the package is loaded, whether it is
    // installed or not: package name -> lines.
    QMap<QString, QByteArray> constructorLines;
    // Every package's step that waits while KW_DEMO_HOLD says so (a process the run starts
    // and undoes). A test that repeats runs many times may leave it out.
    bool holdStep = true;
};

// The names of the demo kit's packages: the base package, then the generated ones.
QStringList demoKitPackages(const DemoKitOptions &options);

// Writes <folder>/repository/ and <folder>/DemoKit.app/Contents/Resources/installer.dat and
// returns the path of installer.dat, or an empty text with the reason in *error.
QString writeDemoKit(const QString &folder, const DemoKitOptions &options, QString *error);

// Writes only <folder>/repository/ (the whole folder anew); false with the reason in *error.
bool writeDemoKitRepository(const QString &folder, const DemoKitOptions &options, QString *error);

// The address the installer of writeDemoKit(folder, options) reads its repository from.
QUrl demoKitRepositoryUrl(const QString &folder, const DemoKitOptions &options);

} // namespace KwTest

#endif // KW_TESTS_COMMON_DEMOKIT_H
