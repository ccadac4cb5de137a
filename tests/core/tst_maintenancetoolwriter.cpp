// The maintenance tool written into the target directory. This test runs from an application
// bundle with its own payload in Contents/Resources, as an installer does, so the tool it
// writes is a copy of the test itself.
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercore_p.h"
#include "installer/payload/binarycontent.h"
#include "installer/payload/errors.h"
#include "setuphost/init.h"
#include "updater/files/fileaccess.h"
#include "updater/files/fileaccessforwarder.h"
#include "updater/files/vexoselfrestarter.h"
#include "updater/operations/updateoperation.h"
#include "updater/operations/updateoperationfactory.h"
#include "updater/system/processlimits.h"
#include "updater/records/packagesinfo.h"
#include "common/payloadbuilder.h"
#include "common/testfolder.h"
#include "common/testutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTextCodec>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>

using Pakmor::BinaryContent;
using Pakmor::PackageManagerCore;
using Pakmor::PackageManagerCorePrivate;

namespace {

const char ChildVariable[] = "KW_TEST_RUNS_AS_MAINTENANCE_TOOL";

// Refuses every rename onto one path, as a file system does that cannot replace what is there.
class RefusingForwarder : public FileAccessForwarder
{
public:
    explicit RefusingForwarder(const QString &path)
        : m_path(QDir::cleanPath(path))
    { }

    bool forwards(const QString &path) const override { return QDir::cleanPath(path) == m_path; }
    bool openNew(QFile *, QIODevice::OpenMode, QFile::Permissions, bool) override { return false; }
    bool createSymLink(const QString &, const QString &, QString *) override { return false; }
    bool createHardLink(const QString &, const QString &, QString *) override { return false; }
    bool renameOverwrite(const QString &, const QString &, QString *error) override
    {
        if (error)
            *error = QStringLiteral("refused");
        return false;
    }
    bool replaceRewritten(const QString &, const QString &, QString *error) override
    {
        return renameOverwrite(QString(), QString(), error);
    }
    bool sync(const QString &, QString *) override { return true; }
    bool sync(QFile *, QString *) override { return true; }
    FileAccess::Removal removeOrMoveAside(const QString &, bool, QString *, QString *,
                                          QString *) override
    {
        return FileAccess::Removal::Failed;
    }

private:
    const QString m_path;
};

// An engine started from a payload, as the program starts one; it owns the operations that
// the content read, so it goes first.
struct Engine
{
    Engine(const QString &payload, qint64 marker)
        : content(BinaryContent::readAndRegisterFromBinary(payload))
        , core(new PackageManagerCore(marker, content.performedOperations()))
        , d(PackageManagerCorePrivate::get(core.get()))
    { }

    QList<VexoUpdater::UpdateOperation *> performed() const
    {
        return d->m_performedOperationsOld + d->m_performedOperationsCurrentSession;
    }

    BinaryContent content;
    std::unique_ptr<PackageManagerCore> core;
    PackageManagerCorePrivate *const d;
};

qint64 lastInt64(const QByteArray &data)
{
    qint64 value = 0;
    for (int i = 0; i < 8; ++i)
        value |= qint64(quint8(data.at(data.size() - 8 + i))) << (8 * i);
    return value;
}

QFile::Permissions modeBits(const QString &path)
{
    return QFileInfo(path).permissions()
        & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
           | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
           | QFile::ExeOther);
}

} // namespace

class tst_MaintenanceToolWriter : public QObject
{
    Q_OBJECT

private:
    KwTest::TestFolder m_folder;
    QString m_target;
    QTextCodec *m_localeCodec = nullptr;
    // Without an instance the restart request could not be seen; an empty program starts
    // nothing should a request survive a failed test.
    VexoSelfRestarter m_restarter { 0, nullptr };

