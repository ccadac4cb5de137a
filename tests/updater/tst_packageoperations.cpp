#include "updater/records/application.h"
#include "updater/records/packagesinfo.h"
#include "updater/operations/updateoperationfactory.h"

#include "common/componentsxml.h"
#include "common/memoryconfig.h"
#include "common/testutils.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace VexoUpdater;

namespace {

// The record of one package as it stands in the file on disk.
PackageInfo readBack(const QString &fileName, const QString &name)
{
    // A separate application with an in-memory configuration, so the record comes only from the
    // file on disk and not from the test's own object.
    Application app(new KwTest::MemoryConfig);
    app.packagesInfo()->setFileName(fileName);
    PackagesInfo *info = app.packagesInfo();
    return info->packageInfo(info->findPackageInfo(name));
}

} // namespace

class tst_PackageOperations : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    UpdateOperation *create(const QString &name, Application *app, const QStringList &args)
    {
        // The operation belongs to the caller; every caller here wraps it in a QScopedPointer.
        UpdateOperation *op = UpdateOperationFactory::instance().create(name);
        op->setApplication(app);
        op->setArguments(args);
        return op;
    }

private Q_SLOTS:
    void updatePackageAndUndoAgainstComponentsXml()
    {
        const QString file = m_dir.filePath(QStringLiteral("components.xml"));
        QVERIFY(KwTest::writeFile(file, KwTest::ComponentsXml));

        QString stored;
        {
            Application app(new KwTest::MemoryConfig);
            app.packagesInfo()->setFileName(file);
            QScopedPointer<UpdateOperation> op(
                create(QStringLiteral("UpdatePackage"), &app,
                       { QStringLiteral("sdk.tools"), QStringLiteral("1.2.0"),
                         QStringLiteral("2012-03-01") }));
            // backup() stores the current version and date before they change, so a later undo can
            // restore them.
            op->backup();
            QVERIFY2(op->performOperation(), qPrintable(op->errorString()));
            QVERIFY(app.packagesInfo()->writeToDisk());
            // The operation's state, saved as XML with one-space indentation, is carried over to
            // the next run.
            stored = op->toXml().toString(1);
        }
        PackageInfo record = readBack(file, QStringLiteral("sdk.tools"));
        QCOMPARE(record.version, QStringLiteral("1.2.0"));
        QCOMPARE(record.lastUpdateDate, QDate(2012, 3, 1));

        // A later run undoes the restored operation.
        {
            Application app(new KwTest::MemoryConfig);
            app.packagesInfo()->setFileName(file);
            QScopedPointer<UpdateOperation> op(
                create(QStringLiteral("UpdatePackage"), &app, QStringList()));
            QVERIFY(op->fromXml(stored));
            QVERIFY2(op->undoOperation(), qPrintable(op->errorString()));
            QVERIFY(app.packagesInfo()->writeToDisk());
        }
        record = readBack(file, QStringLiteral("sdk.tools"));
        // Back to the version and date that ComponentsXml gives this package, as the comparisons
        // expect.
        QCOMPARE(record.version, QStringLiteral("1.0"));
        QCOMPARE(record.lastUpdateDate, QDate(2012, 1, 10));
    }

    void updatePackageFailures()
    {
        Application app(new KwTest::MemoryConfig);
        QScopedPointer<UpdateOperation> op(
            create(QStringLiteral("UpdatePackage"), &app,
                   { QStringLiteral("absent"), QStringLiteral("2.0") }));
        QVERIFY(!op->performOperation());
        // Error 1 is reported for a wrong argument count, before the package is looked up.
        QCOMPARE(op->error(), 1);
        QCOMPARE(op->errorString(),
                 QStringLiteral("Invalid arguments: 2 arguments given, 3 expected."));

        op->setArguments({ QStringLiteral("absent"), QStringLiteral("2.0"), QStringLiteral("x") });
        op->backup();
        // A package that is not found leaves an empty old version in the backup.
        QCOMPARE(op->value(QStringLiteral("oldVersion")), QVariant(QString()));
        QVERIFY(!op->performOperation());
        // Error 128 is reported when the package cannot be updated; undo fails for the same
        // package.
        QCOMPARE(op->error(), 128);
        QCOMPARE(op->errorString(), QStringLiteral("Cannot update absent-2.0"));
        QVERIFY(!op->undoOperation());
        QCOMPARE(op->errorString(), QStringLiteral("Cannot restore absent-2.0"));
    }

    void compatLevel()
    {
        Application app(new KwTest::MemoryConfig);
        app.packagesInfo()->setCompatLevel(4);
        QScopedPointer<UpdateOperation> op(
            create(QStringLiteral("UpdateCompat"), &app, { QStringLiteral("abc") }));
        QCOMPARE(op->name(), QStringLiteral("UpdateCompatLevel"));
        // The factory makes this operation under "UpdateCompat" but creates nothing for the name
        // that name() returns.
        QVERIFY(!UpdateOperationFactory::instance().create(QStringLiteral("UpdateCompatLevel")));

        // With no backup taken yet, undo has nothing to restore and fails with error 128.
        QVERIFY(!op->undoOperation());
        QCOMPARE(op->error(), 128);
        QCOMPARE(op->errorString(), QStringLiteral("Cannot restore previous compat-level"));

        op->backup();
        QVERIFY(op->performOperation());
        // The argument "abc" is not a number, and the level becomes 0.
        QCOMPARE(app.packagesInfo()->compatLevel(), 0);
        op->setArguments({ QStringLiteral("7") });
        QVERIFY(op->performOperation());
        QCOMPARE(app.packagesInfo()->compatLevel(), 7);
        QVERIFY(op->undoOperation());
        // Undo restores 4, the level saved by backup(), not the 0 set by the first perform.
        QCOMPARE(app.packagesInfo()->compatLevel(), 4);

        op->setArguments({});
        QVERIFY(!op->performOperation());
        QCOMPARE(op->error(), 1);
        QCOMPARE(op->errorString(),
                 QStringLiteral("Invalid arguments: 0 arguments given, 1 expected."));
    }

    void withoutApplicationObject()
    {
        // Neither an application object of its own nor one of the process: a clear error.
        QVERIFY(!Application::instance());
        QScopedPointer<UpdateOperation> op(
            create(QStringLiteral("UpdateCompat"), nullptr, { QStringLiteral("1") }));
        op->backup();
        QVERIFY(!op->performOperation());
        QCOMPARE(op->error(), 128);
        QCOMPARE(op->errorString(),
                 QStringLiteral("No record of installed packages is available."));

        // With the process's application object, that one is used.
        Application app(new KwTest::MemoryConfig);
        // backup() was called while no application existed, yet this perform still succeeds and
        // sets the level from the argument "1".
        QVERIFY(op->performOperation());
        QCOMPARE(app.packagesInfo()->compatLevel(), 1);
    }
};

// Runs the tests with a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(tst_PackageOperations)
#include "tst_packageoperations.moc"
