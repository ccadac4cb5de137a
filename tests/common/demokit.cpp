#include "common/demokit.h"

#include "common/payloadbuilder.h"
#include "common/repobuilder.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

namespace KwTest {

namespace {

// A picture without text (fonts need a GUI application): a gradient with a few circles.
QByteArray picture(int width, int height, const QColor &from, const QColor &to)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.setBrush(gradient);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(0, 0, width, height), 8, 8);
    painter.setBrush(QColor(255, 255, 255, 90));
    const int r = qMin(width, height) / 4;
    painter.drawEllipse(QPointF(width / 2.0, height / 3.0), r, r);
    painter.drawEllipse(QPointF(width / 3.0, height * 2 / 3.0), r / 2, r / 2);
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Every package's script. demo/run-xvfb takes its picture of the perform page while the run
// waits in the step added here: with KW_DEMO_HOLD naming a folder, the step notes "held" there
// and waits until "go" appears, for two minutes at most so that a run nobody pictures still
// ends. It waits when it is performed and when it is undone, so that an installation, an
// update and a removal each show on the page while under way. Without KW_DEMO_HOLD it does
// nothing. Each of its programs adds its process id to "programs" there as it begins, and an
// undo that waited to its end adds a line to "undone": what a run did to its steps' programs.
const QByteArray scDemoKitHoldStep
    = R"(    var hold = 'd="$KW_DEMO_HOLD"; [ -n "$d" ] || exit 0; echo $$ >>"$d/programs"; '
        + 'touch "$d/held"; i=0; '
        + 'while [ ! -e "$d/go" ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i + 1)); done; '
        + '[ "$0" != undo ] || echo >>"$d/undone"';
    component.addOperation("Execute", "/bin/sh", "-c", hold, "UNDOEXECUTE", "/bin/sh", "-c", hold,
                           "undo");
)";
const QByteArray scDemoKitPackageScript = R"(function Component() {}

Component.prototype.createOperations = function()
{
    component.createOperations();
)" + scDemoKitHoldStep
    + "}\n";

} // namespace

QUrl demoKitRepositoryUrl(const QString &folder, const DemoKitOptions &options)
{
    if (!options.url.isEmpty())
        return options.url;
    return RepoBuilder::url(QDir(folder).absoluteFilePath(QStringLiteral("repository")));
}

QStringList demoKitPackages(const DemoKitOptions &options)
{
    QStringList names(QStringLiteral("demokit.base"));
    for (int p = 0; p < options.packages; ++p)
        names.append(QStringLiteral("demokit.extra.p%1").arg(p));
    return names;
}

