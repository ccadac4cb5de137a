// A found update: its record, the operations that would apply it and the download of its file.
#include "updater/records/application.h"
#include "updater/discovery/update.h"
#include "updater/operations/updateoperation.h"

#include "common/memoryconfig.h"
#include "common/testutils.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace VexoUpdater;

namespace {

// Every update in these tests comes from this one source, named "repo" with priority 1; record()
// reads the name and the priority back through sourceInfo().
UpdateSourceInfo source(const QUrl &url)
{
    UpdateSourceInfo info;
    info.name = QStringLiteral("repo");
    info.title = QStringLiteral("Repository");
    info.url = url;
    info.priority = 1;
    return info;
}

// The record's fields: Name, Version and ReleaseDate become the three arguments of UpdatePackage,
// in that order, and CompatLevel becomes the single argument of UpdateCompatLevel.
QHash<QString, QVariant> packageData()
{
    return { { QStringLiteral("Name"), QStringLiteral("sdk.tools") },
             { QStringLiteral("Version"), QStringLiteral("1.2.0") },
             { QStringLiteral("ReleaseDate"), QStringLiteral("2012-03-01") },
             { QStringLiteral("CompatLevel"), QStringLiteral("3") } };
}

} // namespace

class tst_Update : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each test gets a new Application over an in-memory configuration, so nothing one test stores
    // reaches the next; cleanup() destroys it again.
    void init() { m_app.reset(new Application(new KwTest::MemoryConfig)); }
    void cleanup() { m_app.reset(); }

    // Rows give the update type as an int so that a value outside the named types (the "other
    // type" row) can be passed too.
    void operations_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("withData");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("arguments");

        const QStringList record { "sdk.tools", "1.2.0", "2012-03-01" };
        QTest::newRow("package update") << int(PackageUpdate) << true << "UpdatePackage" << record;
        QTest::newRow("new package") << int(NewPackage) << true << "UpdatePackage" << record;
        QTest::newRow("compat update")
            << int(CompatUpdate) << true << "UpdateCompatLevel" << QStringList { "3" };
        // Without data the operation still gets three arguments, each an empty string, rather than
        // fewer arguments.
        QTest::newRow("absent values")
            << int(PackageUpdate) << false << "UpdatePackage" << QStringList { "", "", "" };
        QTest::newRow("other type") << 8 << true << QString() << QStringList();
    }

    void operations()
    {
        QFETCH(int, type);
        QFETCH(bool, withData);
        QFETCH(QString, operation);
        QFETCH(QStringList, arguments);

        // Sizes of zero and an empty checksum are enough here, because only the operations built
        // from the record are read and nothing is downloaded.
        Update update(m_app.get(), source(QUrl(QStringLiteral("file:///nowhere"))),
                      UpdateType(type), QUrl(QStringLiteral("file:///nowhere/a.7z")),
                      withData ? packageData() : QHash<QString, QVariant>(), 0, 0, QByteArray());
        // An empty expected name means the type yields no operation at all; otherwise exactly one
        // is expected.
        QCOMPARE(update.operations().size(), operation.isEmpty() ? 0 : 1);
        if (operation.isEmpty())
            return;
        UpdateOperation *op = update.operations().first();
        QCOMPARE(op->name(), operation);
        QCOMPARE(op->arguments(), arguments);
        // The operation is bound to the same Application the update was made with.
        QCOMPARE(op->application(), m_app.get());
    }

    void record()
    {
        QHash<QString, QVariant> data = packageData();
        // A gopher URL is used so that no downloader handles the scheme, which the checks below
        // rely on.
        const QUrl url(QStringLiteral("gopher://example.com/repo/a.7z"));
        Update update(m_app.get(), source(QUrl(QStringLiteral("gopher://example.com/repo"))),
                      PackageUpdate, url, data, 10, 20, QByteArray(20, 'x'));

        QCOMPARE(update.parent(), m_app.get());
        QCOMPARE(update.name(), QStringLiteral("Update"));
        QCOMPARE(update.capabilities(), int(Task::Stoppable));
        QCOMPARE(update.application(), m_app.get());
        QCOMPARE(update.type(), PackageUpdate);
        QCOMPARE(update.updateUrl(), url);
        QCOMPARE(update.sourceInfo().name, QStringLiteral("repo"));
        QCOMPARE(update.sourceInfo().priority, 1);
        QCOMPARE(update.compressedSize(), quint64(10));
        QCOMPARE(update.uncompressedSize(), quint64(20));

        QCOMPARE(update.data(QStringLiteral("Name")).toString(), QStringLiteral("sdk.tools"));
        // The lookup is case-sensitive: "name" does not match "Name", so the given default comes
        // back.
        QCOMPARE(update.data(QStringLiteral("name"), QStringLiteral("none")).toString(),
                 QStringLiteral("none"));
        QCOMPARE(update.data(QStringLiteral("Missing"), 7).toInt(), 7);
        // "2012-03-01" from packageData() is read as an ISO date.
        QCOMPARE(update.releaseDate(), QDate(2012, 3, 1));

        // No downloader for the scheme: nothing to download, and running starts nothing.
        QVERIFY(!update.canDownload());
        QVERIFY(!update.isDownloaded());
        QVERIFY(update.downloadedFileName().isEmpty());
        QSignalSpy finished(&update, &Task::finished);
        QSignalSpy error(&update, QOverload<int, const QString &>::of(&Task::error));
        update.run();
        // The task counts as running even though nothing starts; the 50 ms wait shows that neither
        // finished nor error is emitted in that time.
        QVERIFY(update.isRunning());
        QTest::qWait(50);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(error.count(), 0);
    }

    void releaseDate_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QDate>("date");
        // Only yyyy-MM-dd text parses; other formats, an impossible day such as February 30, and a
        // missing key all give an invalid QDate.
        QTest::newRow("iso") << QVariant("2011-12-31") << QDate(2011, 12, 31);
        QTest::newRow("not a date") << QVariant("31.12.2011") << QDate();
        QTest::newRow("impossible") << QVariant("2011-02-30") << QDate();
        QTest::newRow("absent") << QVariant() << QDate();
    }

    void releaseDate()
    {
        QFETCH(QVariant, value);
        QFETCH(QDate, date);
        QHash<QString, QVariant> data;
        // For the absent row the key is left out entirely instead of being stored as an invalid
        // variant.
        if (value.isValid())
            data.insert(QStringLiteral("ReleaseDate"), value);
        Update update(m_app.get(), source(QUrl()), PackageUpdate, QUrl(), data, 0, 0, QByteArray());
        QCOMPARE(update.releaseDate(), date);
    }

    void download_data()
    {
        QTest::addColumn<bool>("matchingSha1");
        QTest::newRow("verified") << true;
        QTest::newRow("checksum differs") << false;
    }

    // The file is fetched and verified; a failed download is reported as the task's error and
    // leaves the update to its owner.
    void download()
    {
        QFETCH(bool, matchingSha1);

        QTemporaryDir dir;
        const QByteArray content("archive content");
        QVERIFY(KwTest::writeFile(dir.filePath(QStringLiteral("a.7z")), content));
        const QUrl url = QUrl::fromLocalFile(dir.filePath(QStringLiteral("a.7z")));
        // The mismatching checksum is twenty zero bytes, the length of a SHA-1 digest, so the two
        // checksums differ only in value.
        const QByteArray sha1 = matchingSha1
            ? QCryptographicHash::hash(content, QCryptographicHash::Sha1)
            : QByteArray(20, '\0');

        // A QPointer turns null if the update is deleted, which lets the test see whether the
        // update deletes itself after finishing or failing.
        QPointer<Update> update(new Update(m_app.get(), source(QUrl::fromLocalFile(dir.path())),
                                           PackageUpdate, url, packageData(), 0, 0, sha1));
        QVERIFY(update->canDownload());
        QSignalSpy finished(update.data(), &Task::finished);
        QSignalSpy error(update.data(), QOverload<int, const QString &>::of(&Task::error));
        update->run();
        // The test waits up to 30 s for either signal; the extra 20 ms of event processing gives
        // any deferred deletion time to happen before the pointer is checked.
        QVERIFY(QTest::qWaitFor([&] { return finished.count() + error.count() > 0; }, 30000));
        QTest::qWait(20);
        QVERIFY(update); // never deletes itself

        if (!matchingSha1) {
            QCOMPARE(finished.count(), 0);
            QCOMPARE(error.count(), 1);
            // A failed check is reported as error code 5 with this message; finished is not
            // emitted, and the update is not marked as downloaded.
            QCOMPARE(error.first().at(0).toInt(), 5);
            QCOMPARE(error.first().at(1).toString(),
                     QStringLiteral("Cryptographic hashes do not match."));
            QVERIFY(!update->isDownloaded());
            // The failed update stays alive, so the test deletes it itself.
            delete update;
            return;
        }

        QCOMPARE(finished.count(), 1);
        QCOMPARE(error.count(), 0);
        QVERIFY(update->isDownloaded());
        const QString downloaded = update->downloadedFileName();
        QCOMPARE(KwTest::readFile(downloaded), content);
        // Deleting the update removes its downloaded copy, while the source file at the URL stays,
        // so the download is a separate file.
        delete update;
        QVERIFY(!QFileInfo::exists(downloaded));
        QVERIFY(QFileInfo::exists(url.toLocalFile()));
    }

private:
    // Replaced in init() and released in cleanup(), so it is null between tests.
    std::unique_ptr<Application> m_app;
};

QTEST_GUILESS_MAIN(tst_Update)

#include "tst_update.moc"
