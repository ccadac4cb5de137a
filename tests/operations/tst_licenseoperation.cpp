#include "installer/core/packagemanagercore.h"
#include "installer/operations/licenseoperation.h"
#include "common/enginefixture.h"
#include "common/testfolder.h"
#include "common/testutils.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

using Pakmor::LicenseOperation;

class tst_LicenseOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.renew());
        m_core = KwTest::EngineFixture::engine(KwTest::EngineFixture::InstallerMarker,
                                               m_dir.filePath("target"));
    }

    void cleanup() { m_core.reset(); }

    void writeAndRemove()
    {
        LicenseOperation op;
        op.setValue(QStringLiteral("installer"), QVariant::fromValue(m_core.get()));
        op.setValue(QStringLiteral("licenses"),
                    QVariantMap { { QStringLiteral("b.txt"), QStringLiteral("licence b") },
                                  { QStringLiteral("a.txt"), QStringLiteral("licence a\n") } });
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        const QString dir = m_dir.filePath("target/Licenses");
        QCOMPARE(op.arguments(), QStringList(dir));
        QCOMPARE(KwTest::readFile(dir + "/a.txt"), QByteArray("licence a\n"));
        QCOMPARE(KwTest::readFile(dir + "/b.txt"), QByteArray("licence b"));

        // Undo works from the stored form alone.
        LicenseOperation undo;
        undo.setArguments(op.arguments());
        undo.setValue(QStringLiteral("licenses"), op.value(QStringLiteral("licenses")));
        QVERIFY(undo.undoOperation());
        QCOMPARE(undo.error(), 0);
        QVERIFY(!QFileInfo::exists(dir));
        QVERIFY(QFileInfo::exists(m_dir.filePath("target")));
    }

    void undoKeepsOtherFiles()
    {
        LicenseOperation op;
        op.setValue(QStringLiteral("installer"), QVariant::fromValue(m_core.get()));
        op.setValue(QStringLiteral("licenses"),
                    QVariantMap { { QStringLiteral("a.txt"), QStringLiteral("a") } });
        QVERIFY(op.performOperation());
        const QString dir = m_dir.filePath("target/Licenses");
        QVERIFY(KwTest::writeFile(dir + "/mine.txt", "mine"));
        QVERIFY(op.undoOperation());
        QVERIFY(!QFileInfo::exists(dir + "/a.txt"));
        QCOMPARE(KwTest::readFile(dir + "/mine.txt"), QByteArray("mine"));
    }

    void performFails_data()
    {
        QTest::addColumn<QVariantMap>("licenses");
        QTest::addColumn<bool>("withEngine");
        QTest::addColumn<QString>("error");
        const QVariantMap one { { QStringLiteral("a.txt"), QStringLiteral("a") } };
        QTest::newRow("no licences")
            << QVariantMap() << true << QStringLiteral("No license files found to copy.");
        QTest::newRow("no engine")
            << one << false
            << QStringLiteral("Needed installer object in License operation is empty.");
        QTest::newRow("parent folder")
            << QVariantMap { { QStringLiteral("a.txt"), QStringLiteral("a") },
                             { QStringLiteral("../../outside.txt"), QStringLiteral("x") } }
            << true
            << QStringLiteral("Refusing the license file name ../../outside.txt: it must name a "
                              "file in the license folder.");
        QTest::newRow("absolute") << QVariantMap { { QStringLiteral("/tmp/abs.txt"),
                                                     QStringLiteral("x") } }
                                  << true
                                  << QStringLiteral("Refusing the license file name /tmp/abs.txt: "
                                                    "it must name a file in the license folder.");
    }

    void performFails()
    {
        QFETCH(QVariantMap, licenses);
        QFETCH(bool, withEngine);
        QFETCH(QString, error);
        LicenseOperation op;
        if (withEngine)
            op.setValue(QStringLiteral("installer"), QVariant::fromValue(m_core.get()));
        op.setValue(QStringLiteral("licenses"), licenses);
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), 128);
        QCOMPARE(op.errorString(), error);
        // Nothing was written and the arguments stay as they were, so the rollback's undo has
        // nothing to remove.
        QVERIFY(op.arguments().isEmpty());
        QVERIFY(!QFileInfo::exists(m_dir.filePath("target/Licenses")));
        QVERIFY(!QFileInfo::exists(m_dir.filePath("outside.txt")));
        if (!licenses.isEmpty())
            QVERIFY(op.undoOperation());
    }

    void cannotWrite()
    {
        // A folder where a licence file should go cannot be opened for writing: the files
        // before it stay, and undo removes them.
        const QString dir = m_dir.filePath("target/Licenses");
        QVERIFY(QDir().mkpath(dir + "/b.txt"));
        LicenseOperation op;
        op.setValue(QStringLiteral("installer"), QVariant::fromValue(m_core.get()));
        op.setValue(QStringLiteral("licenses"),
                    QVariantMap { { QStringLiteral("a.txt"), QStringLiteral("a") },
                                  { QStringLiteral("b.txt"), QStringLiteral("b") } });
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), 128);
        QCOMPARE(op.errorString(),
                 QStringLiteral("Can not write license file: %1.").arg(dir + "/b.txt"));
        QCOMPARE(KwTest::readFile(dir + "/a.txt"), QByteArray("a"));
        QVERIFY(op.undoOperation());
        QVERIFY(!QFileInfo::exists(dir + "/a.txt"));
        QVERIFY(QFileInfo(dir + "/b.txt").isDir());
    }

    // Stored operations of older or damaged records: undo never takes the names relative to
    // a folder it does not know, and never removes names that leave the licence folder.
    void undoOfStoredForms_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QVariantMap>("licenses");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("kept"); // below the test folder
        QTest::newRow("no licences")
            << QStringList("LIC") << QVariantMap() << false << QStringList { "lic/a.txt" };
        QTest::newRow("no folder")
            << QStringList() << QVariantMap { { QStringLiteral("a.txt"), QString() } } << true
            << QStringList { "lic/a.txt" };
        QTest::newRow("empty folder")
            << QStringList(QString()) << QVariantMap { { QStringLiteral("a.txt"), QString() } }
            << true << QStringList { "lic/a.txt" };
        QTest::newRow("name leaves the folder")
            << QStringList("LIC")
            << QVariantMap { { QStringLiteral("a.txt"), QString() },
                             { QStringLiteral("../victim.txt"), QString() } }
            << true << QStringList { "victim.txt" };
    }

    void undoOfStoredForms()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QVariantMap, licenses);
        QFETCH(bool, result);
        QFETCH(QStringList, kept);
        QVERIFY(KwTest::writeFile(m_dir.filePath("lic/a.txt"), "a"));
        QVERIFY(KwTest::writeFile(m_dir.filePath("victim.txt"), "v"));
        // "LIC" stands for the licence folder of this test, which is made after the table.
        arguments.replaceInStrings(QStringLiteral("LIC"), m_dir.filePath("lic"));
        LicenseOperation op;
        op.setArguments(arguments);
        op.setValue(QStringLiteral("licenses"), licenses);
        QCOMPARE(op.undoOperation(), result);
        if (!result)
            QCOMPARE(op.errorString(), QStringLiteral("No license files found to delete."));
        for (const QString &file : kept)
            QVERIFY2(QFileInfo::exists(m_dir.filePath(file)), qPrintable(file));
    }

private:
    KwTest::TestFolder m_dir;
    std::unique_ptr<Pakmor::PackageManagerCore> m_core;
};

QTEST_MAIN(tst_LicenseOperation)
#include "tst_licenseoperation.moc"
