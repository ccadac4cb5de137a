#include "installer/payload/errors.h"
#include "installer/config/settings.h"
#include "common/testutils.h"
#include "updater/common/untrustedxmlreader.h"

#include <QNetworkProxy>
#include <QTemporaryDir>
#include <QtTest>

using Pakmor::Repository;
using Pakmor::RepositoryPair;
using Pakmor::Settings;

typedef QSet<Repository> RepositorySet;
typedef QMultiHash<QString, RepositoryPair> RepositoryUpdates;
Q_DECLARE_METATYPE(RepositorySet)
Q_DECLARE_METATYPE(RepositoryUpdates)

static const QString scCorePrefix = QStringLiteral(":/metadata/installer-config/");

class tst_Settings : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_fileCount = 0;

    QString writeConfig(const QByteArray &content)
    {
        const QString path = m_dir.filePath(QStringLiteral("config%1.xml").arg(++m_fileCount));
        if (!KwTest::writeFile(path, content))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    Settings parse(const QByteArray &body, const QString &prefix = scCorePrefix)
    {
        return Settings::fromFileAndPrefix(
            writeConfig("<?xml version=\"1.0\"?>\n<Installer>" + body + "</Installer>"), prefix);
    }

    static Repository repo(const QString &url, bool isDefault = true, bool enabled = true,
                           const QString &username = QString())
    {
        Repository r(QUrl(url), isDefault);
        r.setEnabled(enabled);
        r.setUsername(username);
        return r;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Registered only by the test that checks the override.
        Q_CLEANUP_RESOURCE(overrideconfig);
    }

    void emptyInstallerGivesDefaults()
    {
        const Settings s = parse(QByteArray());
        QCOMPARE(s.uninstallerName(), QStringLiteral("uninstall"));
        QCOMPARE(s.uninstallerIniFile(), QStringLiteral("uninstall.ini"));
        QCOMPARE(s.configurationFileName(), QStringLiteral("components.xml"));
        QCOMPARE(s.removeTargetDir(), QStringLiteral("true"));
        QCOMPARE(s.value(QStringLiteral("Prefix")).toString(), scCorePrefix);
        QCOMPARE(s.value(QStringLiteral("DependsOnLocalInstallerBinary")).type(), QVariant::Bool);
        QVERIFY(!s.dependsOnLocalInstallerBinary());
        QVERIFY(!s.allowSpaceInPath());
        QVERIFY(!s.allowNonAsciiCharacters());
        QVERIFY(s.applicationName().isEmpty());
        QVERIFY(s.certificateFiles().isEmpty());
        QVERIFY(s.defaultRepositories().isEmpty());
        QVERIFY(s.titlesForPage(QStringLiteral("IntroductionPage")).isEmpty());
        QVERIFY(!s.value(QStringLiteral("LogFileName")).isValid());
        QCOMPARE(s.value(QStringLiteral("LogFileName"), QStringLiteral("x")).toString(),
                 QStringLiteral("x"));

        const Settings named = parse("<UninstallerName>foo</UninstallerName>");
        QCOMPARE(named.uninstallerName(), QStringLiteral("foo"));
        QCOMPARE(named.uninstallerIniFile(), QStringLiteral("foo.ini"));
    }

    void elementsAndGetters()
    {
        const Settings s = parse(
            "<Name>Kit</Name><Version>1.2</Version><Title> Kit  Setup </Title>"
            "<Publisher>Maker</Publisher><ProductUrl>http://example.org</ProductUrl>"
            "<TargetDir>@homeDir@/Kit</TargetDir><AdminTargetDir>/opt/Kit</AdminTargetDir>"
            "<StartMenuDir>Kit</StartMenuDir><RunProgram>@TargetDir@/bin/ide</RunProgram>"
            "<RunProgramDescription>Start</RunProgramDescription>"
            "<RemoveTargetDir>false</RemoveTargetDir><UninstallerName>Maint</UninstallerName>"
            "<UninstallerIniFile>maint.cfg</UninstallerIniFile>"
            "<TargetConfigurationFile>kit.xml</TargetConfigurationFile>"
            "<LogFileName>kit.log</LogFileName><FinishedText>Done <b>now</b>!</FinishedText>"
            "<DependsOnLocalInstallerBinary>true</DependsOnLocalInstallerBinary>");
        QCOMPARE(s.applicationName(), QStringLiteral("Kit"));
        QCOMPARE(s.applicationVersion(), QStringLiteral("1.2"));
        QCOMPARE(s.title(), QStringLiteral(" Kit  Setup "));
        QCOMPARE(s.publisher(), QStringLiteral("Maker"));
        QCOMPARE(s.url(), QStringLiteral("http://example.org"));
        QCOMPARE(s.targetDir(), QStringLiteral("@homeDir@/Kit"));
        QCOMPARE(s.adminTargetDir(), QStringLiteral("/opt/Kit"));
        QCOMPARE(s.startMenuDir(), QStringLiteral("Kit"));
        QCOMPARE(s.runProgram(), QStringLiteral("@TargetDir@/bin/ide"));
        QCOMPARE(s.runProgramDescription(), QStringLiteral("Start"));
        QCOMPARE(s.removeTargetDir(), QStringLiteral("false"));
        QCOMPARE(s.uninstallerName(), QStringLiteral("Maint"));
        QCOMPARE(s.uninstallerIniFile(), QStringLiteral("maint.cfg"));
        QCOMPARE(s.configurationFileName(), QStringLiteral("kit.xml"));
        QCOMPARE(s.value(QStringLiteral("LogFileName")).toString(), QStringLiteral("kit.log"));
        // Text of child elements of a plain element is skipped.
        QCOMPARE(s.value(QStringLiteral("FinishedText")).toString(), QStringLiteral("Done !"));
        QVERIFY(s.dependsOnLocalInstallerBinary());
    }

    void booleans_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("expected");
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("0") << QByteArray("0") << false;
        QTest::newRow("false") << QByteArray("false") << false;
        QTest::newRow("FaLsE") << QByteArray("FaLsE") << false;
        QTest::newRow("true") << QByteArray("true") << true;
        QTest::newRow("1") << QByteArray("1") << true;
        QTest::newRow("yes") << QByteArray("yes") << true;
        QTest::newRow("no") << QByteArray("no") << true;
    }

    void booleans()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, expected);
        const Settings s = parse("<AllowSpaceInPath>" + text + "</AllowSpaceInPath>"
                                 + "<AllowNonAsciiCharacters>" + text + "</AllowNonAsciiCharacters>"
                                 + "<DependsOnLocalInstallerBinary>" + text
                                 + "</DependsOnLocalInstallerBinary>");
        QCOMPARE(s.allowSpaceInPath(), expected);
        QCOMPARE(s.allowNonAsciiCharacters(), expected);
        QCOMPARE(s.dependsOnLocalInstallerBinary(), expected);
    }

    void imagePaths_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("relative") << scCorePrefix << QByteArray("logo.png")
                                  << QStringLiteral(":/metadata/installer-config//logo.png");
        QTest::newRow("absolute") << scCorePrefix << QByteArray("/usr/share/logo.png")
                                  << QStringLiteral("/usr/share/logo.png");
        QTest::newRow("resource") << scCorePrefix << QByteArray(":/images/logo.png")
                                  << QStringLiteral(":/images/logo.png");
        QTest::newRow("absent") << scCorePrefix << QByteArray()
                                << QStringLiteral(":/metadata/installer-config//");
        QTest::newRow("plain prefix") << QStringLiteral("/data") << QByteArray("img/logo.png")
                                      << QStringLiteral("/data/img/logo.png");
    }

    void imagePaths()
    {
        QFETCH(QString, prefix);
        QFETCH(QByteArray, value);
        QFETCH(QString, expected);
        QByteArray body;
        if (!value.isEmpty()) {
            for (const char *element : { "Logo", "LogoSmall", "Watermark", "Background", "Icon" })
                body += QByteArray("<") + element + ">" + value + "</" + element + ">";
        }
        const Settings s = parse(body, prefix);
        QCOMPARE(s.logo(), expected);
        QCOMPARE(s.logoSmall(), expected);
        QCOMPARE(s.watermark(), expected);
        QCOMPARE(s.background(), expected);
        QCOMPARE(s.icon(), expected + QLatin1String(".icns"));
    }

    void signingCertificates()
    {
        const Settings s = parse("<SigningCertificate>certs/a.pem</SigningCertificate>"
                                 "<SigningCertificate>/etc/b.pem</SigningCertificate>",
                                 QStringLiteral("/data"));
        QStringList files = s.certificateFiles();
        files.sort();
        QCOMPARE(
            files,
            QStringList({ QStringLiteral("/data/certs/a.pem"), QStringLiteral("/etc/b.pem") }));
        QCOMPARE(s.values(QStringLiteral("SigningCertificate")).size(), 2);
    }

    void errors_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QTest::newRow("second Name")
            << QByteArray("<Installer><Name>a</Name><Name>b</Name></Installer>")
            << QStringLiteral("Multiple Name elements found, but only one allowed.");
        QTest::newRow("Prefix element")
            << QByteArray("<Installer><Prefix>/x</Prefix></Installer>")
            << QStringLiteral("Multiple Prefix elements found, but only one allowed.");
        QTest::newRow("element after page of that name")
            << QByteArray("<Installer><Pages><Page name=\"Logo\"/></Pages><Logo>x</Logo>"
                          "</Installer>")
            << QStringLiteral("Multiple Logo elements found, but only one allowed.");
        QTest::newRow("wrong root") << QByteArray("<?xml version=\"1.0\"?><Foo><Name/></Foo>")
                                    << QStringLiteral("%1 is not valid: Installer root node "
                                                      "expected.");
        QTest::newRow("empty file") << QByteArray() << QStringLiteral("Xml parse error in %1: ");
        QTest::newRow("unclosed root")
            << QByteArray("<Installer><Name>a</Name>") << QStringLiteral("Xml parse error in %1: ");
        QTest::newRow("Url with child element")
            << QByteArray("<Installer><RemoteRepositories><Repository><Url>http://a<b/></Url>"
                          "</Repository></RemoteRepositories></Installer>")
            << QStringLiteral("Xml parse error in %1: ");
        // A vendor's address is read as written, or the configuration is refused: a '#' in its
        // password would have it ask the host "http" and show the password in its path.
        QTest::newRow("Url read otherwise than written")
            << QByteArray("<Installer><RemoteRepositories><Repository>\n"
                          "<Url>http://alice:S3#CRET@127.0.0.1:8080/repo</Url>"
                          "</Repository></RemoteRepositories></Installer>")
            << QStringLiteral("%1 is not valid, line 2: The repository address "
                              "\"http://alice:****@127.0.0.1:8080/repo\" is refused: an '@' "
                              "stands after its host, where it cannot be told from a user name "
                              "or password that holds a '/', '?' or '#'; write these characters "
                              "percent-encoded: '/' as %2F, '?' as %3F, '#' as %23 and '@' as "
                              "%40.");
        // Quoted as written: a port and a path are not a user and a password, and what may be
        // a password is masked.
        QTest::newRow("Url with an '@' after a port")
            << QByteArray("<Installer><RemoteRepositories><Repository>\n"
                          "<Url>http://127.0.0.1:18431/a@b</Url>"
                          "</Repository></RemoteRepositories></Installer>")
            << QStringLiteral("%1 is not valid, line 2: The repository address "
                              "\"http://127.0.0.1:****@b\" is refused: an '@' stands after its "
                              "host, where it cannot be told from a user name or password that "
                              "holds a '/', '?' or '#'; write these characters percent-encoded: "
                              "'/' as %2F, '?' as %3F, '#' as %23 and '@' as %40.");
        QTest::newRow("Url with a fragment")
            << QByteArray("<Installer><RemoteRepositories><Repository>\n"
                          "<Url>http://127.0.0.1:18431/repo#main</Url>"
                          "</Repository></RemoteRepositories></Installer>")
            << QStringLiteral("%1 is not valid, line 2: The repository address "
                              "\"http://127.0.0.1:18431/repo#main\" is refused: its '#' begins a "
                              "fragment, which no request takes along; write a '#' of its path "
                              "or query as %23.");
        QTest::newRow("certificate with child element")
            << QByteArray("<Installer><SigningCertificate><a/></SigningCertificate></Installer>")
            << QStringLiteral("Xml parse error in %1: ");
        // Qt's stream reader takes time that grows with the square of an element's attributes.
        QByteArray attributes;
        for (int i = 0; i <= VexoUpdater::MaxXmlAttributes; ++i)
            attributes += " a" + QByteArray::number(i) + "=\"\"";
        QTest::newRow("an element past the attribute bound")
            << "<Installer><Name" + attributes + ">a</Name></Installer>"
            << QStringLiteral("Xml parse error in %1: An element of the document has more than "
                              "256 attributes, too many to process. Line: 1, Column: ");
    }

    void errors()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        const QString path = writeConfig(content);
        if (message.contains(QLatin1String("%1")))
            message = message.arg(path);
        try {
            Settings::fromFileAndPrefix(path, scCorePrefix);
            QFAIL("no error thrown");
        } catch (const Pakmor::Error &e) {
            if (message.startsWith(QLatin1String("Xml parse error"))) {
                QVERIFY2(e.message().startsWith(message), qPrintable(e.message()));
                QVERIFY2(e.message().contains(
                             QRegularExpression(QStringLiteral(" Line: \\d+, Column: \\d+$"))),
                         qPrintable(e.message()));
            } else {
                QCOMPARE(e.message(), message);
            }
        }
    }

    void unreadableFile()
    {
        // A path below a regular file cannot be opened, not even by root.
        const QString blocker = writeConfig("<Installer/>");
        const QString path = blocker + QLatin1String("/config.xml");
        try {
            Settings::fromFileAndPrefix(path, scCorePrefix);
            QFAIL("no error thrown");
        } catch (const Pakmor::Error &e) {
            QVERIFY2(e.message().startsWith(
                         QStringLiteral("Could not open settings file %1 for reading: ").arg(path)),
                     qPrintable(e.message()));
            QVERIFY(
                e.message().size()
                > QStringLiteral("Could not open settings file %1 for reading: ").arg(path).size());
        }
    }

    void overrideResourceWins()
    {
        Q_INIT_RESOURCE(overrideconfig);
        // The override is read even where the requested file does not exist.
        const QString missing = m_dir.filePath(QStringLiteral("missing.xml"));
        const Settings overridden = Settings::fromFileAndPrefix(missing, scCorePrefix);
        const Settings alsoOverridden = parse("<Name>Original</Name>");
        Q_CLEANUP_RESOURCE(overrideconfig);

        QCOMPARE(overridden.applicationName(), QStringLiteral("Overridden"));
        QCOMPARE(alsoOverridden.applicationName(), QStringLiteral("Overridden"));
        QCOMPARE(parse("<Name>Original</Name>").applicationName(), QStringLiteral("Original"));
        QVERIFY_EXCEPTION_THROWN(Settings::fromFileAndPrefix(missing, scCorePrefix), Pakmor::Error);
    }

    void remoteRepositories_data()
    {
        QTest::addColumn<QByteArray>("enabled");
        QTest::addColumn<bool>("expected");
        QTest::newRow("absent") << QByteArray() << true;
        QTest::newRow("1") << QByteArray("<Enabled>1</Enabled>") << true;
        QTest::newRow("2") << QByteArray("<Enabled>2</Enabled>") << true;
        QTest::newRow("0") << QByteArray("<Enabled>0</Enabled>") << false;
        QTest::newRow("true") << QByteArray("<Enabled>true</Enabled>") << false;
    }

    void remoteRepositories()
    {
        QFETCH(QByteArray, enabled);
        QFETCH(bool, expected);
        const Settings s = parse("<RemoteRepositories><Repository>"
                                 "<Url>http://example.org/repo</Url>"
                                 "<Username>user</Username><Password>p\xc3\xa4ss</Password>"
                                 + enabled + "<Unknown><Url>http://ignored</Url></Unknown>"
                                 + "</Repository></RemoteRepositories>");
        const RepositorySet repositories = s.defaultRepositories();
        QCOMPARE(repositories.size(), 1);
        const Repository r = *repositories.cbegin();
        QCOMPARE(r.url(), QUrl(QStringLiteral("http://example.org/repo")));
        QVERIFY(r.isDefault());
        QCOMPARE(r.isEnabled(), expected);
        QCOMPARE(r.username(), QStringLiteral("user"));
        QCOMPARE(r.password(), QStringLiteral("p\u00e4ss"));
        QVERIFY(s.userRepositories().isEmpty());
        QVERIFY(s.temporaryRepositories().isEmpty());
    }

    void remoteRepositoryBlocksAddUp()
    {
        const Settings s
            = parse("<RemoteRepositories><Repository><Url>http://a</Url></Repository>"
                    "<Other><Repository><Url>http://skipped</Url></Repository></Other>"
                    "</RemoteRepositories><Name>Kit</Name>"
                    "<RemoteRepositories><Repository><Url>http://b</Url></Repository>"
                    "<Repository><Username>nourl</Username></Repository></RemoteRepositories>");
        QCOMPARE(s.defaultRepositories(),
                 RepositorySet({ repo(QStringLiteral("http://a")), repo(QStringLiteral("http://b")),
                                 repo(QString(), true, true, QStringLiteral("nourl")) }));
        QCOMPARE(s.repositories(), s.defaultRepositories());
    }

    void pages()
    {
        const Settings s
            = parse("<Pages>"
                    "<Page name=\"IntroductionPage\"><Title><Default>Welcome</Default>"
                    "<Updater>Update</Updater></Title><SubTitle><Default>Sub</Default></SubTitle>"
                    "<Message>old</Message><Message>new</Message></Page>"
                    "<Page name=\"TargetDirectoryPage\"><Title>Plain text</Title>"
                    "<EmptyTargetDirectoryMessage>Choose one</EmptyTargetDirectoryMessage></Page>"
                    "<Page><Title><Default>Nameless</Default></Title></Page>"
                    "<Other>skipped</Other>"
                    "</Pages>");

        QVariantHash titles = s.titlesForPage(QStringLiteral("IntroductionPage"));
        QCOMPARE(titles.value(QStringLiteral("Default")).toString(), QStringLiteral("Welcome"));
        QCOMPARE(titles.value(QStringLiteral("Updater")).toString(), QStringLiteral("Update"));
        QCOMPARE(s.subTitlesForPage(QStringLiteral("IntroductionPage"))
                     .value(QStringLiteral("Default"))
                     .toString(),
                 QStringLiteral("Sub"));
        QCOMPARE(s.value(QStringLiteral("IntroductionPage"))
                     .toHash()
                     .value(QStringLiteral("Message"))
                     .toString(),
                 QStringLiteral("new"));

        QVERIFY(s.titlesForPage(QStringLiteral("TargetDirectoryPage")).isEmpty());
        QVERIFY(s.subTitlesForPage(QStringLiteral("TargetDirectoryPage")).isEmpty());
        QCOMPARE(s.value(QStringLiteral("TargetDirectoryPage"))
                     .toHash()
                     .value(QStringLiteral("EmptyTargetDirectoryMessage"))
                     .toString(),
                 QStringLiteral("Choose one"));

        QCOMPARE(s.titlesForPage(QString()).value(QStringLiteral("Default")).toString(),
                 QStringLiteral("Nameless"));
        QVERIFY(!s.containsValue(QStringLiteral("Other")));
    }

    void laterPagesReplaceEarlier()
    {
        const Settings s
            = parse("<Pages><Page name=\"P\"><Title><Default>one</Default></Title></Page></Pages>"
                    "<Pages><Page name=\"P\"><Title><Default>two</Default></Title></Page>"
                    "<Page name=\"P\"><Title><Default>three</Default></Title></Page></Pages>");
        QCOMPARE(s.values(QStringLiteral("P")).size(), 1);
        QCOMPARE(s.titlesForPage(QStringLiteral("P")).value(QStringLiteral("Default")).toString(),
                 QStringLiteral("three"));
    }

    void proxySettings()
    {
        const Settings fromFile = parse("<ProxyType>2</ProxyType><HttpProxy>host:80</HttpProxy>");
        QCOMPARE(fromFile.proxyType(), Settings::ProxyUserDefined);
        QCOMPARE(fromFile.httpProxy(), QNetworkProxy());
        QCOMPARE(fromFile.ftpProxy(), QNetworkProxy());

        Settings s;
        QCOMPARE(s.proxyType(), Settings::ProxyNone);
        const QNetworkProxy http(QNetworkProxy::HttpProxy, QStringLiteral("proxy"), 3128,
                                 QStringLiteral("u"), QStringLiteral("p"));
        const QNetworkProxy ftp(QNetworkProxy::FtpCachingProxy, QStringLiteral("ftpproxy"), 21);
        s.setHttpProxy(http);
        s.setFtpProxy(ftp);
        s.setProxyType(Settings::ProxySystem);
        s.setProxyType(Settings::ProxyUserDefined);
        QCOMPARE(s.httpProxy(), http);
        QCOMPARE(s.ftpProxy(), ftp);
        QCOMPARE(s.proxyType(), Settings::ProxyUserDefined);
        QCOMPARE(s.values(QStringLiteral("ProxyType")).size(), 1);
    }

    void defaultConstructed()
    {
        const Settings s;
        QVERIFY(s.uninstallerName().isEmpty());
        QCOMPARE(s.proxyType(), Settings::ProxyNone);
        QVERIFY(s.repositories().isEmpty());
        QVERIFY(s.defaultRepositories().isEmpty());
        QVERIFY(!s.hasReplacementRepos());
        QVERIFY(!s.containsValue(QStringLiteral("Prefix")));
        QCOMPARE(s.values(QStringLiteral("x"), QVariantList { 1 }), QVariantList { 1 });
    }

    void copiesDetach()
    {
        Settings original = parse("<Name>Kit</Name>");
        original.setDefaultRepositories({ repo(QStringLiteral("http://a")) });
        Settings copy = original;
        copy.setDefaultRepositories({ repo(QStringLiteral("http://b")) });
        copy.setProxyType(Settings::ProxySystem);
        copy.setTemporaryRepositories({}, true);

        QCOMPARE(original.defaultRepositories(),
                 RepositorySet({ repo(QStringLiteral("http://a")) }));
        QCOMPARE(original.proxyType(), Settings::ProxyNone);
        QVERIFY(!original.hasReplacementRepos());
        QCOMPARE(copy.defaultRepositories(), RepositorySet({ repo(QStringLiteral("http://b")) }));
        QCOMPARE(copy.applicationName(), QStringLiteral("Kit"));

        Settings assigned;
        assigned = copy;
        QCOMPARE(assigned.proxyType(), Settings::ProxySystem);
        QVERIFY(assigned.hasReplacementRepos());
    }

    void repositorySets()
    {
        const Repository a = repo(QStringLiteral("http://a"));
        const Repository b = repo(QStringLiteral("http://b"), false);
        const Repository c = repo(QStringLiteral("http://c"), false);
        const Repository d = repo(QStringLiteral("http://d"), false);

        Settings s;
        s.setDefaultRepositories({ a });
        s.addUserRepositories({ b });
        s.addUserRepositories({ b, c });
        QCOMPARE(s.userRepositories(), RepositorySet({ b, c }));
        s.setUserRepositories({ c });
        QCOMPARE(s.userRepositories(), RepositorySet({ c }));

        s.addTemporaryRepositories({ d }, false);
        QCOMPARE(s.repositories(), RepositorySet({ a, c, d }));

        // An empty replacement set leaves nothing to fetch.
        s.setTemporaryRepositories({}, true);
        QVERIFY(s.hasReplacementRepos());
        QVERIFY(s.repositories().isEmpty());

        s.addTemporaryRepositories({ d }, true);
        QCOMPARE(s.repositories(), RepositorySet({ d }));

        s.addTemporaryRepositories({}, false);
        QVERIFY(!s.hasReplacementRepos());
        QCOMPARE(s.repositories(), RepositorySet({ a, c, d }));

        // Repositories that differ only in their credentials stay two members.
        const Repository a2 = repo(QStringLiteral("http://a"), true, true, QStringLiteral("u"));
        s.addDefaultRepositories({ a2 });
        QCOMPARE(s.defaultRepositories(), RepositorySet({ a, a2 }));
    }

    void updateDefaultRepositories_data()
    {
        QTest::addColumn<RepositorySet>("initial");
        QTest::addColumn<RepositoryUpdates>("updates");
        QTest::addColumn<bool>("updated");
        QTest::addColumn<RepositorySet>("expected");

        const Repository a = repo(QStringLiteral("http://a"));
        const Repository b = repo(QStringLiteral("http://b"));
        const Repository c = repo(QStringLiteral("http://c"), true, true, QStringLiteral("new"));
        const Repository aDisabled = repo(QStringLiteral("http://a"), true, false);
        const Repository aOtherUser
            = repo(QStringLiteral("http://a"), true, true, QStringLiteral("other"));
        const RepositorySet ab { a, b };

        auto updates = [](std::initializer_list<std::pair<const char *, RepositoryPair>> list) {
            RepositoryUpdates result;
            for (const auto &entry : list)
                result.insert(QString::fromLatin1(entry.first), entry.second);
            return result;
        };
        const Repository none;

        QTest::newRow("empty") << ab << RepositoryUpdates() << false << ab;
        QTest::newRow("other action") << ab << updates({ { "rename", { c, a } } }) << false << ab;
        QTest::newRow("add") << ab << updates({ { "add", { c, none } } }) << true
                             << RepositorySet { a, b, c };
        QTest::newRow("add present url")
            << ab << updates({ { "add", { aOtherUser, none } } }) << false << ab;
        QTest::newRow("remove") << ab << updates({ { "remove", { a, none } } }) << true
                                << RepositorySet { b };
        QTest::newRow("remove by url only")
            << ab << updates({ { "remove", { aDisabled, none } } }) << true << RepositorySet { b };
        QTest::newRow("remove absent")
            << ab << updates({ { "remove", { c, none } } }) << false << ab;
        QTest::newRow("replace") << ab << updates({ { "replace", { c, a } } }) << true
                                 << RepositorySet { b, c };
        QTest::newRow("replace absent old")
            << ab << updates({ { "replace", { c, repo(QStringLiteral("http://x")) } } }) << false
            << ab;
        QTest::newRow("replace same url")
            << ab << updates({ { "replace", { aOtherUser, a } } }) << false << ab;
        QTest::newRow("remove and add same")
            << ab << updates({ { "remove", { a, none } }, { "add", { a, none } } }) << false << ab;
        QTest::newRow("several") << ab
                                 << updates({ { "add", { c, none } },
                                              { "add", { repo(QStringLiteral("http://d")), none } },
                                              { "remove", { b, none } } })
                                 << true
                                 << RepositorySet { a, c, repo(QStringLiteral("http://d")) };
    }

    void updateDefaultRepositories()
    {
        QFETCH(RepositorySet, initial);
        QFETCH(RepositoryUpdates, updates);
        QFETCH(bool, updated);
        QFETCH(RepositorySet, expected);

        const RepositorySet user { repo(QStringLiteral("http://user"), false) };
        const RepositorySet temporary { repo(QStringLiteral("http://temp"), false) };
        Settings s;
        s.setDefaultRepositories(initial);
        s.setUserRepositories(user);
        s.setTemporaryRepositories(temporary, false);

        QCOMPARE(s.updateDefaultRepositories(updates),
                 updated ? Settings::RepositoriesUpdated : Settings::RepositoriesUnchanged);
        QCOMPARE(s.defaultRepositories(), expected);
        QCOMPARE(s.userRepositories(), user);
        QCOMPARE(s.temporaryRepositories(), temporary);

        // Announcing the same actions again must settle: the fetch restarts only on a change.
        QCOMPARE(s.updateDefaultRepositories(updates), Settings::RepositoriesUnchanged);
        QCOMPARE(s.defaultRepositories(), expected);
    }
};

QTEST_GUILESS_MAIN(tst_Settings)
#include "tst_settings.moc"
