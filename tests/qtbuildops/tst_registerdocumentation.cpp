/*
 * Tests the operation that registers a Qt help file in a help collection kept in a fixed subfolder
 * beside the operation's settings file. Performing it appends the help file's absolute path to the
 * collection's "AddedDocs" custom value, and undoing it unregisters the help file's namespace from
 * the collection. initTestCase builds a real .qch once with qhelpgenerator. init deletes the
 * collection folder before each test, so every test starts with no collection.
 */
#include "installer/qtbuildops/registerdocumentationoperation.h"

#include "common/testfolder.h"
#include "common/testutils.h"

// The help module is the Qt build layer's own dependency; its headers are reached by module.
#include <QtHelp/QHelpEngineCore>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

using namespace Pakmor;

class tst_RegisterDocumentation : public QObject
{
    Q_OBJECT

    KwTest::TestFolder m_dir;
    QString m_qch;

    // Every file the test makes lives inside its own test folder.
    QString path(const QString &name) const { return m_dir.filePath(name); }

    static QString collectionDir()
    {
        // The collection's location follows the operation's settings file, so the test reads the
        // same collection the operation writes.
        return QFileInfo(RegisterDocumentationOperation::settingsFileName()).absolutePath()
            + QStringLiteral("/lumidesk");
    }
    static QString collection() { return collectionDir() + QStringLiteral("/helpcollection.qhc"); }

    static QString addedDocs()
    {
        // The value is read as one string; several registrations appear joined by ';' (see
        // registersInAddedDocs).
        QHelpEngineCore engine(collection());
        return engine.customValue(QStringLiteral("AddedDocs")).toString();
    }

    // Takes the base operation type so any operation can be driven the same way: arguments first,
    // then perform.
    static bool perform(const QStringList &args, VexoUpdater::UpdateOperation *op)
    {
        op->setArguments(args);
        return op->performOperation();
    }

private Q_SLOTS:
    // A real help file, made once with Qt's help generator from a small project.
    void initTestCase()
    {
        QVERIFY(m_dir.renew());
        // Looks on PATH first, then in the usual Qt 5 binary folder.
        QString generator = QStandardPaths::findExecutable(QStringLiteral("qhelpgenerator"));
        if (generator.isEmpty()) {
            generator = QStandardPaths::findExecutable(QStringLiteral("qhelpgenerator"),
                                                       { QStringLiteral("/usr/lib/qt5/bin") });
        }
        QVERIFY2(!generator.isEmpty(), "qhelpgenerator is needed to make a help file");
        QVERIFY(KwTest::writeFile(path(QStringLiteral("doc/index.html")),
                                  "<html><body>Kit</body></html>"));
        QVERIFY(
            KwTest::writeFile(path(QStringLiteral("doc/kit.qhp")),
                              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<QtHelpProject version=\"1.0\">\n"
                              " <namespace>com.vantrel.kit.1</namespace>\n"
                              " <virtualFolder>doc</virtualFolder>\n"
                              " <filterSection>\n"
                              "  <toc><section title=\"Kit\" ref=\"index.html\"/></toc>\n"
                              "  <keywords><keyword name=\"kit\" ref=\"index.html\"/></keywords>\n"
                              "  <files><file>index.html</file></files>\n"
                              " </filterSection>\n"
                              "</QtHelpProject>\n"));
        m_qch = path(QStringLiteral("doc/kit.qch"));
        QProcess process;
        process.start(generator,
                      { path(QStringLiteral("doc/kit.qhp")), QStringLiteral("-o"), m_qch });
        // Waits up to 120000 ms; a timeout or a nonzero exit fails the whole test case, with the
        // generator's stderr as the message.
        QVERIFY(process.waitForFinished(120000));
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
        // The undo tests look for this namespace, so the generated file must carry the one written
        // in the .qhp.
        QCOMPARE(QHelpEngineCore::namespaceName(m_qch), QStringLiteral("com.vantrel.kit.1"));
    }

    void init() { QDir(collectionDir()).removeRecursively(); }

