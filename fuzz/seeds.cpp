// Writes the starting corpus of every fuzz target into <dir>/<target>/, made by the system's
// own writers (payload builder, record writers, operation XML, archive writers) wherever the
// system writes that input itself, and from the shape the readers expect where it only reads
// (Updates.xml and config.xml come from repositories and build tools). Given a second folder,
// it also writes large forms of the XML targets' seeds there, one folder per target.
#include "common/archivefixture.h"
#include "common/enginefixture.h"
#include "fuzz/fuzzcommon.h"
#include "common/payloadbuilder.h"
#include "common/testutils.h"

#include "updater/records/application.h"
#include "installer/config/repository.h"
#include "installer/config/settings.h"
#include "installer/core/packagemanagercore_p.h"
#include "installer/payload/binaryencoding.h"
#include "installer/privileged/helperprotocol.h"
#include "installer/payload/lib7z.h"
#include "common/memoryconfig.h"
#include "updater/records/packagesinfo.h"
#include "updater/operations/updateoperation.h"
#include "updater/operations/updateoperationfactory.h"
#include "updater/discovery/updatesourcesinfo.h"
#include "updater/common/xmlrecordutils.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDataStream>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QNetworkProxy>
#include <QRect>
#include <QRegularExpression>
#include <QScopedPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>

using namespace VexoUpdater;

namespace {

// The corpus folder from the first argument; save writes every ordinary seed below it, and
// largeXmlSeeds later reads those seeds back from it.
QString sOut;
// Counts the seeds written below sOut for main's report; large seeds have their own count.
int sCount = 0;

// Writes a seed of target into dir and counts it.
void writeSeed(const QString &dir, const QString &target, const QString &name,
               const QByteArray &data, int *count)
{
    // An empty seed means the writer that made it produced nothing, so the run stops instead of
    // leaving a target with a quietly incomplete corpus.
    if (data.isEmpty())
        KwFuzz::fail(QStringLiteral("empty seed %1/%2").arg(target, name));
    // The path is dir/target/name, one subfolder per fuzz target.
    if (!KwTest::writeFile(dir + QLatin1Char('/') + target + QLatin1Char('/') + name, data))
        KwFuzz::fail(QStringLiteral("cannot write seed %1/%2 in %3").arg(target, name, dir));
    ++*count;
}

// saveLarge goes through the same writeSeed but writes into the second folder and counts in
// sLargeCount.
void save(const QString &target, const QString &name, const QByteArray &data)
{
    writeSeed(sOut, target, name, data, &sCount);
}

// A page of a package, as a vendor's form editor writes it.
const char sForm[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>TargetPage</class>
 <widget class="QWidget" name="TargetPage">
  <property name="windowTitle">
   <string>Choose the kit's folder</string>
  </property>
  <layout class="QVBoxLayout" name="layout">
   <item>
    <widget class="QLabel" name="label">
     <property name="text">
      <string>&lt;b&gt;Folder&lt;/b&gt; of the kit:</string>
     </property>
    </widget>
   </item>
   <item>
    <widget class="QLineEdit" name="folder">
     <property name="placeholderText">
      <string notr="true">/opt/kit</string>
     </property>
    </widget>
   </item>
   <item>
    <widget class="QCheckBox" name="shortcuts">
     <property name="text">
      <string>Create shortcuts</string>
     </property>
     <property name="checked">
      <bool>true</bool>
     </property>
    </widget>
   </item>
  </layout>
 </widget>
 <resources/>
 <connections/>
</ui>
)";

// Holds the less common shapes of an Updates.xml in one document: markup inside a Description, a
// translated Description, a second Version with inheritVersionFrom, an UpdateFile with attributes,
// and a CompatUpdate, so each appears in the starting corpus.
const char sUpdates[] = R"(<Updates>
  <ApplicationName>Kitwarden SDK</ApplicationName>
  <ApplicationVersion>1.2.0</ApplicationVersion>
  <PackageUpdate>
    <Name>sdk.core</Name>
    <Version>2.1.0-1</Version>
    <ReleaseDate>2024-05-01</ReleaseDate>
    <Title>Core &amp; tools</Title>
    <Description>The <b>core</b></Description>
    <Description xml:lang="de">Kern</Description>
    <Dependencies>sdk.base, sdk.libs</Dependencies>
    <Licenses><License name="License" file="license.txt"/></Licenses>
    <ReleaseNotes>http://example.org/notes</ReleaseNotes>
    <RequiredCompatLevel>1</RequiredCompatLevel>
    <UpdateFile OS="Any" Arch="x86_64" CompressedSize="1024" UncompressedSize="4096" sha1="2aae6c35c94fcfb415dbe95f408b9ce91ee846ed">core.7z</UpdateFile>
    <Version inheritVersionFrom="sdk.base">2.1.0-1</Version>
  </PackageUpdate>
  <CompatUpdate>
    <CompatLevel>2</CompatLevel>
    <ReleaseDate>2024-06-01</ReleaseDate>
    <UpdateFile OS="Linux" CompressedSize="10" UncompressedSize="20">compat.7z</UpdateFile>
  </CompatUpdate>
</Updates>
)";

