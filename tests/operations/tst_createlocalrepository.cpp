/*
 * Runs CreateLocalRepositoryOperation with two arguments: the installer payload file and a base
 * folder. The repository is built in base/repository/. Installer metadata is registered as Qt
 * resources by registerMetadata(), and writePayload() writes package archives behind an executable
 * prefix; tests call registerMetadata() before the operation runs, and cleanup() unregisters the
 * image afterwards. The tests check the repository layout, the progress fractions, and the
 * "files", "createddir" and "local-repo" values. Undo rebuilt from those stored values alone
 * removes what was written and nothing the user put there. Failures must leave their writes
 * recorded for undo, and an offline-only installer replaces an old repository.
 */
#include "installer/operations/createlocalrepositoryoperation.h"
#include "installer/payload/lib7z.h"
#include "common/enginefixture.h"
#include "common/payloadbuilder.h"
#include "common/testfolder.h"
#include "common/testutils.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QResource>
#include <QSignalSpy>
#include <QTest>

using Pakmor::CreateLocalRepositoryOperation;

namespace {

using Files = QMap<QString, QByteArray>;

// A is listed at 1.0 and again at 2.0; only the 2.0 entry matches archives in the payload. B is
// not listed at all.
const QByteArray UpdatesXml = "<Updates><ApplicationName>Kit</ApplicationName>"
                              "<PackageUpdate><Name>A</Name><Version>1.0</Version></PackageUpdate>"
                              "<PackageUpdate><Name>C</Name><Version>3.0</Version></PackageUpdate>"
                              "<PackageUpdate><Name>A</Name><Version>2.0</Version></PackageUpdate>"
                              "</Updates>";

// The metadata of an installer: A (listed twice, the later version counts), B with a folder but
// not listed, C listed without a folder, and the installer's own files that a repository must
// not keep.
Files installerMetadata()
{
    // Paths under "metadata/" become ":/metadata/..." once registered as resources.
    return { { QStringLiteral("metadata/Updates.xml"), UpdatesXml },
             { QStringLiteral("metadata/A/package.xml"), "<Package/>" },
             { QStringLiteral("metadata/A/script.qs"), "// script" },
             { QStringLiteral("metadata/A/sub/keep.txt"), "kept" },
             { QStringLiteral("metadata/B/package.xml"), "<Package/>" },
             { QStringLiteral("metadata/installer-config/config.xml"), "<Installer/>" },
             { QStringLiteral("metadata/config/config.xml"), "<Installer/>" },
             { QStringLiteral("metadata/meta.qrc"), "<RCC/>" } };
}

QStringList archiveEntries(const QString &path)
{
    // An unreadable file gives an empty list, so a caller's contains() check then fails.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringList();
    QStringList names;
    for (const Lib7z::File &entry : Lib7z::listArchive(&file))
        names.append(entry.path);
    // Sorted so comparisons do not depend on the archive's order.
    names.sort();
    return names;
}

QStringList filesOf(const VexoUpdater::UpdateOperation &op)
{
    // The "files" value lists every path the operation wrote, which undo later removes.
    return op.value(QStringLiteral("files")).toStringList();
}

} // namespace

class tst_CreateLocalRepository : public QObject
{
    Q_OBJECT

private:
    // Registers files as the running installer's resources (":/<path>").
    void registerMetadata(const Files &files)
    {
        // The image lives in m_image because the resource system reads it in place until cleanup()
        // unregisters it.
        m_image = KwTest::PayloadBuilder::resourceImage(files);
        QVERIFY(!m_image.isEmpty());
        QVERIFY(QResource::registerResource(reinterpret_cast<const uchar *>(m_image.constData())));
    }

    QString writePayload()
    {
        KwTest::PayloadBuilder builder;
        // Puts bytes before the archives, as an installer executable would.
        builder.setPrefix("executable part");
        // Archive names begin with the version from Updates.xml: 2.0 for A, 1.0 for B, 3.0 for C.
        builder.addArchive("A", "2.0data.7z", "archive of A");
        builder.addArchive("A", "2.0more.7z", "second archive of A");
        builder.addArchive("B", "1.0data.7z", "archive of B");
        builder.addArchive("C", "3.0data.7z", "archive of C");
        const QString path = m_folder.filePath(QStringLiteral("installer"));
        // An empty path signals that the payload could not be written.
        return builder.writeFile(path) ? path : QString();
    }

    KwTest::TestFolder m_folder;
    QByteArray m_image;

private Q_SLOTS:
    void init() { QVERIFY(m_folder.renew()); }

