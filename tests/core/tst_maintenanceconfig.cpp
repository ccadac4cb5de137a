/*
 * Tests how a package manager engine writes its maintenance configuration (uninstall.ini and
 * network.xml in the target directory) and how an engine made with the maintenance-tool marker
 * reads it back. initTestCase builds and registers one payload with an embedded config.xml, and
 * engines created afterwards are expected to carry its RunProgram variables. Each test then makes
 * its own engine and a fresh target directory through target(), which also sets the TargetDir
 * variable where the files are written. Write tests check permissions, INI contents, exact XML
 * text and error messages. Read tests feed hand-made XML or appended INI lines through
 * readMaintenanceConfigFiles and compare the settings, a one-line summary from readNetworkFile, or
 * captured log lines.
 */
#include "installer/config/repository.h"
#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercore_p.h"
#include "installer/core/packagemanagerproxyfactory.h"
#include "installer/payload/binarycontent.h"
#include "updater/common/untrustedxmlreader.h"
#include "installer/payload/errors.h"
#include "common/payloadbuilder.h"
#include "common/testutils.h"

#include <QNetworkProxy>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Pakmor::BinaryContent;
using Pakmor::PackageManagerCore;
using Pakmor::PackageManagerCorePrivate;
using Pakmor::PackageManagerProxyFactory;
using Pakmor::Repository;
using Pakmor::Settings;

namespace {

// Installer configuration placed in the test payload. Its RunProgram and RunProgramDescription are
// the two variables roundTrip expects to stay out of uninstall.ini.
const QByteArray scConfig = "<?xml version=\"1.0\"?>\n<Installer>"
                            "<Name>Kit</Name><Version>1.2</Version>"
                            "<RunProgram>@TargetDir@/bin/kit</RunProgram>"
                            "<RunProgramDescription>Start Kit</RunProgramDescription>"
                            "<TargetDir>@homeDir@/kit</TargetDir>"
                            "</Installer>";

// Builds a Repository in one expression for test data. enabled defaults to true, matching the
// reader's rule that a missing Enabled element means on.
Repository repository(const QString &url, bool isDefault, const QString &user,
                      const QString &password, bool enabled = true)
{
    Repository r(QUrl(url), isDefault);
    r.setUsername(user);
    r.setPassword(password);
    r.setEnabled(enabled);
    return r;
}

// True only when the file exists and no group or other bit is set. Owner bits are not looked at,
// so mode 0600 or even 0000 passes, while 0604 fails because of ReadOther.
bool ownerOnly(const QString &path)
{
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
        | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    return QFileInfo::exists(path) && (QFile::permissions(path) & others) == 0;
}

} // namespace

// All slots share the temporary directory and the registered payload, but each creates its own
// engine and target directory, so no test reads files another one wrote.
class tst_MaintenanceConfig : public QObject
{
    Q_OBJECT

private:
    // Holds the payload file and every target directory. It is also made the working directory,
    // and by QTemporaryDir's default it is removed with its contents when the test object goes
    // away.
    QTemporaryDir m_dir;
    // Heap copy of the registered payload, kept for the whole run and deleted in cleanupTestCase.
    BinaryContent *m_content = nullptr;
    // Counter behind target(): the first call makes target1, the next target2. It is never reset,
    // so no two tests share a directory.
    int m_targets = 0;

    // Engine with no update operations. The default marker makes an installer, the writing side.
    // MagicUninstallerMarker makes the maintenance tool used on the reading side.
    std::unique_ptr<PackageManagerCore> engine(qint64 marker = BinaryContent::MagicInstallerMarker)
    {
        return std::make_unique<PackageManagerCore>(marker,
                                                    QList<VexoUpdater::UpdateOperation *>());
    }

    // A fresh target directory set as the engine's "TargetDir".
    QString target(PackageManagerCore *core)
    {
        const QString dir = m_dir.filePath(QStringLiteral("target%1").arg(++m_targets));
        QDir().mkpath(dir);
        // Written straight into the private variable map. The write tests then find uninstall.ini
        // and network.xml in this directory, so the writer's destination follows this variable.
        PackageManagerCorePrivate::get(core)->m_vars.insert(QStringLiteral("TargetDir"), dir);
        return dir;
    }