bool writeDemoKitRepository(const QString &folder, const DemoKitOptions &options, QString *error)
{
    const QString repository = QDir(folder).absolutePath() + QStringLiteral("/repository");
    const auto versionOf = [&options](const QString &name) {
        return options.versions.value(name, QStringLiteral("1.0.0"));
    };

    RepoPackage base;
    base.name = QStringLiteral("demokit.base");
    base.version = versionOf(base.name);
    base.displayName = QStringLiteral("Demo Kit");
    base.description = QStringLiteral("The core of the demo kit.");
    base.isDefault = QStringLiteral("true");
    QByteArray packageScript = scDemoKitPackageScript;
    if (!options.holdStep)
        packageScript.replace(scDemoKitHoldStep, QByteArray());
    // A package's own lines after its archives' steps, and those of its constructor.
    const auto scriptWith
        = [&packageScript, &options](const QString &name, const QByteArray &operations) {
              QByteArray script = packageScript;
              if (!operations.isEmpty()) {
                  script.replace("    component.createOperations();\n",
                                 "    component.createOperations();\n" + operations + '\n');
              }
              const QByteArray constructor = options.constructorLines.value(name);
              if (!constructor.isEmpty())
                  script.replace("function Component() {}\n",
                                 "function Component()\n{\n" + constructor + "\n}\n");
              return script;
          };
    base.scriptName = QStringLiteral("installscript.qs");
    base.script = scriptWith(base.name, options.baseOperations);
    base.forms = options.baseForms;
    base.licenses.insert(QStringLiteral("Demo Licence"),
                         qMakePair(options.baseLicenseFile, options.baseLicense));
    base.archives.insert(
        QStringLiteral("base.7z"),
        { { QStringLiteral("demokit/README"), "Demo kit " + base.version.toUtf8() + ".\n" },
          { QStringLiteral("demokit/bin/hello"), "#!/bin/sh\necho hello\n" } });
    for (auto it = options.baseFiles.cbegin(); it != options.baseFiles.cend(); ++it)
        base.archives[QStringLiteral("base.7z")].insert(it.key(), it.value());

    RepoBuilder generated;
    generated.addGeneratedPackages(QStringLiteral("demokit.extra"), options.packages,
                                   options.archivesPerPackage, options.filesPerArchive,
                                   options.fileSize, options.extraDepth);
    RepoBuilder repo;
    repo.setApplication(options.productName, QStringLiteral("1.0.0"));
    repo.setChecksum(true);
    repo.addPackage(base);
    const QVector<RepoPackage> extras = generated.packages();
    for (RepoPackage package : extras) {
        package.version = versionOf(package.name);
        package.scriptName = base.scriptName;
        package.script = scriptWith(package.name, options.packageOperations.value(package.name));
        package.licenses = options.packageLicenses.value(package.name);
        const QMap<QString, QByteArray> files = options.packageFiles.value(package.name);
        if (!package.archives.isEmpty()) {
            for (auto it = files.cbegin(); it != files.cend(); ++it)
                package.archives.begin().value().insert(it.key(), it.value());
        }
        repo.addPackage(package);
    }
    QDir(repository).removeRecursively();
    if (!repo.write(repository)) {
        *error = QStringLiteral("cannot write the repository to %1").arg(repository);
        return false;
    }
    return true;
}

QString writeDemoKit(const QString &folder, const DemoKitOptions &options, QString *error)
{
    const QString out = QDir(folder).absolutePath();
    if (!writeDemoKitRepository(out, options, error))
        return QString();

    // The title is the product's: the wizard makes "Demo Kit Setup" of it. The introduction
    // page of the maintenance tool says what each mode does.
    const QByteArray product = options.productName.toUtf8();
    const QByteArray config = "<?xml version=\"1.0\"?>\n<Installer>\n"
                              "    <Name>"
        + product + "</Name>\n    <Version>1.0.0</Version>\n    <Title>" + product
        + "</Title>\n    <Publisher>Kitwarden</Publisher>\n"
          "    <Logo>logo.png</Logo>\n    <Watermark>watermark.png</Watermark>\n"
          "    <TargetDir>@homeDir@/DemoKit</TargetDir>\n"
          "    <UninstallerName>"
        + options.toolName.toUtf8()
        + "</UninstallerName>\n"
          "    <Pages>\n        <Page name=\"IntroductionPage\">\n            <Title>\n"
          "                <Uninstaller>Remove %1</Uninstaller>\n"
          "                <Updater>Update %1</Updater>\n"
          "                <PackageManager>Add or Remove Components of %1</PackageManager>\n"
          "            </Title>\n        </Page>\n    </Pages>\n"
          "    <RemoteRepositories>\n        <Repository>\n            <Url>"
        + demoKitRepositoryUrl(folder, options).toEncoded()
        + "</Url>\n        </Repository>\n    </RemoteRepositories>\n</Installer>\n";
    PayloadBuilder installer;
    const QMap<QString, QByteArray> images {
        { QStringLiteral("logo.png"),
          picture(64, 64, QColor(0x2a, 0x6f, 0xb0), QColor(0x7f, 0xc4, 0xe8)) },
        { QStringLiteral("watermark.png"),
          picture(164, 314, QColor(0x1d, 0x4e, 0x7a), QColor(0x9c, 0xd3, 0xc4)) },
    };
    const QStringList rccOptions
        = options.plainConfig ? QStringList { QStringLiteral("-no-compress") } : QStringList();
    if (!installer.addConfig(config, images, rccOptions)) {
        *error = QStringLiteral("cannot compile the configuration (rcc)");
        return QString();
    }
    return createBundle(out, QStringLiteral("DemoKit"), installer.data());
}

} // namespace KwTest
