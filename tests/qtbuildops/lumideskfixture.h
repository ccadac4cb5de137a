// What the tests of the IDE registration operations share: a fresh folder and engine per test
// (target directory "<folder>/target"), operations created by name with the engine as their
// "installer" value, and reading and writing the IDE's XML settings files.
#ifndef KW_TESTS_QTBUILDOPS_LUMIDESKFIXTURE_H
#define KW_TESTS_QTBUILDOPS_LUMIDESKFIXTURE_H

#include "installer/qtbuildops/addlumideskarrayvalueoperation.h"
#include "installer/qtbuildops/persistentsettingsreader.h"
#include "installer/qtbuildops/persistentsettingswriter.h"
#include "installer/qtbuildops/registerdefaultdebuggeroperation.h"
#include "installer/qtbuildops/registerqtinlumideskoperation.h"
#include "installer/qtbuildops/registerqtinlumideskqnxoperation.h"
#include "installer/qtbuildops/registerqtinlumideskv23operation.h"
#include "installer/qtbuildops/registerqtinlumideskv2operation.h"
#include "installer/qtbuildops/registertoolchainoperation.h"
#include "installer/qtbuildops/setlumideskvalueoperation.h"
#include "installer/qtbuildops/updatelumidesksettingsfrom21to22operation.h"

#include "common/enginefixture.h"
#include "common/testfolder.h"
#include "common/testutils.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

#include <functional>
#include <memory>

namespace KwTest {

// Holds one TestFolder and one engine per test. renew() is called from init() and remove() from
// cleanup(). create() and verifyFailure() build operations that get this engine as their
// "installer" value.
class LumideskFixture
{
public:
    using OperationPointer = std::unique_ptr<VexoUpdater::UpdateOperation>;

    // From init(): a new folder and engine.
    bool renew()
    {
        // If the folder cannot be renewed, the previous engine is kept and false is returned.
        if (!m_dir.renew())
            return false;
        // Assigning the new engine destroys the previous one. The target directory handed to the
        // engine is path("target") in the fresh folder.
        m_core
            = EngineFixture::engine(EngineFixture::InstallerMarker, path(QStringLiteral("target")));
        return true;
    }

    // From cleanup().
    void remove()
    {
        // The engine is destroyed first, while the target directory it was given still exists.
        m_core.reset();
        m_dir.remove();
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    // Where the undo operations look when the engine has no value for the file.
    QString bundleFile(const QString &name) const
    {
        return path(QStringLiteral("target/Lumidesk.app/Contents/Resources/Vantrel/") + name);
    }
    Pakmor::PackageManagerCore *core() const { return m_core.get(); }
    void setValue(const QString &key, const QString &value) { m_core->setValue(key, value); }

    OperationPointer create(const QString &name, const QStringList &args,
                            bool withCore = true) const
    {
        // An unknown name yields an empty pointer, returned before any arguments are set.
        OperationPointer op(newOperation(name));
        if (!op)
            return op;
        op->setArguments(args);
        // With withCore false, the "installer" value is never set, so a row can check the error an
        // operation gives without an engine.
        if (withCore)
            op->setValue(QStringLiteral("installer"), QVariant::fromValue(m_core.get()));
        return op;
    }

    static QVariantMap readSettings(const QString &fileName)
    {
        ProjectExplorer::PersistentSettingsReader reader;
        // A file that cannot be loaded gives an empty map. toolChains and defaultDebuggers then
        // read a count of 0 and return nothing.
        if (!reader.load(fileName))
            return QVariantMap();
        return reader.restoreValues();
    }

    static bool writeSettings(const QString &fileName, const QVariantMap &values,
                              const QString &docType)
    {
        ProjectExplorer::PersistentSettingsWriter writer;
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            writer.saveValue(it.key(), it.value());
        // The parent folder is created first, so a file deep inside a fresh target directory can
        // be saved. save() is not attempted if mkpath fails.
        return QDir().mkpath(QFileInfo(fileName).absolutePath()) && writer.save(fileName, docType);
    }

    // The tool chains of a toolChains.xml: compiler path to debugger.
    static QMap<QString, QString> toolChains(const QString &fileName)
    {
        const QVariantMap values = readSettings(fileName);
        QMap<QString, QString> result;
        // Entries are maps under "ToolChain.0" to "ToolChain.<Count-1>", and a missing Count reads
        // as 0. If two entries share a compiler path, the later entry's debugger wins.
        const int count = values.value(QStringLiteral("ToolChain.Count")).toInt();
        for (int i = 0; i < count; ++i) {
            const QVariantMap entry = values.value(QStringLiteral("ToolChain.%1").arg(i)).toMap();
            result.insert(
                entry.value(QStringLiteral("ProjectExplorer.GccToolChain.Path")).toString(),
                entry.value(QStringLiteral("ProjectExplorer.GccToolChain.Debugger")).toString());
        }
        return result;
    }

    // The default debuggers of a toolChains.xml: ABI to debugger.
    static QHash<QString, QString> defaultDebuggers(const QString &fileName)
    {
        const QVariantMap values = readSettings(fileName);
        QHash<QString, QString> result;
        // The pairs are flat keys: with a count of 2, "DefaultDebugger.Abi.0" is paired with
        // "DefaultDebugger.Path.0", and ".1" with ".1". A repeated ABI keeps the later path.
        const int count = values.value(QStringLiteral("DefaultDebugger.Count")).toInt();
        for (int i = 0; i < count; ++i) {
            result.insert(
                values.value(QStringLiteral("DefaultDebugger.Abi.%1").arg(i)).toString(),
                values.value(QStringLiteral("DefaultDebugger.Path.%1").arg(i)).toString());
        }
        return result;
    }

    // Columns of a table of calls that must fail: "name", "args", "withCore", "undo" (the
    // phase), then the "code" and "text" of the error expected.
    static void addFailureColumns()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("withCore");
        QTest::addColumn<bool>("undo");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
    }

