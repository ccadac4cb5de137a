/*
 * Tests the argument-count check and the engine lookup helpers on PlainOperation, a minimal
 * operation that succeeds at every step and names itself "Plain". The helpers fill the operation's
 * name and the argument count into the error text they are given, and the tests read it back
 * through errorString(). The engine test uses an operation with no engine, one whose "installer"
 * value holds a real engine, and one whose value holds null.
 */
#include "installer/core/packagemanagercore.h"
#include "installer/operations/operationhelpers.h"
#include "updater/operations/updateoperation.h"
#include "common/enginefixture.h"
#include "common/testfolder.h"

#include <QTest>

namespace {

// Every step simply succeeds, so the only error on it is whatever a helper sets.
class PlainOperation : public VexoUpdater::UpdateOperation
{
public:
    PlainOperation() { setName(QStringLiteral("Plain")); }
    void backup() override { }
    bool performOperation() override { return true; }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }
    UpdateOperation *clone() const override { return new PlainOperation; }
};

} // namespace

class tst_OperationHelpers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void argumentCount_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<bool>("accepted");
        const QStringList two { QStringLiteral("a"), QStringLiteral("b") };
        QTest::newRow("exact") << two << 2 << 2 << true;
        QTest::newRow("too few") << QStringList { QStringLiteral("a") } << 2 << 2 << false;
        QTest::newRow("none") << QStringList() << 1 << 1 << false;
        // Four arguments against a maximum of 3: the upper bound is checked as well as the lower
        // one.
        QTest::newRow("too many") << (two + two) << 2 << 3 << false;
        QTest::newRow("in range") << (two + QStringList { QStringLiteral("c") }) << 2 << 4 << true;
    }

    void argumentCount()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        QFETCH(bool, accepted);

        PlainOperation op;
        op.setArguments(arguments);
        // In the text, %0 becomes the operation's name and %1 the number of arguments given; "x
        // expected" is left unchanged.
        QCOMPARE(Pakmor::checkArgumentCount(
                     &op, minimum, maximum,
                     QStringLiteral("Invalid arguments in %0: %1 arguments given, x expected.")),
                 accepted);
        if (accepted) {
            QCOMPARE(op.error(), 0);
            QVERIFY(op.errorString().isEmpty());
        } else {
            // A refused count sets the InvalidArguments code, while an accepted one leaves both
            // the code and the text untouched.
            QCOMPARE(op.error(), int(VexoUpdater::UpdateOperation::InvalidArguments));
            QCOMPARE(op.errorString(),
                     QStringLiteral("Invalid arguments in Plain: %1 arguments given, x expected.")
                         .arg(arguments.count()));
        }
    }

    void engine()
    {
        PlainOperation op;
        const QString text = QStringLiteral("Needed installer object in %1 operation is empty.");
        // engineOf only looks up the engine; requireEngine also sets UserDefinedError with the
        // text when there is none.
        QCOMPARE(Pakmor::engineOf(&op), nullptr);
        QCOMPARE(Pakmor::requireEngine(&op, text), nullptr);
        QCOMPARE(op.error(), int(VexoUpdater::UpdateOperation::UserDefinedError));
        QCOMPARE(op.errorString(),
                 QStringLiteral("Needed installer object in Plain operation is empty."));

        KwTest::TestFolder dir;
        QVERIFY(dir.renew());
        const auto core
            = KwTest::EngineFixture::engine(KwTest::EngineFixture::InstallerMarker, dir.path());
        PlainOperation withEngine;
        withEngine.setValue(QStringLiteral("installer"), QVariant::fromValue(core.get()));
        // With an engine set, requireEngine returns it and leaves the error at 0.
        QCOMPARE(Pakmor::requireEngine(&withEngine, text), core.get());
        QCOMPARE(withEngine.error(), 0);
        // A null engine counts as none.
        withEngine.setValue(QStringLiteral("installer"),
                            QVariant::fromValue<Pakmor::PackageManagerCore *>(nullptr));
        // The value is still present, but it holds null, so engineOf returns null just as with no
        // value.
        QCOMPARE(Pakmor::engineOf(&withEngine), nullptr);
    }
};

QTEST_MAIN(tst_OperationHelpers)
#include "tst_operationhelpers.moc"
