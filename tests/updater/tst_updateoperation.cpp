/*
 * Checks how UpdateOperation stores itself as XML and reads itself back, plus the file-deletion
 * helpers operations use. toXml() writes an operation element holding arguments and typed values;
 * fromXml() reads either text or a QDomDocument, and readBothWays feeds the same text to both
 * readers so every check holds for each. VexoUpdater::documentText turns a DOM into text with
 * sorted attributes, and several tests compare it with QDomDocument::toString. TestOperation does
 * nothing in perform, undo or test, so only the base class's behaviour is exercised. Further tests
 * cover warnings for damaged or oversized input, records in older forms, error fields, and
 * deleting or moving aside busy files.
 */
#include "updater/operations/updateoperation.h"

#include "updater/records/application.h"
#include "updater/files/fileaccess.h"
#include "updater/common/untrustedxmlreader.h"
#include "updater/common/xmlrecordutils.h"

#include "common/memoryconfig.h"
#include "common/testutils.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QPolygonF>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

#include <algorithm>

using VexoUpdater::UpdateOperation;

namespace {

// The smallest concrete operation: its name "Test" shows up in operationCommand(), and each of its
// overrides reports success without touching anything.
class TestOperation : public UpdateOperation
{
public:
    TestOperation() { setName(QStringLiteral("Test")); }
    void backup() override { }
    bool performOperation() override { return true; }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }
    UpdateOperation *clone() const override { return new TestOperation; }
};

// A type known to the meta-type system only through Q_DECLARE_METATYPE below, used to see how a
// value of an application type is labelled.
struct Opaque
{
    int n = 0;
};

// Qt 5's DOM writes attributes in hash order, which changes from run to run; the readers
// do not depend on it. Everything else of the text is compared exactly.
QString compact(const QDomDocument &doc)
{
    // An indent of -1 writes the whole document on one line, matching the one-line expected
    // strings.
    QString text = doc.toString(-1);
    // Rewrites type="T" name="N" as name="N" type="T", the order the expected strings use; for
    // example <value type="int" name="n"> becomes <value name="n" type="int">.
    static const QRegularExpression swapped(QStringLiteral("type=\"([^\"]*)\" name=\"([^\"]*)\""));
    return text.replace(swapped, QStringLiteral("name=\"\\2\" type=\"\\1\""));
}

// A stored operation whose value element has count attributes in all.
QString valueOfAttributes(int count)
{
    // The loop starts at 2 because name and type are two of the count attributes: count 4 adds a2
    // and a3. A count of 2 or less adds nothing.
    QString attributes;
    for (int i = 2; i < count; ++i)
        attributes += QStringLiteral(" a%1=\"\"").arg(i);
    return QStringLiteral("<operation><values><value name=\"v\" type=\"int\"%1>4</value>"
                          "</values></operation>")
        .arg(attributes);
}

// Reads xml both ways a stored operation is read: as text (without a DOM where it can) and
// through the DOM, which any XML reader must accept it for.
void readBothWays(const QString &xml, TestOperation *byText, TestOperation *byDom)
{
    // A QVERIFY failing inside this void helper only returns from the helper, so the callers check
    // QTest::currentTestFailed() before going on.
    QDomDocument doc;
    QString message;
    // Parses without namespace processing; on failure, message holds the parser's reason and is
    // printed.
    QVERIFY2(doc.setContent(xml, false, &message), qPrintable(message));
    QVERIFY(byText->fromXml(xml));
    QVERIFY(byDom->fromXml(doc));
}

} // namespace

// Lets QVariant::fromValue hold an Opaque in applicationTypeIsUserType.
Q_DECLARE_METATYPE(Opaque)

