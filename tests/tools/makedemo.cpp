// kw-makedemo <folder>: writes a demo installer and the repository it installs from, made with
// the same builders the tests use:
//   <folder>/repository/                  Updates.xml, metadata and data archives
//   <folder>/DemoKit.app/.../installer.dat   configuration pointing at the repository
// Optional: --packages N --archives N --files N --size BYTES for larger repositories, --url URL
// for the address the installer reads the repository from (default: the folder as a file URL),
// --version NAME=VERSION (repeatable) for a package at another version than 1.0.0, and
// --repository-only to write the repository anew and leave the installer as it is, so that a
// running demo sees its repository offer an update. --operations NAME=FILE (repeatable) adds
// the script lines in FILE to the steps of package NAME (component.addOperation(...) lines).
#include "common/demokit.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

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
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("A package's version, NAME=VERSION."),
                                     QStringLiteral("name=version"));
    const QCommandLineOption repositoryOnly(QStringLiteral("repository-only"),
                                            QStringLiteral("Write only the repository."));
    const QCommandLineOption operations(QStringLiteral("operations"),
                                        QStringLiteral("Script lines of a package, NAME=FILE."),
                                        QStringLiteral("name=file"));
    parser.addOptions(
        { packages, archives, files, size, url, version, repositoryOnly, operations });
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
    const QStringList versions = parser.values(version);
    for (const QString &entry : versions) {
        const int equals = entry.indexOf(QLatin1Char('='));
        if (equals <= 0) {
            std::fprintf(stderr, "--version wants NAME=VERSION, not %s\n", qPrintable(entry));
            return 1;
        }
        options.versions.insert(entry.left(equals), entry.mid(equals + 1));
    }

    const QStringList scripts = parser.values(operations);
    for (const QString &entry : scripts) {
        const int equals = entry.indexOf(QLatin1Char('='));
        QFile file(entry.mid(equals + 1));
        if (equals <= 0 || !file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "--operations wants NAME=FILE of a readable file, not %s\n",
                         qPrintable(entry));
            return 1;
        }
        const QString name = entry.left(equals);
        if (name == QLatin1String("demokit.base"))
            options.baseOperations = file.readAll();
        else
            options.packageOperations.insert(name, file.readAll());
    }

    QString error;
    if (parser.isSet(repositoryOnly)) {
        if (!KwTest::writeDemoKitRepository(out, options, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        std::printf("repository: %s\n", qPrintable(out + QStringLiteral("/repository")));
        return 0;
    }
    const QString dat = KwTest::writeDemoKit(out, options, &error);
    if (dat.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::printf("installer: %s\nrepository: %s\n", qPrintable(dat),
                qPrintable(KwTest::demoKitRepositoryUrl(out, options).toString()));
    return 0;
}
