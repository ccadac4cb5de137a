#include "common/testutils.h"
#include "updater/discovery/updatesinfo.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace VexoUpdater;

namespace {

const QByteArray header = "<ApplicationName>{AnyApplication}</ApplicationName>"
                          "<ApplicationVersion>1.0</ApplicationVersion>";

QByteArray package(const QByteArray &name, const QByteArray &extra = QByteArray())
{
    return "<PackageUpdate><Name>" + name
        + "</Name><Version>1</Version><ReleaseDate>2026-01-01</ReleaseDate>"
          "<UpdateFile>f.7z</UpdateFile>"
        + extra + "</PackageUpdate>";
}

} // namespace

class tst_UpdatesInfo : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_count = 0;

    UpdatesInfo parse(const QByteArray &content)
    {
        const QString file = m_dir.filePath(QStringLiteral("Updates%1.xml").arg(++m_count));
        KwTest::writeFile(file, content);
        UpdatesInfo info;
        info.setFileName(file);
        return info;
    }

private Q_SLOTS:
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("message");

        const QString invalid = "Updates.xml contains invalid content: ";
        QTest::newRow("parse") << QByteArray("<Updates>") << int(UpdatesInfo::InvalidXmlError)
                               << "Parse error in %1 at 1, 10: Premature end of document.";
        // The rest of the file is read, and not well-formed is what it is.
        QTest::newRow("parse, after a broken rule")
            << QByteArray("<Updates>" + header + "<PackageUpdate/>\n<x></y></Updates>")
            << int(UpdatesInfo::InvalidXmlError)
            << "Parse error in %1 at 2, 8: Opening and ending tag mismatch.";
        QTest::newRow("root") << QByteArray("<updates>" + header + "</updates>")
                              << int(UpdatesInfo::InvalidContentError)
                              << invalid
                + "Root element updates unexpected, should be \"Updates\".";
        QTest::newRow("no name") << QByteArray("<Updates><ApplicationName/><ApplicationVersion>1"
                                               "</ApplicationVersion></Updates>")
                                 << int(UpdatesInfo::InvalidContentError)
                                 << invalid + "ApplicationName element is missing.";
        QTest::newRow("no version") << QByteArray("<Updates><ApplicationName>A</ApplicationName>"
                                                  + package("p") + "</Updates>")
                                    << int(UpdatesInfo::InvalidContentError)
                                    << invalid + "ApplicationVersion element is missing.";

        const QByteArray fileElement = "<UpdateFile>f.7z</UpdateFile>";
        const QByteArray date = "<ReleaseDate>2026-01-01</ReleaseDate>";
        const QList<QPair<QByteArray, QByteArray>> packages = {
            { "Name", "<Version>1</Version>" + date + fileElement },
            { "Version", "<Name>p</Name>" + date + fileElement },
            { "ReleaseDate", "<Name>p</Name><Version>1</Version>" + fileElement },
            { "UpdateFile", "<Name>p</Name><Version>1</Version>" + date },
        };
        // The vendor is told which package, or where one without a name stands.
        for (const auto &p : packages) {
            QTest::addRow("package without %s", p.first.constData())
                << QByteArray("<Updates>\n" + header + "\n\n<PackageUpdate>" + p.second
                              + "</PackageUpdate></Updates>")
                << int(UpdatesInfo::InvalidContentError)
                << invalid + "PackageUpdate element without " + p.first
                    + (p.first == "Name" ? " (line 4)" : " (the package \"p\", line 4)");
        }
        const QList<QPair<QByteArray, QByteArray>> compats = {
            { "CompatLevel", date + fileElement },
            { "ReleaseDate", "<CompatLevel>2</CompatLevel>" + fileElement },
            { "UpdateFile", "<CompatLevel>2</CompatLevel>" + date },
        };
        for (const auto &c : compats) {
            QTest::addRow("compat without %s", c.first.constData())
                << QByteArray("<Updates>" + header + "<CompatUpdate>" + c.second
                              + "</CompatUpdate></Updates>")
                << int(UpdatesInfo::InvalidContentError)
                << invalid + "CompatUpdate element without " + c.first;
        }
    }

    void failures()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, error);
        QFETCH(QString, message);
        const UpdatesInfo info = parse(content);
        QCOMPARE(info.error(), error);
        QCOMPARE(info.errorString(),
                 message.contains("%1") ? message.arg(info.fileName()) : message);
        QVERIFY(!info.isValid());
    }

    // Entities that would expand to gigabytes of text: refused before the document is parsed,
    // however the references are spread or their entity is made, with the reason and where.
    void entityFloodsRefused_data()
    {
        QTest::addColumn<QByteArray>("declarations");
        QTest::addColumn<QByteArray>("reference"); // fifty of them make the body

        const QByteArray large = QByteArray(100000, 'x');
        QTest::newRow("one large entity, many references")
            << "<!ENTITY e \"" + large + "\">" << QByteArray("&e;");
        QTest::newRow("references in attribute values")
            << "<!ENTITY e \"" + large + "\">" << QByteArray("<X a=\"&e;\"/>");
        QTest::newRow("entity declared by a parameter entity")
            << "<!ENTITY % d \"<!ENTITY e '" + large + "'>\"> %d;" << QByteArray("&e;");
        QTest::newRow("references made of character references") << "<!ENTITY big \""
                + QByteArray(10000, 'x')
                + "\"><!ENTITY e \"&#38;big;&#38;big;&#38;big;&#38;big;&#38;big;&#38;big;"
                  "&#38;big;&#38;big;&#38;big;&#38;big;\">" << QByteArray("&e;");
    }

    void entityFloodsRefused()
    {
        QFETCH(QByteArray, declarations);
        QFETCH(QByteArray, reference);
        const QByteArray document = "<?xml version=\"1.0\"?>\n<!DOCTYPE Updates [" + declarations
            + "]>\n<Updates>" + header + "<Text>" + reference.repeated(50) + "</Text></Updates>";
        const UpdatesInfo info = parse(document);
        QCOMPARE(info.error(), int(UpdatesInfo::InvalidXmlError));
        const QString prefix = QStringLiteral("Parse error in %1 at 3, ").arg(info.fileName());
        QVERIFY2(info.errorString().startsWith(prefix), qPrintable(info.errorString()));
        QVERIFY2(info.errorString().endsWith(
                     QStringLiteral(": The entity references of the document expand to more than "
                                    "4194304 characters, too many to process.")),
                 qPrintable(info.errorString()));
    }

    // Entities as documents use them pass, expanded.
    void entitiesWithinTheBound()
    {
        const UpdatesInfo info
            = parse("<!DOCTYPE Updates [<!ENTITY kit \"Kit\"><!ENTITY v \"1.0\">]><Updates>"
                    "<ApplicationName>&kit; for &kit;</ApplicationName>"
                    "<ApplicationVersion>&v;</ApplicationVersion>"
                    + package("p") + "</Updates>");
        QVERIFY2(info.isValid(), qPrintable(info.errorString()));
        QCOMPARE(info.applicationName(), QStringLiteral("Kit for Kit"));
        QCOMPARE(info.applicationVersion(), QStringLiteral("1.0"));
    }

    void unreadableFile()
    {
        UpdatesInfo info;
        QCOMPARE(info.error(), int(UpdatesInfo::NotYetReadError));
        QCOMPARE(info.compatLevel(), -1);
        const QString missing = m_dir.filePath("missing.xml");
        info.setFileName(missing);
        QCOMPARE(info.error(), int(UpdatesInfo::CouldNotReadUpdateInfoError));
        QCOMPARE(info.errorString(), QStringLiteral("Could not read \"%1\"").arg(missing));
    }

    void invalidThirdPackageKeepsFirstTwo()
    {
        const UpdatesInfo info
            = parse("<Updates><ApplicationName>A</ApplicationName>" + package("one")
                    + package("two") + "<PackageUpdate><Name>three</Name></PackageUpdate>"
                    + package("four") + "<ApplicationVersion>1</ApplicationVersion></Updates>");
        QCOMPARE(info.errorString(),
                 QString("Updates.xml contains invalid content: "
                         "PackageUpdate element without Version (the package \"three\", line 1)"));
        QCOMPARE(info.updateInfoCount(3), 2);
        QCOMPARE(info.updateInfo(1).data.value("Name").toString(), QString("two"));
        QVERIFY(info.applicationVersion().isEmpty()); // never reached
    }

    // Read element by element, the file's texts are what a document tree gave: all the text
    // inside an element, without pieces that are only whitespace, with CDATA as it is.
    void textsAsTheDocumentGives()
    {
        const UpdatesInfo info = parse("<Updates>" + header
                                       + package("p",
                                                 "<Blank>  \n </Blank>"
                                                 "<Nested>a <b>b</b> <c><d>c</d></c> d</Nested>"
                                                 "<Data><![CDATA[ <x> ]]></Data>")
                                       + "</Updates>");
        QVERIFY2(info.isValid(), qPrintable(info.errorString()));
        const auto data = info.updateInfo(0).data;
        QCOMPARE(data.value("Blank").toString(), QString());
        QCOMPARE(data.value("Nested").toString(), QString("a bc d"));
        QCOMPARE(data.value("Data").toString(), QString(" <x> "));
    }

    void packageValues()
    {
        const UpdatesInfo info = parse(
            "<Updates>" + header + "<RequiredCompatLevel>abc</RequiredCompatLevel>"
            + "<PackageUpdate><Name/><Version inheritVersionFrom=\"base\">2.0</Version>"
              "<ReleaseDate>2026-02-03</ReleaseDate>"
              "<ReleaseNotes>http://example.com/notes</ReleaseNotes>"
              "<UpdateFile CompressedSize=\"12abc\" UncompressedSize=\"300\" OS=\"Any\""
              " sha1sum=\"A9993E364706816ABA3E25717850C26C9CD0D89D\">one.7z</UpdateFile>"
              "<UpdateFile Arch=\"x86_64\">two.7z</UpdateFile>"
              "<Licenses><License/><License/></Licenses>"
              "<DisplayName>old</DisplayName><DisplayName>Shown</DisplayName>"
              "<Dependencies>a, b</Dependencies>"
              "</PackageUpdate>"
              "<CompatUpdate><CompatLevel>2</CompatLevel><ReleaseDate>2026-01-01</ReleaseDate>"
              "<Version>9</Version>"
              "<UpdateFile sha1sum=\"00\" CompressedSize=\"5\" OS=\"MacOSX\">c.7z</UpdateFile>"
              "</CompatUpdate></Updates>");
        QVERIFY(info.isValid());
        QCOMPARE(info.applicationName(), QString("{AnyApplication}"));
        QCOMPARE(info.compatLevel(), 0);
        QCOMPARE(info.updateInfoCount(PackageUpdate), 1);
        QCOMPARE(info.updateInfoCount(CompatUpdate), 1);
        QCOMPARE(info.updateInfoCount(3), 2);

        const UpdateInfo p = info.updateInfo(0);
        QCOMPARE(p.type, PackageUpdate);
        QVERIFY(p.data.contains("Name"));
        QVERIFY(p.data.value("Name").toString().isEmpty());
        QCOMPARE(p.data.value("Version").toString(), QString("2.0"));
        QCOMPARE(p.data.value("inheritVersionFrom").toString(), QString("base"));
        QCOMPARE(p.data.value("ReleaseNotes").toUrl(), QUrl("http://example.com/notes"));
        QCOMPARE(p.data.value("DisplayName").toString(), QString("Shown"));
        QCOMPARE(p.data.value("Dependencies").toString(), QString("a, b"));
        QVariantMap licenses;
        licenses.insert(QString(), QString());
        QCOMPARE(p.data.value("Licenses").toMap(), licenses);

        QCOMPARE(p.updateFiles.count(), 2);
        const UpdateFileInfo one = p.updateFiles.at(0);
        QCOMPARE(one.fileName, QString("one.7z"));
        QCOMPARE(one.arch, QString("i386"));
        QCOMPARE(one.os, QString("Any"));
        QCOMPARE(one.compressedSize, quint64(0));
        QCOMPARE(one.uncompressedSize, quint64(300));
        QCOMPARE(one.sha1sum.toHex(), QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d"));
        QCOMPARE(p.updateFiles.at(1).arch, QString("x86_64"));
        QVERIFY(p.updateFiles.at(1).os.isEmpty());

        const UpdateInfo c = info.updateInfo(1);
        QCOMPARE(c.type, CompatUpdate);
        QCOMPARE(c.data.value("Version").toString(), QString("9"));
        QCOMPARE(c.updateFiles.at(0).compressedSize, quint64(0));
        QVERIFY(c.updateFiles.at(0).sha1sum.isEmpty());

        // Filters by type and compat level.
        QCOMPARE(info.updatesInfo(CompatUpdate, 2).count(), 1);
        QCOMPARE(info.updatesInfo(CompatUpdate, 3).count(), 0);
        QCOMPARE(info.updatesInfo(PackageUpdate, 2).count(), 0);
        QCOMPARE(info.updatesInfo(3).count(), 2);

        const UpdateInfo outside = info.updateInfo(2);
        QVERIFY(outside.data.isEmpty() && outside.updateFiles.isEmpty());
    }

    void requiredCompatLevelFilter()
    {
        const UpdatesInfo info = parse(
            "<Updates>" + header + package("a", "<RequiredCompatLevel>4</RequiredCompatLevel>")
            + package("b") + "</Updates>");
        const QList<UpdateInfo> matching = info.updatesInfo(PackageUpdate, 4);
        QCOMPARE(matching.count(), 1);
        QCOMPARE(matching.first().data.value("Name").toString(), QString("a"));
        QCOMPARE(info.updatesInfo(PackageUpdate).count(), 2);
    }

    void description_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QByteArray>("descriptions");
        QTest::addColumn<QVariant>("expected");

        const QByteArray plain = "<Description>plain</Description>";
        const QByteArray german = "<Description xml:lang=\"de_de\">deutsch</Description>";
        QTest::newRow("plain then local") << "de_DE" << plain + german << QVariant("deutsch");
        QTest::newRow("local then plain") << "de_DE" << german + plain << QVariant("deutsch");
        QTest::newRow("other locale") << "en_US" << plain + german << QVariant("plain");
        QTest::newRow("only others") << "en_US" << german << QVariant();
        QTest::newRow("attribute as written")
            << "de_DE" << QByteArray("<Description xml:lang=\"de_DE\">x</Description>")
            << QVariant();
    }

    void description()
    {
        QFETCH(QString, locale);
        QFETCH(QByteArray, descriptions);
        QFETCH(QVariant, expected);
        QLocale::setDefault(QLocale(locale));
        const UpdatesInfo info
            = parse("<Updates>" + header + package("p", descriptions) + "</Updates>");
        QVERIFY(info.isValid());
        QCOMPARE(info.updateInfo(0).data.value("Description"), expected);
    }

    void sameFileNameIsNotReadAgain()
    {
        const QString file = m_dir.filePath("again.xml");
        KwTest::writeFile(file, "<Updates>" + header + package("p") + "</Updates>");
        UpdatesInfo info;
        info.setFileName(file);
        const UpdatesInfo copy = info;
        KwTest::writeFile(file, "<Updates/>");
        info.setFileName(file);
        QVERIFY(info.isValid());
        QCOMPARE(info.updateInfoCount(3), 1);

        // Copies are values: reading another file leaves the copy as it was.
        info.setFileName(m_dir.filePath("nothing.xml"));
        QCOMPARE(info.updateInfoCount(3), 0);
        QCOMPARE(copy.updateInfoCount(3), 1);
        QVERIFY(copy.isValid());
    }
};

QTEST_GUILESS_MAIN(tst_UpdatesInfo)
#include "tst_updatesinfo.moc"