class tst_UpdateOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Writes one operation and compares its one-line form exactly, then reads it back from
    // indented text.
    void xmlExactForm()
    {
        TestOperation op;
        // The empty second argument still gets its own empty argument element, so the count of
        // arguments survives.
        op.setArguments({ QStringLiteral("a"), QString() });
        // Value l is set before b, yet b is written first, in name order.
        op.setValue(QStringLiteral("l"), QStringList { QStringLiteral("x") });
        op.setValue(QStringLiteral("b"), true);

        const QString expected = QStringLiteral(
            "<operation><arguments><argument>a</argument><argument></argument></arguments>"
            "<values><value name=\"b\" type=\"bool\">true</value>"
            "<value name=\"l\" type=\"QStringList\">AAAACwAAAAABAAAAAgB4</value>"
            "</values></operation>");
        // A bool is written as plain text, while the string list is written as the Base64 text
        // shown.
        QCOMPARE(compact(op.toXml()), expected);

        TestOperation back;
        // Reading indented text (toString(1)) must not turn the white space between elements into
        // arguments or values.
        QVERIFY(back.fromXml(op.toXml().toString(1)));
        QCOMPARE(back.arguments(), QStringList({ QStringLiteral("a"), QString() }));
        QCOMPARE(back.value(QStringLiteral("b")), QVariant(true));
        // The type must come back as well, not just a value that compares equal after conversion.
        QCOMPARE(back.value(QStringLiteral("b")).type(), QVariant::Bool);
        QCOMPARE(back.value(QStringLiteral("l")).toStringList(), QStringList(QStringLiteral("x")));
        QCOMPARE(back.value(QStringLiteral("l")).type(), QVariant::StringList);
    }

    // documentText at indent 1 gives one fixed text: name before type, one space per level and a
    // final newline.
    void storedTextHasDocumentedAttributeOrder()
    {
        TestOperation op;
        op.setArguments({ QStringLiteral("a"), QString() });
        op.setValue(QStringLiteral("l"), QStringList { QStringLiteral("x") });
        op.setValue(QStringLiteral("b"), true);

        const QString text = VexoUpdater::documentText(op.toXml(), 1);
        QCOMPARE(
            text,
            QStringLiteral("<operation>\n"
                           " <arguments>\n"
                           "  <argument>a</argument>\n"
                           "  <argument></argument>\n"
                           " </arguments>\n"
                           " <values>\n"
                           "  <value name=\"b\" type=\"bool\">true</value>\n"
                           "  <value name=\"l\" type=\"QStringList\">AAAACwAAAAABAAAAAgB4</value>\n"
                           " </values>\n"
                           "</operation>\n"));

        TestOperation back;
        // That text reads back to the same arguments and values.
        QVERIFY(back.fromXml(text));
        QCOMPARE(back.arguments(), op.arguments());
        QCOMPARE(back.value(QStringLiteral("b")), QVariant(true));
        QCOMPARE(back.value(QStringLiteral("l")).toStringList(), QStringList(QStringLiteral("x")));
    }

    // Twenty-six attributes are set from z down to a; prepend builds their names in a-to-z order
    // for the expected text.
    void documentTextSortsAttributes()
    {
        // Enough attributes that the DOM's hash order is all but sure to differ from the
        // sorted one; the text must not depend on it.
        QDomDocument doc;
        QDomElement root = doc.createElement(QStringLiteral("r"));
        doc.appendChild(root);
        QStringList names;
        for (char c = 'z'; c >= 'a'; --c) {
            const QString name = QString(QLatin1Char(c)) + QStringLiteral("attr");
            // Every value holds a quote, '<', '&' and a newline, which must be written as &quot;,
            // &lt;, &amp; and &#xa;.
            root.setAttribute(name, QStringLiteral("v\"<&\n"));
            names.prepend(name);
        }
        // An indent of -1 keeps the output on one line.
        const QString text = VexoUpdater::documentText(doc, -1);

        QStringList expected;
        for (const QString &name : qAsConst(names))
            expected.append(name + QStringLiteral("=\"v&quot;&lt;&amp;&#xa;\""));
        // Attributes in name order, separated by single blanks; an element without children is
        // closed as "/>".
        QCOMPARE(text,
                 QStringLiteral("<r ") + expected.join(QLatin1Char(' ')) + QStringLiteral("/>"));

        QDomDocument back;
        QVERIFY(back.setContent(text));
        // The newline, written as a character reference, is read back as a newline and not turned
        // into a blank as a literal newline in an attribute would be.
        QCOMPARE(back.documentElement().attribute(QStringLiteral("qattr")),
                 QStringLiteral("v\"<&\n"));
    }

    // Inputs with at most one attribute per element: nesting, escapes in text and attributes,
    // mixed content, non-ASCII text, comments, CDATA, processing instructions and a DOCTYPE.
    void documentTextMatchesDom_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::newRow("nested") << QStringLiteral("<a><b x=\"1\"><c/><d>t</d></b><e></e></a>");
        QTest::newRow("escaping") << QStringLiteral(
            "<a k=\"&lt;&amp;&gt;&quot;'&#9;&#10;&#13;\">&lt;&amp;&gt;\"']]&gt;&#13;</a>");
        QTest::newRow("mixed content") << QStringLiteral("<a>x<b>y</b>z<c/><d/>w</a>");
        QTest::newRow("texts without escapes")
            << QStringLiteral("<a><b>\"quoted\" 'and' ]] tab\t line\n end</b><c>\u00e9\u4e2d"
                              "\U0001F600 QUJD+/=</c></a>");
        QTest::newRow("comment, cdata, pi")
            << QStringLiteral("<?xml version=\"1.0\"?><!--top--><a><!--in-->"
                              "<![CDATA[<raw>]]><?pi data?><b/><!--end--></a>");
        QTest::newRow("doctype") << QStringLiteral(
            "<!DOCTYPE a><a><b>non-ASCII \u00e9\u4e2d</b></a>");
    }

    // Where attribute order cannot differ, documentText must give the DOM's own text exactly.
    void documentTextMatchesDom()
    {
        // With at most one attribute per element the order cannot differ, so the text must be
        // the DOM's own, byte for byte, at every indentation.
        QFETCH(QString, xml);
        QDomDocument doc;
        QVERIFY(doc.setContent(xml));
        // -1 and 0 both give text without indentation, while 1 and 4 indent by that many blanks
        // per level.
        for (int indent : { -1, 0, 1, 4 })
            QCOMPARE(VexoUpdater::documentText(doc, indent), doc.toString(indent));
    }

    // An operation without values is written with no values element at all.
    void noValuesNoValuesElement()
    {
        TestOperation op;
        op.setArguments({ QStringLiteral("x") });
        QCOMPARE(compact(op.toXml()),
                 QStringLiteral("<operation><arguments><argument>x</argument></arguments>"
                                "</operation>"));

        // A value held before reading is gone afterwards, so fromXml replaces the values even when
        // the stored text has none.
        TestOperation back;
        back.setValue(QStringLiteral("old"), 1);
        QVERIFY(back.fromXml(op.toXml()));
        QVERIFY(!back.hasValue(QStringLiteral("old")));
        QCOMPARE(back.arguments(), QStringList(QStringLiteral("x")));
    }

    // Each row gives a value and the name its type attribute must carry; valueRoundTrip checks
    // that both readers return it equal and of the same type.
    void valueRoundTrip_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("type");
        // Markup characters in a string must survive being written as XML text.
        QTest::newRow("string") << QVariant(QStringLiteral("a <b> & \"c\"")) << "QString";
        QTest::newRow("false") << QVariant(false) << "bool";
        QTest::newRow("int") << QVariant(-42) << "int";
        QTest::newRow("date") << QVariant(QDate(2012, 3, 1)) << "QDate";
        QTest::newRow("list") << QVariant(QVariantList { 1, QStringLiteral("two") })
                              << "QVariantList";
        QTest::newRow("map") << QVariant(QVariantMap { { QStringLiteral("k"), 3 } })
                             << "QVariantMap";
        // An empty list must not come back as an invalid value or under another type.
        QTest::newRow("empty string list") << QVariant(QStringList()) << "QStringList";
        QTest::newRow("unicode") << QVariant(QString::fromUtf8("\xc3\xa4\xe2\x82\xac"))
                                 << "QString";
        // Every other type that is read back. A character and a null date or time have a
        // string form that does not convert back; they are stored as data-stream text.
        QTest::newRow("uint") << QVariant(4000000000u) << "uint";
        // -(2^40) needs more than 32 bits, and the unsigned row is all ones, 18446744073709551615,
        // the largest qulonglong.
        QTest::newRow("long long") << QVariant(-(qlonglong(1) << 40)) << "qlonglong";
        QTest::newRow("unsigned long long") << QVariant(~qulonglong(0)) << "qulonglong";
        // 0.1 has no exact binary form, so the value compares equal only if every bit of the
        // double comes back.
        QTest::newRow("double") << QVariant(0.1) << "double";
        QTest::newRow("QChar") << QVariant(QChar(0x20ac)) << "QChar";
        // A char is labelled "char", apart from "signed char" and "uchar".
        QTest::newRow("char") << QVariant::fromValue('a') << "char";
        QTest::newRow("signed char") << QVariant::fromValue<signed char>(-5) << "signed char";
        QTest::newRow("unsigned char") << QVariant::fromValue<uchar>(200) << "uchar";
        QTest::newRow("short") << QVariant::fromValue<short>(-300) << "short";
        QTest::newRow("unsigned short") << QVariant::fromValue<ushort>(60000) << "ushort";
        QTest::newRow("long") << QVariant::fromValue<long>(-7) << "long";
        QTest::newRow("unsigned long") << QVariant::fromValue<ulong>(7) << "ulong";
        QTest::newRow("float") << QVariant(0.1f) << "float";
        QTest::newRow("byte array") << QVariant(QByteArray("bytes")) << "QByteArray";
        // A settings value that held raw bytes ("@ByteArray(...)") is put back by its undo.
        QByteArray everyByte;
        // Each of the 256 byte values once, in ascending order, and then reversed below.
        for (int b = 0; b < 256; ++b)
            everyByte.append(char(b));
        QTest::newRow("byte array of every byte") << QVariant(everyByte) << "QByteArray";
        QByteArray backwards = everyByte;
        std::reverse(backwards.begin(), backwards.end());
        QTest::newRow("byte array of every byte, backwards") << QVariant(backwards) << "QByteArray";
        // Not valid UTF-8, so it cannot be stored as text.
        QTest::newRow("byte array, no UTF-8") << QVariant(QByteArray("\xff\xfe")) << "QByteArray";
        // Shaped like UTF-8, but the UTF-8 form of a lone surrogate is not valid UTF-8.
        QTest::newRow("byte array, UTF-8 of a lone surrogate")
            << QVariant(QByteArray("\xed\xa0\x80")) << "QByteArray";
        // Valid UTF-8 whose only character is one the DOM's parser treats as white space, as for
        // the Unicode string row below.
        QTest::newRow("byte array, a Unicode space")
            << QVariant(QByteArray("\xc2\xa0")) << "QByteArray";
        QTest::newRow("string, a Unicode space") << QVariant(QStringLiteral("\u3000")) << "QString";
        // A byte array that is not UTF-8 must come back even nested inside a map.
        QTest::newRow("byte array in a map")
            << QVariant(QVariantMap { { QStringLiteral("k"), QByteArray("\x80\xff") } })
            << "QVariantMap";
        // Eleven bits, all set, so the length is not a whole number of bytes.
        QTest::newRow("bit array") << QVariant(QBitArray(11, true)) << "QBitArray";
        QTest::newRow("null date") << QVariant(QDate()) << "QDate";
        QTest::newRow("time") << QVariant(QTime(3, 4, 5, 6)) << "QTime";
        QTest::newRow("null time") << QVariant(QTime()) << "QTime";
        // An explicit UTC time spec, which the comparison also checks.
        QTest::newRow("date time")
            << QVariant(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC)) << "QDateTime";
        QTest::newRow("null date time") << QVariant(QDateTime()) << "QDateTime";
        // A URL holding a blank, which must come back as the same QUrl.
        QTest::newRow("url") << QVariant(QUrl(QStringLiteral("https://a.example/b c?d"))) << "QUrl";
        QTest::newRow("rect") << QVariant(QRect(1, 2, 3, 4)) << "QRect";
        QTest::newRow("rectf") << QVariant(QRectF(1, 2, 3, 4.5)) << "QRectF";
        QTest::newRow("size") << QVariant(QSize(1, 2)) << "QSize";
        QTest::newRow("sizef") << QVariant(QSizeF(1, 2.5)) << "QSizeF";
        QTest::newRow("line") << QVariant(QLine(1, 2, 3, 4)) << "QLine";
        QTest::newRow("linef") << QVariant(QLineF(1, 2, 3, 4.5)) << "QLineF";
        QTest::newRow("point") << QVariant(QPoint(1, 2)) << "QPoint";
        QTest::newRow("pointf") << QVariant(QPointF(1, 2.5)) << "QPointF";
        QTest::newRow("string list") << QVariant(QStringList { "a", "" }) << "QStringList";
        QTest::newRow("hash") << QVariant(QVariantHash { { "k", QChar('c') } }) << "QVariantHash";
        // Nesting that mixes a map holding a null date-time and a list holding a char; each must
        // keep its own type inside the list.
        QTest::newRow("nested") << QVariant(
            QVariantList { QVariantMap { { "d", QDateTime() } }, QVariantList { 'x' } })
                                << "QVariantList";
    }

    // Writes one value, checks its type label, then reads it back by text, by DOM, and by text
    // beside an argument holding '&'.
    void valueRoundTrip()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, type);

        TestOperation op;
        op.setValue(QStringLiteral("v"), value);
        const QDomDocument doc = op.toXml();
        // toXml() writes the value as the first value element under values.
        const QDomElement e = doc.documentElement()
                                  .firstChildElement(QStringLiteral("values"))
                                  .firstChildElement(QStringLiteral("value"));
        QCOMPARE(e.attribute(QStringLiteral("type")), type);

        // Read both ways, and beside an argument that holds '&', which has the stored text read
        // by the DOM too.
        TestOperation byText;
        TestOperation byDom;
        // The stored text is produced by documentText, as records hold it.
        readBothWays(VexoUpdater::documentText(doc), &byText, &byDom);
        // A failed read stops the test here, before the comparisons could run on empty operations.
        if (QTest::currentTestFailed())
            return;
        op.setArguments({ QStringLiteral("a&b") });
        TestOperation besideReference;
        QVERIFY(besideReference.fromXml(VexoUpdater::documentText(op.toXml())));
        // value and userType are both compared, so a uint that came back as an int would fail.
        for (const TestOperation *back : { &byText, &byDom, &besideReference }) {
            QCOMPARE(back->value(QStringLiteral("v")), value);
            QCOMPARE(back->value(QStringLiteral("v")).userType(), value.userType());
        }
    }

    // Each row gives a type attribute and raw data-stream bytes that are stored as Base64 in that
    // attribute's value element.
    void refusedValues_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("data"); // a QVariant as a data stream writes it
        // Qt 4 numbering, as the stored form's stream version has it: 71 QPolygon, 73 QBitmap.
        const QByteArray polygon = QByteArray::fromHex("000000470007fffff0");
        const QByteArray bitmap = QByteArray::fromHex("000000490000000000");
        QTest::newRow("polygon with a huge count") << "QPolygon" << polygon;
        // The same polygon bytes under an empty type: refusing them must not depend on the type
        // label.
        QTest::newRow("polygon without a type") << "" << polygon;
        QTest::newRow("bitmap") << "QBitmap" << bitmap;
        // The bitmap nested in a list must be refused just the same.
        QTest::newRow("bitmap in a list")
            << "QVariantList" << QByteArray::fromHex("000000090000000001") + bitmap;
        QByteArray polygonF; // stored as an application type
        QDataStream stream(&polygonF, QIODevice::WriteOnly);
        // A stream of a fixed version, for data written in the stored form's version.
        stream.setVersion(QDataStream::Qt_4_8);
        stream << QVariant::fromValue(QPolygonF(QVector<QPointF> { QPointF(1, 2), QPointF(3, 4) }));
        QTest::newRow("polygonf") << "QPolygonF" << polygonF;
        // The same polygon bytes labelled "UserType" must be refused too.
        QTest::newRow("polygonf as application type") << "UserType" << polygonF;
    }

    void refusedValues()
    {
        // None of these may be built: a polygon reserves room for the count it announces
        // first, a bitmap ends a process without a GUI application. The value reads as
        // invalid, the rest of the operation as stored.
        QFETCH(QString, type);
        QFETCH(QByteArray, data);
        TestOperation op;
        // Exactly this warning must appear, with the type label quoted; QtTest fails the test if
        // it does not.
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("Stored value \"bad\" of type \"%1\" is "
                                                       "damaged or of a type that is not read "
                                                       "back: it reads as invalid.")
                                            .arg(type)));
        // A refused value does not make the whole read fail: fromXml still returns true.
        QVERIFY(op.fromXml(QStringLiteral("<operation><arguments/><values>"
                                          "<value name=\"bad\" type=\"%1\">%2</value>"
                                          "<value name=\"n\" type=\"int\">7</value>"
                                          "</values></operation>")
                               .arg(type, QString::fromLatin1(data.toBase64()))));
        // The refused name is kept, with an invalid value, and the int stored after it still reads
        // as 7.
        QVERIFY(op.hasValue(QStringLiteral("bad")));
        QVERIFY(!op.value(QStringLiteral("bad")).isValid());
        QCOMPARE(op.value(QStringLiteral("n")), QVariant(7));
    }

    // A date is stored as ISO text and an int as decimal text, not as Base64 data-stream text.
    void dateAndNumbersAreText()
    {
        TestOperation op;
        op.setValue(QStringLiteral("d"), QDate(2012, 3, 1));
        op.setValue(QStringLiteral("n"), 7);
        QVERIFY(compact(op.toXml())
                    .contains(QStringLiteral("<value name=\"d\" type=\"QDate\">2012-03-01</value>"
                                             "<value name=\"n\" type=\"int\">7</value>")));
    }

    // A value of an application type is labelled "UserType" rather than with its own type name.
    void applicationTypeIsUserType()
    {
        TestOperation op;
        op.setValue(QStringLiteral("u"), QVariant::fromValue(Opaque()));
        const QDomElement e = op.toXml()
                                  .documentElement()
                                  .firstChildElement(QStringLiteral("values"))
                                  .firstChildElement(QStringLiteral("value"));
        QCOMPARE(e.attribute(QStringLiteral("type")), QStringLiteral("UserType"));
    }

    void readingTolerance()
    {
        // Another root name, white space only text, a value without type (Base64 data
        // stream text) and a repeated name whose later entry wins.
        TestOperation op;
        op.setArguments({ QStringLiteral("stale") });
        // The stale argument set before must be replaced by what is read.
        QVERIFY(op.fromXml(QStringLiteral(
            "<other><arguments><argument>  </argument><ignored/><argument>b</argument>"
            "</arguments><values><value name=\"s\">AAAACwAAAAABAAAAAgB4</value>"
            "<value name=\"k\" type=\"int\">1</value><value name=\"k\" type=\"int\">2</value>"
            "</values></other>")));
        // A white-space-only argument reads as an empty string, and the ignored element is not
        // counted as an argument.
        QCOMPARE(op.arguments(), QStringList({ QString(), QStringLiteral("b") }));
        // Without a type attribute, the text is read as data-stream Base64, the same text
        // xmlExactForm writes for its list.
        QCOMPARE(op.value(QStringLiteral("s")).toStringList(), QStringList(QStringLiteral("x")));
        // The later of the two k entries is the one kept.
        QCOMPARE(op.value(QStringLiteral("k")), QVariant(2));
    }

    // The stored text is read without a DOM where that gives the same operation; every form
    // a record may hold must read as the DOM reads it.
    void readsAsTheDom_data()
    {
        // Each row is a stored text that both readers must read to the same operation.
        QTest::addColumn<QString>("xml");

        // A record as an installation writes it: a path, padding, a newline, an empty string,
        // non-ASCII text, fifty file paths and a few scalar values.
        TestOperation plain;
        plain.setArguments({ QStringLiteral("/opt/kit/archive.7z"), QStringLiteral("  padded  "),
                             QStringLiteral("two\nlines"), QString(),
                             QStringLiteral("\u00e9t\u00e9") });
        QStringList files;
        for (int i = 0; i < 50; ++i)
            files.append(QStringLiteral("/opt/kit/p%1/file.bin").arg(i));
        plain.setValue(QStringLiteral("files"), files);
        plain.setValue(QStringLiteral("admin"), true);
        plain.setValue(QStringLiteral("count"), 3);
        plain.setValue(QStringLiteral("component"), QStringLiteral("kit.tools"));
        QTest::newRow("stored form") << VexoUpdater::documentText(plain.toXml());
        // Markup characters and a tab, which the stored text must carry as references.
        TestOperation marked;
        marked.setArguments({ QStringLiteral("a < b & \"c\""), QStringLiteral("\ttab") });
        marked.setValue(QStringLiteral("text"), QStringLiteral("x & y"));
        QTest::newRow("stored form with references") << VexoUpdater::documentText(marked.toXml());
        // Control characters and backslashes, including text that itself looks like an escape, so
        // the stored text needs escapes.
        TestOperation escaped;
        escaped.setArguments({ QStringLiteral("a\u0001b\\"), QStringLiteral("plain\\") });
        escaped.setValue(QStringLiteral("k\u0002"), QStringLiteral("v\\"));
        escaped.setValue(QStringLiteral("t"), QStringLiteral("\u001f\\u0041"));
        QTest::newRow("stored form with escapes") << VexoUpdater::documentText(escaped.toXml());
        // Unicode spaces alone in arguments, one byte array that is not UTF-8 and one that is.
        TestOperation bytes;
        bytes.setArguments({ QStringLiteral("\u00a0"), QStringLiteral("\u3000 ") });
        bytes.setValue(QStringLiteral("raw"), QByteArray("\xff\xfe"));
        bytes.setValue(QStringLiteral("text"), QByteArray("text"));
        QTest::newRow("stored form with data-stream text and Unicode spaces")
            << VexoUpdater::documentText(bytes.toXml());

        // The same values section in every hand-written row, so values are compared in each.
        const QString values = QStringLiteral("<values><value name=\"v\" type=\"int\">4</value>"
                                              "</values>");
        const auto operation = [&values](const QString &arguments) {
            return QStringLiteral("<operation><arguments>") + arguments
                + QStringLiteral("</arguments>") + values + QStringLiteral("</operation>");
        };
        QTest::newRow("white space only")
            << operation(QStringLiteral("<argument> \n </argument><argument>b</argument>"));
        // An XML parser turns CR LF into LF; the text reader must do the same.
        QTest::newRow("carriage return")
            << operation(QStringLiteral("<argument>a\r\nb</argument>"));
        // An element inside an argument; both readers must give the same argument text.
        QTest::newRow("nested element")
            << operation(QStringLiteral("<argument>a<b>c</b>d</argument>"));
        QTest::newRow("cdata") << operation(QStringLiteral("<argument><![CDATA[<x>]]></argument>"));
        QTest::newRow("comment") << operation(QStringLiteral("<argument>a<!-- c -->b</argument>"));
        QTest::newRow("processing instruction")
            << operation(QStringLiteral("<argument>a<?p x?>b</argument>"));
        QTest::newRow("character reference")
            << operation(QStringLiteral("<argument>a&#x20;&#x20;b</argument>"));
        // Elements other than argument and stray text between them must be treated alike by both
        // readers.
        QTest::newRow("other elements")
            << operation(QStringLiteral("<x>1</x><argument>a</argument><argument/>y"));
        QTest::newRow("declaration") << QStringLiteral("<?xml version=\"1.0\"?>\n")
                + operation(QStringLiteral("<argument>a</argument>"));
        // Repeated arguments and values sections: whichever of them are read, both readers must
        // agree.
        QTest::newRow("second sections")
            << QStringLiteral("<operation><arguments><argument>1</argument></arguments>"
                              "<arguments><argument>2</argument></arguments>"
                              "<values><value name=\"a\" type=\"int\">1</value></values>"
                              "<values><value name=\"b\" type=\"int\">2</value></values>"
                              "</operation>");
        // An arguments section that is not a direct child of operation.
        QTest::newRow("sections not at the top")
            << QStringLiteral("<operation><x><arguments><argument>n</argument></arguments></x>"
                              "</operation>");
        // A value without a name, a tab and a newline inside attribute values (which XML turns
        // into blanks) and single-quoted attributes.
        QTest::newRow("attributes")
            << QStringLiteral("<operation><values><value type=\"int\">1</value>"
                              "<value name=\"t\tab\" type=\"int\">2</value>"
                              "<value name=\"line\nbreak\" type=\"int\">3</value>"
                              "<value name='q' type='QString'>s</value></values></operation>");
        QTest::newRow("empty") << QStringLiteral("<operation/>");
        // Exactly as many attributes as the bound allows is still accepted; one more fails in
        // badXmlWarnsAndKeepsState.
        QTest::newRow("an element of as many attributes as the bound allows")
            << valueOfAttributes(VexoUpdater::MaxXmlAttributes);
    }

    // Reads each row by DOM and by text and compares the resulting operations through their
    // written forms.
    void readsAsTheDom()
    {
        QFETCH(QString, xml);
        QDomDocument doc;
        QVERIFY(doc.setContent(xml, false));
        TestOperation byDom;
        QVERIFY(byDom.fromXml(doc));
        TestOperation byText;
        // Leftovers the text reader does not clear would show up in the comparison below.
        byText.setArguments({ QStringLiteral("stale") });
        byText.setValue(QStringLiteral("stale"), 1);
        QVERIFY(byText.fromXml(xml));
        // Arguments are compared directly; values are compared through documentText of both
        // rewritten operations.
        QCOMPARE(byText.arguments(), byDom.arguments());
        QCOMPARE(VexoUpdater::documentText(byText.toXml()),
                 VexoUpdater::documentText(byDom.toXml()));
    }

    // A file name may hold any character but NUL and '/', and an operation must undo the file
    // it made: every character an argument or value holds reads back, also those XML cannot
    // carry in any form.
    void everyCharacterReadsBack_data()
    {
        // Each row is a text that an argument, a value name, a value and a list item must carry
        // unchanged.
        QTest::addColumn<QString>("text");
        // All control characters U+0000 to U+001F, NUL included; XML 1.0 allows only tab, LF and
        // CR among them.
        for (ushort c = 0; c < 0x20; ++c)
            QTest::addRow("U+%04X", c) << QString(QChar(c));
        // Builds a string from raw UTF-16 code units, which lets lone or reversed surrogates be
        // made.
        const auto units = [](std::initializer_list<ushort> list) {
            QString s;
            for (ushort u : list)
                s.append(QChar(u));
            return s;
        };
        // U+FFFE and U+FFFF are not allowed in XML in any form.
        QTest::newRow("U+FFFE") << units({ 0xfffe });
        QTest::newRow("U+FFFF") << units({ 0xffff });
        // Surrogates that do not form a pair: alone, followed by a letter, at the end, or in
        // reversed order.
        QTest::newRow("lone high surrogate") << units({ 0xd800, 'x' });
        QTest::newRow("lone low surrogate") << units({ 0xdc00 });
        QTest::newRow("high surrogate at the end") << units({ 'x', 0xd83d });
        QTest::newRow("pair reversed") << units({ 0xde00, 0xd83d });
        QTest::newRow("pair") << units({ 0xd83d, 0xde00 });
        // Backslashes, and what the escape itself looks like, beside a character that is escaped.
        QTest::newRow("escape look-alikes")
            << units({ '\\', 'u', '0', '0', '4', '1', 0x1, '\\', '\\', '\\' });
        // XML parsers turn CR into LF, so a literal CR would not come back.
        QTest::newRow("CR LF tab") << QStringLiteral("\r\n\t\r");
        QTest::newRow("space") << QStringLiteral(" ");
        // What the DOM's parser takes for white space besides those: a text of nothing else
        // would be dropped.
        const ushort unicodeSpaces[]
            = { 0x85,   0xa0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
                0x2007, 0x2008, 0x2009, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000 };
        // One row for each of these code points alone.
        for (const ushort c : unicodeSpaces)
            QTest::addRow("U+%04X", c) << QString(QChar(c));
        QTest::newRow("Unicode and ASCII spaces") << units({ ' ', 0xa0, '\t', 0x3000, '\n' });
    }

    void everyCharacterReadsBack()
    {
        QFETCH(QString, text);
        TestOperation op;
        const QStringList arguments { QStringLiteral("a") + text + QStringLiteral("b"), text,
                                      QStringLiteral("C:\\dir\\u0001") };
        op.setArguments(arguments);
        // The text also goes into a value's name, into a string value and into a list item.
        op.setValue(QStringLiteral("k") + text, QString(QStringLiteral("v") + text));
        op.setValue(QStringLiteral("list"), QStringList { text });
        TestOperation byText;
        TestOperation byDom;
        readBothWays(VexoUpdater::documentText(op.toXml()), &byText, &byDom);
        if (QTest::currentTestFailed())
            return;
        // Both readers must return the exact arguments, value and list.
        for (const TestOperation *back : { &byText, &byDom }) {
            QCOMPARE(back->arguments(), arguments);
            QCOMPARE(back->value(QStringLiteral("k") + text),
                     QVariant(QString(QStringLiteral("v") + text)));
            QCOMPARE(back->value(QStringLiteral("list")).toStringList(), QStringList { text });
        }

        // Beside a text that holds '&' (or '<', CR, "]]>") the stored text is read by the DOM.
        op.setArguments(arguments + QStringList { QStringLiteral("a&b") });
        // The text also becomes a plain string value, read here beside the '&' argument.
        op.setValue(QStringLiteral("t"), text);
        TestOperation besideReference;
        QVERIFY(besideReference.fromXml(VexoUpdater::documentText(op.toXml())));
        QCOMPARE(besideReference.arguments(), op.arguments());
        QCOMPARE(besideReference.value(QStringLiteral("t")), QVariant(text));
    }

    // Records written before the escape are read as they always were; a damaged escape stays
    // as it stands. So are byte arrays written before: as their text, even text that looks like
    // Base64. A byte array that is no UTF-8 text is stored as data-stream text now, and its
    // element says so; one that is stays text, as every record before had it.
    void earlierRecordsReadAsBefore_data()
    {
        // Each row gives a stored record together with the argument, value name and value it must
        // read as.
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("value");
        // %1 puts the same attribute on both the argument and the value element, %2 is the
        // argument, %3 the value name and %4 the value.
        const QString plain = QStringLiteral(
            "<operation><arguments><argument%1>%2</argument></arguments><values>"
            "<value%1 name=\"%3\" type=\"QString\">%4</value></values></operation>");
        // Without escaped="1", backslash sequences are kept as they stand.
        QTest::newRow("backslashes without the attribute")
            << plain.arg(QString(), "C:\\u0001\\\\x", "n\\u0001", "\\\\") << "C:\\u0001\\\\x"
            << "n\\u0001" << QVariant(QStringLiteral("\\\\"));
        // A replacement character already in a record is kept as it is.
        QTest::newRow("replacement character")
            << plain.arg(QString(), "a\uFFFDb", "n", "v\uFFFD") << "a\uFFFDb"
            << "n" << QVariant(QStringLiteral("v\uFFFD"));
        QTest::newRow("escaped") << plain.arg(" escaped=\"1\"", "a\\u0001\\\\b", "n\\u001f",
                                              "\\ud800")
                                 << "a\u0001\\b"
                                 << "n\u001f" << QVariant(QString(QChar(0xd800)));
        // An escape with a bad hex digit, an unknown letter, too few digits or a trailing
        // backslash is kept as text.
        QTest::newRow("damaged escapes")
            << plain.arg(" escaped=\"1\"", "\\u00g1\\x\\u12", "\\", "x\\") << "\\u00g1\\x\\u12"
            << "\\" << QVariant(QStringLiteral("x\\"));
        // Only the value "1" turns decoding on; with "yes" the text is kept as it stands.
        QTest::newRow("another attribute value")
            << plain.arg(" escaped=\"yes\"", "a\\u0001", "n", "v") << "a\\u0001"
            << "n" << QVariant(QStringLiteral("v"));
        // %1 is an optional form attribute on the byte array's value element, %2 its text.
        const QString bytes = QStringLiteral(
            "<operation><arguments><argument>a</argument></arguments><values>"
            "<value name=\"b\" type=\"QByteArray\"%1>%2</value></values></operation>");
        QTest::newRow("byte array as text") << bytes.arg(QString(), "@ByteArray(x)") << "a"
                                            << "b" << QVariant(QByteArray("@ByteArray(x)"));
        // Without form="datastream", text that looks like Base64 is still taken as the bytes of
        // that text.
        QTest::newRow("byte array as text that looks like Base64")
            << bytes.arg(QString(), "AAAADAAAAAAC//4=") << "a"
            << "b" << QVariant(QByteArray("AAAADAAAAAAC//4="));
        // With form="datastream", the same text is decoded, to the bytes this row gives.
        QTest::newRow("byte array as data-stream text")
            << bytes.arg(QStringLiteral(" form=\"datastream\""), "AAAADAAAAAAC//4=") << "a"
            << "b" << QVariant(QByteArray("\xff\xfe"));
    }

    void earlierRecordsReadAsBefore()
    {
        QFETCH(QString, xml);
        QFETCH(QString, argument);
        QFETCH(QString, name);
        QFETCH(QVariant, value);
        TestOperation byText;
        TestOperation byDom;
        readBothWays(xml, &byText, &byDom);
        if (QTest::currentTestFailed())
            return;
        for (const TestOperation *back : { &byText, &byDom }) {
            QCOMPARE(back->arguments(), QStringList(argument));
            QCOMPARE(back->value(name), value);
        }
        // A byte array that is not UTF-8 changes on a round trip through QString, because invalid
        // sequences become U+FFFD: "\xff\xfe" returns as "\xef\xbf\xbd\xef\xbf\xbd", so form= is
        // expected, while "@ByteArray(x)" returns unchanged and gets no form attribute.
        if (value.type() == QVariant::ByteArray) {
            const QByteArray bytes = value.toByteArray();
            QCOMPARE(compact(byText.toXml()).contains(QLatin1String("form=")),
                     QString::fromUtf8(bytes).toUtf8() != bytes);
        }
    }

    void damagedListCountReadsAsInvalid()
    {
        // A list count of 2^31 - 1 makes the data-stream reader reserve 16 GiB. Where the
        // system cannot provide that (here: an address-space limit 1 GiB above what the test
        // uses) the value must read as invalid, and the rest of the operation as stored.
        const QString xml
            = QStringLiteral("<operation><arguments><argument>a</argument></arguments><values>"
                             "<value name=\"l\" type=\"QStringList\">AAAACwB/////</value>"
                             "<value name=\"n\" type=\"int\">7</value>"
                             "<value name=\"v\" type=\"QVariantList\">AAAACQB/////</value>"
                             "</values></operation>");

        // VmSize is given in kB: "VmSize:   123456 kB" gives 123456 * 1024 = 126418944 bytes.
        qint64 used = 0;
        const QList<QByteArray> status
            = KwTest::readFile(QStringLiteral("/proc/self/status")).split('\n');
        for (const QByteArray &line : status) {
            if (line.startsWith("VmSize:"))
                used = line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
        // Without a VmSize line the limit below could not be worked out.
        QVERIFY(used > 0);
        struct rlimit old;
        // The old limit is kept so it can be set back.
        QCOMPARE(::getrlimit(RLIMIT_AS, &old), 0);
        struct rlimit limited = old;
        // Allows 1 GiB (1 << 30) beyond what is already in use, far short of the 16 GiB the
        // damaged count would reserve.
        limited.rlim_cur = rlim_t(used) + (rlim_t(1) << 30);
        // An existing finite soft limit that is lower is kept, never raised.
        if (old.rlim_cur != RLIM_INFINITY && old.rlim_cur < limited.rlim_cur)
            limited.rlim_cur = old.rlim_cur;
        QCOMPARE(::setrlimit(RLIMIT_AS, &limited), 0);
        TestOperation op;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Stored value \"l\" .* invalid"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Stored value \"v\" .* invalid"));
        // The limit is set back right after the read, before any check that could leave the test
        // with the process still limited.
        const bool read = op.fromXml(xml);
        QCOMPARE(::setrlimit(RLIMIT_AS, &old), 0);

        QVERIFY(read);
        QCOMPARE(op.arguments(), QStringList(QStringLiteral("a")));
        QVERIFY(op.hasValue(QStringLiteral("l")));
        // An invalid value converts to an empty list, both for the string list and for the variant
        // list.
        QVERIFY(op.value(QStringLiteral("l")).toStringList().isEmpty());
        QVERIFY(op.value(QStringLiteral("v")).toList().isEmpty());
        QCOMPARE(op.value(QStringLiteral("n")), QVariant(7));
    }

    // Not well-formed, or past a bound of the reader of documents from outside (here "&x;",
    // whose text begins a reference that the ";" after it ends).
    void badXmlWarnsAndKeepsState_data()
    {
        // Each row is input that fromXml must refuse.
        QTest::addColumn<QString>("xml");
        QTest::newRow("not well-formed") << QStringLiteral("<operation><arguments>");
        // Entity x expands to text that begins a reference to a; the ';' after &x; in the document
        // then closes that reference.
        QTest::newRow("a reference begun in an entity")
            << QStringLiteral("<!DOCTYPE operation [<!ENTITY a \"0123456789\">"
                              "<!ENTITY x \"&#38;a\">]><operation><arguments><argument>&x;;"
                              "</argument></arguments></operation>");
        // The stream reader's time grows with the square of an element's attributes (80,000 of
        // them took 39 seconds).
        QTest::newRow("an element of one attribute past the bound")
            << valueOfAttributes(VexoUpdater::MaxXmlAttributes + 1);
    }

    // A refused read must warn and leave the arguments and values set before it untouched.
    void badXmlWarnsAndKeepsState()
    {
        QFETCH(QString, xml);
        TestOperation op;
        op.setArguments({ QStringLiteral("kept") });
        op.setValue(QStringLiteral("v"), 1);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral(
                                 "^Error parsing xml error= \".+\" line= 1 column= \\d+$")));
        QVERIFY(!op.fromXml(xml));
        QCOMPARE(op.arguments(), QStringList(QStringLiteral("kept")));
        QCOMPARE(op.value(QStringLiteral("v")), QVariant(1));
    }

    void errorAndCommand()
    {
        TestOperation op;
        // No error is set at first.
        QCOMPARE(op.error(), 0);
        op.setErrorString(QStringLiteral("x"));
        // Setting the code alone leaves the error string as it was.
        op.setError(128);
        QCOMPARE(op.errorString(), QStringLiteral("x"));
        op.setError(1, QStringLiteral("y"));
        QCOMPARE(op.error(), 1);
        QCOMPARE(op.errorString(), QStringLiteral("y"));

        op.setArguments({ QStringLiteral("a"), QStringLiteral("b c") });
        // The name and each argument joined by single blanks, without quoting, so "b c" appears as
        // two words.
        QCOMPARE(op.operationCommand(), QStringLiteral("Test a b c"));
        op.setValue(QStringLiteral("v"), 1);
        // clear() empties the arguments but keeps the values and the name.
        op.clear();
        QVERIFY(op.arguments().isEmpty());
        QVERIFY(op.hasValue(QStringLiteral("v")));
        QCOMPARE(op.name(), QStringLiteral("Test"));
    }

    void deleteFileNowOrLater()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        TestOperation op;
        // An empty path and a missing file both count as deleted.
        QVERIFY(op.deleteFileNowOrLater(QString()));
        QVERIFY(op.deleteFileNowOrLater(dir.filePath(QStringLiteral("missing"))));

        const QString file = dir.filePath(QStringLiteral("f"));
        QVERIFY(KwTest::writeFile(file, "x"));
        // A file that can be removed is gone at once, and nothing is left for a later deletion.
        QVERIFY(op.deleteFileNowOrLater(file));
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(op.filesForDelayedDeletion().isEmpty());

        // A folder at the name is not the file: it stays where it is, and nothing is listed for
        // the next start, which deletes files alone.
        const QString folder = dir.filePath(QStringLiteral("folder"));
        QVERIFY(KwTest::writeFile(folder + QStringLiteral("/theirs"), "x"));
        QString error;
        // The call fails and gives its reason in error.
        QVERIFY(!op.deleteFileNowOrLater(folder, &error));
        QCOMPARE(error, QStringLiteral("Is a directory"));
        QCOMPARE(KwTest::readFile(folder + QStringLiteral("/theirs")), QByteArray("x"));
        // Nothing was moved aside or added beside the folder.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList(QStringLiteral("folder")));
        QVERIFY(op.filesForDelayedDeletion().isEmpty());
        FileAccess::takeLeftEntries();

        // A directory cannot be removed as a file: moved aside as a folder, it stands in for a
        // busy file here, which goes beside itself, hidden: inside the installation whose next
        // start deletes it.
        const QString busy = dir.filePath(QStringLiteral("busy"));
        QVERIFY(QDir().mkdir(busy));
        QString moved;
        // Asked to move the entry aside, the directory is moved rather than removed.
        QCOMPARE(FileAccess::Judged::removeOrMoveAside(busy, true, &moved),
                 FileAccess::Removal::MovedAside);
        QVERIFY(!QFileInfo::exists(busy));
        QVERIFY(QFileInfo(moved).isDir());
        QCOMPARE(QFileInfo(moved).path(), dir.path());
        // The moved entry stays in the same directory, under a hidden name that begins ".busy".
        QVERIFY2(QFileInfo(moved).fileName().startsWith(QLatin1String(".busy")), qPrintable(moved));
    }

    void postponedDeletionsGoToTheApplication()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A name shaped like one given to an entry moved aside.
        const QString moved = dir.filePath(QStringLiteral(".busy.aBcDeF"));
        QVERIFY(KwTest::writeFile(moved, "busy"));

        QVariantMap store;
        // The settings write into this map, so the stored list can be read directly.
        VexoUpdater::Application app(new KwTest::MemoryConfig(&store));
        {
            TestOperation op;
            // The operation is destroyed at the closing brace, so the registration must outlast
            // it.
            op.registerForDelayedDeletion(QStringList(moved));
        }
        QCOMPARE(app.filesForDelayedDeletion(), QStringList(moved));
        // The application keeps the list under the FilesForDelayedDeletion key of its settings.
        QCOMPARE(store.value(QStringLiteral("FilesForDelayedDeletion")).toStringList(),
                 QStringList(moved));
    }

    void busyFileOnOtherFileSystemStaysBeside()
    {
        const QString shm = QStringLiteral("/dev/shm");
        // The test needs a writable directory on a file system other than the one of the temporary
        // folder; root paths tell the two apart.
        if (!QFileInfo(shm).isWritable()
            || QStorageInfo(shm).rootPath() == QStorageInfo(QDir::tempPath()).rootPath())
            QSKIP("needs a writable directory on another file system than the temporary one");

        // Creates a folder with a unique name on that other file system.
        QTemporaryDir dir(shm + QStringLiteral("/kwtest-XXXXXX"));
        QVERIFY(dir.isValid());
        const QString busy = dir.filePath(QStringLiteral("busy"));
        QVERIFY(QDir().mkdir(busy));

        QString error;
        QString movedTo;
        QCOMPARE(FileAccess::Judged::removeOrMoveAside(busy, true, &movedTo, &error),
                 FileAccess::Removal::MovedAside);
        QVERIFY(!QFileInfo::exists(busy));
        const QFileInfo moved(movedTo);
        // Moved aside, the entry stays in its own directory rather than going to the other file
        // system.
        QCOMPARE(moved.absolutePath(), QDir(dir.path()).absolutePath());
        QVERIFY(moved.fileName().startsWith(QStringLiteral(".busy.")));
        QVERIFY(moved.isDir());
    }
};

// Runs without a GUI application object, the kind of process in which building a bitmap ends the
// process, as refusedValues notes.
QTEST_GUILESS_MAIN(tst_UpdateOperation)
#include "tst_updateoperation.moc"