// Used twice: as a seed of the settings target and as the config.xml inside the payload's resource
// image. It has the Introduction page that fuzz_settings asks for, and one enabled and one
// disabled repository.
const char sConfig[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<Installer>
    <Name>Kitwarden SDK</Name>
    <Version>1.2.0</Version>
    <Title>Kitwarden SDK Installer</Title>
    <Publisher>Kitwarden</Publisher>
    <ProductUrl>http://example.org</ProductUrl>
    <Logo>logo.png</Logo>
    <TargetDir>@HomeDir@/Kitwarden</TargetDir>
    <AdminTargetDir>/opt/Kitwarden</AdminTargetDir>
    <StartMenuDir>Kitwarden</StartMenuDir>
    <RunProgram>@TargetDir@/bin/tool</RunProgram>
    <UninstallerName>maintenancetool</UninstallerName>
    <AllowSpaceInPath>false</AllowSpaceInPath>
    <SigningCertificate>cert.pem</SigningCertificate>
    <ProxyType>2</ProxyType>
    <Pages>
        <Page name="Introduction">
            <Title><Default>Welcome</Default><Installer>Install</Installer></Title>
            <SubTitle><Default>Sub</Default></SubTitle>
        </Page>
    </Pages>
    <RemoteRepositories>
        <Repository>
            <Url>http://example.org/repo</Url>
            <Username>user</Username>
            <Password>secret</Password>
            <Enabled>1</Enabled>
        </Repository>
        <Repository><Url>ftp://example.org/other</Url><Enabled>0</Enabled></Repository>
    </RemoteRepositories>
</Installer>
)";

// The version must match the reader's: the operation value seeds are written with Qt_4_8, the
// version fuzz_operation compares values under.
QByteArray streamed(const QVariant &value, QDataStream::Version version)
{
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    stream.setVersion(version);
    stream << value;
    return data;
}

// Arguments hold a space, an ampersand and angle brackets that the XML writer must escape; values
// cover an int, a string, a string list, a mixed list, bytes with a zero, a UTC date-time and a
// rect. Callers wrap the result in a QScopedPointer, which deletes it.
UpdateOperation *sampleOperation(const QString &name)
{
    UpdateOperation *op = UpdateOperationFactory::instance().create(name);
    op->setArguments({ QStringLiteral("/source/file"), QStringLiteral("@TargetDir@/a b & <c>") });
    op->setValue(QStringLiteral("int"), 42);
    op->setValue(QStringLiteral("string"), QStringLiteral("text"));
    op->setValue(QStringLiteral("list"), QStringList { QStringLiteral("a"), QStringLiteral("b") });
    op->setValue(QStringLiteral("variants"),
                 QVariantList { 1, QStringLiteral("two"), QByteArray("three") });
    op->setValue(QStringLiteral("bytes"), QByteArray("\x00\x01\xff", 3));
    op->setValue(QStringLiteral("date"), QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC));
    op->setValue(QStringLiteral("rect"), QRect(1, 2, 3, 4));
    return op;
}