    // An engine that has read xml as the network.xml beside the maintenance tool.
    std::unique_ptr<PackageManagerCore> engineWithNetworkFile(const QByteArray &xml)
    {
        auto core = engine();
        const QString dir = target(core.get());
        KwTest::writeFile(dir + QStringLiteral("/network.xml"), xml);
        // No uninstall.ini exists in this fresh directory, so whatever the engine reads comes from
        // network.xml alone.
        PackageManagerCorePrivate::get(core.get())->readMaintenanceConfigFiles(dir);
        return core;
    }

    QString readNetworkFile(const QByteArray &xml)
    {
        const auto core = engineWithNetworkFile(xml);
        const Settings &s = core->settings();
        QStringList repositories;
        const QSet<Repository> set = s.userRepositories();
        for (const Repository &r : set) {
            repositories.append(QStringLiteral("%1|%2|%3|%4")
                                    .arg(r.url().toString(), r.username(), r.password(),
                                         r.isEnabled() ? "on" : "off"));
        }
        // QSet iteration order is unspecified, so sorting keeps the repos part stable when there
        // are several.
        repositories.sort();
        // The three single-argument calls fill %1 to %3, so the final multi-argument call fills
        // the lowest remaining markers, %4 to %7, in order.
        return QStringLiteral("type=%1 ftp=%2:%3:%4:%5 http=%6 repos=%7")
            .arg(int(s.proxyType()))
            .arg(s.ftpProxy().hostName())
            .arg(s.ftpProxy().port())
            .arg(s.ftpProxy().user(), s.ftpProxy().password(), s.httpProxy().hostName(),
                 repositories.join(QLatin1Char(',')));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Any relative path used later resolves inside the temporary directory.
        QVERIFY(QDir::setCurrent(m_dir.path()));
        KwTest::PayloadBuilder builder;
        builder.addResource(KwTest::PayloadBuilder::resourceImage(
            { { QStringLiteral("installer-config/config.xml"), scConfig } }));
        QVERIFY(builder.writeFile(m_dir.filePath("payload.bin")));
        // The result of readAndRegisterFromBinary is kept alive until cleanupTestCase, and
        // roundTrip expects engines created after this point to hold the RunProgram variables from
        // scConfig.
        m_content = new BinaryContent(
            BinaryContent::readAndRegisterFromBinary(m_dir.filePath("payload.bin")));
    }

    void cleanupTestCase() { delete m_content; }

    void roundTrip()
    {
        auto core = engine();
        const QString dir = target(core.get());
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core.get());
        // Precondition: the later check that RunProgram is absent from the INI only proves
        // something if the engine held it.
        QVERIFY(d->m_vars.contains(QStringLiteral("RunProgram")));
        QVERIFY(d->m_vars.contains(QStringLiteral("RunProgramDescription")));
        core->setValue(QStringLiteral("Custom"), QStringLiteral("value"));