    // Runs after each test function, so the next test's metadata does not overlay this one.
    void cleanup()
    {
        if (!m_image.isEmpty()) {
            QResource::unregisterResource(reinterpret_cast<const uchar *>(m_image.constData()));
            m_image.clear();
        }
    }

    void buildsRepositoryAndUndoesItLater()
    {
        registerMetadata(installerMetadata());
        const QString payload = writePayload();
        QVERIFY(!payload.isEmpty());
        const QString base = m_folder.filePath(QStringLiteral("target"));
        // The trailing slash matches the "local-repo" value exactly.
        const QString repo = base + QStringLiteral("/repository/");

        CreateLocalRepositoryOperation op;
        QCOMPARE(op.name(), QStringLiteral("CreateLocalRepository"));
        op.setArguments({ payload, base });
        QSignalSpy progress(&op, &CreateLocalRepositoryOperation::progressChanged);
        QSignalSpy output(&op, &CreateLocalRepositoryOperation::outputTextChanged);
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        QCOMPARE(op.error(), 0);

        QList<double> fractions;
        for (const QList<QVariant> &args : qAsConst(progress))
            fractions.append(args.at(0).toDouble());
        // Five steps in quarters, from 0.0 to 1.0.
        QCOMPARE(fractions, (QList<double> { 0.0, 0.25, 0.5, 0.75, 1.0 }));
        QCOMPARE(op.value(QStringLiteral("local-repo")).toString(), repo);
        // The base folder did not exist before, so it is recorded as created and undo may remove
        // it.
        QCOMPARE(op.value(QStringLiteral("createddir")).toString(), base);

        QCOMPARE(KwTest::readFile(repo + QStringLiteral("Updates.xml")), UpdatesXml);
        // A: metadata packed (the later version), its files gone, subfolders kept, archives copied.
        QCOMPARE(
            QDir(repo + QStringLiteral("A")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            (QStringList { QStringLiteral("2.0data.7z"), QStringLiteral("2.0meta.7z"),
                           QStringLiteral("2.0more.7z"), QStringLiteral("sub") }));
        // The meta archive holds A's metadata files under the package name.
        QVERIFY(archiveEntries(repo + QStringLiteral("A/2.0meta.7z"))
                    .contains(QStringLiteral("A/script.qs")));
        QCOMPARE(KwTest::readFile(repo + QStringLiteral("A/2.0more.7z")),
                 QByteArray("second archive of A"));
        QCOMPARE(KwTest::readFile(repo + QStringLiteral("A/sub/keep.txt")), QByteArray("kept"));
        // B: not listed, so nothing packed, but its archives are there.
        QCOMPARE(QDir(repo + QStringLiteral("B")).entryList(QDir::Files),
                 (QStringList { QStringLiteral("1.0data.7z"), QStringLiteral("package.xml") }));
        // C: listed without metadata: the meta archive of an empty folder, and its archive, or
        // an installation from the repository would find nothing to unpack.
        QCOMPARE(QDir(repo + QStringLiteral("C")).entryList(QDir::Files),
                 (QStringList { QStringLiteral("3.0data.7z"), QStringLiteral("3.0meta.7z") }));
        QCOMPARE(KwTest::readFile(repo + QStringLiteral("C/3.0data.7z")),
                 QByteArray("archive of C"));
        // No installer configuration, no resource description.
        QVERIFY(!QFileInfo::exists(repo + QStringLiteral("installer-config")));
        QVERIFY(!QFileInfo::exists(repo + QStringLiteral("config")));
        QVERIFY(!QFileInfo::exists(repo + QStringLiteral("meta.qrc")));
        // 0x7777 keeps only the permission bits: read and write for the owner, read only for group
        // and others.
        QCOMPARE(QFileInfo(repo + QStringLiteral("B/package.xml")).permissions() & 0x7777,
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser
                     | QFile::ReadGroup | QFile::ReadOther);

        const QStringList files = filesOf(op);
        QCOMPARE(files.first(), repo + QStringLiteral("C/3.0data.7z"));
        QVERIFY(files.contains(repo + QStringLiteral("A/2.0meta.7z")));
        QVERIFY(files.contains(repo + QStringLiteral("Updates.xml")));
        for (const QString &file : files)
            QVERIFY2(QFileInfo::exists(file), qPrintable(file));
        // A's package.xml went into the meta archive and is gone from disk, so it is not listed
        // for removal.
        QVERIFY(!files.contains(repo + QStringLiteral("A/package.xml")));
        QVERIFY(output.count() >= 6);

        // A later run undoes from the stored arguments and values alone.
        CreateLocalRepositoryOperation later;
        // Only the arguments, "files" and "createddir" are carried over; "local-repo" is not
        // needed to undo.
        later.setArguments(op.arguments());
        later.setValue(QStringLiteral("files"), files);
        later.setValue(QStringLiteral("createddir"), op.value(QStringLiteral("createddir")));
        QSignalSpy undoProgress(&later, &CreateLocalRepositoryOperation::progressChanged);
        QVERIFY2(later.undoOperation(), qPrintable(later.errorString()));
        QCOMPARE(later.error(), 0);
        // The created base goes entirely, while the scratch folder above it stays.
        QVERIFY(!QFileInfo::exists(base));
        QVERIFY(QFileInfo::exists(m_folder.path()));
        QVERIFY(filesOf(later).isEmpty());
        QCOMPARE(undoProgress.last().at(0).toDouble(), 1.0);
    }

    void undoKeepsWhatExistedBefore()
    {
        registerMetadata(installerMetadata());
        const QString payload = writePayload();
        const QString base = m_folder.filePath(QStringLiteral("target"));
        const QString foreign = base + QStringLiteral("/repository/own/own.txt");
        // A file created before the run makes base and base/repository exist already.
        QVERIFY(KwTest::writeFile(foreign, "own"));

        CreateLocalRepositoryOperation op;
        op.setArguments({ payload, base });
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        // With base already there, "/" is recorded as the created folder.
        QCOMPARE(op.value(QStringLiteral("createddir")).toString(), QStringLiteral("/"));
        QVERIFY(op.undoOperation());
        QCOMPARE(op.error(), 0);
        // Only the user's own folder is left in the repository folder after undo.
        QCOMPARE(QDir(base + QStringLiteral("/repository"))
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList(QStringLiteral("own")));
        QCOMPARE(QDir(base + QStringLiteral("/repository/own")).entryList(QDir::Files),
                 QStringList(QStringLiteral("own.txt")));
    }

    // A recorded file that cannot be removed stops the undo; the list is emptied all the same.
    void undoStopsAtMissingFile()
    {
        const QString gone = m_folder.filePath(QStringLiteral("repository/gone.7z"));
        const QString kept = m_folder.filePath(QStringLiteral("repository/kept.7z"));
        // Only "kept" exists; "gone" comes first in the list and cannot be removed.
        QVERIFY(KwTest::writeFile(kept, "kept"));

        CreateLocalRepositoryOperation op;
        op.setValue(QStringLiteral("files"), QStringList { gone, kept });
        op.setValue(QStringLiteral("createddir"), m_folder.filePath(QStringLiteral("repository")));
        QSignalSpy progress(&op, &CreateLocalRepositoryOperation::progressChanged);
        QVERIFY(!op.undoOperation());
        QCOMPARE(op.error(), 1);
        QCOMPARE(op.errorString(), QStringLiteral("Could not remove %1.").arg(gone));
        // The undo stopped at "gone", so "kept" was never removed.
        QVERIFY(QFileInfo::exists(kept));
        QVERIFY(filesOf(op).isEmpty());
        // Progress still ends at 1.0 after a failed undo.
        QCOMPARE(progress.last().at(0).toDouble(), 1.0);
    }

    void wrongArgumentCount_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("one") << 1;
        QTest::newRow("three") << 3;
    }

