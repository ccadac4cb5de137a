// The fixture builders every later test relies on: what they make must read back through the
// product's own readers.
#include "installer/payload/binarycontent.h"
#include "installer/payload/lib7z.h"
#include "updater/discovery/updatesinfo.h"
#include "common/payloadbuilder.h"
#include "common/repobuilder.h"
#include "common/testutils.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using Pakmor::BinaryContent;

class tst_Fixtures : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Builds an installer image of one config and three archives; A's two archives go under one
    // component, so the index below counts two components, not three.
    void installerWithTwoComponents()
    {
        KwTest::PayloadBuilder builder;
        builder.setPrefix("executable");
        QVERIFY(builder.addConfig("<Installer><Name>Kit</Name></Installer>"));
        builder.addArchive("A", "1.0data.7z", "archive of A");
        builder.addArchive("A", "1.0docs.7z", "docs of A");
        builder.addArchive("B", "2.0data.7z", "archive of B");
        // The file is written into m_dir under its own name, so this slot and repository() never
        // touch each other's output.
        const QString path = m_dir.filePath("installer.bin");
        QVERIFY(builder.writeFile(path));

        BinaryContent content = BinaryContent::readAndRegisterFromBinary(path);
        QCOMPARE(content.magicMarker(), BinaryContent::MagicInstallerMarker);
        // The config is read back through the registered resource path, not through the content
        // object, so this checks the registration as well.
        QCOMPARE(KwTest::readFile(":/metadata/installer-config/config.xml"),
                 QByteArray("<Installer><Name>Kit</Name></Installer>"));
        QCOMPARE(content.componentIndex().componentCount(), 2);

        // The registered archives are listed like an ordinary folder. The names are sorted before
        // comparing because the listing order is not fixed.
        QStringList listed = QDir(QStringLiteral("installer://A/")).entryList(QDir::Files);
        listed.sort();
        QCOMPARE(listed, QStringList({ "1.0data.7z", "1.0docs.7z" }));
        QCOMPARE(KwTest::readFile("installer://A/1.0docs.7z"), QByteArray("docs of A"));
        QCOMPARE(KwTest::readFile("installer://B/2.0data.7z"), QByteArray("archive of B"));
    }

    void repository()
    {
        // One hand-made package that fills every field the builder writes into Updates.xml and
        // into the metadata archive.
        KwTest::RepoPackage tools;
        tools.name = QStringLiteral("kit.tools");
        tools.version = QStringLiteral("2.1.0");
        tools.dependencies = QStringLiteral("kit.base");
        tools.scriptName = QStringLiteral("installscript.qs");
        tools.script = "function Component() {}";
        tools.licenses.insert(QStringLiteral("Kit Licence"),
                              qMakePair(QStringLiteral("license.txt"), QByteArray("terms")));
        tools.forms.insert(QStringLiteral("page.ui"), "<ui/>");
        tools.archives.insert(QStringLiteral("content.7z"), { { "bin/tool", "tool bytes" } });
        KwTest::RepoBuilder builder;
        // With checksums on, each archive gets a ".sha1" file beside it; the loop at the end reads
        // these back.
        builder.setChecksum(true);
        builder.addPackage(tools);
        builder.addGeneratedPackages(QStringLiteral("kit.gen"), 2, 2, 3, 1024);
        const QString dir = m_dir.filePath("repo");
        QVERIFY(builder.write(dir));

        // The URL must be a file URL that carries the folder's absolute path, even when dir is
        // given some other way.
        const QUrl url = KwTest::RepoBuilder::url(dir);
        QCOMPARE(url.scheme(), QStringLiteral("file"));
        QCOMPARE(url.toLocalFile(), QDir(dir).absolutePath());

        VexoUpdater::UpdatesInfo info;
        info.setFileName(dir + QStringLiteral("/Updates.xml"));
        QVERIFY2(info.isValid(), qPrintable(info.errorString()));
        // Three update entries are expected: kit.tools, which is added first and so is entry 0,
        // and the generated packages.
        QCOMPARE(info.updateInfoCount(3), 3);
        const VexoUpdater::UpdateInfo first = info.updateInfo(0);
        QCOMPARE(first.data.value("Name").toString(), QStringLiteral("kit.tools"));
        QCOMPARE(first.data.value("Dependencies").toString(), QStringLiteral("kit.base"));
        QCOMPARE(first.data.value("Script").toString(), QStringLiteral("installscript.qs"));
        QCOMPARE(first.data.value("UserInterfaces").toString(), QStringLiteral("page.ui"));
        QCOMPARE(first.data.value("DownloadableArchives").toString(), QStringLiteral("content.7z"));
        QCOMPARE(first.data.value("Licenses").toMap().value("Kit Licence").toString(),
                 QStringLiteral("license.txt"));
        QCOMPARE(first.updateFiles.count(), 1);
        // The archive holds "tool bytes", which is 10 bytes, and that is the uncompressed size the
        // entry must report.
        QCOMPARE(first.updateFiles.first().uncompressedSize, quint64(10));

        // The metadata archive holds the folder "<name>/".
        QFile meta(dir + QStringLiteral("/kit.tools/2.1.0meta.7z"));
        QVERIFY(meta.open(QIODevice::ReadOnly));
        QStringList items;
        // Each package's folder appears as an item of its own, which is why "kit.tools" is listed
        // beside its three files.
        for (const Lib7z::File &file : Lib7z::listArchive(&meta))
            items.append(file.path);
        items.sort();
        QCOMPARE(items,
                 QStringList({ "kit.tools", "kit.tools/installscript.qs", "kit.tools/license.txt",
                               "kit.tools/page.ui" }));

        // A SHA-1 digest is 160 bits, so its lowercase hex form is exactly 40 digits.
        const QRegularExpression hex(QStringLiteral("^[0-9a-f]{40}$"));
        for (const QString &archive : { QStringLiteral("kit.tools/2.1.0content.7z"),
                                        QStringLiteral("kit.gen.p1/1.0.0data1.7z") }) {
            const QByteArray sha1 = KwTest::readFile(dir + QLatin1Char('/') + archive + ".sha1");
            QVERIFY(hex.match(QString::fromLatin1(sha1)).hasMatch());
            // The stored checksum must equal the builder's own digest of the archive bytes
            // exactly.
            QCOMPARE(
                sha1,
                KwTest::RepoBuilder::sha1Hex(KwTest::readFile(dir + QLatin1Char('/') + archive)));
        }
        QFile data(dir + QStringLiteral("/kit.gen.p1/1.0.0data1.7z"));
        QVERIFY(data.open(QIODevice::ReadOnly));
        // Worked count: the archive lists 3 files plus 2 folder items, 5 in all.
        QCOMPARE(Lib7z::listArchive(&data).count(), 3 + 2); // files and their folders
    }
};

QTEST_GUILESS_MAIN(tst_Fixtures)
#include "tst_fixtures.moc"