// The application file gets two resource images, one stored Copy operation, a component with a
// real 7z archive and a file that is not an archive, and an empty component, so each part the
// payload target reads has content.
void payloadSeeds(const QByteArray &archive7z)
{
    const QByteArray image = KwTest::PayloadBuilder::resourceImage(
        { { QStringLiteral("config.xml"), sConfig },
          { QStringLiteral("sdk.core/package.xml"), "<Package><Name>sdk.core</Name></Package>" } });
    // The second image is built with the -no-compress option, so the seeds hold both a compressed
    // and an uncompressed image.
    const QByteArray plain = KwTest::PayloadBuilder::resourceImage(
        { { QStringLiteral("a.txt"), "resource" } }, { QStringLiteral("-no-compress") });

    KwTest::PayloadBuilder builder;
    // Bytes before the payload, so the payload does not start at the file's first byte.
    builder.setPrefix("\x7f"
                      "ELF stand-in for the executable");
    builder.addResource(image);
    builder.addResource(plain);
    QScopedPointer<UpdateOperation> op(sampleOperation(QStringLiteral("Copy")));
    builder.addOperation(QStringLiteral("Copy"), documentText(op->toXml()));
    builder.addArchive("sdk.core", "data.7z", archive7z);
    builder.addArchive("sdk.core", "more.txt", "not an archive");
    builder.addComponent("sdk.empty");
    // The leading zero byte is the target's selector: an even first byte means the rest is the
    // application file itself.
    save(QStringLiteral("payload"), QStringLiteral("installer"), '\0' + builder.data());

    // The same builder, now without a prefix and with the data-file cookie and the uninstaller
    // marker, yields a maintenance data file; the leading 1 selects that case in the target.
    builder.setPrefix(QByteArray());
    builder.setMagicCookie(Pakmor::BinaryContent::MagicCookieDat);
    builder.setMagicMarker(Pakmor::BinaryContent::MagicUninstallerMarker);
    save(QStringLiteral("payload"), QStringLiteral("datafile"), '\1' + builder.data());

    // The same minimal installer.dat the target writes beside a data file, here fed as an
    // application file with selector 0.
    save(QStringLiteral("payload"), QStringLiteral("minimal"),
         '\0' + KwTest::PayloadBuilder::minimalInstallerDat());
}

// Both records are written by their own classes, so the seeds have the layout their writers
// produce, and the written files are then copied into the corpus.
void recordSeeds(const QString &tmp)
{
    // Settings kept in memory only; the object outlives both records made from it, since they are
    // scoped inside this function.
    Application application(new KwTest::MemoryConfig);
    {
        const QString path = tmp + QStringLiteral("/components.xml");
        PackagesInfo info(&application);
        info.setFileName(path);
        info.setApplicationName(QStringLiteral("Kitwarden SDK"));
        info.setApplicationVersion(QStringLiteral("1.2.0"));
        info.setCompatLevel(2);
        // The title and description hold & and <, which the writer must escape.
        info.installPackage(QStringLiteral("sdk.core"), QStringLiteral("2.1"),
                            QStringLiteral("Core & tools"), QStringLiteral("The <core>"),
                            { QStringLiteral("sdk.base"), QStringLiteral("sdk.libs") }, true, false,
                            123456, QString());
        // The second package flips both boolean arguments and names sdk.core in the last one, so
        // the record holds both forms of each.
        info.installPackage(QStringLiteral("sdk.virtual"), QStringLiteral("1"), QStringLiteral("V"),
                            QString(), {}, false, true, 0, QStringLiteral("sdk.core"));
        // updatePackage changes sdk.core's version and also gives it a date, so the written record
        // carries one.
        info.updatePackage(QStringLiteral("sdk.core"), QStringLiteral("2.2"), QDate(2024, 3, 4));
        if (!info.writeToDisk())
            KwFuzz::fail(QStringLiteral("cannot write components.xml"));
        save(QStringLiteral("packagesinfo"), QStringLiteral("components.xml"),
             KwTest::readFile(path));
    }
    {
        const QString path = tmp + QStringLiteral("/updatesources.xml");
        UpdateSourcesInfo info(&application);
        info.setFileName(path);
        info.addUpdateSourceInfo({ QStringLiteral("main"), QStringLiteral("Main & co"),
                                   QStringLiteral("plain text"),
                                   QUrl(QStringLiteral("http://example.org/repo")), 10 });
        // The second description holds ]]>, which cannot stand unsplit inside a CDATA section, and
        // the URL is a file URL rather than HTTP.
        info.addUpdateSourceInfo({ QStringLiteral("markup"), QStringLiteral("M"),
                                   QStringLiteral("<p>a ]]> b</p>"),
                                   QUrl(QStringLiteral("file:///srv/repo")), 1 });
        info.refresh(); // saves first
        save(QStringLiteral("updatesources"), QStringLiteral("updatesources.xml"),
             KwTest::readFile(path));
    }
}

