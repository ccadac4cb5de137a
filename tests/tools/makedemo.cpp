// kw-makedemo <folder>: writes a demo installer and the repository it installs from, made with
// the same builders the tests use:
//   <folder>/repository/                  Updates.xml, metadata and data archives
//   <folder>/DemoKit.app/.../installer.dat   configuration pointing at the repository
// Optional: --packages N --archives N --files N --size BYTES for larger repositories, --url URL
// for the address the installer reads the repository from (default: the folder as a file URL).
#include "common/demokit.h"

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
    KwTest::DemoKitOptions options;
    options.packages = parser.value(packages).toInt();
    options.archivesPerPackage = parser.value(archives).toInt();
    options.filesPerArchive = parser.value(files).toInt();
    options.fileSize = parser.value(size).toLongLong();
    if (parser.isSet(url))
        options.url = QUrl(parser.value(url));

    QString error;
    const QString dat = KwTest::writeDemoKit(out, options, &error);
    if (dat.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::printf("installer: %s\nrepository: %s\n", qPrintable(dat),
                qPrintable(KwTest::demoKitRepositoryUrl(out, options).toString()));
    return 0;
}
