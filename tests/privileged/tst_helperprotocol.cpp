// The protocol's readers of values from the other side.
#include "installer/privileged/helperprotocol.h"

#include <QDateTime>
#include <QTest>
#include <QUrl>

using namespace Pakmor;

namespace {

// Serializes a value with the protocol's stream version, so the readers under test see the same
// layout they would receive from the other side.
QByteArray encode(const QVariant &value)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(HelperProtocol::StreamVersion);
    stream << value;
    return bytes;
}

// Wraps the integer 1 in depth nested lists: nested(0) is the bare integer, and nested(2) is a
// list holding a list holding 1. The tests use it on both sides of MaxVariantDepth.
QVariant nested(int depth)
{
    QVariant value(1);
    for (int i = 0; i < depth; ++i)
        value = QVariantList { value };
    return value;
}

} // namespace

// Feeds the protocol's readers well-formed and hostile byte streams, then checks the value read,
// the stream status and where reading stopped.
class tst_HelperProtocol : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void acceptedVariants_data();
    void acceptedVariants();
    void refusedVariants_data();
    void refusedVariants();
    void announcedCounts_data();
    void announcedCounts();
    void boundedString();
    void testKey();
};

void tst_HelperProtocol::acceptedVariants_data()
{
    QTest::addColumn<QVariant>("value");

    QTest::newRow("invalid") << QVariant();
    QTest::newRow("bool") << QVariant(true);
    QTest::newRow("int") << QVariant(-42);
    QTest::newRow("long long") << QVariant(qint64(1) << 40);
    QTest::newRow("double") << QVariant(2.5);
    QTest::newRow("string") << QVariant(QStringLiteral("w\u00e9rt"));
    QTest::newRow("null string") << QVariant(QString());
    QTest::newRow("byte array") << QVariant(QByteArray("\0\1\2", 3));
    QTest::newRow("string list") << QVariant(QStringList { "a", "", "c" });
    QTest::newRow("date time") << QVariant(QDateTime(QDate(2013, 1, 30), QTime(7, 31), Qt::UTC));
    QTest::newRow("url") << QVariant(QUrl(QStringLiteral("file:///tmp/x")));
    QTest::newRow("map of lists") << QVariant(
        QVariantMap { { "a", QVariantList { 1, "b", QStringList { "c" } } },
                      { "d", QVariantHash { { "e", 2.0 } } } });
    QTest::newRow("deep but allowed") << nested(HelperProtocol::MaxVariantDepth);
}

void tst_HelperProtocol::acceptedVariants()
{
    QFETCH(QVariant, value);
    // The bytes appended after the value show that the reader consumes exactly one value and
    // leaves the rest in the stream.
    QByteArray bytes = encode(value) + "tail";
    QDataStream stream(bytes);
    stream.setVersion(HelperProtocol::StreamVersion);
    QVariant read;
    HelperProtocol::readValue(stream, read);
    QCOMPARE(stream.status(), QDataStream::Ok);
    QCOMPARE(read, value);
    // Only the appended bytes may remain, so any byte read past the value, or left unread from it,
    // would show up here.
    QCOMPARE(stream.device()->readAll(), QByteArray("tail"));
}

void tst_HelperProtocol::refusedVariants_data()
{
    QTest::addColumn<QByteArray>("bytes");

    // Types that need a GUI application or name arbitrary registered types.
    QTest::newRow("pixmap") << QByteArray::fromHex("000000410000000000");
    QTest::newRow("user type") << QByteArray::fromHex("0000007f0000000006") + "QUuid";
    QTest::newRow("pixmap inside a list")
        << QByteArray::fromHex("00000009000000000100000041000000000000");
    // One list level past the limit, written by Qt's own operators, so the refusal comes from the
    // depth alone.
    QTest::newRow("too deep") << encode(nested(HelperProtocol::MaxVariantDepth + 1));
}

void tst_HelperProtocol::refusedVariants()
{
    QFETCH(QByteArray, bytes);
    QDataStream stream(bytes);
    stream.setVersion(HelperProtocol::StreamVersion);
    QVariant read;
    HelperProtocol::readValue(stream, read);
    // A refusal shows as ReadCorruptData rather than ReadPastEnd, so a caller can tell a bad value
    // from one that has not fully arrived yet; the output stays invalid.
    QCOMPARE(stream.status(), QDataStream::ReadCorruptData);
    QVERIFY(!read.isValid());
}

void tst_HelperProtocol::announcedCounts_data()
{
    QTest::addColumn<QByteArray>("bytes");

    // A count of two billion with two elements behind it: Qt's own operators would reserve
    // room for all of them first.
    QTest::newRow("string list") << QByteArray::fromHex("7fffffff0000000000000000");
    QTest::newRow("variant list") << QByteArray::fromHex("00000009007fffffff") + encode(QVariant(1))
            + encode(QVariant(2));
    QTest::newRow("variant map") << QByteArray::fromHex("00000008007fffffff00000000")
            + encode(QVariant(1));
}

void tst_HelperProtocol::announcedCounts()
{
    QFETCH(QByteArray, bytes);
    QDataStream stream(bytes);
    stream.setVersion(HelperProtocol::StreamVersion);
    // The string list row goes through the QStringList overload of readValue, and the others
    // through the QVariant one.
    if (QByteArray(QTest::currentDataTag()) == "string list") {
        QStringList list;
        HelperProtocol::readValue(stream, list);
        // Nothing partial is handed back when the data stop short of the announced count.
        QVERIFY(list.isEmpty());
    } else {
        QVariant value;
        HelperProtocol::readValue(stream, value);
        QVERIFY(!value.isValid());
    }
    // Ran out of data, as an incomplete value does; the reader waits for more.
    QCOMPARE(stream.status(), QDataStream::ReadPastEnd);
}

void tst_HelperProtocol::boundedString()
{
    const QByteArray shortKey = HelperProtocol::request(QStringLiteral("key"));
    QDataStream shortStream(shortKey);
    QString read;
    // Returns the text "key" and leaves the stream Ok.
    HelperProtocol::readBoundedString(shortStream, read, 6);
    QCOMPARE(read, QStringLiteral("key"));
    QCOMPARE(shortStream.status(), QDataStream::Ok);

    // The length decides before any character has arrived.
    const QByteArray longKey = HelperProtocol::request(QStringLiteral("keys")).left(4);
    // left(4) keeps only the length prefix. "keys" takes eight bytes in UTF-16 and "key" takes
    // six, so the bound of six passes "key" and refuses "keys" from the length alone.
    QDataStream longStream(longKey);
    HelperProtocol::readBoundedString(longStream, read, 6);
    QCOMPARE(longStream.status(), QDataStream::ReadCorruptData);
}

// Without the variable, testAuthorizationKey produces a 20-character key; with it set, the
// variable's text comes back unchanged. The variable is removed at the end, so later tests see
// none.
void tst_HelperProtocol::testKey()
{
    qunsetenv(HelperProtocol::scTestKeyVariable);
    QCOMPARE(HelperProtocol::testAuthorizationKey().size(), 20);
    qputenv(HelperProtocol::scTestKeyVariable, "{local-test-key}");
    QCOMPARE(HelperProtocol::testAuthorizationKey(), QStringLiteral("{local-test-key}"));
    qunsetenv(HelperProtocol::scTestKeyVariable);
}

QTEST_GUILESS_MAIN(tst_HelperProtocol)

#include "tst_helperprotocol.moc"