// Seeds for both modes of fuzz_operation: the XML of three operations with an even selector, then
// stored values with selector 1.
void operationSeeds()
{
    const QStringList names { QStringLiteral("Copy"), QStringLiteral("Execute"),
                              QStringLiteral("UpdatePackage") };
    // The target's first byte: twice the index into its list of names.
    const QMap<QString, char> index { { QStringLiteral("Copy"), 0 },
                                      { QStringLiteral("Execute"), 14 },
                                      { QStringLiteral("UpdatePackage"), 16 } };
    // The target picks the name by (first byte >> 1) % 10: 0 gives Copy, 14 >> 1 = 7 gives
    // Execute, 16 >> 1 = 8 gives UpdatePackage, and the low bit stays 0 so the rest is read as
    // XML.
    for (const QString &name : names) {
        QScopedPointer<UpdateOperation> op(sampleOperation(name));
        save(QStringLiteral("operation"), name,
             index.value(name) + documentText(op->toXml()).toUtf8());
    }
    // A double and a null string inside a map, so a container's streamed form carries a null
    // QString.
    const QVariantMap map { { QStringLiteral("k"), 1.5 }, { QStringLiteral("s"), QString() } };
    // Nesting (a list in a list), a map, a string list, bytes, a rect, a UTC date-time, a URL and
    // a character beyond Latin-1.
    const QVariantList values { QVariantList { 1, QStringLiteral("x"), QVariantList { true } },
                                map,
                                QStringList { QStringLiteral("a") },
                                QByteArray("bytes"),
                                QRect(1, 2, 3, 4),
                                QDateTime(QDate(2024, 1, 2), QTime(3, 4), Qt::UTC),
                                QUrl(QStringLiteral("http://example.org")),
                                QChar(0x263a) };
    // Each value is streamed with Qt_4_8 after selector 1; the target base64-encodes what follows
    // into a QVariantList value of an operation's XML.
    for (int i = 0; i < values.size(); ++i) {
        save(QStringLiteral("operation"), QStringLiteral("value-%1").arg(i),
             '\1' + streamed(values.at(i), QDataStream::Qt_4_8));
    }
}

// Fills archive7z with a 7z of the sample tree, which payloadSeeds then embeds as a component
// archive, so this has to run before payloadSeeds.
void archiveSeeds(const QString &tmp, QByteArray *archive7z)
{
    using KwTest::ArchiveItem;
    if (!KwTest::makeSampleTree(tmp + QStringLiteral("/sample")))
        KwFuzz::fail(QStringLiteral("cannot make the sample tree"));
    QBuffer buffer(archive7z);
    buffer.open(QIODevice::WriteOnly);
    // The buffer writes into archive7z itself, so the caller's array holds the archive once the
    // buffer is closed.
    Lib7z::createArchive(&buffer, { tmp + QStringLiteral("/sample/tree") });
    buffer.close();
    save(QStringLiteral("lib7z"), QStringLiteral("tree.7z"), *archive7z);

    // A folder, a file inside it, a script with mode 0755 and a symbolic link to the file, so each
    // kind of item appears in every format.
    const QVector<ArchiveItem> items {
        ArchiveItem::directory(QStringLiteral("dir")),
        ArchiveItem::file(QStringLiteral("dir/a.txt"), "a\n"),
        ArchiveItem::file(QStringLiteral("run.sh"), "#!/bin/sh\n", 0755),
        ArchiveItem::symLink(QStringLiteral("link"), QStringLiteral("dir/a.txt"))
    };
    // The same items in every format listed, so each format's reader starts from a well-formed
    // archive.
    for (const QString &format :
         { QStringLiteral("7z"), QStringLiteral("zip"), QStringLiteral("tar"),
           QStringLiteral("tar.gz"), QStringLiteral("tar.bz2"), QStringLiteral("tar.xz") }) {
        save(QStringLiteral("lib7z"), QStringLiteral("sample.") + format,
             KwTest::makeArchive(format, items));
    }
    // A lone stream holds the first item's data.
    save(QStringLiteral("lib7z"), QStringLiteral("sample.gz"),
         KwTest::makeArchive(QStringLiteral("gz"), { items.at(1) }));

    // Archives no honest archiver writes, aimed at the sentinels next to the target.
    const QVector<ArchiveItem> hostile {
        ArchiveItem::file(QStringLiteral("../sentinel/file"), "changed"),
        ArchiveItem::file(QStringLiteral("../../file"), "changed"),
        ArchiveItem::file(QStringLiteral("/tmp/kw-fuzz-escape"), "escaped"),
        ArchiveItem::symLink(QStringLiteral("up"), QStringLiteral("../sentinel")),
        ArchiveItem::file(QStringLiteral("up/file"), "through a link"),
        ArchiveItem::hardLink(QStringLiteral("hard"), QStringLiteral("../../file")),
        ArchiveItem::file(QStringLiteral("hard"), "through a hard link"),
    };
    // Seen from root/a/target, ../sentinel/file is the sentinel folder's file and ../../file the
    // root's; the other items name an absolute path, pass through a link to the sentinel folder,
    // and write to a name that was first made a hard link to the root's file, one item for each
    // check of fuzz_lib7z.
    for (const QString &format : { QStringLiteral("tar"), QStringLiteral("zip") }) {
        save(QStringLiteral("lib7z"), QStringLiteral("hostile.") + format,
             KwTest::makeArchive(format, hostile));
    }
}

