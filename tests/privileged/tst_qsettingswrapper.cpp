/*
 * Tests QSettingsWrapper, a facade over QSettings, against a plain QSettings built from the same
 * arguments, and checks that it refuses files it may not touch. The test slots run in declaration
 * order. The slots before startTheHelper run with no helper. startTheHelper starts the helper
 * program with its own config folder, and the slots after it repeat the same checks with
 * forwarding on. The private check methods hold each scenario once so both halves share it.
 * m_twinFile and m_helperConfig are filled in by startTheHelper and read by the remote slots, and
 * cleanupTestCase stops the helper.
 */
#include "installer/privileged/qsettingswrapper.h"

#include "privileged/helperfixture.h"
#include "common/testutils.h"
#include "updater/files/fileaccess.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <memory>

class tst_QSettingsWrapper : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // constructors_data gives QSettings enum values as ints, which constructors() casts to
    // QSettingsWrapper::Format and compares with the facade's results. These comparisons check
    // that the two numberings line up at a sample of each enum.
    void enumerationsMatchQSettings()
    {
        QCOMPARE(int(QSettingsWrapper::IniFormat), int(QSettings::IniFormat));
        QCOMPARE(int(QSettingsWrapper::SystemScope), int(QSettings::SystemScope));
        QCOMPARE(int(QSettingsWrapper::FormatError), int(QSettings::FormatError));
    }

    // kind picks the constructor in the switch below: 0 is organization and application, 1 is
    // scope, 2 is format and scope, 3 is file name and format, and any other value is the default
    // constructor. format and scope are what the facade must then report; the constructors without
    // a format report NativeFormat and UserScope.
    void constructors_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("scope");

        QTest::newRow("organization and application")
            << 0 << int(QSettings::NativeFormat) << int(QSettings::UserScope);
        QTest::newRow("scope") << 1 << int(QSettings::NativeFormat) << int(QSettings::UserScope);
        QTest::newRow("ini format and scope")
            << 2 << int(QSettings::IniFormat) << int(QSettings::UserScope);
        QTest::newRow("ini file") << 3 << int(QSettings::IniFormat) << int(QSettings::UserScope);
        QTest::newRow("native file")
            << 3 << int(QSettings::NativeFormat) << int(QSettings::UserScope);
        QTest::newRow("application defaults")
            << 4 << int(QSettings::NativeFormat) << int(QSettings::UserScope);
    }

    // Every constructor builds its twin from the same arguments: a plain QSettings built the
    // same way works on the same file and sees what the facade wrote.
    void constructors()
    {
        QFETCH(int, kind);
        QFETCH(int, format);
        QFETCH(int, scope);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString organization = QLatin1String("KitwardenTest");
        // The data tag makes each row's application name its own, e.g. "ini format and scope"
        // becomes "Facadeiniformatandscope". This keeps rows from reading each other's settings
        // files.
        const QString application
            = QString::fromLatin1("Facade%1").arg(QTest::currentDataTag()).remove(QLatin1Char(' '));
        const QString file = dir.filePath(QLatin1String("settings.conf"));
        // The default constructor (kind 4) takes organization and application from
        // QCoreApplication, so both must be set before the switch for facade and plain to agree.
        QCoreApplication::setOrganizationName(organization);
        QCoreApplication::setApplicationName(application);

        std::unique_ptr<QSettingsWrapper> facade;
        std::unique_ptr<QSettings> plain;
        switch (kind) {
        case 0:
            facade.reset(new QSettingsWrapper(organization, application));
            plain.reset(new QSettings(organization, application));
            break;
        case 1:
            facade.reset(
                new QSettingsWrapper(QSettingsWrapper::UserScope, organization, application));
            plain.reset(new QSettings(QSettings::UserScope, organization, application));
            break;
        case 2:
            facade.reset(new QSettingsWrapper(QSettingsWrapper::IniFormat,
                                              QSettingsWrapper::UserScope, organization,
                                              application));
            plain.reset(new QSettings(QSettings::IniFormat, QSettings::UserScope, organization,
                                      application));
            break;
        case 3:
            facade.reset(new QSettingsWrapper(file, QSettingsWrapper::Format(format)));
            plain.reset(new QSettings(file, QSettings::Format(format)));
            break;
        default:
            facade.reset(new QSettingsWrapper);
            plain.reset(new QSettings);
            break;
        }

        QCOMPARE(int(facade->format()), format);
        QCOMPARE(int(facade->scope()), scope);
        QCOMPARE(facade->fileName(), plain->fileName());
        QCOMPARE(facade->organizationName(), plain->organizationName());
        QCOMPARE(facade->applicationName(), plain->applicationName());
        QVERIFY(facade->isWritable());

        // clear() first, so a file left by an earlier run cannot supply "key". The facade syncs
        // before plain->sync() re-reads, so the plain object sees the facade's write.
        facade->clear();
        facade->setValue(QLatin1String("key"), QLatin1String("value"));
        facade->sync();
        QCOMPARE(facade->status(), QSettingsWrapper::NoError);
        plain->sync();
        QCOMPARE(plain->value(QLatin1String("key")).toString(), QLatin1String("value"));
        // Except for kind 3, the file lies in the user's real settings folder, not in the
        // temporary directory, so it is cleared and removed here.
        facade->clear();
        facade->sync();
        QFile::remove(plain->fileName());
    }

    void valuesGroupsAndArrays_data()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("native") << int(QSettings::NativeFormat);
        QTest::newRow("ini") << int(QSettings::IniFormat);
    }

    void valuesGroupsAndArrays()
    {
        QFETCH(int, format);
        // Both formats go through the same checks; remoteValuesGroupsAndArrays repeats only the
        // native one.
        checkValuesGroupsAndArrays(QSettingsWrapper::Format(format));
    }

    void unwritableFile() { checkUnwritableFile(); }
    void linkBelowTheInstallationFolder() { checkLinkBelowTheInstallationFolder(); }
    void largeFileBelowTheInstallationFolder() { checkLargeFileBelowTheInstallationFolder(); }

    void iniCodecStaysOnTheTwin()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QSettingsWrapper settings(dir.filePath(QLatin1String("codec.ini")),
                                  QSettingsWrapper::IniFormat);
        // Both overloads are checked, by name and by codec pointer; iniCodec() must return the
        // codec last set.
        settings.setIniCodec("UTF-8");
        QCOMPARE(settings.iniCodec(), QTextCodec::codecForName("UTF-8"));
        settings.setIniCodec(QTextCodec::codecForName("ISO-8859-1"));
        QCOMPARE(settings.iniCodec(), QTextCodec::codecForName("ISO-8859-1"));
    }

    // From here on forwarding is on: native-format facades work through the helper program.
    // The helper gets another settings folder than this process, as a helper running as
    // another user would have.
    void startTheHelper()
    {
        // The file a plain QSettings in this process would use for KitwardenTest/Remote; it is
        // taken before XDG_CONFIG_HOME changes, so it names this process's folder.
        m_twinFile = QSettings(QSettings::NativeFormat, QSettings::UserScope,
                               QLatin1String("KitwardenTest"), QLatin1String("Remote"))
                         .fileName();
        m_helperConfig = QDir(QString::fromLocal8Bit(qgetenv("HOME")))
                             .filePath(QLatin1String("helper-config"));
        // XDG_CONFIG_HOME is swapped only around the start and restored before QVERIFY, so a
        // failed start still leaves this process's environment as it was.
        const QByteArray ownConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_helperConfig));
        const bool started = KwTest::startHelper(QLatin1String(KW_HELPER_SERVER));
        qputenv("XDG_CONFIG_HOME", ownConfig);
        QVERIFY(started);
    }

    // Without a file name of its own the helper's object works on the twin's file, not on
    // a file of the helper's user.
    void remoteWithoutFileNameUsesTheTwinsFile()
    {
        // Removing any leftover means the QFile::exists check below proves that this facade wrote
        // the file.
        QFile::remove(m_twinFile);
        {
            // The facade lives in its own block, so its destructor has written the file before the
            // checks after it.
            QSettingsWrapper settings(QLatin1String("KitwardenTest"), QLatin1String("Remote"));
            QCOMPARE(settings.format(), QSettingsWrapper::NativeFormat);
            QCOMPARE(settings.scope(), QSettingsWrapper::UserScope);
            settings.setValue(QLatin1String("key"), QLatin1String("through the helper"));
            QCOMPARE(settings.fileName(), m_twinFile);
        }
        QVERIFY(QFile::exists(m_twinFile));
        // On Unix, QSettings stores its native format as INI, so reading the file as IniFormat
        // sees the key written through the helper.
        QCOMPARE(QSettings(m_twinFile, QSettings::IniFormat).value(QLatin1String("key")).toString(),
                 QLatin1String("through the helper"));
        // The helper's own config folder must not have gained a file for KitwardenTest/Remote.
        QVERIFY(!QFileInfo::exists(m_helperConfig + QLatin1String("/KitwardenTest/Remote.conf")));
        QFile::remove(m_twinFile);
    }

    void remoteValuesGroupsAndArrays()
    {
        checkValuesGroupsAndArrays(QSettingsWrapper::NativeFormat);
    }

    void remoteUnwritableFile() { checkUnwritableFile(); }
    void remoteLinkBelowTheInstallationFolder() { checkLinkBelowTheInstallationFolder(); }
    void remoteLargeFileBelowTheInstallationFolder() { checkLargeFileBelowTheInstallationFolder(); }

    // A facade is local until its first call while forwarding is on; the helper's object
    // does not see what the twin holds, and the twin does not see what went to the helper.
    void localAndRemoteValuesStayApart()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        auto *handler = Pakmor::FSEngineClientHandler::instance();

        // Forwarding is off while the facade is built and first used, so it starts local.
        handler->setActive(false);
        QSettingsWrapper settings(dir.filePath(QLatin1String("apart.conf")),
                                  QSettingsWrapper::NativeFormat);
        settings.setValue(QLatin1String("local"), 1);
        QVERIFY(settings.contains(QLatin1String("local")));

        handler->setActive(true);
        QVERIFY(handler->isActive());
        // With forwarding on, the question goes to the helper's object, which never received
        // "local".
        QVERIFY(!settings.contains(QLatin1String("local")));
        settings.setValue(QLatin1String("remote"), 2);
        QCOMPARE(settings.allKeys(), QStringList(QLatin1String("remote")));

        handler->setActive(false);
        // Turning forwarding off again shows that the local twin kept only "local" and never got
        // "remote".
        QCOMPARE(settings.allKeys(), QStringList(QLatin1String("local")));
        // Forwarding is left on for the slots that follow, until cleanupTestCase.
        handler->setActive(true);
    }

    void cleanupTestCase() { KwTest::stopHelper(); }

