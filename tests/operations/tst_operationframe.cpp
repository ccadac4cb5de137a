/*
 * Checks the common frame of four operations, each made by a factory from a data table: the name,
 * that testOperation passes, and that clone gives an object of the same class with none of the
 * original's arguments, values or error. For the operations that are also QObjects it checks the
 * class name, parent, casts, and the exact set of declared signals and public slots.
 * MinimumProgress and RegisterFileType also each get a test of perform and undo.
 */
#include "installer/operations/extractarchiveoperation.h"
#include "installer/operations/licenseoperation.h"
#include "installer/operations/minimumprogressoperation.h"
#include "installer/operations/registerfiletypeoperation.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

using Operation = VexoUpdater::UpdateOperation;
using Factory = std::function<Operation *()>;
// Registers the factory type so a lambda can be passed through a QTest data column.
Q_DECLARE_METATYPE(Factory)

class tst_OperationFrame : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void frame_data()
    {
        QTest::addColumn<Factory>("create");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className"); // empty for plain operations
        QTest::newRow("Extract") << Factory([] { return new Pakmor::ExtractArchiveOperation; })
                                 << "Extract"
                                 << "Pakmor::ExtractArchiveOperation";
        QTest::newRow("MinimumProgress")
            << Factory([] { return new Pakmor::MinimumProgressOperation; }) << "MinimumProgress"
            << "Pakmor::MinimumProgressOperation";
        // License and RegisterFileType are plain operations, not QObjects, so their class name is
        // left empty.
        QTest::newRow("License") << Factory([] { return new Pakmor::LicenseOperation; })
                                 << "License" << QString();
        QTest::newRow("RegisterFileType")
            << Factory([] { return new Pakmor::RegisterFileTypeOperation; }) << "RegisterFileType"
            << QString();
    }

    void frame()
    {
        QFETCH(Factory, create);
        QFETCH(QString, name);
        QFETCH(QString, className);

        std::unique_ptr<Operation> op(create());
        QCOMPARE(op->name(), name);
        QVERIFY(op->testOperation());
        QVERIFY(op->arguments().isEmpty());

        // A clone is a fresh object of the class: only the name is the same.
        op->setArguments({ QStringLiteral("a"), QStringLiteral("b") });
        op->setValue(QStringLiteral("files"), QStringList { QStringLiteral("x") });
        op->setError(128, QStringLiteral("e"));
        // backup() is called too, and the check below shows it leaves both arguments in place.
        op->backup();
        QCOMPARE(op->arguments().count(), 2);
        std::unique_ptr<Operation> copy(op->clone());
        // typeid on the dereferenced pointers compares the dynamic types, so a clone of a
        // base-class type would fail here.
        QCOMPARE(typeid(*copy), typeid(*op));
        QCOMPARE(copy->name(), name);
        QVERIFY(copy->arguments().isEmpty());
        QVERIFY(!copy->hasValue(QStringLiteral("files")));
        // The error set on the original does not carry over: the clone starts with code 0 and no
        // text.
        QCOMPARE(copy->error(), 0);
        QVERIFY(copy->errorString().isEmpty());

        auto *object = dynamic_cast<QObject *>(op.get());
        // Whether the object is a QObject must match the table: a class name is given only for
        // QObject operations.
        QCOMPARE(object != nullptr, !className.isEmpty());
        if (!object)
            return;
        QCOMPARE(QString::fromLatin1(object->metaObject()->className()), className);
        QCOMPARE(object->parent(), nullptr);
        // A cast by the name "Operation" returns the operation's own address, which need not be
        // the QObject's address when the classes are combined by multiple inheritance.
        QCOMPARE(object->qt_metacast("Operation"), static_cast<void *>(op.get()));
        QCOMPARE(object->qt_metacast(className.toLatin1()), static_cast<void *>(object));
        QCOMPARE(object->qt_metacast("QObject"), static_cast<void *>(object));
        // A name the class does not derive from gives null.
        QCOMPARE(object->qt_metacast("Pakmor::OtherOperation"), nullptr);
    }

    void hooks_data()
    {
        QTest::addColumn<Factory>("create");
        QTest::addColumn<QStringList>("expectedSignals");
        QTest::addColumn<QStringList>("expectedSlots");
        // Its progress moves within its component's share: no progressChanged(double).
        QTest::newRow("Extract") << Factory([] {
            return new Pakmor::ExtractArchiveOperation;
        }) << QStringList { "outputTextChanged(QString)", "extractionProgressChanged(double)" }
                                 << QStringList { "slotProgressChanged(QString)" };
        QTest::newRow("MinimumProgress")
            << Factory([] { return new Pakmor::MinimumProgressOperation; })
            << QStringList { "progressChanged(double)" } << QStringList();
    }

    // The engine finds these by name, and counts an operation with "progressChanged(double)"
    // when it shares out the progress: none may be missing, none may be extra.
    void hooks()
    {
        QFETCH(Factory, create);
        QFETCH(QStringList, expectedSignals);
        QFETCH(QStringList, expectedSlots);
        std::unique_ptr<Operation> op(create());
        // Only QObject operations are in this table, so the cast is used without a null check.
        const QMetaObject *meta = dynamic_cast<QObject *>(op.get())->metaObject();
        QStringList foundSignals;
        QStringList foundSlots;
        // Starting at methodOffset lists only methods the class declares itself, not those of
        // QObject or other bases.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() == QMetaMethod::Signal)
                foundSignals.append(QString::fromLatin1(method.methodSignature()));
            else if (method.methodType() == QMetaMethod::Slot
                     && method.access() == QMetaMethod::Public)
                foundSlots.append(QString::fromLatin1(method.methodSignature()));
        }
        QCOMPARE(foundSignals, expectedSignals);
        QCOMPARE(foundSlots, expectedSlots);
    }

    void minimumProgress_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("none") << QStringList();
        QTest::newRow("ignored") << QStringList { QStringLiteral("x"), QStringLiteral("y") };
    }

    void minimumProgress()
    {
        QFETCH(QStringList, arguments);
        Pakmor::MinimumProgressOperation op;
        op.setArguments(arguments);
        QSignalSpy progress(&op, &Pakmor::MinimumProgressOperation::progressChanged);
        QVERIFY(op.performOperation());
        QVERIFY(op.undoOperation());
        // Perform and undo each emit progressChanged once, with 1.0, whatever arguments are given.
        QCOMPARE(progress.count(), 2);
        QCOMPARE(progress.at(0).at(0).toDouble(), 1.0);
        QCOMPARE(progress.at(1).at(0).toDouble(), 1.0);
        QCOMPARE(op.error(), 0);
    }

    void registerFileType()
    {
        const QString text = QStringLiteral("Registering file types in only supported on Windows.");
        Pakmor::RegisterFileTypeOperation undone;
        // Undo returns false and sets the text but leaves the code at 0, while the failed perform
        // below also sets code 128.
        QVERIFY(!undone.undoOperation());
        QCOMPARE(undone.error(), 0);
        QCOMPARE(undone.errorString(), text);

        Pakmor::RegisterFileTypeOperation op;
        op.setArguments({ QStringLiteral("txt"), QStringLiteral("x") });
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), 128);
        QCOMPARE(op.errorString(), text);
    }
};

QTEST_MAIN(tst_OperationFrame)
#include "tst_operationframe.moc"