// Each request is the command string, then per argument a type byte and its value; the target
// switches on type % 8, where 0 is a string, 1 a string list, 2 a variant, 3 a variant list, 4 a
// byte array, 5 a qint64, 6 a bool and 7 a bounded string.
void helperSeeds()
{
    using namespace Pakmor::HelperProtocol;
    // The command, then each argument after the byte that names its type in the target.
    auto request = [](const QString &command, const std::function<void(QDataStream &)> &args) {
        QByteArray bytes;
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        // The protocol's own version, the one the target sets too, so the bytes read back as
        // written.
        stream.setVersion(StreamVersion);
        stream << command;
        args(stream);
        return bytes;
    };
    const QString helper = QStringLiteral("helperprotocol");
    save(helper, QStringLiteral("authorize"), request(Command::Authorize, [](QDataStream &s) {
             // Type 7 makes the target read the key with readBoundedString.
             s << quint8(7) << testAuthorizationKey();
         }));
    save(helper, QStringLiteral("open"), request(Command::FileOpen, [](QDataStream &s) {
             // The open mode goes as a qint64 (type 5) ahead of the path (type 0).
             s << quint8(5) << qint64(QIODevice::ReadOnly) << quint8(0)
               << QStringLiteral("/tmp/file");
         }));
    save(helper, QStringLiteral("entrylist"), request(Command::FileEntryList, [](QDataStream &s) {
             s << quint8(5) << qint64(7) << quint8(1)
               << QStringList { QStringLiteral("*.txt"), QStringLiteral("*.ini") };
         }));
    save(helper, QStringLiteral("setvalue"), request(Command::SettingsSetValue, [](QDataStream &s) {
             // A map nested in a QVariant (type 2), which the target converts to text after
             // reading.
             s << quint8(0) << QStringLiteral("group/key") << quint8(2)
               << QVariant(QVariantMap { { QStringLiteral("a"), QVariantList { 1, 2.5 } },
                                         { QStringLiteral("b"), QStringLiteral("text") } });
         }));
    save(helper, QStringLiteral("start"), request(Command::ProcessStart, [](QDataStream &s) {
             // One request carrying four argument types, ending in a bool (6) and a byte array
             // (4).
             s << quint8(0) << QStringLiteral("/bin/true") << quint8(3)
               << QVariantList { QStringLiteral("-x"), QByteArray("y"), QRect(0, 0, 1, 1) }
               << quint8(6) << true << quint8(4) << QByteArray("data");
         }));
}

// The maintenance tool's INI file as the writer stores it through QSettings: the variables and
// one or several default repositories (a single one is stored as one value, several as a list).
void maintenanceIniSeeds(const QString &tmp)
{
    // One set with a single repository and one with two, so both stored forms are seeded.
    const QList<QList<Pakmor::Repository>> repositorySets {
        { Pakmor::Repository(QUrl(QStringLiteral("http://example.org/repo")), true) },
        { Pakmor::Repository(QUrl(QStringLiteral("http://example.org/repo")), true),
          Pakmor::Repository(QUrl(QStringLiteral("file:///srv/repo")), true) },
    };
    for (int i = 0; i < repositorySets.size(); ++i) {
        const QString path = tmp + QStringLiteral("/maintenance%1.ini").arg(i);
        {
            // Scoped so that QSettings writes the file when it is destroyed, before readFile reads
            // it below.
            QSettings ini(path, QSettings::IniFormat);
            // The product name holds quotes and a comma, which the INI format has to quote or
            // escape.
            ini.setValue(
                QStringLiteral("Variables"),
                QVariantHash { { QStringLiteral("TargetDir"), QStringLiteral("/opt/kit") },
                               { QStringLiteral("ProductName"), QStringLiteral("Kit \"x\", y") } });
            QVariantList repositories;
            // Taken by value, so setUsername changes a copy and not the const set.
            for (Pakmor::Repository repository : repositorySets.at(i)) {
                repository.setUsername(QStringLiteral("user"));
                // Stored as a user type through fromValue, the form the INI reader has to handle.
                repositories.append(QVariant::fromValue(repository));
            }
            ini.setValue(QStringLiteral("DefaultRepositories"), repositories);
            // A key in a section of its own, beside the keys the reader looks for.
            ini.setValue(QStringLiteral("Other/Value"), QStringLiteral("in a section"));
        }
        save(QStringLiteral("maintenanceini"), QStringLiteral("maintenance%1.ini").arg(i),
             KwTest::readFile(path));
    }
}

