#include "installer/operations/environmentvariableoperation.h"
#include "installer/operations/globalsettingsoperation.h"

#include "common/smalldisk.h"
#include "common/testfolder.h"
#include "common/testutils.h"
#include "updater/common/xmlrecordutils.h"
#include "updater/files/fileaccess.h"
#include "updater/system/environment.h"

#include <QColor>
#include <QDomDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTest>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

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

    // The key held a value of each type a settings file holds (or none): the undo of the
    // operation as a later run reads it from the record puts the file back byte for byte. With
    // the record of an earlier version, which does not say whether the key was there, an
    // invalid earlier value stands for a key that was not.
    void globalConfigUndoPutsBackEveryValue_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QVariant>("before");
        QTest::addColumn<bool>("earlierRecord");

        const QList<QPair<const char *, QVariant>> values {
            { "text", QVariant(QStringLiteral("before")) },
            { "empty text", QVariant(QString(QLatin1String(""))) },
            { "number", QVariant(5) },
            { "colour", QVariant(QColor(10, 20, 30)) },
            { "colour with alpha", QVariant(QColor(10, 20, 30, 40)) },
            { "colour of fractions", QVariant(QColor::fromRgbF(0.1, 0.2, 0.3)) },
            { "colour by hue", QVariant(QColor::fromHsv(100, 50, 25)) },
            { "date", QVariant(QDate(2021, 2, 3)) },
            { "null date", QVariant(QDate()) },
            { "null date and time", QVariant(QDateTime()) },
            { "@Invalid()", QVariant() },
            { "empty list", QVariant(QStringList()) },
            { "list", QVariant(QStringList { "a", "b, c" }) },
            { "list of an empty text", QVariant(QStringList { QString(QLatin1String("")) }) },
            { "mixed list", QVariant(QVariantList { 1, QColor(1, 2, 3), QDate(), QString() }) },
            { "byte array", QVariant(QByteArray("\0\xff\x80 bytes", 10)) },
            { "empty byte array", QVariant(QByteArray("")) },
            { "map", QVariant(QVariantMap { { "k", QColor(4, 5, 6) }, { "e", QString() } }) },
            { "rectangle", QVariant(QRect(1, 2, 3, 4)) },
        };
        QTest::newRow("no key") << false << QVariant() << false;
        for (const auto &value : values)
            QTest::newRow(value.first) << true << value.second << false;
        QTest::newRow("no key, earlier record") << false << QVariant() << true;
        for (const char *name : { "empty text", "colour", "null date", "list" }) {
            for (const auto &value : values) {
                if (qstrcmp(value.first, name) == 0)
                    QTest::addRow("%s, earlier record", name) << true << value.second << true;
            }
        }
    }

    void globalConfigUndoPutsBackEveryValue()
    {
        QFETCH(bool, present);
        QFETCH(QVariant, before);
        QFETCH(bool, earlierRecord);
        const QString file = m_folder.filePath("app.ini");
        {
            QSettings settings(file, QSettings::NativeFormat);
            settings.setValue("other", "kept");
            if (present)
                settings.setValue("key", before);
        }
        const QByteArray bytes = KwTest::readFile(file);

        GlobalSettingsOperation op;
        op.setArguments({ file, "key", "mine" });
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        QCOMPARE(stored(file, "key"), QVariant("mine"));

        // As the maintenance tool's record keeps it; an earlier version wrote no word of
        // whether the key was there.
        QDomDocument record = op.toXml();
        if (earlierRecord) {
            const QDomNodeList values = record.elementsByTagName("value");
            for (int i = values.count() - 1; i >= 0; --i) {
                QDomElement value = values.at(i).toElement();
                if (value.attribute("name") == QLatin1String("oldvaluepresent"))
                    value.parentNode().removeChild(value);
            }
        }
        GlobalSettingsOperation later;
        QVERIFY(later.fromXml(VexoUpdater::documentText(record)));
        QVERIFY(later.undoOperation());
        QCOMPARE(KwTest::readFile(file), bytes);
    }

    // A value that the record would not give back as it was is not replaced: the undo could
    // not put it back.
    void globalConfigKeepsWhatItCouldNotPutBack()
    {
        const QString file = m_folder.filePath("app.ini");
        QSettings(file, QSettings::NativeFormat)
            .setValue("key", QUuid("{67c8770b-44f1-410a-ab9a-f9b5446f13ee}"));
        const QByteArray bytes = KwTest::readFile(file);

        GlobalSettingsOperation op;
        op.setArguments({ file, "key", "mine" });
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), 128);
        QCOMPARE(op.errorString(),
                 QStringLiteral("Failed to write settings: the value of key in %1 is of a type "
                                "(QUuid) that could not be put back, and is left as it is.")
                     .arg(file));
        QCOMPARE(KwTest::readFile(file), bytes);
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

    void globalConfigLeavesWhatItCannotWrite_data()
    {
        QTest::addColumn<bool>("inside"); // below the installation folder
        QTest::addColumn<bool>("link"); // the file's name is a link to a file outside it
        QTest::addColumn<QByteArray>("content"); // of the file, or of the one the link leads to
        QTest::addColumn<QString>("error"); // a part of the perform's error

        const QByteArray ini("[General]\nkeep=1\n");
        const QByteArray notIni("root:x:0:0:root:/root:/bin/bash\n");
        const QString atLink = QStringLiteral("is a symbolic link");
        const QString unread = QStringLiteral("cannot be read as settings");
        QTest::newRow("settings at a link") << true << true << ini << atLink;
        QTest::newRow("no settings at a link") << true << true << notIni << atLink;
        QTest::newRow("no settings, inside") << true << false << notIni << unread;
        QTest::newRow("no settings, elsewhere") << false << false << notIni << unread;
    }

    // Where the file is not the installation's to write (a link there, which another user
    // who may rename in its folder can put there), or does not read as settings, the perform
    // fails and says why, and the file and what a link leads to stay as they were, byte for
    // byte; so does the undo.
    void globalConfigLeavesWhatItCannotWrite()
    {
        QFETCH(bool, inside);
        QFETCH(bool, link);
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        const QString installation = m_folder.filePath("installation");
        QVERIFY(QDir().mkpath(installation + "/shared"));
        if (inside)
            FileAccess::setInstallationFolder(installation);
        const auto unset = qScopeGuard([] { FileAccess::setInstallationFolder(QString()); });
        const QString file = installation + "/shared/gc.ini";
        const QString outside = m_folder.filePath("outside.ini");
        QVERIFY(KwTest::writeFile(link ? outside : file, content));
        if (link)
            QVERIFY(QFile::link(outside, file));
        const QMap<QString, QByteArray> before = KwTest::folderSnapshot(m_folder.path());

        GlobalSettingsOperation op;
        op.setArguments({ file, "kwkey", "kwvalue" });
        const bool performed = op.performOperation();
        QCOMPARE(KwTest::folderSnapshot(m_folder.path()), before);
        QVERIFY(!performed);
        QCOMPARE(op.error(), 128);
        QVERIFY2(op.errorString().contains(error), qPrintable(op.errorString()));

        // An undo of a perform that wrote the key: the key is there, as the perform left it.
        op.setValue("oldvalue", QVariant());
        QVERIFY(op.undoOperation());
        QCOMPARE(KwTest::folderSnapshot(m_folder.path()), before);
    }

    // Below the installation folder the file is replaced whole; after the perform its name
    // became a link to a file outside that holds the key as the perform wrote it: the undo leaves
    // that file.
    void globalConfigUndoLeavesALinkedFile()
    {
        const QString installation = m_folder.filePath("installation");
        QVERIFY(QDir().mkpath(installation + "/shared"));
        FileAccess::setInstallationFolder(installation);
        const auto unset = qScopeGuard([] { FileAccess::setInstallationFolder(QString()); });
        const QString file = installation + "/shared/gc.ini";
        QVERIFY(KwTest::writeFile(file, "[General]\nkeep=1\n"));

        GlobalSettingsOperation op;
        op.setArguments({ file, "kwkey", "kwvalue" });
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        QCOMPARE(stored(file, "kwkey"), QVariant("kwvalue"));
        QCOMPARE(stored(file, "keep"), QVariant("1"));

        const QString outside = m_folder.filePath("outside.ini");
        QVERIFY(QFile::rename(file, outside));
        QVERIFY(QFile::link(outside, file));
        const QMap<QString, QByteArray> before = KwTest::folderSnapshot(m_folder.path());
        QVERIFY(op.undoOperation());
        QCOMPARE(KwTest::folderSnapshot(m_folder.path()), before);
    }

    void globalConfigLeavesAnotherUsersFile_data()
    {
        QTest::addColumn<bool>("inside"); // below the installation folder
        QTest::addColumn<bool>("application"); // the organization and application form
        QTest::newRow("file, inside") << true << false;
        QTest::newRow("file, elsewhere") << false << false;
        QTest::newRow("application") << false << true;
    }

    // The settings file is another user's (0640, their group): root does not put a file of its
    // own in its place, which they could no longer write. The perform fails and says why, and
    // the file stays theirs, byte for byte, with its mode.
    void globalConfigLeavesAnotherUsersFile()
    {
        QFETCH(bool, inside);
        QFETCH(bool, application);
        if (::geteuid() != 0)
            QSKIP("Only root can write another user's file.");
        const QString installation = m_folder.filePath("installation");
        QVERIFY(QDir().mkpath(installation + "/shared"));
        if (inside)
            FileAccess::setInstallationFolder(installation);
        const auto unset = qScopeGuard([] { FileAccess::setInstallationFolder(QString()); });
        const QString organization = QStringLiteral("KitwardenTest");
        const QString app = QStringLiteral("TheirsTest");
        const QString file = application ? QSettings(organization, app).fileName()
                                         : installation + "/shared/theirs.ini";
        const auto removeFile = qScopeGuard([file] { QFile::remove(file); });
        QVERIFY(KwTest::writeFile(file, "[General]\nkey=theirs\n"));
        const QByteArray path = QFile::encodeName(file);
        QCOMPARE(::chown(path.constData(), 4242, 4242), 0);
        QCOMPARE(::chmod(path.constData(), 0640), 0);

        GlobalSettingsOperation op;
        op.setArguments(application ? QStringList { organization, app, "key", "root's" }
                                    : QStringList { file, "key", "root's" });
        QVERIFY(!op.performOperation());
        QVERIFY2(op.errorString().contains("is a file of another user (4242)"),
                 qPrintable(op.errorString()));
        struct stat status;
        QCOMPARE(::lstat(path.constData(), &status), 0);
        QCOMPARE(status.st_uid, uid_t(4242));
        QCOMPARE(status.st_gid, gid_t(4242));
        QCOMPARE(status.st_mode & 07777, mode_t(0640));
        QCOMPARE(KwTest::readFile(file), QByteArray("[General]\nkey=theirs\n"));
    }

    // The undo writes the earlier value back into a file on a disk that is full: the file
    // stays as it was, whole, and the undo fails and says why; once there is room, it puts
    // the earlier value back.
    void globalConfigUndoOnAFullDisk()
    {
        const QString disk = m_folder.filePath("disk");
        KwTest::SmallDisk smallDisk;
        if (!smallDisk.mount(disk, 64 * 1024))
            QSKIP("A small disk of its own needs administrator rights to mount.");
        const QString file = disk + "/app.ini";
        QVERIFY(KwTest::writeFile(file, "[General]\nkey=before\nother=kept\n"));
        const QByteArray before = KwTest::readFile(file);
        GlobalSettingsOperation op;
        op.setArguments({ file, "key", "mine" });
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        const QByteArray performed = KwTest::readFile(file);

        // Full to the last page.
        QFile fill(disk + "/fill");
        QVERIFY(fill.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        while (fill.write(block) == block.size()) { }
        fill.close();

        QVERIFY(!op.undoOperation());
        QVERIFY2(op.errorString().contains("Failed to put back the earlier value of key"),
                 qPrintable(op.errorString()));
        QCOMPARE(KwTest::readFile(file), performed);

        QVERIFY(fill.remove());
        QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
        QCOMPARE(KwTest::readFile(file), before);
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
