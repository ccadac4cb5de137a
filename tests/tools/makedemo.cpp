// kw-makedemo <folder>: writes a demo installer and the repository it installs from, made with
// the same builders the tests use:
//   <folder>/repository/                  Updates.xml, metadata and data archives
//   <folder>/DemoKit.app/.../installer.dat   configuration pointing at the repository
// Optional: --packages N --archives N --files N --size BYTES for larger repositories, --url URL
// for the address the installer reads the repository from (default: the folder as a file URL).
#include "common/payloadbuilder.h"
#include "common/repobuilder.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes a demo installer and repository."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("folder"), QStringLiteral("Output folder."));
    const QCommandLineOption packages(QStringLiteral("packages"),
                                      QStringLiteral("Generated packages."), QStringLiteral("n"),
                                      QStringLiteral("2"));
    const QCommandLineOption archives(QStringLiteral("archives"),
                                      QStringLiteral("Archives per package."), QStringLiteral("n"),
                                      QStringLiteral("1"));
    const QCommandLineOption files(QStringLiteral("files"), QStringLiteral("Files per archive."),
                                   QStringLiteral("n"), QStringLiteral("3"));
    const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("Bytes per file."),
                                  QStringLiteral("bytes"), QStringLiteral("4096"));
    const QCommandLineOption url(QStringLiteral("url"), QStringLiteral("Repository address."),
                                 QStringLiteral("url"));
    parser.addOptions({ packages, archives, files, size, url });
    parser.process(app);
    if (parser.positionalArguments().count() != 1)
        parser.showHelp(1);

    const QString out = QDir(parser.positionalArguments().first()).absolutePath();
    const QString repository = out + QStringLiteral("/repository");

    KwTest::RepoPackage base;
    base.name = QStringLiteral("demokit.base");
    base.displayName = QStringLiteral("Demo Kit");
    base.description = QStringLiteral("The core of the demo kit.");
    base.isDefault = QStringLiteral("true");
    base.scriptName = QStringLiteral("installscript.qs");
    base.script = "function Component() {}\n";
    base.licenses.insert(
        QStringLiteral("Demo Licence"),
        qMakePair(QStringLiteral("license.txt"), QByteArray("Use the demo kit as you like.\n")));
    base.archives.insert(QStringLiteral("base.7z"),
                         { { QStringLiteral("demokit/README"), "Demo kit.\n" },
                           { QStringLiteral("demokit/bin/hello"), "#!/bin/sh\necho hello\n" } });

    KwTest::RepoBuilder repo;
    repo.setApplication(QStringLiteral("Demo Kit"), QStringLiteral("1.0.0"));
    repo.setChecksum(true);
    repo.addPackage(base);
    repo.addGeneratedPackages(QStringLiteral("demokit.extra"), parser.value(packages).toInt(),
                              parser.value(archives).toInt(), parser.value(files).toInt(),
                              parser.value(size).toLongLong());
    if (!repo.write(repository)) {
        std::fprintf(stderr, "cannot write the repository to %s\n", qPrintable(repository));
        return 1;
    }

    const QUrl repositoryUrl
        = parser.isSet(url) ? QUrl(parser.value(url)) : KwTest::RepoBuilder::url(repository);
    const QByteArray config
        = "<?xml version=\"1.0\"?>\n<Installer>\n"
          "    <Name>Demo Kit</Name>\n    <Version>1.0.0</Version>\n"
          "    <Title>Demo Kit Setup</Title>\n    <Publisher>Kitwarden</Publisher>\n"
          "    <TargetDir>@homeDir@/DemoKit</TargetDir>\n"
          "    <UninstallerName>DemoKitMaintenanceTool</UninstallerName>\n"
          "    <RemoteRepositories>\n        <Repository>\n            <Url>"
        + repositoryUrl.toEncoded()
        + "</Url>\n        </Repository>\n    </RemoteRepositories>\n</Installer>\n";
    KwTest::PayloadBuilder installer;
    if (!installer.addConfig(config)) {
        std::fprintf(stderr, "cannot compile the configuration (rcc)\n");
        return 1;
    }
    const QByteArray payload = installer.data();
    const QString dat = KwTest::createBundle(out, QStringLiteral("DemoKit"), payload);
    std::printf("installer: %s\nrepository: %s\n", qPrintable(dat),
                qPrintable(repositoryUrl.toString()));
    return 0;
}