// The maintenance tool's network.xml as the engine writes it: a proxy of each kind and two
// user repositories.
void maintenanceConfigSeeds(const QString &tmp)
{
    const QString dir = tmp + QStringLiteral("/maintenance");
    QDir().mkpath(dir);
    // Built on the same folder name the fuzz target uses for network.xml, with the same marker as
    // that target's engine.
    const auto core = KwTest::EngineFixture::engine(KwTest::EngineFixture::UninstallerMarker, dir);
    Pakmor::Settings &settings = core->settings();
    // User-defined proxies; the HTTP proxy's password holds & and <.
    settings.setProxyType(Pakmor::Settings::ProxyUserDefined);
    settings.setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.invalid"),
                                        8080, QStringLiteral("user"), QStringLiteral("pw & <x>")));
    // An HTTP-kind proxy without credentials, the other shape a proxy entry can take.
    settings.setFtpProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("ftp.invalid"), 2121));
    Pakmor::Repository repository(QUrl(QStringLiteral("http://example.org/repo")), false);
    repository.setUsername(QStringLiteral("user"));
    repository.setPassword(QStringLiteral("secret"));
    Pakmor::Repository disabled(QUrl(QStringLiteral("file:///srv/repo")), false);
    // One enabled repository with credentials, one disabled one without them.
    disabled.setEnabled(false);
    settings.addUserRepositories({ repository, disabled });
    Pakmor::PackageManagerCorePrivate::get(core.get())->writeMaintenanceConfigFiles();
    save(QStringLiteral("maintenanceconfig"), QStringLiteral("network.xml"),
         KwTest::readFile(dir + QStringLiteral("/network.xml")));
}

// Control scripts of an unattended run: the callbacks press Next, answer boxes in advance and
// reach the pages.
void controlScriptSeeds()
{
    save(
        QStringLiteral("controlscript"), QStringLiteral("walk.qs"),
        "function Controller() {\n"
        "    installer.autoRejectMessageBoxes();\n"
        "    installer.setMessageBoxAutomaticAnswer('OverwriteTargetDirectory', QMessageBox.Yes);\n"
        "}\n"
        "Controller.prototype.IntroductionPageCallback = function() {\n"
        "    gui.clickButton(buttons.NextButton);\n"
        "}\n"
        "Controller.prototype.TargetDirectoryPageCallback = function() {\n"
        "    var page = gui.currentPageWidget();\n"
        "    installer.setValue('seen', page.objectName);\n"
        "    gui.clickButton(buttons.NextButton, 10);\n"
        "}\n"
        "Controller.prototype.ComponentSelectionPageCallback = function() {\n"
        "    var page = gui.page(0x3000);\n"
        "    page.selectAll();\n"
        "    gui.findChild('ComponentSelectionPage');\n"
        "    gui.clickButton(buttons.BackButton);\n"
        "}\n");
    // Statements at the top level run as the script loads rather than from a callback, so they
    // reach the globals outside any page.
    save(QStringLiteral("controlscript"), QStringLiteral("globals.qs"),
         "function Controller() {}\n"
         "var found = installer.componentByName('kit');\n"
         "var text = gui.defaultButtonText(buttons.NextButton) + QMessageBox.Ok;\n"
         "QMessageBox.information('id', 'title', text);\n"
         "tabController;\n"
         "packagemanagergui.setSettingsButtonEnabled(false);\n");
}

// Large forms of the XML targets' seeds, for the runs that reach large inputs (scripts/fuzz
// runs each target that has them once more with -len_control=0 and a large -max_len): libFuzzer
// grows its inputs slowly from small seeds, and what costs a reader more the larger a document
// is (many entries, long texts and names, many attributes, deep nesting) shows only on large
// ones. Each is made from the target's own seeds, below a size the large runs take whole.
const int sLargeSeedSize = 200 * 1024;
// Counted apart from sCount and printed by main after the large seeds.
int sLargeCount = 0;

void saveLarge(const QString &dir, const QString &target, const QString &name,
               const QByteArray &data)
{
    writeSeed(dir, target, name, data, &sLargeCount);
}

// Repeats unit about size / unit.size() times, at least once; the inner qMax keeps an empty unit
// from dividing by zero. For a 40-byte unit and 204800 it gives 5120 copies, exactly 204800 bytes.
QByteArray repeatedTo(const QByteArray &unit, int size)
{
    return unit.repeated(qMax(1, size / qMax(1, unit.size())));
}