    // Makes the current row's call (after prepare, if given) and compares its error.
    void verifyFailure(const std::function<void(VexoUpdater::UpdateOperation *)> &prepare
                       = {}) const
    {
        QFETCH(QString, name);
        QFETCH(QStringList, args);
        QFETCH(bool, withCore);
        QFETCH(bool, undo);
        QFETCH(int, code);
        QFETCH(QString, text);
        const OperationPointer op = create(name, args, withCore);
        if (prepare)
            prepare(op.get());
        // undo selects undoOperation() instead of performOperation(); the chosen call must return
        // false before its error code and text are compared.
        QVERIFY(!(undo ? op->undoOperation() : op->performOperation()));
        QCOMPARE(op->error(), code);
        QCOMPARE(op->errorString(), text);
    }

    // Rows "<name> perform" and "<name> undo" of the columns "name" and "undo".
    static void addPhaseRows(const QStringList &names)
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("undo");
        for (const QString &name : names) {
            // For example, names {"SetLumideskValue"} give the row "SetLumideskValue perform" with
            // undo false and the row "SetLumideskValue undo" with undo true.
            for (bool undo : { false, true })
                QTest::addRow("%s %s", qPrintable(name), undo ? "undo" : "perform") << name << undo;
        }
    }

private:
    // Names are compared whole, so "RegisterQtInLumidesk" never matches the V2, V23 or QNX
    // variants, whatever the order of the tests.
    static VexoUpdater::UpdateOperation *newOperation(const QString &name)
    {
        using namespace Pakmor;
        if (name == QLatin1String("RegisterToolChain"))
            return new RegisterToolChainOperation;
        if (name == QLatin1String("RegisterDefaultDebugger"))
            return new RegisterDefaultDebuggerOperation;
        if (name == QLatin1String("RegisterQtInLumideskV23"))
            return new RegisterQtInLumideskV23Operation;
        if (name == QLatin1String("RegisterQtInLumideskQNX"))
            return new RegisterQtInLumideskQNXOperation;
        if (name == QLatin1String("RegisterQtInLumidesk"))
            return new RegisterQtInLumideskOperation;
        if (name == QLatin1String("RegisterQtInLumideskV2"))
            return new RegisterQtInLumideskV2Operation;
        if (name == QLatin1String("SetLumideskValue"))
            return new SetLumideskValueOperation;
        if (name == QLatin1String("AddLumideskArrayValue"))
            return new AddLumideskArrayValueOperation;
        if (name == QLatin1String("UpdateLumideskSettingsFrom21To22"))
            return new UpdateLumideskSettingsFrom21To22Operation;
        return nullptr;
    }

    // Replaced with a fresh folder by every renew(); path() and bundleFile() resolve names inside
    // it.
    TestFolder m_dir;
    // Owned here. core() and create() hand out the raw pointer, which stays valid until the next
    // renew() or remove().
    std::unique_ptr<Pakmor::PackageManagerCore> m_core;
};

} // namespace KwTest

#endif // KW_TESTS_QTBUILDOPS_LUMIDESKFIXTURE_H