    static QString ownName()
    {
        return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    }
    static QString contents()
    {
        return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1String("/.."));
    }
    static QString ownPayload() { return contents() + QLatin1String("/Resources/installer.dat"); }
    QString tool(const QString &name) const
    {
        return m_target + QLatin1Char('/') + name + QLatin1String(".app/Contents/MacOS/") + name;
    }
    QString toolPayload(const QString &name) const
    {
        return m_target + QLatin1Char('/') + name
            + QLatin1String(".app/Contents/Resources/installer.dat");
    }
    QString target(const QString &name) const { return m_target + QLatin1Char('/') + name; }

    QByteArray infoPlist(const QString &executable) const
    {
        return QStringLiteral(
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"
                   "<dict>\n\t<key>CFBundleExecutable</key>\n\t<string>%1</string>\n"
                   "\t<key>CFBundleGetInfoString</key>\n"
                   "\t<string>Kit für Ünïcode – %1</string>\n"
                   "\t<string>%1.old</string><string>%1</string>\n</dict>\n</plist>\n")
            .arg(executable)
            .toUtf8();
    }

    // The installer's bundle: its payload names the tool and the target directory, and its
    // support files lie beside.
    void writeInstaller(const QString &toolName)
    {
        KwTest::PayloadBuilder builder;
        QVERIFY(builder.addConfig(QStringLiteral("<?xml version=\"1.0\"?>\n<Installer><Name>Kit"
                                                 "</Name><Version>1.0</Version><Title>Kit</Title>"
                                                 "<UninstallerName>%1</UninstallerName>"
                                                 "<TargetDir>%2</TargetDir></Installer>")
                                      .arg(toolName, m_target)
                                      .toUtf8()));
        QVERIFY(builder.writeFile(ownPayload()));
        QVERIFY(KwTest::writeFile(contents() + QLatin1String("/Info.plist"), infoPlist(ownName())));
        QVERIFY(KwTest::writeFile(contents() + QLatin1String("/PkgInfo"), "APPL????"));
    }

    static void perform(Engine *engine, const QString &directory)
    {
        VexoUpdater::UpdateOperation *mkdir
            = VexoUpdater::UpdateOperationFactory::instance().create(QStringLiteral("Mkdir"));
        mkdir->setArguments({ directory });
        engine->d->m_performedOperationsCurrentSession.append(mkdir);
        QVERIFY(mkdir->performOperation());
    }

    // An installation that performed one operation and wrote its tool.
    void install(const QString &toolName)
    {
        writeInstaller(toolName);
        Engine installer(ownPayload(), BinaryContent::MagicInstallerMarker);
        perform(&installer, target(QStringLiteral("docs")));
        installer.d->writeUninstaller(installer.performed());
        QVERIFY(!installer.d->statusCanceledOrFailed());
    }

    // An installation of the tool "maintain" whose executable is then replaced by a few bytes,
    // so that a test sees whether a later write replaced it.
    void installWithStandIn()
    {
        install(QStringLiteral("maintain"));
        QVERIFY(KwTest::writeFile(tool(QStringLiteral("maintain")), "old tool"));
    }

    // Reads the record back as the tool does at start-up: its operations, each as name and
    // arguments.
    QStringList recordedDirectories(const QString &toolName)
    {
        const BinaryContent content
            = BinaryContent::readAndRegisterFromBinary(toolPayload(toolName));
        if (content.magicMarker() != BinaryContent::MagicUninstallerMarker)
            return { QStringLiteral("marker %1").arg(content.magicMarker()) };
        QStringList directories;
        const QList<VexoUpdater::UpdateOperation *> operations = content.performedOperations();
        for (VexoUpdater::UpdateOperation *operation : operations)
            directories.append(operation->name() + QLatin1Char(' ')
                               + operation->arguments().join(','));
        qDeleteAll(operations);
        return directories;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The bundle's own copies need the installer's operations by name.
        Pakmor::init();
        m_localeCodec = QTextCodec::codecForLocale();
    }

    void init()
    {
        QVERIFY(m_folder.renew());
        m_target = m_folder.filePath(QStringLiteral("target"));
        QVERIFY(QDir().mkpath(m_target));
    }

    void cleanup()
    {
        FileAccess::setForwarder(nullptr);
        QTextCodec::setCodecForLocale(m_localeCodec);
        VexoSelfRestarter::setRestartOnQuit(false);
    }

    void installerWritesTool_data()
    {
        QTest::addColumn<QString>("toolName");
        QTest::addColumn<QString>("plistName");
        QTest::newRow("plain name") << "maintain"
                                    << "maintain";
        // The property list names the tool up to its first dot; the files use the whole name.
        QTest::newRow("name with a dot") << "kit.tool"
                                         << "kit";
    }

    void installerWritesTool()
    {
        QFETCH(QString, toolName);
        QFETCH(QString, plistName);
        // A locale that cannot hold the property list's characters must not reach it.
        QTextCodec *ascii = QTextCodec::codecForName("US-ASCII");
        QVERIFY(ascii);
        QTextCodec::setCodecForLocale(ascii);
        writeInstaller(toolName);
        {
            KwTest::MessageCapture log;
            Engine installer(ownPayload(), BinaryContent::MagicInstallerMarker);
            QCOMPARE(installer.core->uninstallerName(), tool(toolName));
            perform(&installer, target(QStringLiteral("docs")));
            installer.d->writeUninstaller(installer.performed());
            QCOMPARE(installer.core->status(), PackageManagerCore::Unfinished);
            QVERIFY(log.lines.contains(QStringLiteral("Maintenance tool restart: false.")));
            // This run's operations now belong to the earlier ones, the tool's folder with them.
            QCOMPARE(installer.d->m_performedOperationsOld.count(), 2);
            QVERIFY(installer.d->m_performedOperationsCurrentSession.isEmpty());
        }

        const QString executable = tool(toolName);
        QCOMPARE(modeBits(executable),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                     | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        QVERIFY(KwTest::readFile(executable)
                == KwTest::readFile(QCoreApplication::applicationFilePath()));
        const QString toolContents = QFileInfo(executable).absolutePath() + QLatin1String("/..");
        QCOMPARE(QString::fromUtf8(KwTest::readFile(toolContents + QLatin1String("/Info.plist"))),
                 QString::fromUtf8(infoPlist(ownName()))
                     .replace(QLatin1String("<string>") + ownName() + QLatin1String("</string>"),
                              QLatin1String("<string>") + plistName + QLatin1String("</string>")));
        QCOMPARE(KwTest::readFile(toolContents + QLatin1String("/PkgInfo")),
                 QByteArray("APPL????"));
        QCOMPARE(KwTest::readFile(toolPayload(toolName)),
                 KwTest::PayloadBuilder::minimalInstallerDat());

        const QByteArray data = KwTest::readFile(target(toolName + QLatin1String(".dat")));
        QCOMPARE(lastInt64(data), qint64(BinaryContent::MagicCookieDat));
        // The bundle's copies are not recorded: removing the bundle removes them.
        QCOMPARE(recordedDirectories(toolName),
                 QStringList({ QStringLiteral("Mkdir ") + target(QStringLiteral("docs")),
                               QStringLiteral("Mkdir ") + QFileInfo(executable).absolutePath() }));
    }

    void maintenanceToolWrite_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<bool>("replacement");
        // A step of the run made the new base (a copy of it): it goes once it is the tool.
        // Else it is a file of the user's, and stays where it is.
        QTest::addColumn<bool>("madeByTheRun");
        QTest::addColumn<bool>("restart");
        QTest::newRow("update") << qint64(BinaryContent::MagicUpdaterMarker) << false << false
                                << false;
        QTest::newRow("update with a new base")
            << qint64(BinaryContent::MagicUpdaterMarker) << true << true << true;
        QTest::newRow("update with a new base of the user's")
            << qint64(BinaryContent::MagicUpdaterMarker) << true << false << true;
        QTest::newRow("package manager with a new base")
            << qint64(BinaryContent::MagicPackageManagerMarker) << true << true << false;
    }

    void maintenanceToolWrite()
    {
        QFETCH(qint64, marker);
        QFETCH(bool, replacement);
        QFETCH(bool, madeByTheRun);
        QFETCH(bool, restart);
        installWithStandIn();
        const QString executable = tool(QStringLiteral("maintain"));
        const QString base = m_folder.filePath(QStringLiteral("base"));
        // A program, as far as its executable format's magic tells.
        const QByteArray newBase = QByteArrayLiteral("\x7f"
                                                     "ELF new base");
        QVERIFY(KwTest::writeFile(base, newBase));
        const QByteArray oldData = KwTest::readFile(target(QStringLiteral("maintain.dat")));

        Engine maintenance(toolPayload(QStringLiteral("maintain")), marker);
        perform(&maintenance, target(QStringLiteral("extra")));
        if (replacement)
            maintenance.core->setSetupHostBinary(QStringLiteral("@TargetDir@/../base"));
        if (madeByTheRun) {
            VexoUpdater::UpdateOperation *const copy
                = VexoUpdater::UpdateOperationFactory::instance().create(QStringLiteral("Copy"));
            copy->setArguments({ m_folder.filePath(QStringLiteral("downloaded")), base });
            maintenance.d->m_ownedOperations.append(copy);
            maintenance.d->m_unrecordedRun.performed.append(copy);
        }

        // Nothing to write yet.
        maintenance.core->writeUninstaller();
        QCOMPARE(KwTest::readFile(target(QStringLiteral("maintain.dat"))), oldData);
        QVERIFY(!QFile::exists(target(QStringLiteral("components.xml"))));

        maintenance.d->m_needToWriteUninstaller = true;
        maintenance.d->m_updaterApplication.packagesInfo()->installPackage(
            QStringLiteral("kit.docs"), QStringLiteral("1.0"), QString(), QString(), {}, false,
            false, 0, QString());
        VexoSelfRestarter::setRestartOnQuit(true); // an earlier request of the run
        KwTest::MessageCapture log;
        maintenance.core->writeUninstaller();
        QVERIFY2(!log.text().contains(QLatin1String("WriteError")), qPrintable(log.text()));
        QCOMPARE(maintenance.core->status(), PackageManagerCore::Unfinished);
        QVERIFY(!maintenance.d->m_needToWriteUninstaller);
        QVERIFY(QFile::exists(target(QStringLiteral("components.xml"))));

        QCOMPARE(KwTest::readFile(executable), replacement ? newBase : "old tool");
        QCOMPARE(QFile::exists(base), !madeByTheRun);
        QCOMPARE(maintenance.core->needsRestart(), replacement);
        QCOMPARE(VexoSelfRestarter::restartOnQuit(), restart);
        QCOMPARE(log.lines.contains(QStringLiteral("Maintenance tool restart: true.")), restart);
        QCOMPARE(log.lines.contains(QStringLiteral("Maintenance tool restart: false.")),
                 replacement && !restart);
        QCOMPARE(KwTest::readFile(toolPayload(QStringLiteral("maintain"))),
                 KwTest::PayloadBuilder::minimalInstallerDat());
        QCOMPARE(recordedDirectories(QStringLiteral("maintain")).count(), 3);
        QCOMPARE(recordedDirectories(QStringLiteral("maintain")).last(),
                 QStringLiteral("Mkdir ") + target(QStringLiteral("extra")));

        // Written once: a second call finds nothing pending.
        QVERIFY(QFile::remove(target(QStringLiteral("maintain.dat"))));
        maintenance.core->writeUninstaller();
        QVERIFY(!QFile::exists(target(QStringLiteral("maintain.dat"))));
    }

    void failedWriteKeepsOldFiles_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QString>("refused"); // no rename may replace this file
        QTest::addColumn<bool>("dataKept");
        QTest::addColumn<bool>("toolKept");
        const qint64 installer = BinaryContent::MagicInstallerMarker;
        const qint64 updater = BinaryContent::MagicUpdaterMarker;
        QTest::newRow("data file not replaceable") << updater << "maintain.dat" << true << true;
        // The data file is replaced last: the record stays the old one with the old tool.
        QTest::newRow("tool not replaceable")
            << installer << "maintain.app/Contents/MacOS/maintain" << true << true;
        // The new executable takes the record, but the write has failed all the same.
        QTest::newRow("data file not writable") << installer << "maintain.dat.new" << true << false;
        // Without a new executable the record has nowhere else to go.
        QTest::newRow("data file not writable, no new executable")
            << updater << "maintain.dat.new" << true << true;
    }

    void failedWriteKeepsOldFiles()
    {
        QFETCH(qint64, marker);
        QFETCH(QString, refused);
        QFETCH(bool, dataKept);
        QFETCH(bool, toolKept);
        installWithStandIn();
        const QString executable = tool(QStringLiteral("maintain"));
        const QByteArray oldData = KwTest::readFile(target(QStringLiteral("maintain.dat")));

        Engine engine(marker == BinaryContent::MagicInstallerMarker
                          ? ownPayload()
                          : toolPayload(QStringLiteral("maintain")),
                      marker);
        perform(&engine, target(QStringLiteral("extra")));
        engine.d->m_needToWriteUninstaller = true;
        RefusingForwarder forwarder(target(refused));
        FileAccess::setForwarder(&forwarder);

        KwTest::MessageCapture log;
        engine.core->writeUninstaller();
        FileAccess::setForwarder(nullptr);
        QVERIFY2(log.text().contains(QLatin1String(
                     "created critical message box WriteError: 'Error writing Uninstaller'")),
                 qPrintable(log.text()));
        QCOMPARE(engine.core->status(), PackageManagerCore::Failure);
        QVERIFY(!engine.d->m_needToWriteUninstaller);
        QVERIFY(!VexoSelfRestarter::restartOnQuit());

        const QByteArray data = KwTest::readFile(target(QStringLiteral("maintain.dat")));
        QCOMPARE(data == oldData, dataKept);
        QCOMPARE(lastInt64(data), qint64(BinaryContent::MagicCookieDat));
        const QByteArray written = KwTest::readFile(executable);
        QCOMPARE(written == "old tool", toolKept);
        if (!toolKept)
            QCOMPARE(lastInt64(written), qint64(BinaryContent::MagicCookie));
    }

    // The installer's write fails for want of room: nothing of the tool stays behind, neither
    // the bundle nor the files beside it, as no tool would be there to remove them. The
    // operations this run recorded stay for the rollback.
    void failedFirstWriteLeavesNoParts()
    {
        writeInstaller(QStringLiteral("maintain"));
        Engine installer(ownPayload(), BinaryContent::MagicInstallerMarker);
        perform(&installer, target(QStringLiteral("docs")));
        QString message;
        // The reason names the limit that the write met.
        QString limitText;
        {
            const KwTest::FileSizeLimit limit(100000);
            QVERIFY(limit.isActive());
            limitText = VexoUpdater::fileSizeLimitText();
            try {
                installer.d->writeUninstaller(installer.performed());
            } catch (const Pakmor::Error &error) {
                message = error.message();
            }
        }
        QVERIFY2(message.startsWith(QStringLiteral("Could not write uninstaller to %1.new: ")
                                        .arg(tool(QStringLiteral("maintain")))),
                 qPrintable(message));
        QVERIFY2(limitText.startsWith(QString::fromLocal8Bit(std::strerror(EFBIG))),
                 qPrintable(limitText));
        QVERIFY2(message.endsWith(limitText), qPrintable(message));
        QCOMPARE(installer.core->status(), PackageManagerCore::Failure);
        QCOMPARE(installer.core->error(), message);
        QCOMPARE(QDir(m_target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList(QStringLiteral("docs")));
    }

    void removalDeletesTool()
    {
        install(QStringLiteral("maintain"));
        QVERIFY(KwTest::writeFile(target(QStringLiteral("components.xml")), "<Packages/>"));

        QProcess removal;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(ChildVariable), QStringLiteral("1"));
        removal.setProcessEnvironment(environment);
        removal.setProcessChannelMode(QProcess::MergedChannels);
        removal.start(tool(QStringLiteral("maintain")), { QStringLiteral("removalChild") });
        QVERIFY(removal.waitForFinished(180000));
        QVERIFY2(removal.exitStatus() == QProcess::NormalExit && removal.exitCode() == 0,
                 removal.readAll().constData());

        QVERIFY(!QFileInfo::exists(target(QStringLiteral("maintain.app"))));
        QVERIFY(!QFileInfo::exists(target(QStringLiteral("components.xml"))));
        // The removal run takes the rest along with the target directory.
        QVERIFY(QFileInfo::exists(target(QStringLiteral("maintain.dat"))));
        QVERIFY(QFileInfo::exists(target(QStringLiteral("maintain.ini"))));
    }

    // The removal run's last step, run by removalDeletesTool() in the tool it wrote, which is a
    // copy of this test.
    void removalChild()
    {
        if (qEnvironmentVariableIsEmpty(ChildVariable))
            QSKIP("Runs inside the maintenance tool that removalDeletesTool() writes.");
        const QString executable = QCoreApplication::applicationFilePath();
        Engine removal(ownPayload(), BinaryContent::MagicUninstallerMarker);
        QCOMPARE(removal.core->value(QStringLiteral("TargetDir")),
                 QDir::cleanPath(contents() + QLatin1String("/../..")));
        removal.d->deleteUninstaller();
        QVERIFY(!QFileInfo::exists(executable));
    }
};

QTEST_GUILESS_MAIN(tst_MaintenanceToolWriter)

#include "tst_maintenancetoolwriter.moc"
