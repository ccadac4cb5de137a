/*
 * Tests the shared operation factory. Each known name must yield a new operation per call, with
 * its own name, empty arguments and a zero error, and a clone that keeps the name. Unknown or
 * wrongly cased names must yield null. The Execute operation must also be a QObject whose
 * operation part is the same object. Re-registering one name must swap only that entry.
 */
#include "updater/operations/updateoperationfactory.h"

#include "updater/operations/copyoperation.h"
#include "updater/operations/executeoperation.h"

#include <QtTest>

using namespace VexoUpdater;

namespace {

// A do-nothing operation named Execute, so that dynamic_cast can tell a re-registered Execute
// apart from the factory's own.
class OtherExecute : public UpdateOperation
{
public:
    OtherExecute() { setName(QStringLiteral("Execute")); }
    void backup() override { }
    bool performOperation() override { return true; }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }
    UpdateOperation *clone() const override { return new OtherExecute; }
};

} // namespace

class tst_UpdateOperationFactory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void basicNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("ownName");
        for (const char *name : { "Copy", "Move", "Delete", "Mkdir", "Rmdir", "AppendFile",
                                  "PrependFile", "Execute", "UpdatePackage" })
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(name);
        // The only row where the name given to create() differs from the name the operation
        // reports.
        QTest::newRow("UpdateCompat")
            << QStringLiteral("UpdateCompat") << QStringLiteral("UpdateCompatLevel");
    }

    void basicNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, ownName);
        QScopedPointer<UpdateOperation> a(UpdateOperationFactory::instance().create(name));
        QScopedPointer<UpdateOperation> b(UpdateOperationFactory::instance().create(name));
        QVERIFY(a);
        QVERIFY(b);
        // Two calls must give two objects, never one shared instance.
        QVERIFY(a.data() != b.data());
        QCOMPARE(a->name(), ownName);
        QVERIFY(a->arguments().isEmpty());
        QCOMPARE(a->error(), 0);

        QScopedPointer<UpdateOperation> c(a->clone());
        QCOMPARE(c->name(), ownName);
    }

    void unknownNames()
    {
        // Lookup is case-sensitive: "copy" finds nothing, and neither does an empty name.
        QVERIFY(!UpdateOperationFactory::instance().create(QStringLiteral("copy")));
        QVERIFY(!UpdateOperationFactory::instance().create(QString()));
    }

    void executeIsAQObjectWithItsOperationPart()
    {
        QScopedPointer<UpdateOperation> op(
            UpdateOperationFactory::instance().create(QStringLiteral("Execute")));
        auto *execute = dynamic_cast<ExecuteOperation *>(op.data());
        QVERIFY(execute);
        QCOMPARE(execute->metaObject()->className(), "VexoUpdater::ExecuteOperation");
        // Casting through the meta-object to the base must give the factory's own pointer back, so
        // the QObject and the UpdateOperation are one object.
        QCOMPARE(static_cast<UpdateOperation *>(execute->qt_metacast("UpdateOperation")),
                 op.data());
    }

    // Last: it changes the process-wide factory.
    void registeringAgainReplacesOnlyThatName()
    {
        UpdateOperationFactory::instance().registerClass<OtherExecute>(QStringLiteral("Execute"));
        QScopedPointer<UpdateOperation> exec(
            UpdateOperationFactory::instance().create(QStringLiteral("Execute")));
        // The new registration must win for Execute, while Copy below must still give a
        // CopyOperation.
        QVERIFY(dynamic_cast<OtherExecute *>(exec.data()));
        QScopedPointer<UpdateOperation> copy(
            UpdateOperationFactory::instance().create(QStringLiteral("Copy")));
        QVERIFY(dynamic_cast<CopyOperation *>(copy.data()));
    }
};

QTEST_GUILESS_MAIN(tst_UpdateOperationFactory)
#include "tst_updateoperationfactory.moc"
