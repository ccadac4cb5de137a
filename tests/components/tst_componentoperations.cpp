/*
 * Checks how a Component turns its registered archives, licences, script hooks and explicit calls
 * into the list of update operations that operations() hands out. Each test builds a Component on
 * the engine made in init, registers archive data through addArchive, then renders operations() as
 * text with formsOf and describe and compares it. The factory registrations and the archive
 * handler from initTestCase last for the whole run, so every test and data row takes a new
 * component name from the counter. addArchive builds its URL from the current name, so it is
 * called only after init has set it.
 */
#include "installer/components/component.h"
#include "installer/core/messageboxhandler.h"
#include "installer/core/packagemanagercore.h"
#include "installer/operations/extractarchiveoperation.h"
#include "installer/operations/licenseoperation.h"
#include "installer/operations/minimumprogressoperation.h"
#include "installer/payload/binaryformatenginehandler.h"
#include "updater/operations/updateoperationfactory.h"
#include "common/archivefixture.h"
#include "common/enginefixture.h"
#include "common/testfolder.h"
#include "common/testutils.h"

#include <QTest>

#include <memory>

using KwTest::ArchiveItem;
using Pakmor::Component;
using VexoUpdater::UpdateOperation;

namespace {

// Name and arguments of one operation, so that expected and actual lists are built and compared in
// the same shape.
struct OperationForm
{
    QString name;
    QStringList arguments;
};

// Keeps the list order, which every comparison depends on; an empty input gives an empty list.
QList<OperationForm> formsOf(const QList<UpdateOperation *> &operations)
{
    QList<OperationForm> forms;
    for (const UpdateOperation *op : operations)
        forms.append({ op->name(), op->arguments() });
    return forms;
}

// Renders one line per form: the name, a space, then the arguments joined by '|', so a failing
// QCOMPARE prints a readable diff. A form without arguments still gets the space, so
// MinimumProgress alone becomes "MinimumProgress ".
QString describe(const QList<OperationForm> &forms)
{
    QStringList lines;
    for (const OperationForm &form : forms)
        lines.append(form.name + QLatin1Char(' ') + form.arguments.join(QLatin1Char('|')));
    return lines.join(QLatin1Char('\n'));
}

} // namespace

