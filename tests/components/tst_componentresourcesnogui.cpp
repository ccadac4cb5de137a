/*
 * Runs the three resource loaders once in a process without a graphical application. It checks
 * that forms are skipped without an error being thrown, while the translation and licence still
 * load. The temporary folder serves as both the engine's home and the component's resource folder.
 */
#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"
#include "common/enginefixture.h"
#include "common/testutils.h"

#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

using Pakmor::Component;

// Without a graphical user interface a component loads no forms, while its translations and
// licences still load.
class tst_ComponentResourcesNoGui : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void resourcesWithoutForms()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The locale makes de_DE.qm the matching translation.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QVERIFY(KwTest::writeFile(dir.filePath("page.ui"),
                                  "<ui version=\"4.0\"><widget class=\"QWidget\" name=\"Page\"/>"
                                  "</ui>"));
        // The same bytes as the empty translation used by the resource tests.
        QVERIFY(KwTest::writeFile(dir.filePath("de_DE.qm"),
                                  QByteArray::fromHex("3cb86418caef9c95cd211cbf60a1bddd")));
        QVERIFY(KwTest::writeFile(dir.filePath("license.txt"), "terms"));

        const auto core
            = KwTest::EngineFixture::engine(KwTest::EngineFixture::InstallerMarker, dir.path());
        Component c(core.get());
        c.loadUserInterfaces(QDir(dir.path()), { QStringLiteral("*.ui") });
        c.loadTranslations(QDir(dir.path()), { QStringLiteral("*.qm") });
        c.loadLicenses(dir.path() + QLatin1Char('/'), { { "Kit License", "license.txt" } });
        QVERIFY(c.userInterfaces().isEmpty());
        QCOMPARE(c.userInterface(QStringLiteral("Page")), nullptr);
        QCOMPARE(c.findChildren<QTranslator *>().count(), 1);
        QCOMPARE(c.licenses().value(QStringLiteral("Kit License")).second, QStringLiteral("terms"));
    }
};

// Starts only a QCoreApplication, which is the no-GUI condition under test.
QTEST_GUILESS_MAIN(tst_ComponentResourcesNoGui)
#include "tst_componentresourcesnogui.moc"