    void wrongArgumentCount()
    {
        QFETCH(int, count);
        CreateLocalRepositoryOperation op;
        QStringList args;
        // Builds count paths in the scratch folder; their content does not matter.
        for (int i = 0; i < count; ++i)
            args.append(m_folder.filePath(QString::number(i)));
        op.setArguments(args);
        QSignalSpy progress(&op, &CreateLocalRepositoryOperation::progressChanged);
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), 1);
        QCOMPARE(op.errorString(),
                 QStringLiteral("Invalid arguments in CreateLocalRepository: %1 arguments given, "
                                "2 expected.")
                     .arg(count));
        QCOMPARE(progress.last().at(0).toDouble(), 1.0);
        // "files" is set even when the arguments are refused, just empty.
        QVERIFY(op.hasValue(QStringLiteral("files")));
        QVERIFY(filesOf(op).isEmpty());
        // Nothing at all was written to the scratch folder.
        QVERIFY(QDir(m_folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }

    // Every failure leaves what was written recorded, so that the undo that follows removes it.
    void failureIsUndone_data()
    {
        QTest::addColumn<Files>("metadata");
        QTest::addColumn<bool>("withPayload");
        QTest::addColumn<QString>("message");

        // A file of 4096 'x' bytes has no payload marker to find.
        QTest::newRow("no payload") << installerMetadata() << false
                                    << QStringLiteral("Searched whole file, no marker found");
        Files noUpdates = installerMetadata();
        noUpdates.remove(QStringLiteral("metadata/Updates.xml"));
        // Without Updates.xml the run fails when opening it.
        QTest::newRow("no Updates.xml")
            << noUpdates << true << QStringLiteral("Could not open file: ");
        Files broken = installerMetadata();
        broken[QStringLiteral("metadata/Updates.xml")] = "<Updates><PackageUpdate>";
        // Truncated XML fails when it is read.
        QTest::newRow("broken Updates.xml") << broken << true << QStringLiteral("Could not read: ");
        Files climbing = installerMetadata();
        // repository/ plus ../../escaped would resolve to the scratch folder's "escaped".
        climbing[QStringLiteral("metadata/Updates.xml")]
            = "<Updates><PackageUpdate><Name>../../escaped</Name><Version>1</Version>"
              "</PackageUpdate></Updates>";
        QTest::newRow("name leaving the repository")
            << climbing << true << QStringLiteral("Invalid name in the installer's payload");
        Files climbingVersion = installerMetadata();
        // A version with "/../" must be refused the same way as a name.
        climbingVersion[QStringLiteral("metadata/Updates.xml")]
            = "<Updates><PackageUpdate><Name>A</Name><Version>/../../x</Version>"
              "</PackageUpdate></Updates>";
        QTest::newRow("version leaving the repository")
            << climbingVersion << true << QStringLiteral("Invalid name in the installer's payload");
    }

    void failureIsUndone()
    {
        QFETCH(Files, metadata);
        QFETCH(bool, withPayload);
        QFETCH(QString, message);

        registerMetadata(metadata);
        QString payload = m_folder.filePath(QStringLiteral("installer"));
        if (withPayload)
            payload = writePayload();
        else
            QVERIFY(KwTest::writeFile(payload, QByteArray(4096, 'x')));
        const QString base = m_folder.filePath(QStringLiteral("target"));

        CreateLocalRepositoryOperation op;
        op.setArguments({ payload, base });
        QSignalSpy progress(&op, &CreateLocalRepositoryOperation::progressChanged);
        QVERIFY(!op.performOperation());
        // Each of these failures reports code 128 and ends progress at 1.0.
        QCOMPARE(op.error(), 128);
        QVERIFY2(op.errorString().startsWith(message), qPrintable(op.errorString()));
        QCOMPARE(progress.last().at(0).toDouble(), 1.0);
        QVERIFY(!op.hasValue(QStringLiteral("local-repo")));
        // Something was written before the failure, and it stays recorded for the undo below.
        QVERIFY(!filesOf(op).isEmpty());
        // The climbing name and version produced nothing outside the target.
        QVERIFY(!QFileInfo::exists(m_folder.filePath(QStringLiteral("escaped"))));
        QVERIFY(!QFileInfo::exists(m_folder.filePath(QStringLiteral("x"))));

        // Undo removes everything the failed run left, including base.
        QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
        QVERIFY(!QFileInfo::exists(base));
    }

    void offlineInstallerReplacesOldRepository()
    {
        Files files = installerMetadata();
        files.insert(QStringLiteral("config/config-internal.ini"), "offlineOnly=true\n");
        registerMetadata(files);
        const QString payload = writePayload();
        const QString base = m_folder.filePath(QStringLiteral("target"));
        const QString stale = base + QStringLiteral("/repository/old/stale.7z");
        QVERIFY(KwTest::writeFile(stale, "stale"));
        // The stale file is read-only for its owner, yet it must still be removed.
        QVERIFY(QFile::setPermissions(stale, QFile::ReadOwner));

        // core is declared before op, so it is destroyed after op and outlives the pointer stored
        // below.
        auto core = KwTest::EngineFixture::engine(KwTest::EngineFixture::InstallerMarker,
                                                  m_folder.path());
        QVERIFY(core->isOfflineOnly());
        CreateLocalRepositoryOperation op;
        op.setArguments({ payload, base });
        // Passes the engine as the "installer" value; without it the old repository is not known
        // to be replaced.
        op.setValue(QStringLiteral("installer"), QVariant::fromValue(core.get()));
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        QVERIFY(!QFileInfo::exists(stale));
        QVERIFY(QFileInfo::exists(base + QStringLiteral("/repository/A/2.0meta.7z")));
    }
};

// Builds main() around a QCoreApplication, so no GUI is needed.
QTEST_GUILESS_MAIN(tst_CreateLocalRepository)

#include "tst_createlocalrepository.moc"