class tst_ComponentOperations : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Start-up registers these with the rest; the tests need only these.
        auto &factory = VexoUpdater::UpdateOperationFactory::instance();
        factory.registerClass<Pakmor::ExtractArchiveOperation>(QStringLiteral("Extract"));
        factory.registerClass<Pakmor::MinimumProgressOperation>(QStringLiteral("MinimumProgress"));
        factory.registerClass<Pakmor::LicenseOperation>(QStringLiteral("License"));
        m_handler
            = std::make_unique<Pakforge::BinaryFormatEngineHandler>(Pakforge::ComponentIndex());
    }

    // Runs before each test and each data row, giving a renewed folder, a target path inside it, a
    // new engine pointed at that target and a new component name.
    void init()
    {
        QVERIFY(m_dir.renew());
        m_target = m_dir.filePath("target");
        m_core = KwTest::EngineFixture::engine(KwTest::EngineFixture::InstallerMarker, m_target);
        // Each test has a component name of its own: the archive index lives for the process.
        m_name = QStringLiteral("comp%1").arg(++m_count);
    }

    // Each test keeps its Component on the stack, so the component is destroyed before the engine
    // it was built with is released here.
    void cleanup() { m_core.reset(); }

    // Mixed input: two 7z archives registered out of name order, a plain file, a checksum beside
    // it, a checksum with no partner, and one licence file.
    void defaultOperations()
    {
        const QByteArray archive = KwTest::makeArchive("7z", { ArchiveItem::file("a", "a") });
        QVERIFY(!archive.isEmpty());
        addArchive("b.7z", archive);
        addArchive("A.7z", archive);
        addArchive("c.txt", "not an archive");
        addArchive("c.txt.sha1", "checksum of c.txt");
        addArchive("lone.sha1", "a checksum of nothing");
        QVERIFY(KwTest::writeFile(m_dir.filePath("meta/gpl.txt"), "GPL text"));

        Component component(m_core.get());
        component.setValue(QStringLiteral("Name"), m_name);
        // The map pairs a licence name with a file under the given folder; the License operation
        // ends up holding that file's name and its text.
        component.loadLicenses(m_dir.filePath("meta/"),
                               { { QStringLiteral("GPL"), QStringLiteral("gpl.txt") } });

        const QString prefix = QStringLiteral("installer://%1/").arg(m_name);
        // All five names come back sorted rather than in registration order, and both .sha1 files
        // are listed.
        QCOMPARE(component.archives(),
                 QStringList({ prefix + "A.7z", prefix + "b.7z", prefix + "c.txt",
                               prefix + "c.txt.sha1", prefix + "lone.sha1" }));
        QCOMPARE(component.property("archives").toStringList(), component.archives());

        const QList<UpdateOperation *> operations = component.operations();
        // Expected defaults: an Extract into the target for each 7z, a Copy to target/<name> for
        // each other file except c.txt.sha1, whose c.txt is present, while lone.sha1 is still
        // copied; then MinimumProgress and License last.
        const QList<OperationForm> expected {
            { "Extract", { prefix + "A.7z", m_target } },
            { "Extract", { prefix + "b.7z", m_target } },
            { "Copy", { prefix + "c.txt", m_target + "/c.txt" } },
            { "Copy", { prefix + "lone.sha1", m_target + "/lone.sha1" } },
            { "MinimumProgress", {} },
            { "License", {} },
        };
        QCOMPARE(describe(formsOf(operations)), describe(expected));
        for (int i = 0; i < operations.size(); ++i) {
            // Every operation except MinimumProgress carries the engine under "installer";
            // MinimumProgress must give nullptr.
            const bool withEngine = operations.at(i)->name() != QLatin1String("MinimumProgress");
            QCOMPARE(operations.at(i)
                         ->value(QStringLiteral("installer"))
                         .value<Pakmor::PackageManagerCore *>(),
                     withEngine ? m_core.get() : nullptr);
        }
        // License comes last, and its "licenses" value maps the file name to the file's text.
        QCOMPARE(operations.last()->value(QStringLiteral("licenses")).toMap(),
                 QVariantMap({ { QStringLiteral("gpl.txt"), QStringLiteral("GPL text") } }));
        QVERIFY(component.operationsCreatedSuccessfully());

        // Built once: a second call gives the same objects.
        QCOMPARE(component.operations(), operations);
    }

    // With no archives and no licences the defaults shrink to MinimumProgress alone.
    void noLicencesNoLicenseOperation()
    {
        Component component(m_core.get());
        component.setValue(QStringLiteral("Name"), m_name);
        QCOMPARE(describe(formsOf(component.operations())), QStringLiteral("MinimumProgress "));
    }

    // With auto-creation off, a.7z is registered yet gets no Extract and no MinimumProgress
    // appears; only the explicit Mkdir remains, its @TargetDir@ already replaced by the target
    // path.
    void autoCreateOff()
    {
        Component component(m_core.get());
        component.setValue(QStringLiteral("Name"), m_name);
        addArchive("a.7z", KwTest::makeArchive("7z", { ArchiveItem::file("a", "a") }));
        component.setAutoCreateOperations(false);
        QVERIFY(component.addOperation(QStringLiteral("Mkdir"), QStringLiteral("@TargetDir@/x")));
        QCOMPARE(describe(formsOf(component.operations())),
                 QStringLiteral("Mkdir %1/x").arg(m_target));
    }

    void createdBeforeTheRun()
    {
        // A script that made the defaults itself gets neither MinimumProgress nor License.
        Component component(m_core.get());
        component.setValue(QStringLiteral("Name"), m_name);
        addArchive("a.7z", KwTest::makeArchive("7z", { ArchiveItem::file("a", "a") }));
        component.createOperations();
        QCOMPARE(describe(formsOf(component.operations())),
                 QStringLiteral("Extract installer://%1/a.7z|%2").arg(m_name, m_target));
    }

    // The answer sits in an int column and is cast back to a message box button where it is used.
    void unknownOperation_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("createdSuccessfully");
        QTest::newRow("abort") << int(QMessageBox::Abort) << false;
        QTest::newRow("ignore") << int(QMessageBox::Ignore) << true;
    }

    // Each call names an operation the factory doesn't know; "copy" differs from the working Copy
    // only in case and still counts as unknown. The automatic answer to the error box sets
    // operationsCreatedSuccessfully: Abort leaves it false, Ignore true, and in both rows nothing
    // is added.
    void unknownOperation()
    {
        QFETCH(int, answer);
        QFETCH(bool, createdSuccessfully);
        Pakmor::MessageBoxHandler::instance()->setAutomaticAnswer(
            QStringLiteral("OperationDoesNotExistError"), QMessageBox::StandardButton(answer));
        Component component(m_core.get());
        component.setValue(QStringLiteral("Name"), m_name);
        component.setAutoCreateOperations(false);
        QVERIFY(!component.addOperation(QStringLiteral("copy"), QStringLiteral("a"),
                                        QStringLiteral("b")));
        QVERIFY(!component.addElevatedOperation(QStringLiteral("NoSuch")));
        // An unknown name makes createOperation return nullptr.
        QCOMPARE(component.createOperation(QStringLiteral("NoSuch"), QStringList()), nullptr);
        QCOMPARE(component.operationsCreatedSuccessfully(), createdSuccessfully);
        QVERIFY(component.operations().isEmpty());
    }

    // Delete gets "performUndo" set to false while Copy has no such value at all, which is why the
    // second check uses hasValue.
    void parametersAndMarkers()
    {
        Component component(m_core.get());
        component.setValue(QStringLiteral("Name"), m_name);
        component.setAutoCreateOperations(false);
        // Null parameters are dropped, empty ones kept; references are replaced now.
        QVERIFY(component.addOperation(QStringLiteral("Delete"), QStringLiteral("@TargetDir@/f"),
                                       QString(QLatin1String("")), QString(), QStringLiteral("x")));
        QVERIFY(component.addOperation(QStringLiteral("Copy"), QStringList { "a", "b" }));
        const QList<UpdateOperation *> operations = component.operations();
        QCOMPARE(operations.size(), 2);
        // QString() and an empty string compare equal, so this expected middle element matches the
        // empty parameter that was kept.
        QCOMPARE(operations.at(0)->arguments(),
                 QStringList({ m_target + "/f", QString(), QStringLiteral("x") }));
        QCOMPARE(operations.at(0)->value(QStringLiteral("performUndo")), QVariant(false));
        QVERIFY(!operations.at(1)->hasValue(QStringLiteral("performUndo")));
        // Without the privileged helper nothing is marked "admin".
        QVERIFY(!operations.at(0)->hasValue(QStringLiteral("admin")));
        // The QStringList overload passes its list through unchanged.
        QCOMPARE(operations.at(1)->arguments(), QStringList({ "a", "b" }));
    }

    // Only the exact lowercase "true" counts as having the tag; "True" and a missing value both
    // log the debug notice.
    void elevated_data()
    {
        QTest::addColumn<QString>("requiresAdminRights");
        QTest::addColumn<bool>("logged");
        QTest::newRow("true") << "true" << false;
        QTest::newRow("capital") << "True" << true;
        QTest::newRow("missing") << QString() << true;
    }

    // Whatever the tag holds, addElevatedOperation succeeds and marks the operation "admin"; the
    // tag decides only whether the notice is logged.
    void elevated()
    {
        QFETCH(QString, requiresAdminRights);
        QFETCH(bool, logged);
        Component component(m_core.get());
        component.setValue(QStringLiteral("Name"), m_name);
        component.setValue(QStringLiteral("RequiresAdminRights"), requiresAdminRights);
        component.setAutoCreateOperations(false);
        KwTest::MessageCapture debug(QtDebugMsg);
        QVERIFY(component.addElevatedOperation(QStringLiteral("Mkdir"), QStringLiteral("d")));
        // The expected text must match the logged message character for character, with the
        // component name filled in.
        QCOMPARE(debug.text().contains(
                     QStringLiteral("component %1 uses addElevatedOperation in the script, but it "
                                    "doesn'thave the needed RequiresAdminRights tag")
                         .arg(m_name)),
                 logged);
        QCOMPARE(component.operations().first()->value(QStringLiteral("admin")), QVariant(true));
    }

    void folderOfFiles()
    {
        // A path that is a folder: a Mkdir, then what it holds, depth-first.
        QVERIFY(KwTest::writeFile(m_dir.filePath("src/b.txt"), "b"));
        // The hidden file gets no Copy, and folder a sorts before b.txt, so its Mkdir and its
        // contents come first.
        QVERIFY(KwTest::writeFile(m_dir.filePath("src/a/x.txt"), "x"));
        QVERIFY(KwTest::writeFile(m_dir.filePath("src/.hidden"), "h"));
        Component component(m_core.get());
        component.setValue(QStringLiteral("Name"), m_name);
        component.setAutoCreateOperations(false);
        const QString src = m_dir.filePath("src");
        component.createOperationsForPath(src);
        // The target is cut from the path by the length of "installer://" and the name alone.
        const int cut = QStringLiteral("installer://").size() + m_name.size();
        const QString t = m_target;
        // For component comp1, cut is 12 + 5 = 17, so a 40-character src puts its last 23
        // characters after the target in each path.
        QCOMPARE(describe(formsOf(component.operations())),
                 describe({ { "Mkdir", { t + src.mid(cut) } },
                            { "Mkdir", { t + src.mid(cut) + "/a" } },
                            { "Copy", { src + "/a/x.txt", t + src.mid(cut) + "/a/x.txt" } },
                            { "Copy", { src + "/b.txt", t + src.mid(cut) + "/b.txt" } } }));
        // A path that does not exist gives nothing.
        component.createOperationsForPath(m_dir.filePath("none"));
        // The count stays at four after the missing path.
        QCOMPARE(component.operations().size(), 4);
    }

    // Each expected entry is one describe line; {archives} and {target} are filled in at run time
    // because the name and the target change per test.
    void scriptHooksBuildOnDefaults_data()
    {
        QTest::addColumn<QStringList>("archiveNames");
        QTest::addColumn<QStringList>("expected");
        // The whole-component hook asks for the defaults from inside itself: each archive's
        // Extract comes once, then the hook's own operation, then MinimumProgress.
        QTest::newRow("defaults once")
            << QStringList { "b.7z", "A.7z" }
            << QStringList { "Extract {archives}/A.7z|{target}", "Extract {archives}/b.7z|{target}",
                             "Mkdir {target}/extra", "MinimumProgress " };
        // The per-archive hook replaces the Extract of the archive it handles.
        QTest::newRow("archive hook replaces its Extract")
            << QStringList { "a.7z", "own.7z" }
            << QStringList { "Extract {archives}/a.7z|{target}", "Mkdir {target}/own",
                             "Mkdir {target}/extra", "MinimumProgress " };
    }

    // The hook script's effect is checked only through the operations it produces and the
    // "createCalls" value it leaves on the component.
    void scriptHooksBuildOnDefaults()
    {
        QFETCH(QStringList, archiveNames);
        QFETCH(QStringList, expected);
        const QByteArray archive = KwTest::makeArchive("7z", { ArchiveItem::file("a", "a") });
        QVERIFY(!archive.isEmpty());
        // Every name gets the same archive body; only the registered URLs differ.
        for (const QString &archiveName : qAsConst(archiveNames))
            addArchive(archiveName, archive);

        Component component(m_core.get());
        component.setValue(QStringLiteral("Name"), m_name);
        component.loadComponentScript(
            QStringLiteral(KW_SOURCE_DIR "/tests/components/data/operationhooks.qs"));

        const QList<UpdateOperation *> operations = component.operations();
        const QString prefix = QStringLiteral("installer://%1").arg(m_name);
        expected.replaceInStrings(QStringLiteral("{archives}"), prefix);
        expected.replaceInStrings(QStringLiteral("{target}"), m_target);
        QStringList actual;
        // Described one form at a time, so a mismatch shows which position differs.
        for (const OperationForm &form : formsOf(operations))
            actual.append(describe({ form }));
        QCOMPARE(actual, expected);
        // The hook ran once: the defaults it asked for did not call it again.
        QCOMPARE(component.value(QStringLiteral("createCalls")), QStringLiteral("1"));
        QVERIFY(component.operationsCreatedSuccessfully());
        // A second call returns the same pointers as the first.
        QCOMPARE(component.operations(), operations);
    }

private:
    void addArchive(const QString &archiveName, const QByteArray &data)
    {
        const QString path = m_dir.filePath(QStringLiteral("data/") + archiveName);
        QVERIFY(KwTest::writeFile(path, data));
        m_handler->registerArchive(QStringLiteral("installer://%1/%2").arg(m_name, archiveName),
                                   path);
    }

    KwTest::TestFolder m_dir;
    QString m_target;
    QString m_name;
    // Never reset, so each call to init across all tests and data rows yields a new name.
    int m_count = 0;
    // Recreated in init and released in cleanup.
    std::unique_ptr<Pakmor::PackageManagerCore> m_core;
    // Created once in initTestCase and kept for the run, so URLs registered by earlier tests stay
    // registered.
    std::unique_ptr<Pakforge::BinaryFormatEngineHandler> m_handler;
};

// Generates main(), which runs initTestCase first and wraps each test in init and cleanup.
QTEST_MAIN(tst_ComponentOperations)
#include "tst_componentoperations.moc"
