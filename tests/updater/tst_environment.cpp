/*
 * Tests the Environment singleton, a process-wide table of temporary overrides that value() reads
 * before the installer's own variables and applyTo() lays over a QProcessEnvironment or a
 * QProcess. The slots share that one table and rely on running in declaration order:
 * nothingToApply needs it empty, and childInheritsWithOverrides still expects HOME to be
 * "/override" from values().
 */
#include "updater/system/environment.h"

#include <QProcess>
#include <QtTest>

using namespace VexoUpdater;

class tst_Environment : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs first, while the table is still empty.
    void nothingToApply()
    {
        QCOMPARE(Environment::instance().applyTo(QProcessEnvironment()).keys(), QStringList());
        QProcess process;
        Environment::instance().applyTo(&process);
        // An empty processEnvironment means the QProcess inherits the parent's environment;
        // applying an empty table must leave it that way rather than set an explicit, empty one.
        QVERIFY(process.processEnvironment().isEmpty()); // still inherits
    }

    void values()
    {
        Environment &env = Environment::instance();
        QVERIFY(qEnvironmentVariableIsSet("HOME"));
        env.setTemporaryValue("HOME", "/first");
        env.setTemporaryValue("HOME", "/override");
        QCOMPARE(env.value("HOME"), QString("/override"));
        QCOMPARE(env.value("PATH"), qEnvironmentVariable("PATH"));
        QCOMPARE(env.value("KW_SURELY_UNSET", "fallback"), QString("fallback"));
        // The installer's own environment stays as it was.
        QVERIFY(qEnvironmentVariable("HOME") != QLatin1String("/override"));

        const QProcessEnvironment applied = env.applyTo(QProcessEnvironment());
        // Applied to an empty base, only the overrides appear: PATH, which value() reads from the
        // real environment, is not copied in.
        QCOMPARE(applied.keys(), QStringList("HOME"));
        QCOMPARE(applied.value("HOME"), QString("/override"));
    }

    void childInheritsWithOverrides()
    {
        Environment::instance().setTemporaryValue("KW_CHILD_VALUE", "set by a step");
        QProcess process;
        Environment::instance().applyTo(&process);
        process.start("/bin/sh", { "-c", "echo \"$KW_CHILD_VALUE|$HOME|$PATH\"" });
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        const QString expected
            = QStringLiteral("set by a step|/override|%1\n").arg(qEnvironmentVariable("PATH"));
        QCOMPARE(QString::fromLocal8Bit(process.readAllStandardOutput()), expected);

        // An environment the caller set stays the base.
        QProcess own;
        QProcessEnvironment base;
        base.insert("ONLY", "mine");
        own.setProcessEnvironment(base);
        Environment::instance().applyTo(&own);
        QCOMPARE(own.processEnvironment().value("ONLY"), QString("mine"));
        // The caller's own environment is extended, not merged with the installer's, so the
        // inherited PATH is absent.
        QVERIFY(!own.processEnvironment().contains("PATH"));
        QCOMPARE(own.processEnvironment().value("KW_CHILD_VALUE"), QString("set by a step"));
    }
};

QTEST_GUILESS_MAIN(tst_Environment)
#include "tst_environment.moc"