private:
    void checkUnwritableFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The settings path lies below a regular file, so its folder can never be created.
        // isWritable() is false from the start, and the failure surfaces as AccessError on sync(),
        // not at setValue().
        const QString blocker = dir.filePath(QLatin1String("file"));
        QVERIFY(KwTest::writeFile(blocker, "not a folder"));
        QSettingsWrapper settings(blocker + QLatin1String("/settings.conf"),
                                  QSettingsWrapper::NativeFormat);
        QVERIFY(!settings.isWritable());
        settings.setValue(QLatin1String("key"), 1);
        settings.sync();
        QCOMPARE(settings.status(), QSettingsWrapper::AccessError);
    }

    // A settings file below the installation folder at a link to a file outside: nothing is
    // written through it, and the facade says why.
    void checkLinkBelowTheInstallationFolder()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString installation = dir.filePath(QLatin1String("installation"));
        const QString outside = dir.filePath(QLatin1String("outside.conf"));
        const QString file = installation + QLatin1String("/gc.conf");
        QVERIFY(QDir().mkpath(installation));
        QVERIFY(KwTest::writeFile(outside, "[General]\nkeep=1\n"));
        QVERIFY(QFile::link(outside, file));
        // The installation folder is process-wide state in FileAccess. The scope guard resets it
        // to empty on every exit, including a failed QVERIFY, so later slots do not inherit it.
        FileAccess::setInstallationFolder(installation);
        const auto unset = qScopeGuard([] { FileAccess::setInstallationFolder(QString()); });
        {
            // The facade is destroyed at the end of this block, so any write made on destruction
            // would already show in the checks below.
            QSettingsWrapper settings(file, QSettingsWrapper::NativeFormat);
            QVERIFY(!settings.isWritable());
            settings.setValue(QLatin1String("kwkey"), QLatin1String("kwvalue"));
            settings.sync();
            QCOMPARE(settings.status(), QSettingsWrapper::AccessError);
            QVERIFY2(settings.errorString().contains(QLatin1String("is a symbolic link")),
                     qPrintable(settings.errorString()));
        }
        // The link's target keeps its exact bytes, and the link itself is not replaced by a
        // regular file.
        QCOMPARE(KwTest::readFile(outside), QByteArray("[General]\nkeep=1\n"));
        QVERIFY(QFileInfo(file).isSymLink());
    }

    // A settings file below the installation folder that holds more than a settings file may
    // (a sparse one of 64 MiB, which costs its maker nothing): it is not read, nothing is written
    // to it, and the facade says why.
    void checkLargeFileBelowTheInstallationFolder()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString installation = dir.filePath(QLatin1String("installation"));
        const QString file = installation + QLatin1String("/large.conf");
        // 64 * 1024 * 1024 = 67108864 bytes, which the message prints as 64.00 MiB against the
        // 8.00 MiB limit.
        const qint64 size = 64 * 1024 * 1024;
        QVERIFY(KwTest::writeFile(file, "[General]\nkeep=1\n"));
        // Growing the file with resize leaves a hole after the header, so the file is sparse and
        // takes little disk space.
        QVERIFY(QFile::resize(file, size));
        FileAccess::setInstallationFolder(installation);
        const auto unset = qScopeGuard([] { FileAccess::setInstallationFolder(QString()); });
        {
            QSettingsWrapper settings(file, QSettingsWrapper::NativeFormat);
            QVERIFY(!settings.isWritable());
            // "keep" sits in the file's first bytes, so its absence shows that the file was not
            // read at all.
            QVERIFY(!settings.contains(QLatin1String("keep")));
            settings.setValue(QLatin1String("kwkey"), QLatin1String("kwvalue"));
            settings.sync();
            QCOMPARE(settings.status(), QSettingsWrapper::AccessError);
            QCOMPARE(settings.errorString(),
                     QStringLiteral("%1 holds 64.00 MiB, more than a settings file may (8.00 MiB): "
                                    "it is not read.")
                         .arg(file));
        }
        // An unchanged size and header show that the file was neither truncated nor rewritten.
        QCOMPARE(QFileInfo(file).size(), size);
        QVERIFY(KwTest::readFile(file).startsWith("[General]\nkeep=1\n"));
    }

    void checkValuesGroupsAndArrays(QSettingsWrapper::Format facadeFormat)
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QLatin1String("values.conf"));

        {
            QSettingsWrapper settings(file, facadeFormat);
            settings.setValue(QLatin1String("top"), 7);
            settings.beginGroup(QLatin1String("group"));
            QCOMPARE(settings.group(), QLatin1String("group"));
            settings.setValue(QLatin1String("list"), QStringList({ "a", "b" }));
            settings.setValue(QLatin1String("gone"), true);
            // The removal happens inside the group, so it targets "group/gone"; the reopened file
            // must not contain that key.
            settings.remove(QLatin1String("gone"));
            settings.endGroup();
            // beginWriteArray with size 2 writes "items/size". setArrayIndex(i) stores entries
            // one-based, so index 0 lands under "items/1/name", as allKeys below shows.
            settings.beginWriteArray(QLatin1String("items"), 2);
            for (int i = 0; i < 2; ++i) {
                settings.setArrayIndex(i);
                settings.setValue(QLatin1String("name"), QString::fromLatin1("item%1").arg(i));
            }
            settings.endArray();
            // Fallbacks are on by default. Turning them off is checked on this object only, before
            // it is destroyed.
            QVERIFY(settings.fallbacksEnabled());
            settings.setFallbacksEnabled(false);
            QVERIFY(!settings.fallbacksEnabled());
        } // the destructor writes the file

        QSettingsWrapper settings(file, facadeFormat);
        QCOMPARE(settings.value(QLatin1String("top")).toInt(), 7);
        QCOMPARE(settings.value(QLatin1String("missing"), QLatin1String("fallback")).toString(),
                 QLatin1String("fallback"));
        QVERIFY(settings.contains(QLatin1String("group/list")));
        QVERIFY(!settings.contains(QLatin1String("group/gone")));
        QCOMPARE(settings.childGroups(), QStringList({ "group", "items" }));
        QCOMPARE(settings.childKeys(), QStringList("top"));
        QCOMPARE(
            settings.allKeys(),
            QStringList({ "group/list", "items/1/name", "items/2/name", "items/size", "top" }));
        QCOMPARE(settings.value(QLatin1String("group/list")).toStringList(),
                 QStringList({ "a", "b" }));
        // beginReadArray returns the stored size, 2. Index 1 is the second entry, written with i =
        // 1 as "item1".
        QCOMPARE(settings.beginReadArray(QLatin1String("items")), 2);
        settings.setArrayIndex(1);
        QCOMPARE(settings.value(QLatin1String("name")).toString(), QLatin1String("item1"));
        settings.endArray();

        // After clear() on a facade read back from the file, no key at all may remain.
        settings.clear();
        QVERIFY(settings.allKeys().isEmpty());
    }

    QString m_twinFile;
    QString m_helperConfig;
};

QTEST_MAIN(tst_QSettingsWrapper)

#include "tst_qsettingswrapper.moc"
