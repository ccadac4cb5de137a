// What the tests of the IDE registration operations share: a fresh folder and engine per test
// (target directory "<folder>/target"), operations created by name with the engine as their
// "installer" value, and reading and writing the IDE's XML settings files.
#ifndef KW_TESTS_QTBUILDOPS_LUMIDESKFIXTURE_H
#define KW_TESTS_QTBUILDOPS_LUMIDESKFIXTURE_H

#include "installer/qtbuildops/persistentsettingsreader.h"
#include "installer/qtbuildops/persistentsettingswriter.h"
#include "installer/qtbuildops/registerdefaultdebuggeroperation.h"
#include "installer/qtbuildops/registerqtinlumideskqnxoperation.h"
#include "installer/qtbuildops/registerqtinlumideskv23operation.h"
#include "installer/qtbuildops/registertoolchainoperation.h"

#include "common/enginefixture.h"
#include "common/testfolder.h"
#include "common/testutils.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

#include <memory>

namespace KwTest {

class LumideskFixture
{
public:
    using OperationPointer = std::unique_ptr<VexoUpdater::UpdateOperation>;

    // From init(): a new folder and engine.
    bool renew()
    {
        if (!m_dir.renew())
            return false;
        m_core
            = EngineFixture::engine(EngineFixture::InstallerMarker, path(QStringLiteral("target")));
        return true;
    }

    // From cleanup().
    void remove()
    {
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
        OperationPointer op(newOperation(name));
        if (!op)
            return op;
        op->setArguments(args);
        if (withCore)
            op->setValue(QStringLiteral("installer"), QVariant::fromValue(m_core.get()));
        return op;
    }

    static QVariantMap readSettings(const QString &fileName)
    {
        ProjectExplorer::PersistentSettingsReader reader;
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
        return QDir().mkpath(QFileInfo(fileName).absolutePath()) && writer.save(fileName, docType);
    }

    // Rows "<name> perform" and "<name> undo" of the columns "name" and "undo".
    static void addPhaseRows(const QStringList &names)
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("undo");
        for (const QString &name : names) {
            for (bool undo : { false, true })
                QTest::addRow("%s %s", qPrintable(name), undo ? "undo" : "perform") << name << undo;
        }
    }

private:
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
        return nullptr;
    }

    TestFolder m_dir;
    std::unique_ptr<Pakmor::PackageManagerCore> m_core;
};

} // namespace KwTest

#endif // KW_TESTS_QTBUILDOPS_LUMIDESKFIXTURE_H