        Settings &s = core->settings();
        // One repository with credentials and one disabled without them, so both the fields and
        // the enabled flag must survive the trip.
        const QSet<Repository> defaults
            = { repository("http://example.org/repo", true, "du", "default-secret"),
                repository("file:///srv/repo", true, QString(), QString(), false) };
        s.setDefaultRepositories(defaults);
        s.setUserRepositories(
            { repository("https://example.org/user", false, "uu", "user-secret", false) });
        s.setProxyType(Settings::ProxyUserDefined);
        s.setFtpProxy(
            QNetworkProxy(QNetworkProxy::Socks5Proxy, "ftp.proxy", 2121, "fu", "ftp-secret"));
        s.setHttpProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, "http.proxy", 3128, "hu", "http-secret"));

        // A file left readable by an earlier writer is narrowed before secrets go in.
        KwTest::writeFile(dir + QStringLiteral("/network.xml"), "old");
        // Mode 0604. ReadOther is set, so the ownerOnly check below passes only if the writer
        // removes it.
        QFile::setPermissions(dir + QStringLiteral("/network.xml"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);

        // Snapshot of the variables as they were when written, to compare the INI against.
        const QHash<QString, QString> written = d->m_vars;
        {
            // All four passwords set above contain "secret", so no captured line written during
            // the write may show any of them.
            KwTest::MessageCapture log;
            d->writeMaintenanceConfigFiles();
            QVERIFY(!log.text().contains("secret"));
        }
        const QString ini = dir + QStringLiteral("/uninstall.ini");
        QVERIFY(ownerOnly(ini));
        // This includes network.xml, which existed beforehand with ReadOther set.
        QVERIFY(ownerOnly(dir + QStringLiteral("/network.xml")));

        QSettings stored(ini, QSettings::IniFormat);
        // All variables are stored as one hash under the single key Variables.
        const QVariantHash variables = stored.value(QStringLiteral("Variables")).toHash();
        QVERIFY(!variables.contains(QStringLiteral("RunProgram")));
        QVERIFY(!variables.contains(QStringLiteral("RunProgramDescription")));
        // Spot checks. Each listed key must keep the exact text the engine held.
        for (const char *key : { "TargetDir", "rootDir", "homeDir", "os", "Custom" })
            QCOMPARE(variables.value(QLatin1String(key)).toString(),
                     written.value(QLatin1String(key)));
        // Together with the two absence checks, only RunProgram and RunProgramDescription are
        // dropped: with 12 variables in memory, the INI holds 10.
        QCOMPARE(variables.count(), written.count() - 2);

        // A maintenance tool reads the installation's values over its own configuration.
        auto tool = engine(BinaryContent::MagicUninstallerMarker);
        PackageManagerCorePrivate *toolD = PackageManagerCorePrivate::get(tool.get());
        // The tool's own RunProgram from its own configuration, taken before reading, to show
        // reading leaves it alone.
        const QString ownRunProgram = toolD->m_vars.value(QStringLiteral("RunProgram"));
        toolD->readMaintenanceConfigFiles(dir);
        QCOMPARE(tool->value(QStringLiteral("TargetDir")), dir);
        QCOMPARE(tool->value(QStringLiteral("Custom")), QStringLiteral("value"));
        QCOMPARE(toolD->m_vars.value(QStringLiteral("RunProgram")), ownRunProgram);

        const Settings &read = tool->settings();
        // QSet equality ignores order. Credentials and the disabled flag of the default
        // repositories must come back unchanged.
        QCOMPARE(read.defaultRepositories(), defaults);
        QCOMPARE(read.userRepositories(), s.userRepositories());
        QCOMPARE(int(read.proxyType()), int(Settings::ProxyUserDefined));
        // Written as a Socks5Proxy; host, port, user and password come back, but the type does
        // not.
        const QNetworkProxy ftp = read.ftpProxy();
        QCOMPARE(ftp.type(), QNetworkProxy::HttpProxy); // the type is never stored
        QCOMPARE(ftp.hostName(), QStringLiteral("ftp.proxy"));
        QCOMPARE(ftp.port(), quint16(2121));
        QCOMPARE(ftp.user(), QStringLiteral("fu"));
        QCOMPARE(ftp.password(), QStringLiteral("ftp-secret"));
        QCOMPARE(read.httpProxy().hostName(), QStringLiteral("http.proxy"));
        QCOMPARE(read.httpProxy().password(), QStringLiteral("http-secret"));
    }

    // Without default repositories the list is stored empty and the tool keeps its own.
    void emptyDefaultRepositoriesKeepTheToolsOwn()
    {
        auto core = engine();
        const QString dir = target(core.get());
        // An empty set, as opposed to leaving the defaults untouched.
        core->settings().setDefaultRepositories({});
        PackageManagerCorePrivate::get(core.get())->writeMaintenanceConfigFiles();
        QSettings stored(dir + QStringLiteral("/uninstall.ini"), QSettings::IniFormat);
        // The key is still written, holding an empty list rather than being left out.
        QVERIFY(stored.contains(QStringLiteral("DefaultRepositories")));
        QVERIFY(stored.value(QStringLiteral("DefaultRepositories")).toList().isEmpty());

        auto tool = engine(BinaryContent::MagicUninstallerMarker);
        const QSet<Repository> own = { repository("http://own.example/repo", true, "", "") };
        // Set before reading, so the comparison shows that an empty stored list does not replace
        // them.
        tool->settings().setDefaultRepositories(own);
        PackageManagerCorePrivate::get(tool.get())->readMaintenanceConfigFiles(dir);
        QCOMPARE(tool->settings().defaultRepositories(), own);
    }

    // Values of other types than the plain ones, as a damaged or replaced INI file may hold
    // them, are ignored with a warning; the other key is still read. Through QSettings the
    // first aborts without a GUI application, the second ends in std::bad_alloc and the third
    // crashes.
    void iniValuesOfOtherTypes_data()
    {
        // An empty key means nothing is appended and the INI stays as written.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("value"); // as it stands in the file
        QTest::addColumn<bool>("warned");

        // Baseline: both stored values are read normally and no warning appears.
        QTest::newRow("one repository, nothing else") << QString() << QByteArray() << false;
        QTest::newRow("bitmap") << "Variables" << QByteArray("@Variant(\\0\\0\\0I)") << true;
        QTest::newRow("list of 2^31-1 entries")
            << "DefaultRepositories" << QByteArray("@Variant(\\0\\0\\0\\t\\x7f\\xff\\xff\\xff)")
            << true;
        QTest::newRow("polygon of 2^31-1 points")
            << "Variables" << QByteArray("@Variant(\\0\\0\\0G\\x7f\\xff\\xff\\xff)") << true;
        // A plain value where a repository belongs is no repository (not an empty one).
        QTest::newRow("a text among the repositories")
            << "DefaultRepositories"
            << QByteArray("@Variant(\\0\\0\\0\\t\\0\\0\\0\\x1\\0\\0\\0\\n\\0\\0\\0\\x2\\0x)")
            << false;
    }

    void iniValuesOfOtherTypes()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, value);
        QFETCH(bool, warned);
        auto core = engine();
        const QString dir = target(core.get());
        core->setValue(QStringLiteral("Custom"), QStringLiteral("value"));
        const QSet<Repository> stored = { repository("http://example.org/repo", true, "u", "p") };
        core->settings().setDefaultRepositories(stored);
        PackageManagerCorePrivate::get(core.get())->writeMaintenanceConfigFiles();
        // A later line of the same key takes the place of the written one.
        const QString ini = dir + QStringLiteral("/uninstall.ini");
        // Appended after the written contents, so this line is the one the reader sees for that
        // key.
        if (!key.isEmpty())
            QVERIFY(
                KwTest::writeFile(ini, KwTest::readFile(ini) + key.toUtf8() + '=' + value + '\n'));

        auto tool = engine(BinaryContent::MagicUninstallerMarker);
        // The tool's own defaults, visible afterwards only if the stored DefaultRepositories value
        // is ignored.
        const QSet<Repository> own = { repository("http://own.example/repo", true, "", "") };
        tool->settings().setDefaultRepositories(own);
        KwTest::MessageCapture log;
        PackageManagerCorePrivate::get(tool.get())->readMaintenanceConfigFiles(dir);

        // Only the appended key is expected lost. A Variables row makes Custom read back empty but
        // keeps the stored repositories. A DefaultRepositories row keeps Custom and leaves the
        // tool's own repositories in place, including the text row, which logs no warning.
        const bool variablesIgnored = key == QLatin1String("Variables");
        const bool repositoriesIgnored = key == QLatin1String("DefaultRepositories");
        QCOMPARE(tool->value(QStringLiteral("Custom")),
                 variablesIgnored ? QString() : QStringLiteral("value"));
        QCOMPARE(tool->settings().defaultRepositories(), repositoriesIgnored ? own : stored);
        // The key is quoted in the message. For the baseline row the key is empty, and this line
        // must not appear.
        const QString warning = QStringLiteral("The maintenance configuration's value \"%1\" is "
                                               "damaged or of a type that is not read: it is "
                                               "ignored.")
                                    .arg(key);
        // log.lines must hold the whole message as one line, not just contain it somewhere.
        QCOMPARE(log.lines.contains(warning), warned);
    }

    void networkFileText()
    {
        auto core = engine();
        const QString dir = target(core.get());
        Settings &s = core->settings();
        // ProxySystem is written as 1 in ProxyType.
        s.setProxyType(Settings::ProxySystem);
        s.setFtpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "ftp.proxy", 21, "fu", "fp"));
        // A default proxy is still written out in full: empty Host, Username and Password, and
        // port 0.
        s.setHttpProxy(QNetworkProxy());
        // The URL and password hold &, < and >, which must appear as &amp;, &lt; and &gt;. The
        // enabled default is written as 1.
        s.setUserRepositories({ repository("http://example.org/r?a=b&c", false, "u", "p<&>") });
        PackageManagerCorePrivate::get(core.get())->writeMaintenanceConfigFiles();

        // Line by line, so a difference names its line.
        const QString text
            = QString::fromUtf8(KwTest::readFile(dir + QStringLiteral("/network.xml")));
        // The trailing newline leaves an empty last element on both sides. The ftp proxy's type
        // appears nowhere in the file.
        QCOMPARE(text.split(QLatin1Char('\n')),
                 QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<Network>\n"
                                "    <ProxyType>1</ProxyType>\n"
                                "    <Ftp>\n"
                                "        <Host>ftp.proxy</Host>\n"
                                "        <Port>21</Port>\n"
                                "        <Username>fu</Username>\n"
                                "        <Password>fp</Password>\n"
                                "    </Ftp>\n"
                                "    <Http>\n"
                                "        <Host></Host>\n"
                                "        <Port>0</Port>\n"
                                "        <Username></Username>\n"
                                "        <Password></Password>\n"
                                "    </Http>\n"
                                "    <Repositories>\n"
                                "        <Repository>\n"
                                "            <Host>http://example.org/r?a=b&amp;c</Host>\n"
                                "            <Username>u</Username>\n"
                                "            <Password>p&lt;&amp;&gt;</Password>\n"
                                "            <Enabled>1</Enabled>\n"
                                "        </Repository>\n"
                                "    </Repositories>\n"
                                "</Network>\n")
                     .split(QLatin1Char('\n')));
    }

    void unwritableTarget()
    {
        auto core = engine();
        const QString dir = target(core.get());
        // A folder where the INI file belongs cannot be written, not even by root.
        const QString ini = dir + QStringLiteral("/uninstall.ini");
        // Creates a directory at the exact path where uninstall.ini would go.
        QVERIFY(QDir().mkpath(ini));
        try {
            PackageManagerCorePrivate::get(core.get())->writeMaintenanceConfigFiles();
            // Reached only if the write returns without throwing.
            QFAIL("no error");
        } catch (const Pakmor::Error &e) {
            // Both %1 markers take the same path, so the INI path appears twice in the message.
            QCOMPARE(e.message(),
                     QStringLiteral("Could not write installer configuration to %1: %1 is a "
                                    "folder.")
                         .arg(ini));
        }
        // The folder stays what it was, and where it was.
        QVERIFY(QFileInfo(ini).isDir());
        // When the INI cannot be written, no network.xml is created either.
        QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/network.xml")));
    }

    void readerRules_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("expected");

        QTest::newRow("enabled 1")
            << QByteArray("<Network><Repositories><Repository><Host>http://r</Host>"
                          "<Username>u</Username><Password>p</Password><Enabled>1</Enabled>"
                          "</Repository></Repositories></Network>")
            << "type=0 ftp=:0:: http= repos=http://r|u|p|on";
        // Enabled 0 turns the repository off, and a missing Username or Password reads as empty.
        QTest::newRow("enabled 0")
            << QByteArray("<Network><Repositories><Repository><Host>http://r</Host>"
                          "<Enabled>0</Enabled></Repository></Repositories></Network>")
            << "type=0 ftp=:0:: http= repos=http://r|||off";
        // Text that is not a number counts as off, the same as 0.
        QTest::newRow("enabled not a number")
            << QByteArray("<Network><Repositories><Repository><Host>http://r</Host>"
                          "<Enabled>abc</Enabled></Repository></Repositories></Network>")
            << "type=0 ftp=:0:: http= repos=http://r|||off";
        // With no Enabled element the repository is on.
        QTest::newRow("enabled missing")
            << QByteArray("<Network><Repositories><Repository><Host>http://r</Host>"
                          "</Repository></Repositories></Network>")
            << "type=0 ftp=:0:: http= repos=http://r|||on";
        // The two entries are equal, so the set keeps one.
        QTest::newRow("equal repositories collapse")
            << QByteArray("<Network><Repositories><Repository><Host>http://r</Host></Repository>"
                          "<Repository><Host>http://r</Host></Repository></Repositories>"
                          "</Network>")
            << "type=0 ftp=:0:: http= repos=http://r|||on";
        // A later element replaces an earlier one as a whole: the second Ftp drops host a, its
        // port x reads as 0, and the final ProxyType 0 overrides 2.
        QTest::newRow("last proxy type and ftp win")
            << QByteArray("<Network><ProxyType>2</ProxyType><Ftp><Host>a</Host></Ftp>"
                          "<Ftp><Host>b</Host><Port>x</Port></Ftp><ProxyType>0</ProxyType>"
                          "</Network>")
            << "type=0 ftp=b:0:: http= repos=";
        // Unknown elements are skipped together with everything inside them: the ProxyType in
        // Other, the Host in Extra, and the whole Mirror. Only the ProxyType 2 that is a direct
        // child of Network counts.
        QTest::newRow("unknown elements skipped")
            << QByteArray("<Network><Other><ProxyType>1</ProxyType></Other>"
                          "<Ftp><Extra><Host>no</Host></Extra><Host>f</Host><Port>8</Port>"
                          "<Username>fu</Username><Password>fp</Password></Ftp>"
                          "<Http><Host>h</Host><Junk/></Http>"
                          "<Repositories><Mirror><Host>http://no</Host></Mirror>"
                          "<Repository><Odd>1</Odd><Host>http://r</Host></Repository>"
                          "</Repositories><ProxyType>2</ProxyType></Network>")
            << "type=2 ftp=f:8:fu:fp http=h repos=http://r|||on";
        // Network is found even when nested inside other elements.
        QTest::newRow("network deeper down")
            << QByteArray("<Root><Wrap><Network><ProxyType>2</ProxyType></Network></Wrap></Root>")
            << "type=2 ftp=:0:: http= repos=";
        // Values parsed before the error, type 2 and http host h, are kept.
        QTest::newRow("malformed keeps what came before")
            << QByteArray("<Network><ProxyType>2</ProxyType><Http><Host>h</Host></Http>"
                          "<Broken></Network>")
            << "type=2 ftp=:0:: http=h repos=";
        // The stream reader's time grows with the square of an element's attributes (80,000 of
        // them took 39 seconds): a file past the bound is damaged, and none of it is taken.
        const auto withAttributes = [](int count) {
            // For count 3 this gives a0="" a1="" a2="", all on the Http element.
            QByteArray attributes;
            for (int i = 0; i < count; ++i)
                attributes += " a" + QByteArray::number(i) + "=\"\"";
            return "<Network><ProxyType>2</ProxyType><Http" + attributes
                + "><Host>h</Host></Http></Network>";
        };
        // Exactly MaxXmlAttributes is still accepted, and the file reads fully.
        QTest::newRow("attributes at the bound")
            << withAttributes(VexoUpdater::MaxXmlAttributes) << "type=2 ftp=:0:: http=h repos=";
        // One more, and even the ProxyType read before the Http element is dropped, leaving every
        // field at its default.
        QTest::newRow("attributes past the bound")
            << withAttributes(VexoUpdater::MaxXmlAttributes + 1) << "type=0 ftp=:0:: http= repos=";
    }

    void readerRules()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, expected);
        QCOMPARE(readNetworkFile(xml), expected);
    }

    // A proxy type no version writes is read as the number it is (and written back so), and
    // downloads then use no proxy, whatever the proxy fields hold.
    void unknownProxyTypeMeansNoProxy_data()
    {
        QTest::addColumn<int>("type");
        // One value above any written type and one negative value.
        QTest::newRow("4") << 4;
        QTest::newRow("-1") << -1;
    }

    void unknownProxyTypeMeansNoProxy()
    {
        QFETCH(int, type);
        const auto core = engineWithNetworkFile(
            QStringLiteral("<Network><ProxyType>%1</ProxyType>"
                           "<Http><Host>proxy.invalid</Host><Port>8080</Port></Http></Network>")
                .arg(type)
                .toUtf8());
        // The unknown number is kept as-is rather than mapped to a known type.
        QCOMPARE(int(core->settings().proxyType()), type);
        PackageManagerProxyFactory factory(core.get());
        const QList<QNetworkProxy> proxies
            = factory.queryProxy(QNetworkProxyQuery(QUrl(QStringLiteral("http://repo.invalid/"))));
        // Although an http host and port are set, the factory answers with exactly one entry, and
        // it is NoProxy.
        QCOMPARE(proxies.size(), 1);
        QCOMPARE(proxies.first().type(), QNetworkProxy::NoProxy);
    }

    // The reader's error line names the fault, never the secrets around it.
    void malformedFileLogsNoPassword()
    {
        KwTest::MessageCapture log;
        // The Port element inside Host's text makes the file malformed after the password has been
        // read.
        readNetworkFile("<Network><Ftp><Password>top-secret</Password><Host>h<Port/></Host>"
                        "</Ftp></Network>");
        // Makes sure something was logged, so the check below is not passing on an empty log.
        QVERIFY(!log.text().isEmpty());
        QVERIFY(!log.text().contains("top-secret"));
    }
};

// Creates a QCoreApplication rather than a GUI application, which is how the INI reading tests are
// run.
QTEST_GUILESS_MAIN(tst_MaintenanceConfig)
#include "tst_maintenanceconfig.moc"
