// The demo kit: the installer and the repository it installs from, as the developer programs
// write them with the fixture builders. kw-makedemo writes it for the demo, kw-screenshots
// shows the wizard with it. The installer's configuration names the repository, a logo and a
// watermark (plain pictures drawn here) and the maintenance tool's introduction titles.
#ifndef KW_TESTS_COMMON_DEMOKIT_H
#define KW_TESTS_COMMON_DEMOKIT_H

#include <QString>
#include <QUrl>

namespace KwTest {

struct DemoKitOptions
{
    // Generated packages beside the demo's own base package, and their archives.
    int packages = 2;
    int archivesPerPackage = 1;
    int filesPerArchive = 3;
    qint64 fileSize = 4096;
    // Where the installer reads the repository; empty: the repository folder as a file URL.
    QUrl url;
};

// Writes <folder>/repository/ and <folder>/DemoKit.app/Contents/Resources/installer.dat and
// returns the path of installer.dat, or an empty text with the reason in *error.
QString writeDemoKit(const QString &folder, const DemoKitOptions &options, QString *error);

// The address the installer of writeDemoKit(folder, options) reads its repository from.
QUrl demoKitRepositoryUrl(const QString &folder, const DemoKitOptions &options);

} // namespace KwTest

#endif // KW_TESTS_COMMON_DEMOKIT_H
