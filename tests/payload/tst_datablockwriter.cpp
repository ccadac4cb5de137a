/*
 * Tests DataBlockWriter, which writes the operations, resources, component data and index sections
 * of a data block and then a trailer, and checks that BinaryContent::readFromBinary reads an
 * otherwise empty block back. The writer expects its sections in a fixed order and throws
 * Pakmor::Error on calls out of that order.
 */
#include "installer/payload/binarycontent.h"
#include "installer/payload/binaryencoding.h"
#include "installer/payload/datablockwriter.h"
#include "installer/payload/errors.h"
#include "common/testutils.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using Pakmor::BinaryContent;
using Pakmor::DataBlockWriter;

class tst_DataBlockWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Sections that are never written come out empty, so even a bare trailer reads back.
    void skippedSectionsAreWrittenEmpty()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("empty.dat"));
        {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write("prefix");
            DataBlockWriter writer(&out);
            writer.finish(BinaryContent::MagicInstallerMarker);
            // The caller writes the cookie after finish.
            Pakmor::appendInt64(&out, qint64(BinaryContent::MagicCookie));
        }
        // Operations (0, 0), component data 0, index (0, 0), then 64 bytes of trailer.
        QCOMPARE(QFileInfo(path).size(), qint64(6 + 5 * 8 + 64));
        BinaryContent content = BinaryContent::readFromBinary(path);
        QCOMPARE(content.magicMarker(), BinaryContent::MagicInstallerMarker);
        QVERIFY(content.performedOperations().isEmpty());
        QCOMPARE(content.componentIndex().componentCount(), 0);
    }

    void misuseThrows_data()
    {
        QTest::addColumn<int>("misuse");
        QTest::newRow("fewer operations than announced") << 0;
        QTest::newRow("resource after operations") << 1;
        QTest::newRow("operation outside the list") << 2;
        QTest::newRow("finish inside the list") << 3;
    }

    // Each would leave a block that reads back as something else.
    void misuseThrows()
    {
        QFETCH(int, misuse);
        QBuffer out;
        QVERIFY(out.open(QIODevice::WriteOnly));
        DataBlockWriter writer(&out);
        // The order of these steps must match the rows of misuseThrows_data, because the row's
        // number indexes this array.
        const std::function<void()> steps[] = {
            [&] {
                // Two operations are announced but only one is added, so endOperations throws.
                writer.beginOperations(2);
                writer.addOperation(QStringLiteral("Mkdir"), QStringLiteral("<operation/>"));
                writer.endOperations();
            },
            [&] {
                writer.beginOperations(0);
                writer.endOperations();
                // Resources come before operations, so adding one afterwards throws.
                writer.addResource("image");
            },
            [&] { writer.addOperation(QStringLiteral("Mkdir"), QString()); },
            [&] {
                writer.beginOperations(1);
                // finish while the list opened by beginOperations is still open throws.
                writer.finish(BinaryContent::MagicInstallerMarker);
            },
        };
        QVERIFY_EXCEPTION_THROWN(steps[misuse](), Pakmor::Error);
    }
};

QTEST_GUILESS_MAIN(tst_DataBlockWriter)
#include "tst_datablockwriter.moc"
