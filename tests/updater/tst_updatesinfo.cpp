#include "common/testutils.h"
#include "updater/common/untrustedxmlreader.h"
#include "updater/discovery/updatesinfo.h"
#include "updater/discovery/updatestextbounds.h"

#include <QDomDocument>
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

// An Updates.xml with entities declared, a package with values, and references in an element
// beside it that the readers pass over (a text the package kept would be held to its bound).
QByteArray withEntities(const QByteArray &declarations, const QByteArray &references,
                        const QByteArray &values = QByteArray())
{
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE Updates [" + declarations + "]>\n<Updates>" + header
        + package("p", values) + "<Filler>" + references + "</Filler></Updates>";
}

// The text of the element the references of withEntities() stand in, as the DOM expands it.
QString fillerText(const QByteArray &document)
{
    QDomDocument dom;
    if (!dom.setContent(document, false))
        return QString();
    return dom.documentElement().firstChildElement("Filler").text();
}

// Entities in one another: a is ten characters, b a hundred references to a, c a hundred to b,
// d thirty to c (three million characters).
const QByteArray nestedEntities = "<!ENTITY a \"0123456789\"><!ENTITY b \""
    + QByteArray("&a;").repeated(100) + "\"><!ENTITY c \"" + QByteArray("&b;").repeated(100)
    + "\"><!ENTITY d \"" + QByteArray("&c;").repeated(30) + "\">";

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
                               << "Parse error in %1 at 1, 10: unexpected end of file";
        // The rest of the file is read, and not well-formed is what it is.
        QTest::newRow("parse, after a broken rule")
            << QByteArray("<Updates>" + header + "<PackageUpdate/>\n<x></y></Updates>")
            << int(UpdatesInfo::InvalidXmlError) << "Parse error in %1 at 2, 7: tag mismatch";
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
                                    "4194304 characters, too many to process (counted where the "
                                    "parser expands them, and anywhere in the document type).")),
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

    // A reference counts its entity's text and what the references in that text bring, however
    // deep, wherever it stands (also in a declaration): up to the bound the document reads, past
    // it the document is refused at the reference that goes past (its last character), with the
    // reason.
    void entitiesCountedWhateverTheirNesting_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<int>("expanded"); // the references' text when the document reads
        QTest::addColumn<QByteArray>("refusedAt"); // else the reference (its last) refused

        // b's four references to a count 3664 in the declaration; each reference to b counts
        // b's 12 characters and four times a's 916: 3676, and 1140 of them reach the bound.
        const QByteArray pair
            = "<!ENTITY a \"" + QByteArray(916, 'a') + "\"><!ENTITY b \"&a;&a;&a;&a;\">";
        const QByteArray atTheBound = QByteArray("&b;").repeated(1140);
        QTest::newRow("at the bound")
            << withEntities(pair, atTheBound) << 1140 * 4 * 916 << QByteArray();
        QTest::newRow("one reference past")
            << withEntities(pair, atTheBound + "&a;") << -1 << QByteArray("&a;");
        // The parser refuses an entity of more than 4096 characters only once another is
        // declared after it. c, declared last, makes a hundred thousand characters; its
        // declaration counts 130000 characters, each reference to it 130300.
        const QByteArray threeLevels = nestedEntities.left(nestedEntities.indexOf("<!ENTITY d"));
        QTest::newRow("three levels, within")
            << withEntities(threeLevels, QByteArray("&c;").repeated(31)) << 31 * 100000
            << QByteArray();
        QTest::newRow("three levels, past")
            << withEntities(threeLevels, QByteArray("&c;").repeated(32)) << -1 << QByteArray("&c;");
        // The parser also reads a reference begun at the end of an entity's text and ended
        // after it: such an entity counts as more than the bound.
        const QByteArray begun = "<!ENTITY a \"0123456789\"><!ENTITY x \"&#38;a\">";
        QTest::newRow("a reference begun in an entity")
            << withEntities(begun, "&x;;") << -1 << QByteArray("&x;");

        // Where the parser expands none, past the document type, nothing counts: in a comment,
        // a CDATA section, a processing instruction, and a parameter entity's reference in the
        // text. Each holds more than the bound would take.
        const QByteArray pastTheBound = atTheBound + QByteArray("&b;").repeated(10);
        QTest::newRow("references in a comment")
            << withEntities(pair, "<!--" + pastTheBound + "-->") << 0 << QByteArray();
        QTest::newRow("references in a CDATA section")
            << withEntities(pair, "<![CDATA[" + pastTheBound + "]]>") << pastTheBound.size()
            << QByteArray();
        QTest::newRow("references in a processing instruction")
            << withEntities(pair, "<?kit " + pastTheBound + "?>") << 0 << QByteArray();
        const QByteArray parameter = "<!ENTITY % p \"" + QByteArray(4000, 'p') + "\">";
        const QByteArray parameterReferences = QByteArray("%p;").repeated(1100);
        QTest::newRow("parameter entity references in the text")
            << withEntities(parameter, parameterReferences) << parameterReferences.size()
            << QByteArray();
        // An entity's text may open a section that the document's own characters close, and
        // the references after it are expanded: once such an entity is referenced, every
        // reference counts again.
        QTest::newRow("an entity that opens a CDATA section the text closes")
            << withEntities(pair + "<!ENTITY open \"<![CDATA[\">",
                            "&open;<!-- ]]>" + atTheBound + " -->")
            << -1 << QByteArray("&b;");
    }

    void entitiesCountedWhateverTheirNesting()
    {
        QFETCH(QByteArray, document);
        QFETCH(int, expanded);
        QFETCH(QByteArray, refusedAt);
        const UpdatesInfo info = parse(document);
        if (expanded >= 0) {
            QVERIFY2(info.isValid(), qPrintable(info.errorString()));
            QCOMPARE(fillerText(document).size(), expanded);
            return;
        }
        const QByteArray line = document.split('\n').at(2);
        QCOMPARE(info.error(), int(UpdatesInfo::InvalidXmlError));
        QCOMPARE(info.errorString(),
                 QStringLiteral("Parse error in %1 at 3, %2: The entity references of the document "
                                "expand to more than 4194304 characters, too many to process "
                                "(counted where the parser expands them, and anywhere in the "
                                "document type).")
                     .arg(info.fileName())
                     .arg(line.lastIndexOf(refusedAt) + refusedAt.size()));
    }

    // A document declares at most so many entities, of every kind in all: the parser's time
    // grows with the square of their number. Past the bound it is refused at the declaration
    // that goes past (its last character), with the reason.
    void entityDeclarationBound_data()
    {
        QTest::addColumn<QByteArray>("declarations");
        QTest::addColumn<int>("past"); // where the declaration that goes past ends, else 0

        // Declarations of count entities of one kind, made from a pattern ("%1" the number).
        const auto declare = [](const char *pattern, int count) {
            QByteArray text;
            for (int i = 0; i < count; ++i)
                text += QString::fromLatin1(pattern).arg(i).toLatin1();
            return text;
        };
        const auto end = [](const QByteArray &declarations) {
            // The doctype's line: "<!DOCTYPE Updates [" and the declarations.
            return 19 + declarations.size();
        };
        const QByteArray internal = declare("<!ENTITY e%1 \"v\">", MaxXmlEntityDeclarations);
        QTest::newRow("at the bound") << internal << 0;
        const QByteArray onePast = internal + "<!ENTITY f \"v\">";
        QTest::newRow("one past") << onePast << end(onePast);
        // The parser takes at most two parameter entities ("DTD parsing exceeded recursion
        // limit"): one of each.
        const QByteArray everyKind = "<!NOTATION n SYSTEM \"n\"><!ENTITY % p \"v\">"
            + declare("<!ENTITY e%1 \"v\">", MaxXmlEntityDeclarations / 2)
            + declare("<!ENTITY x%1 SYSTEM \"x.xml\">", MaxXmlEntityDeclarations / 4)
            + declare("<!ENTITY u%1 SYSTEM \"u.bin\" NDATA n>", MaxXmlEntityDeclarations / 4 - 2)
            + "<!ENTITY % q SYSTEM \"q.dtd\"><!ENTITY y \"v\">";
        QTest::newRow("of every kind, one past") << everyKind << end(everyKind);
    }

    void entityDeclarationBound()
    {
        QFETCH(QByteArray, declarations);
        QFETCH(int, past);
        const UpdatesInfo info = parse(withEntities(declarations, QByteArray(),
                                                    "<Description>&e0; and &e1023;</Description>"));
        if (past == 0) {
            QVERIFY2(info.isValid(), qPrintable(info.errorString()));
            QCOMPARE(info.updateInfo(0).data.value("Description").toString(),
                     QStringLiteral("v and v"));
            return;
        }
        QCOMPARE(info.error(), int(UpdatesInfo::InvalidXmlError));
        QCOMPARE(info.errorString(),
                 QStringLiteral("Parse error in %1 at 2, %2: The document declares more than 1024 "
                                "entities, too many to process.")
                     .arg(info.fileName())
                     .arg(past));
    }

    // Documents that Qt's DOM read, each read as the DOM read it: whether it is well-formed,
    // where not with the DOM's reason and position (the character the parser could not take),
    // and every value of the package.
    void readAsTheDomReadIt_data()
    {
        QTest::addColumn<QByteArray>("document");
        const auto updates = [](const QByteArray &values, const QByteArray &prolog = QByteArray()) {
            return prolog + "<Updates>\n" + header + "\n" + package("p", values) + "\n</Updates>";
        };
        QTest::newRow("XML 1.1") << updates("<DisplayName>x</DisplayName>",
                                            "<?xml version=\"1.1\" encoding=\"UTF-8\"?>\n");
        QTest::newRow("whitespace made of character references")
            << updates("<DisplayName>&#x20;</DisplayName><Title>&#10;</Title>"
                       "<Text> &#x41; </Text><Space>&#160;</Space>");
        QTest::newRow("Latin-1 without a declaration")
            << updates("<DisplayName>Caf\xe9 cr\xe8me</DisplayName>");
        QTest::newRow("an invalid UTF-8 byte") << updates("<DisplayName>a\xff"
                                                          "b</DisplayName>");
        QTest::newRow("an unknown encoding") << updates(
            "<DisplayName>Caf\xe9</DisplayName>", "<?xml version=\"1.0\" encoding=\"x-bogus\"?>\n");
        QTest::newRow("an undeclared entity")
            << updates("<DisplayName>a &foo; b</DisplayName><Title>&foo; </Title>");
        QTest::newRow("an entity declared as a file")
            << updates("<DisplayName>a&ext; </DisplayName><Title> &ext;x</Title>",
                       "<!DOCTYPE Updates [<!ENTITY ext SYSTEM \"ext.xml\">]>\n");
        QTest::newRow("a repeated attribute")
            << updates("<Version inheritVersionFrom=\"a\" inheritVersionFrom=\"b\">2</Version>");
        QTest::newRow("a long element name")
            << updates("<" + QByteArray(100000, 'n') + ">x</" + QByteArray(100000, 'n') + ">");
        QTest::newRow("an error on line 5") << updates("<DisplayName>a & b</DisplayName>");
        QTest::newRow("an unclosed element") << updates("<Title>x</Titel>");
        QTest::newRow("entities in entities, twice three million characters")
            << withEntities(nestedEntities, "&d;&d;");
    }

    void readAsTheDomReadIt()
    {
        QFETCH(QByteArray, document);
        const UpdatesInfo info = parse(document);
        QDomDocument dom;
        QString message;
        int line = 0;
        int column = 0;
        if (!dom.setContent(document, false, &message, &line, &column)) {
            QCOMPARE(
                info.errorString(),
                QStringLiteral("Parse error in %1 at %2, %3: %4")
                    .arg(info.fileName(), QString::number(line), QString::number(column), message));
            return;
        }
        QVERIFY2(info.isValid(), qPrintable(info.errorString()));
        const QDomElement root = dom.documentElement();
        QCOMPARE(info.applicationName(), root.firstChildElement("ApplicationName").text());
        // The package's values as the tree has them, the last of a name counting.
        const QDomElement element = root.firstChildElement("PackageUpdate");
        QVariantHash values;
        for (QDomElement child = element.firstChildElement(); !child.isNull();
             child = child.nextSiblingElement()) {
            if (child.tagName() == QLatin1String("UpdateFile"))
                continue;
            values.insert(child.tagName(), child.text());
            if (child.tagName() == QLatin1String("Version"))
                values.insert("inheritVersionFrom", child.attribute("inheritVersionFrom"));
        }
        const UpdateInfo read = info.updateInfo(0);
        QCOMPARE(read.data.size(), values.size());
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            QCOMPARE(read.data.value(it.key()).toString(), it.value().toString());
        QCOMPARE(read.updateFiles.value(0).fileName,
                 element.firstChildElement("UpdateFile").text());
    }

    // Elements nested deeper than any document needs are refused where the bound is passed,
    // with the reason: the parser goes one call deeper for each, and the process would end.
    void nestingBound_data()
    {
        QTest::addColumn<int>("depth"); // of the innermost element, Updates being 1
        QTest::newRow("at the bound") << MaxXmlNesting;
        QTest::newRow("one past") << MaxXmlNesting + 1;
        QTest::newRow("a hundred thousand") << 100000;
    }

    void nestingBound()
    {
        QFETCH(int, depth);
        // Updates, PackageUpdate and Deep, then the rest inside Deep.
        const QByteArray document = "<Updates>" + header
            + package("p",
                      "<Deep>" + QByteArray("<x>").repeated(depth - 3) + "t"
                          + QByteArray("</x>").repeated(depth - 3) + "</Deep>")
            + "</Updates>";
        const UpdatesInfo info = parse(document);
        if (depth <= MaxXmlNesting) {
            QVERIFY2(info.isValid(), qPrintable(info.errorString()));
            QCOMPARE(info.updateInfo(0).data.value("Deep").toString(), QString("t"));
            return;
        }
        // The start tag of the first element too deep, its last character.
        const int column = document.indexOf("<Deep>") + 6 + 3 * (MaxXmlNesting + 1 - 3);
        QCOMPARE(info.errorString(),
                 QStringLiteral("Parse error in %1 at 1, %2: The elements of the document are "
                                "nested more than 1024 deep, too deep to process.")
                     .arg(info.fileName())
                     .arg(column));
    }

    // A declaration of the document type nests parentheses: the parser goes one call deeper for
    // each, and 70,000 of them in 140 KB ended the process. Past the bound, wherever they come
    // from, the document is refused at the parenthesis that goes past (the last character of the
    // reference that brings it), with the reason.
    void declarationNestingBound_data()
    {
        QTest::addColumn<QByteArray>("declarations");
        QTest::addColumn<QByteArray>("refusedAt"); // where the reading stops, else empty
        QTest::addColumn<int>("occurrence"); // of refusedAt in the declarations, from 1

        const auto nested = [](int depth, const QByteArray &inner = "a") {
            return QByteArray("(").repeated(depth) + inner + QByteArray(")").repeated(depth);
        };
        QTest::newRow("at the bound")
            << "<!ELEMENT Updates " + nested(MaxXmlDeclarationNesting) + ">" << QByteArray() << 0;
        QTest::newRow("one past") << "<!ELEMENT Updates " + nested(MaxXmlDeclarationNesting + 1)
                + ">" << QByteArray("(")
                                  << MaxXmlDeclarationNesting + 1;
        QTest::newRow("a hundred thousand, 200 KB") << "<!ELEMENT Updates " + nested(100000)
                + ">" << QByteArray("(") << MaxXmlDeclarationNesting + 1;
        QTest::newRow("many closed in turn")
            << "<!ELEMENT Updates (" + (nested(1000) + "|").repeated(10) + "b)>" << QByteArray()
            << 0;
        QTest::newRow("each declaration its own")
            << ("<!ELEMENT Updates " + nested(MaxXmlDeclarationNesting) + ">").repeated(3)
            << QByteArray() << 0;
        // A parameter entity's text is read as declarations: it opens 600, the document 425
        // more.
        QTest::newRow("opened by a parameter entity")
            << "<!ENTITY % p \"<!ELEMENT Updates " + QByteArray("(").repeated(600) + "\">%p;"
                + QByteArray("(").repeated(600) + "a" + QByteArray(")").repeated(1200) + ">"
            << QByteArray("(") << 600 + 425;
        // A reference in an entity's value brings its text there: q's value opens a hundred
        // thousand (the parser takes only two parameter entities). Refused at the second.
        QTest::newRow("brought by references in a parameter entity's value") << "<!ENTITY % p \""
                + QByteArray("(").repeated(1000) + "\"><!ENTITY % q \"<!ELEMENT Updates "
                + QByteArray("%p;").repeated(100) + "a" + QByteArray(")").repeated(100000)
                + ">\">%q;" << QByteArray("%p;") << 2;
    }

    void declarationNestingBound()
    {
        QFETCH(QByteArray, declarations);
        QFETCH(QByteArray, refusedAt);
        QFETCH(int, occurrence);
        const UpdatesInfo info = parse(withEntities(declarations, "t"));
        if (refusedAt.isEmpty()) {
            QVERIFY2(info.isValid(), qPrintable(info.errorString()));
            return;
        }
        int index = -1;
        for (int i = 0; i < occurrence; ++i)
            index = declarations.indexOf(refusedAt, index + 1);
        // The doctype's line: "<!DOCTYPE Updates [" and the declarations.
        QCOMPARE(info.errorString(),
                 QStringLiteral("Parse error in %1 at 2, %2: A declaration of the document type "
                                "has more than 1024 parentheses open at once, too deep to "
                                "process.")
                     .arg(info.fileName())
                     .arg(19 + index + refusedAt.size()));
    }

    // Every text the readers take has its bound, short for names and versions: past it the file
    // is refused, naming the element, the package and the line, and showing no more of a long
    // name than a message needs.
    void textBounds_data()
    {
        QTest::addColumn<QByteArray>("applicationName");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("values"); // on line 6
        QTest::addColumn<QString>("problem"); // else empty

        const QByteArray shortest = QByteArray(MaxUpdatesShortText, 's');
        const QByteArray longest = QByteArray(MaxUpdatesText, 'l');
        const auto element = [](const QByteArray &name, const QByteArray &text) {
            return "<" + name + ">" + text + "</" + name + ">";
        };
        QTest::newRow("at the bounds")
            << longest << shortest
            << element("DisplayName", shortest) + element("Description", longest)
                + element("Notes", longest) + "<UpdateFile OS=\"" + longest + "\">g.7z</UpdateFile>"
            << QString();
        QTest::newRow("Name") << QByteArray("A") << shortest + "s" << QByteArray()
                              << "The Name of a package (line 4) has more than 256 characters.";
        QTest::newRow("DisplayName")
            << QByteArray("A") << QByteArray("p") << element("DisplayName", shortest + "s")
            << "The DisplayName of the package \"p\" (line 6) has more than 256 characters.";
        QTest::newRow("Version")
            << QByteArray("A") << QByteArray("p") << element("Version", shortest + "s")
            << "The Version of the package \"p\" (line 6) has more than 256 characters.";
        QTest::newRow("Description")
            << QByteArray("A") << QByteArray("p") << element("Description", longest + "l")
            << "The Description of the package \"p\" (line 6) has more than 65536 characters.";
        QTest::newRow("a value of the vendor's")
            << QByteArray("A") << QByteArray("p") << element("Notes", longest + "l")
            << "The Notes of the package \"p\" (line 6) has more than 65536 characters.";
        QTest::newRow("an attribute")
            << QByteArray("A") << QByteArray("p")
            << "<UpdateFile OS=\"" + longest + "l\">g.7z</UpdateFile>"
            << "The attribute OS of UpdateFile of the package \"p\" (line 6) has more than 65536 "
               "characters.";
        QTest::newRow("a long name of the vendor's")
            << QByteArray("A") << QByteArray("p") << element(QByteArray(100000, 'e'), longest + "l")
            << "The " + QString(64, 'e') + QChar(0x2026)
                + " of the package \"p\" (line 6) has more than 65536 characters.";
        QTest::newRow("ApplicationName")
            << longest + "l" << QByteArray("p") << QByteArray()
            << "The ApplicationName (line 2) has more than 65536 characters.";
    }

    void textBounds()
    {
        QFETCH(QByteArray, applicationName);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, values);
        QFETCH(QString, problem);
        const UpdatesInfo info
            = parse("<Updates>\n<ApplicationName>" + applicationName
                    + "</ApplicationName><ApplicationVersion>1.0</ApplicationVersion>\n"
                      "<PackageUpdate>\n<Name>"
                    + name
                    + "</Name>\n<Version>1</Version><ReleaseDate>2026-01-01</ReleaseDate>"
                      "<UpdateFile OS=\"Any\">f.7z</UpdateFile>\n"
                    + values + "\n</PackageUpdate></Updates>");
        if (problem.isEmpty()) {
            QVERIFY2(info.isValid(), qPrintable(info.errorString()));
            QCOMPARE(info.updateInfo(0).data.value("Name").toString(), QString::fromLatin1(name));
            return;
        }
        QCOMPARE(info.error(), int(UpdatesInfo::InvalidContentError));
        QCOMPARE(info.errorString(), "Updates.xml contains invalid content: " + problem);
    }

    // A message shows no more of a name from the file than it needs.
    void longRootNameShownShort()
    {
        const UpdatesInfo info = parse("<" + QByteArray(100000, 'u') + "/>");
        QCOMPARE(info.errorString(),
                 "Updates.xml contains invalid content: Root element " + QString(64, 'u')
                     + QChar(0x2026) + " unexpected, should be \"Updates\".");
    }

    // An element has at most so many attributes, however they are written: the parser holds
    // them all until the element's start tag ends, and an Updates.xml at its size limit made
    // of elements that each give one attribute 800 times took 370 MB. Past the bound the file
    // is refused at the '=' that goes past, with the reason.
    void attributeBound_data()
    {
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<int>("refusedAt"); // the '=' that goes past, from 1; else 0

        const auto attributes = [](int count, bool distinct, const QByteArray &between) {
            QByteArray text;
            for (int i = 0; i < count; ++i)
                text += (distinct ? "a" + QByteArray::number(i) : QByteArray("a")) + "=\"\""
                    + between;
            return "<Attrs " + text + "/>";
        };
        QTest::newRow("distinct, at the bound") << attributes(MaxXmlAttributes, true, " ") << 0;
        QTest::newRow("distinct, one past")
            << attributes(MaxXmlAttributes + 1, true, " ") << MaxXmlAttributes + 1;
        QTest::newRow("one repeated, at the bound")
            << attributes(MaxXmlAttributes, false, " ") << 0;
        QTest::newRow("one repeated 800 times")
            << attributes(800, false, " ") << MaxXmlAttributes + 1;
        QTest::newRow("one repeated without blanks, at the bound")
            << attributes(MaxXmlAttributes, false, "") << 0;
        QTest::newRow("one repeated 800 times without blanks")
            << attributes(800, false, "") << MaxXmlAttributes + 1;
        // Only the '=' of the attributes count, not those of their values.
        QByteArray values = "<Attrs";
        for (int i = 0; i < MaxXmlAttributes; ++i)
            values += " v" + QByteArray::number(i) + (i % 2 ? "=\"a='b'=\"" : "='a=\"b\"='");
        QTest::newRow("values with '=' and quotes") << values + "/>" << 0;
    }

    void attributeBound()
    {
        QFETCH(QByteArray, element);
        QFETCH(int, refusedAt);
        const QByteArray document = "<Updates>" + header + package("p", element) + "</Updates>";
        const UpdatesInfo info = parse(document);
        if (refusedAt == 0) {
            QVERIFY2(info.isValid(), qPrintable(info.errorString()));
            return;
        }
        int index = document.indexOf("<Attrs");
        for (int i = 0; i < refusedAt; ++i)
            index = document.indexOf('=', index + 1);
        QCOMPARE(info.errorString(),
                 QStringLiteral("Parse error in %1 at 1, %2: An element of the document has more "
                                "than 256 attributes, too many to process.")
                     .arg(info.fileName())
                     .arg(index + 1));
    }

    // An element that an entity's text brings is held to the same bound; so is one after an
    // entity whose text holds markup, where the characters may stand in a section it opened (and
    // the quotes of the values tell nothing): refused at the '=' that goes past.
    void attributeBoundInEntities()
    {
        QByteArray attributes;
        for (int i = 0; i <= MaxXmlAttributes; ++i)
            attributes += " a" + QByteArray::number(i) + "=''";
        const UpdatesInfo info
            = parse(withEntities("<!ENTITY e \"<Attrs" + attributes + "/>\">", "&e;"));
        QVERIFY2(info.errorString().endsWith(": An element of the document has more than 256 "
                                             "attributes, too many to process."),
                 qPrintable(info.errorString()));

        const QByteArray document
            = withEntities("<!ENTITY b \"<b>bold</b>\">", "&b;<Attrs v='>'" + attributes + "/>");
        const UpdatesInfo afterMarkup = parse(document);
        const QByteArray line = document.split('\n').at(2);
        int index = line.indexOf("<Attrs");
        for (int i = 0; i <= MaxXmlAttributes; ++i)
            index = line.indexOf('=', index + 1);
        QCOMPARE(afterMarkup.errorString(),
                 QStringLiteral("Parse error in %1 at 3, %2: An element of the document has more "
                                "than 256 attributes, too many to process.")
                     .arg(afterMarkup.fileName())
                     .arg(index + 1));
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