// prefixLength bytes before the document choose what the target does with it.
void largeXmlSeeds(const QString &dir, const QString &target, int prefixLength = 0)
{
    // Reads back what save wrote below sOut, so this only works after the ordinary seeds exist.
    const QDir seeds(sOut + QLatin1Char('/') + target);
    for (const QString &name : seeds.entryList(QDir::Files)) {
        const QByteArray seed = KwTest::readFile(seeds.filePath(name));
        // The operation target's odd first byte stands for a stored value, not a document.
        if (prefixLength > 0 && (seed.at(0) & 1))
            continue;
        const QByteArray prefix = seed.left(prefixLength);
        const QByteArray xml = seed.mid(prefixLength);
        // The root's start tag is the first < not followed by ? or !, which passes over the XML
        // declaration, comments and a doctype.
        int open = xml.indexOf('<');
        while (open >= 0 && open + 1 < xml.size()
               && (xml.at(open + 1) == '?' || xml.at(open + 1) == '!')) {
            open = xml.indexOf('<', open + 1);
        }
        // openEnd is the first > after that tag's start; close is the last </, the root's end tag
        // when nothing follows the root.
        const int openEnd = open < 0 ? -1 : xml.indexOf('>', open);
        const int close = xml.lastIndexOf("</");
        // A self-closing root (the character before > is /) or one without an end tag after its
        // start has no content to grow and is skipped.
        if (openEnd < 0 || close <= openEnd || xml.at(openEnd - 1) == '/')
            continue; // no root with content to grow
        // head is the selector and everything up to the root's start tag without its >, so
        // attributes can still be appended; for <a x="1">t</a>, head is <a x="1", inner is t and
        // tail is </a>.
        const QByteArray head = prefix + xml.left(openEnd);
        const QByteArray inner = xml.mid(openEnd + 1, close - openEnd - 1);
        const QByteArray tail = xml.mid(close);
        const auto save = [&](const char *form, const QByteArray &data) {
            saveLarge(dir, target, name + QLatin1Char('-') + QLatin1String(form), data);
        };

        // Copies of the whole content up to about sLargeSeedSize bytes, so the root holds many
        // entries.
        save("repeated", head + '>' + repeatedTo(inner, sLargeSeedSize) + tail);
        QByteArray attributes;
        // About a quarter of the size, 51200 bytes, of attributes a0="0", a1="1" and so on, added
        // to the root's start tag.
        for (int i = 0; attributes.size() < sLargeSeedSize / 4; ++i)
            attributes += " a" + QByteArray::number(i) + "=\"" + QByteArray::number(i) + '"';
        save("attributes", head + attributes + '>' + inner + tail);
        // Nesting and names just within the readers' bounds (1024 levels, 4 KiB names).
        const int depth = 1000;
        // 1000 empty nested d elements ahead of the original content.
        save("deep",
             head + '>' + QByteArray("<d>").repeated(depth) + QByteArray("</d>").repeated(depth)
                 + inner + tail);
        QByteArray longNames;
        // Self-closing elements whose names are 4000 n's plus a number, so each name differs,
        // until the size is reached.
        for (int i = 0; longNames.size() < sLargeSeedSize; ++i)
            longNames += '<' + QByteArray(4000, 'n') + QByteArray::number(i) + " a=\"1\"/>";
        save("long-names", head + '>' + longNames + inner + tail);
        // A document type declaring much: content models nested a little, attribute lists,
        // entities (within the reader's count) used in the text, comments.
        int nameEnd = open + 1;
        // The root's name runs to the first space, tab, line break or /.
        while (nameEnd < openEnd && !QByteArray(" \t\r\n/").contains(xml.at(nameEnd)))
            ++nameEnd;
        const QByteArray root = xml.mid(open + 1, nameEnd - open - 1);
        // The root is declared ANY, so its original content stays allowed by the declarations.
        QByteArray subset = "<!ELEMENT " + root + " ANY>";
        for (int i = 0; subset.size() < sLargeSeedSize; ++i) {
            const QByteArray n = QByteArray::number(i);
            // Element i gets a model nested i % 24 levels: for i = 2 it is ((a|(a|b)*)*).
            subset += "\n<!ELEMENT e" + n + " (" + QByteArray("(a|").repeated(i % 24) + "b"
                + QByteArray(")*").repeated(i % 24) + ")><!ATTLIST e" + n + " k" + n
                + " CDATA \"v\"><!-- " + n + " -->";
            // Only x0 to x99 are declared; the text after the start tag refers to x1 and x99, the
            // last of them.
            if (i < 100)
                subset += "<!ENTITY x" + n + " \"text " + n + "\">";
        }
        // The doctype must come between anything before the root and its start tag, so the start
        // tag is rebuilt from xml here, with the prefix put in front.
        save("doctype",
             prefix + xml.left(open) + "<!DOCTYPE " + root + " [" + subset + "]>"
                 + xml.mid(open, openEnd - open) + ">&x1;&x99;" + inner + tail);
        // The first text grows, with references among it.
        const QRegularExpression text(QStringLiteral(">([^<>\\s][^<>]*)</"));
        // The first text that starts with a character other than a space or tag bracket and runs
        // up to an end tag.
        const QRegularExpressionMatch match = text.match(QString::fromUtf8(inner));
        if (match.hasMatch()) {
            const QByteArray old = match.captured(1).toUtf8();
            // The match was made on a QString, whose offsets need not equal byte offsets, so the
            // text is found again in the bytes; the + 1 steps past the >.
            const int at = inner.indexOf('>' + old + "</") + 1;
            QByteArray grown = inner;
            // The text becomes itself followed by entity and character references, repeated to
            // about sLargeSeedSize bytes.
            grown.replace(at, old.size(),
                          repeatedTo(old + " &amp; &#x41;&lt;&#9;", sLargeSeedSize));
            save("long-text", head + '>' + grown + tail);
        }
    }
}