    void registersInAddedDocs()
    {
        RegisterDocumentationOperation op;
        QVERIFY(perform({ m_qch }, &op));
        QCOMPARE(addedDocs(), m_qch);

        // A relative path is stored as the absolute one; a second registration is appended.
        const QString previous = QDir::currentPath();
        // Inside doc, "kit.qch" resolves to the same file as m_qch. The working directory is
        // restored before QVERIFY, because a failing QVERIFY returns at once and would leave it
        // changed for later tests.
        QVERIFY(QDir::setCurrent(path(QStringLiteral("doc"))));
        RegisterDocumentationOperation relative;
        const bool performed = perform({ QStringLiteral("kit.qch") }, &relative);
        QDir::setCurrent(previous);
        QVERIFY(performed);
        // The second call appends even though the path is the same, so the list holds the path
        // twice.
        QCOMPARE(addedDocs(), m_qch + QLatin1Char(';') + m_qch);
    }

    void missingHelpFile_data()
    {
        QTest::addColumn<bool>("undo");
        QTest::newRow("perform") << false;
        QTest::newRow("undo") << true;
    }

    void missingHelpFile()
    {
        QFETCH(bool, undo);
        RegisterDocumentationOperation op;
        op.setArguments({ QStringLiteral("missing.qch") });
        // Perform and undo fail the same way on a missing file, with code 128; only the verb in
        // the message differs.
        QVERIFY(!(undo ? op.undoOperation() : op.performOperation()));
        QCOMPARE(op.error(), 128);
        QCOMPARE(op.errorString(),
                 QStringLiteral("Could not %1 help file missing.qch: File not found.")
                     .arg(undo ? QLatin1String("unregister") : QLatin1String("register")));
        // The collection's folder is made first.
        QVERIFY(QFileInfo(collectionDir()).isDir());
    }

    void undoUnregistersTheNamespace()
    {
        RegisterDocumentationOperation op;
        QVERIFY(perform({ m_qch }, &op));
        {
            // What the IDE does with the list when it starts.
            QHelpEngineCore engine(collection());
            QVERIFY(engine.setupData());
            QVERIFY2(engine.registerDocumentation(m_qch), qPrintable(engine.error()));
        }
        // Undo succeeds here only because the block above registered the namespace in the
        // collection.
        QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
        QHelpEngineCore engine(collection());
        QVERIFY(engine.setupData());
        QVERIFY(!engine.registeredDocumentations().contains(QStringLiteral("com.vantrel.kit.1")));
        // The list stays as it was.
        QCOMPARE(addedDocs(), m_qch);
    }

    // Nothing was registered, so nothing is undone: the code stays 0 (the removal goes on
    // without a question), and the text says why undo gave false.
    void undoOfAnUnregisteredNamespace()
    {
        RegisterDocumentationOperation op;
        op.setArguments({ m_qch });
        QVERIFY(!op.undoOperation());
        QCOMPARE(op.error(), 0);
        // The message names the namespace read from the help file, not its path.
        QVERIFY2(op.errorString().contains(QStringLiteral("com.vantrel.kit.1")),
                 qPrintable(op.errorString()));
    }

    void argumentCount_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("undo");
        QTest::addColumn<int>("count");
        // count is the number of arguments given; the message always expects exactly 1, and undo
        // checks the count too.
        QTest::newRow("perform none") << QStringList() << false << 0;
        QTest::newRow("perform two") << QStringList { "a", "b" } << false << 2;
        QTest::newRow("undo none") << QStringList() << true << 0;
    }

    void argumentCount()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, undo);
        QFETCH(int, count);
        RegisterDocumentationOperation op;
        op.setArguments(args);
        QVERIFY(!(undo ? op.undoOperation() : op.performOperation()));
        QCOMPARE(op.error(), 1);
        QCOMPARE(op.errorString(),
                 QStringLiteral("Invalid arguments in RegisterDocumentation: %1 arguments given, 1 "
                                "expected.")
                     .arg(count));
    }
};

QTEST_GUILESS_MAIN(tst_RegisterDocumentation)

#include "tst_registerdocumentation.moc"
