#include "installer/operations/environmentvariableoperation.h"
#include "installer/operations/globalsettingsoperation.h"

#include "common/testfolder.h"
#include "updater/system/environment.h"

#include <QProcess>
#include <QSettings>
#include <QTest>

using namespace Pakmor;

class tst_SettingsOperations : public QObject
{
    Q_OBJECT

private:
    KwTest::TestFolder m_folder;

    QVariant stored(const QString &file, const QString &key)
    {
        return QSettings(file, QSettings::NativeFormat).value(key);
    }

private Q_SLOTS:
    void init() { QVERIFY(m_folder.renew()); }

    void globalConfigNewKey()
    {
        // Native settings are INI files here.
        const QString file = m_folder.filePath("sub/app.ini");
        GlobalSettingsOperation op;
        op.setArguments({ file, "group/key", "value" });
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        QCOMPARE(stored(file, "group/key"), QVariant("value"));
        QVERIFY(op.value("oldvalue").isNull());

        QVERIFY(op.undoOperation());
        QVERIFY(!QSettings(file, QSettings::NativeFormat).contains("group/key"));
    }

    void globalConfigRestoresOnlyItsOwnValue()
    {
        const QString file = m_folder.filePath("app.ini");
        QSettings(file, QSettings::NativeFormat).setValue("key", "before");

        GlobalSettingsOperation op;
        op.setArguments({ file, "key", "mine" });
        QVERIFY(op.performOperation());
        QCOMPARE(op.value("oldvalue"), QVariant("before"));
        QVERIFY(op.undoOperation());
        QCOMPARE(stored(file, "key"), QVariant("before"));

        // Somebody changed the key meanwhile: undo leaves it alone.
        QVERIFY(op.performOperation());
        QSettings(file, QSettings::NativeFormat).setValue("key", "theirs");
        QVERIFY(op.undoOperation());
        QCOMPARE(stored(file, "key"), QVariant("theirs"));
    }

    void globalConfigApplicationForm()
    {
        GlobalSettingsOperation op;
        op.setArguments({ "KitwardenTest", "GlobalConfig", "key", "v" });
        QVERIFY(op.performOperation());
        QCOMPARE(QSettings("KitwardenTest", "GlobalConfig").value("key"), QVariant("v"));
        QVERIFY(op.undoOperation());
        QVERIFY(!QSettings("KitwardenTest", "GlobalConfig").contains("key"));
    }

    void globalConfigErrors_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("two") << 2;
        QTest::newRow("five") << 5;
    }

    void globalConfigErrors()
    {
        QFETCH(int, count);
        GlobalSettingsOperation op;
        QStringList args;
        for (int i = 0; i < count; ++i)
            args << m_folder.filePath("x");
        op.setArguments(args);
        const QString text = QString("Invalid arguments in GlobalConfig: %1 arguments given, at "
                                     "least 3 expected.")
                                 .arg(count);
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), 1);
        QCOMPARE(op.errorString(), text);
        GlobalSettingsOperation undo;
        undo.setArguments(args);
        QVERIFY(!undo.undoOperation());
        QCOMPARE(undo.errorString(), text);
    }

    void globalConfigNotWritable()
    {
        const QString file = m_folder.filePath("ro.ini");
        QSettings(file, QSettings::NativeFormat).setValue("key", "before");
        QFile(file).setPermissions(QFile::ReadOwner);
        if (QFileInfo(file).isWritable())
            QSKIP("running with rights that ignore file modes");
        GlobalSettingsOperation op;
        op.setArguments({ file, "key", "v" });
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), 128);
        QCOMPARE(op.errorString(), QStringLiteral("Settings are not writable"));
        QCOMPARE(stored(file, "key"), QVariant("before"));
    }

    void environmentVariable()
    {
        const QString name = QStringLiteral("KW_TEST_ENV_OP");
        qunsetenv(qPrintable(name));
        EnvironmentVariableOperation op;
        op.setArguments({ name, "set", "ignored", "ignored" });
        QVERIFY(op.performOperation());
        QCOMPARE(op.value("oldvalue").toString(), QString());
        QCOMPARE(VexoUpdater::Environment::instance().value(name), QStringLiteral("set"));
        QVERIFY(qgetenv(qPrintable(name)).isEmpty()); // the installer's own stays

        // A program started afterwards sees it.
        QProcess process;
        process.setProgram("/bin/sh");
        process.setArguments({ "-c", "printf %s \"$" + name + "\"" });
        VexoUpdater::Environment::instance().applyTo(&process);
        process.start();
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.readAllStandardOutput(), QByteArray("set"));

        QVERIFY(op.undoOperation());
        QCOMPARE(VexoUpdater::Environment::instance().value(name), QString());

        // Changed by somebody else meanwhile: undo leaves it, false without an error code.
        QVERIFY(op.performOperation());
        VexoUpdater::Environment::instance().setTemporaryValue(name, "other");
        QVERIFY(!op.undoOperation());
        QCOMPARE(op.error(), 0);
        QCOMPARE(VexoUpdater::Environment::instance().value(name), QStringLiteral("other"));
    }

    void environmentVariableErrors_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("one") << 1;
        QTest::newRow("five") << 5;
    }

    void environmentVariableErrors()
    {
        QFETCH(int, count);
        EnvironmentVariableOperation op;
        op.setArguments(QVector<QString>(count, "KW_X").toList());
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), 1);
        QCOMPARE(op.errorString(),
                 QString("Invalid arguments in EnvironmentVariable: %1 arguments given, 2-3 "
                         "expected.")
                     .arg(count));
        EnvironmentVariableOperation undo;
        undo.setArguments(op.arguments());
        QVERIFY(!undo.undoOperation());
        QCOMPARE(undo.error(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_SettingsOperations)
#include "tst_settingsoperations.moc"