void largeSeeds(const QString &dir)
{
    largeXmlSeeds(dir, QStringLiteral("updatesinfo"));
    largeXmlSeeds(dir, QStringLiteral("packagesinfo"));
    largeXmlSeeds(dir, QStringLiteral("updatesources"));
    largeXmlSeeds(dir, QStringLiteral("settings"));
    largeXmlSeeds(dir, QStringLiteral("maintenanceconfig"));
    largeXmlSeeds(dir, QStringLiteral("form"));
    // The prefix of 1 keeps the operation seeds' selector in front, and seeds with an odd
    // selector, which hold a stored value rather than XML, are skipped.
    largeXmlSeeds(dir, QStringLiteral("operation"), 1);

    // The largest operations of a real record: every file an archive put down.
    QScopedPointer<UpdateOperation> op(sampleOperation(QStringLiteral("Copy")));
    // 1000 file names holding & and <, half of them also as arguments; selector 0 picks Copy.
    QStringList files;
    for (int i = 0; i < 1000; ++i)
        files.append(QStringLiteral("@TargetDir@/lib/package%1/file & <%1>.so").arg(i));
    op->setValue(QStringLiteral("files"), files);
    op->setArguments(files.mid(0, 500));
    saveLarge(dir, QStringLiteral("operation"), QStringLiteral("Copy-many-files"),
              '\0' + documentText(op->toXml()).toUtf8());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s CORPUS-DIR [LARGE-CORPUS-DIR]\n", argv[0]);
        return 2;
    }
    sOut = QString::fromLocal8Bit(argv[1]);
    // Intermediate files go into a temporary folder removed when main returns; only seeds go to
    // the corpus folders.
    QTemporaryDir tmp;
    if (!tmp.isValid())
        return 1;

    // archiveSeeds first: it fills archive7z, which payloadSeeds embeds.
    QByteArray archive7z;
    archiveSeeds(tmp.path(), &archive7z);
    payloadSeeds(archive7z);
    recordSeeds(tmp.path());
    operationSeeds();
    helperSeeds();
    maintenanceIniSeeds(tmp.path());
    maintenanceConfigSeeds(tmp.path());
    controlScriptSeeds();
    save(QStringLiteral("updatesinfo"), QStringLiteral("Updates.xml"), sUpdates);
    const QString configDir = QStringLiteral(KW_SOURCE_DIR "/tests/config/data");
    // Every XML file of the configuration tests' data folder becomes a settings seed as well.
    for (const QString &name : QDir(configDir).entryList({ QStringLiteral("*.xml") }))
        save(QStringLiteral("settings"), name,
             KwTest::readFile(configDir + QLatin1Char('/') + name));
    save(QStringLiteral("settings"), QStringLiteral("config.xml"), sConfig);
    save(QStringLiteral("form"), QStringLiteral("page.ui"), sForm);

    std::printf("%d seeds written to %s\n", sCount, argv[1]);
    // The large seeds are made from the corpus just written, so they come last.
    if (argc == 3) {
        largeSeeds(QString::fromLocal8Bit(argv[2]));
        std::printf("%d large seeds written to %s\n", sLargeCount, argv[2]);
    }
    return 0;
}
