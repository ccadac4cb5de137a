// The update finder over file:// sources: which entries it offers, how it settles a package
// offered by several sources, its progress, its errors, the compatibility update and stopping.
#include "updater/records/application.h"
#include "updater/records/packagesinfo.h"
#include "updater/discovery/update.h"
#include "updater/discovery/updatefinder.h"
#include "updater/operations/updateoperation.h"
#include "updater/discovery/updatesourcesinfo.h"

#include "common/componentsxml.h"
#include "common/httptestserver.h"
#include "common/memoryconfig.h"
#include "common/testfolder.h"
#include "common/testutils.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <sys/resource.h>

#include <memory>

using namespace VexoUpdater;

namespace {

// Builds one UpdateFile element that fits any system, with compressed size 10, uncompressed size
// 20 and the file name name + ".7z"; priority() checks exactly these sizes and the URL ending
// "/sdk.tools.7z".
QString anyFile(const QString &name)
{
    return QStringLiteral("<UpdateFile OS=\"Any\" CompressedSize=\"10\" "
                          "UncompressedSize=\"20\">%1.7z</UpdateFile>")
        .arg(name);
}

// Builds one PackageUpdate entry. When rest is null, the entry gets anyFile(name) as its only
// file. A non-null rest replaces the files entirely, which lets platformFiles and
// requiredCompatLevel supply their own elements. The default release date, 2012-06-01, is later
// than the last update of sdk.tools (2012-01-10), so the date alone never holds back an entry that
// uses it.
QString package(const QString &name, const QString &version,
                const QString &releaseDate = QStringLiteral("2012-06-01"),
                const QString &rest = QString())
{
    return QStringLiteral("<PackageUpdate><Name>%1</Name><Version>%2</Version>"
                          "<ReleaseDate>%3</ReleaseDate>%4</PackageUpdate>")
        .arg(name, version, releaseDate, rest.isNull() ? anyFile(name) : rest);
}

// Wraps the entries in an Updates root with ApplicationVersion 1.0 and returns UTF-8 bytes. The
// application name is HTML-escaped, so a name holding '&' or '<' still gives well-formed XML. The
// default "SDK" is the name the installation takes as its own, as the "own name" row of
// applicationNames shows.
QByteArray updatesXml(const QString &packages,
                      const QString &applicationName = QStringLiteral("SDK"))
{
    return QStringLiteral("<Updates><ApplicationName>%1</ApplicationName>"
                          "<ApplicationVersion>1.0</ApplicationVersion>%2</Updates>")
        .arg(applicationName.toHtmlEscaped(), packages)
        .toUtf8();
}

// Gives one "name version from source" string per update, in the order the finder returns them.
// One QCOMPARE on the list therefore checks which source won each package and also the order of
// the updates.
QStringList describe(const QList<Update *> &updates)
{
    QStringList result;
    for (const Update *update : updates) {
        result.append(QStringLiteral("%1 %2 from %3")
                          .arg(update->data(QStringLiteral("Name")).toString(),
                               update->data(QStringLiteral("Version")).toString(),
                               update->sourceInfo().name));
    }
    return result;
}

// Sums user and system processor time of this process, in milliseconds: the seconds times 1000
// plus the summed microseconds divided by 1000. For example, 1 s 200000 us of user time and 0 s
// 900000 us of system time give 1000 + 1100 = 2100. Only differences between two calls are used,
// so where the count starts does not matter.
qint64 cpuMilliseconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

} // namespace

// Each slot runs between init() and cleanup(), so every test starts with a fresh folder, a fresh
// application and no update sources.
class tst_UpdateFinder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void noSources();
    void priority_data();
    void priority();
    void installedPackages_data();
    void installedPackages();
    void platformFiles_data();
    void platformFiles();
    void unusableEntryKeepsEarlierUpdate();
    void applicationNames_data();
    void applicationNames();
    void requiredCompatLevel();
    void progressWithTwoSources();
    void failedSourcesAreDropped();
    void rejectedCredentialsEndOnce();
    void failedSourceNamedWithoutPassword_data();
    void failedSourceNamedWithoutPassword();
    void compatUpdate_data();
    void compatUpdate();
    void stopWhileWaiting_data();
    void stopWhileWaiting();
    void stopAutoDeletingFinder();

private:
    // Writes Updates.xml into a folder of its own and appends the source at the end of the
    // list, keeping the order given (adding would sort by priority).
    QUrl addSource(const QString &name, const QByteArray &xml, int priority = 1);
    // Adds a source with any URL, including URLs that have no Updates.xml behind them: an
    // unsupported scheme, a folder that does not exist, a test HTTP server or a silent TCP server.
    void addSourceUrl(const QString &name, const QUrl &url, int priority = 1);
    // Creates a finder owned by m_app, with auto-delete off so its updates can still be read, and
    // runs it. The callers read the results as soon as run() returns, so run() finishes the search
    // before returning.
    UpdateFinder *runFinder(UpdateTypes type);

    // Renewed in init() and removed in cleanup(); holds components.xml and one subfolder per
    // source written by addSource.
    KwTest::TestFolder m_dir;
    // Finders are created with the application as their QObject parent, as noSources checks, so
    // resetting this pointer in cleanup() also deletes the finders that had auto-delete turned
    // off.
    std::unique_ptr<Application> m_app;
};

void tst_UpdateFinder::init()
{
    // Installed: sdk.tools 1.0 (last updated 2012-01-10), sdk.docs 1.0 (never updated).
    QVERIFY(m_dir.renew());
    // The packages list is read from this file; KwTest::ComponentsXml provides the installed
    // packages that the tests rely on, with sdk.tools and sdk.docs both at 1.0.
    const QString components = m_dir.filePath(QStringLiteral("components.xml"));
    QVERIFY(KwTest::writeFile(components, KwTest::ComponentsXml));

    m_app.reset(new Application(new KwTest::MemoryConfig));
    m_app->packagesInfo()->setFileName(components);
    // A failed parse here would make every version and date comparison in the tests below
    // meaningless, so the test stops early.
    QVERIFY(m_app->packagesInfo()->isValid());
    // As the installer does: the sources live in memory only.
    m_app->updateSourcesInfo()->setFileName(QString());
    // Each test then adds its own sources through addSourceUrl, in the order it needs.
    m_app->updateSourcesInfo()->refresh();
}

void tst_UpdateFinder::cleanup()
{
    // The application goes first, and with it any finders it owns, before the files they were
    // reading are removed.
    m_app.reset();
    m_dir.remove();
}

QUrl tst_UpdateFinder::addSource(const QString &name, const QByteArray &xml, int priority)
{
    // Each source gets a folder named after it. Its URL is that folder, so the URL of an update
    // becomes the folder URL + "/" + the file name in the entry.
    const QString folder = m_dir.filePath(name);
    KwTest::writeFile(folder + QStringLiteral("/Updates.xml"), xml);
    const QUrl url = QUrl::fromLocalFile(folder);
    addSourceUrl(name, url, priority);
    return url;
}

void tst_UpdateFinder::addSourceUrl(const QString &name, const QUrl &url, int priority)
{
    UpdateSourceInfo info;
    info.name = name;
    info.title = name;
    info.url = url;
    info.priority = priority;
    UpdateSourcesInfo *sources = m_app->updateSourcesInfo();
    // An index equal to the current count puts the new source after the last one.
    sources->setUpdateSourceInfoAt(sources->updateSourceInfoCount(), info);
}

UpdateFinder *tst_UpdateFinder::runFinder(UpdateTypes type)
{
    auto finder = new UpdateFinder(m_app.get());
    finder->setAutoDelete(false);
    finder->setUpdateType(type);
    finder->run();
    return finder;
}

// With only an unusable source there is nothing to fetch: the finder offers no updates, reports no
// error and never emits finished.
void tst_UpdateFinder::noSources()
{
    auto finder = new UpdateFinder(m_app.get());
    finder->setAutoDelete(false);
    // The constructor makes the application the finder's parent, and the default update type is
    // PackageUpdate alone.
    QCOMPARE(finder->parent(), m_app.get());
    QCOMPARE(finder->updateType(), UpdateTypes(PackageUpdate));
    // A scheme without a downloader is passed over without a message.
    addSourceUrl(QStringLiteral("gopher"), QUrl(QStringLiteral("gopher://example.com/repo")));

    QSignalSpy error(finder, QOverload<int, const QString &>::of(&Task::error));
    QSignalSpy finished(finder, &Task::finished);
    finder->run();
    QVERIFY(finder->updates().isEmpty());
    QCOMPARE(error.count(), 0);
    QCOMPARE(finished.count(), 0);
}

// Two sources offer sdk.tools with their own priority and version; expected describes the single
// update that must remain.
void tst_UpdateFinder::priority_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<int>("firstPriority");
    QTest::addColumn<QString>("firstVersion");
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("secondPriority");
    QTest::addColumn<QString>("secondVersion");
    QTest::addColumn<QString>("expected");

    // The higher priority wins over a higher version, whichever source comes first.
    QTest::newRow("higher priority first") << "A" << 1 << "2.0"
                                           << "B" << 0 << "3.0"
                                           << "sdk.tools 2.0 from A";
    QTest::newRow("higher priority last") << "B" << 0 << "3.0"
                                          << "A" << 1 << "2.0"
                                          << "sdk.tools 2.0 from A";
    // Between equal priorities the higher version wins, and with equal versions the later.
    QTest::newRow("equal, same version") << "A" << 1 << "1.5"
                                         << "B" << 1 << "1.5"
                                         << "sdk.tools 1.5 from B";
    // Equal priorities, with the higher version in the first source: the first source wins.
    QTest::newRow("equal, higher first") << "A" << 1 << "2.0"
                                         << "B" << 1 << "1.5"
                                         << "sdk.tools 2.0 from A";
    // Equal priorities, with the higher version in the last source: the last source wins.
    QTest::newRow("equal, higher last") << "A" << 1 << "1.5"
                                        << "B" << 1 << "2.0"
                                        << "sdk.tools 2.0 from B";
}

void tst_UpdateFinder::priority()
{
    QFETCH(QString, first);
    QFETCH(int, firstPriority);
    QFETCH(QString, firstVersion);
    QFETCH(QString, second);
    QFETCH(int, secondPriority);
    QFETCH(QString, secondVersion);
    QFETCH(QString, expected);

    // addSource keeps the given order, so "first" really is listed before "second", and each row
    // tests one order.
    addSource(first, updatesXml(package("sdk.tools", firstVersion)), firstPriority);
    addSource(second, updatesXml(package("sdk.tools", secondVersion)), secondPriority);

    // NewPackage is requested as well, but sdk.tools is installed, so the surviving entry must
    // still be typed as a package update.
    UpdateFinder *finder = runFinder(PackageUpdate | NewPackage);
    QCOMPARE(describe(finder->updates()), QStringList { expected });
    const Update *update = finder->updates().first();
    // The URL is built from the winning source's own folder, not from the other source's, followed
    // by the file name from anyFile.
    QCOMPARE(update->updateUrl().toString(),
             update->sourceInfo().url.toString() + QStringLiteral("/sdk.tools.7z"));
    QCOMPARE(update->type(), PackageUpdate);
    // These are the CompressedSize and UncompressedSize attributes written by anyFile.
    QCOMPARE(update->compressedSize(), quint64(10));
    QCOMPARE(update->uncompressedSize(), quint64(20));
}

// Each row gives one entry, whether new packages are asked for, and whether the entry must be
// offered.
void tst_UpdateFinder::installedPackages_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("newPackages");
    QTest::addColumn<bool>("offered");

    // sdk.tools 1.0 was last updated on 2012-01-10; sdk.docs 1.0 was never updated.
    QTest::newRow("not installed") << package("sdk.other", "1.0") << false << false;
    // A package that is not installed is offered only when NewPackage is part of the update type.
    QTest::newRow("not installed, new packages") << package("sdk.other", "1.0") << true << true;
    // Against the installed 1.0 of sdk.tools, only a strictly higher version counts as an update
    // unless NewPackage is asked for.
    QTest::newRow("same version") << package("sdk.tools", "1.0") << false << false;
    QTest::newRow("lower version") << package("sdk.tools", "0.9") << false << false;
    QTest::newRow("higher version") << package("sdk.tools", "1.1") << false << true;
    // A higher version released before the day of the last update is held back; a release on that
    // same day is still offered.
    QTest::newRow("released before the last update")
        << package("sdk.tools", "1.1", "2012-01-09") << false << false;
    QTest::newRow("released on the last update day")
        << package("sdk.tools", "1.1", "2012-01-10") << false << true;
    // A release date that cannot be read holds back sdk.tools, which has a last-update date, but
    // not sdk.docs, which was never updated.
    QTest::newRow("release date no date") << package("sdk.tools", "1.1", "soon") << false << false;
    QTest::newRow("never updated, no date") << package("sdk.docs", "1.1", "soon") << false << true;
    // With NewPackage, even an installed package at its installed version is offered.
    QTest::newRow("same version, new packages") << package("sdk.tools", "1.0") << true << true;
}

void tst_UpdateFinder::installedPackages()
{
    QFETCH(QString, entry);
    QFETCH(bool, newPackages);
    QFETCH(bool, offered);

    addSource(QStringLiteral("repo"), updatesXml(entry));
    UpdateFinder *finder = runFinder(newPackages ? PackageUpdate | NewPackage : PackageUpdate);
    QCOMPARE(finder->updates().size(), offered ? 1 : 0);
    // run() has returned with the finder in its finished state.
    QVERIFY(finder->isFinished());
}

// Each row gives the UpdateFile elements of one new package and the file that must be chosen; a
// null chosen means the package must not be offered.
void tst_UpdateFinder::platformFiles_data()
{
    QTest::addColumn<QString>("files");
    QTest::addColumn<QString>("chosen");

    QTest::newRow("any system") << "<UpdateFile OS=\"Any\">a.7z</UpdateFile>"
                                << "a.7z";
    // OS "MacOSX" with Arch "i386" is the system the finder matches in this test run, as this row
    // being offered shows.
    QTest::newRow("this system") << "<UpdateFile Arch=\"i386\" OS=\"MacOSX\">a.7z</UpdateFile>"
                                 << "a.7z";
    QTest::newRow("another system") << "<UpdateFile OS=\"Windows\">a.7z</UpdateFile>" << QString();
    // An UpdateFile must name its OS, and "any" in lower case does not match "Any", so the
    // comparison is case-sensitive.
    QTest::newRow("no system named") << "<UpdateFile>a.7z</UpdateFile>" << QString();
    QTest::newRow("system in other case")
        << "<UpdateFile OS=\"any\">a.7z</UpdateFile>" << QString();
    // An Arch that differs rules the file out even when the OS is "Any".
    QTest::newRow("another architecture")
        << "<UpdateFile Arch=\"x86_64\" OS=\"Any\">a.7z</UpdateFile>" << QString();
    // The first file that fits, in document order, is chosen: Windows is skipped and MacOSX is
    // taken before the Any file that follows it.
    QTest::newRow("first that fits") << "<UpdateFile OS=\"Windows\">win.7z</UpdateFile>"
                                        "<UpdateFile OS=\"MacOSX\">mac.7z</UpdateFile>"
                                        "<UpdateFile OS=\"Any\">any.7z</UpdateFile>"
                                     << "mac.7z";
}

void tst_UpdateFinder::platformFiles()
{
    QFETCH(QString, files);
    QFETCH(QString, chosen);

    // The files are passed as rest, so they replace the default Any file of package().
    const QUrl url = addSource(QStringLiteral("repo"),
                               updatesXml(package("sdk.new", "1.0", "2012-06-01", files)));
    UpdateFinder *finder = runFinder(PackageUpdate | NewPackage);
    if (chosen.isEmpty()) {
        QVERIFY(finder->updates().isEmpty());
        return;
    }
    QCOMPARE(finder->updates().size(), 1);
    // The chosen file name is appended to the source folder URL with a single slash.
    QCOMPARE(finder->updates().first()->updateUrl().toString(),
             url.toString() + QLatin1Char('/') + chosen);
}

// An entry that this platform cannot use does not push out an earlier update of the package.
void tst_UpdateFinder::unusableEntryKeepsEarlierUpdate()
{
    // Both sources have priority 1, where the higher version would normally win, as in the "equal,
    // higher last" row of priority.
    addSource(QStringLiteral("A"), updatesXml(package("sdk.tools", "1.5")));
    addSource(QStringLiteral("B"),
              updatesXml(package("sdk.tools", "2.0", "2012-06-01",
                                 "<UpdateFile OS=\"Windows\">w.7z</UpdateFile>")));
    // Entry B's 2.0 has only a Windows file, so it must be passed over and A's 1.5 must stay.
    UpdateFinder *finder = runFinder(PackageUpdate | NewPackage);
    QCOMPARE(describe(finder->updates()), QStringList { "sdk.tools 1.5 from A" });
}

// Each row gives an ApplicationName value and whether sdk.tools 1.1 must be offered for the
// installation named "SDK".
void tst_UpdateFinder::applicationNames_data()
{
    QTest::addColumn<QString>("names");
    QTest::addColumn<bool>("offered");

    QTest::newRow("own name") << "SDK" << true;
    // The value "{AnyApplication}" matches whatever the installation's name is.
    QTest::newRow("any application") << "{AnyApplication}" << true;
    // Names are split at commas, with blanks allowed on either side, and the installation's name
    // may stand anywhere in the list.
    QTest::newRow("list A, B") << "Other, SDK" << true;
    QTest::newRow("list A ,B") << "Other ,SDK" << true;
    QTest::newRow("list A , B") << "Other , SDK" << true;
    QTest::newRow("first of a list") << "SDK,Other" << true;
    QTest::newRow("other name") << "Other" << false;
    // Name matching is case-sensitive.
    QTest::newRow("other case") << "sdk" << false;
    // A comma separates only between word characters.
    QTest::newRow("list A+,B is one name") << "Other+,SDK" << false;
}

// sdk.tools 1.1 is newer than the installed 1.0 and dated after its last update, so only the
// application name decides the outcome.
void tst_UpdateFinder::applicationNames()
{
    QFETCH(QString, names);
    QFETCH(bool, offered);

    addSource(QStringLiteral("repo"), updatesXml(package("sdk.tools", "1.1"), names));
    UpdateFinder *finder = runFinder(PackageUpdate);
    QCOMPARE(finder->updates().size(), offered ? 1 : 0);
}

void tst_UpdateFinder::requiredCompatLevel()
{
    // The installation has compat level 2.
    const QString needs = QStringLiteral("<RequiredCompatLevel>%1</RequiredCompatLevel>");
    // Three packages from one source: needs3 asks for more than level 2, needs2 asks for exactly
    // level 2, and any asks for no level.
    addSource(QStringLiteral("repo"),
              updatesXml(package("needs3", "1.0", "2012-06-01", anyFile("a") + needs.arg(3))
                         + package("needs2", "1.0", "2012-06-01", anyFile("b") + needs.arg(2))
                         + package("any", "1.0")));
    UpdateFinder *finder = runFinder(PackageUpdate | NewPackage);
    // needs3 is dropped, and the other two keep the order they have in the document.
    QCOMPARE(describe(finder->updates()),
             QStringList({ "needs2 1.0 from repo", "any 1.0 from repo" }));
}

// Two sources with one new package each; checks the sequence of progress values, the final text
// and that finished is emitted only once.
void tst_UpdateFinder::progressWithTwoSources()
{
    addSource(QStringLiteral("A"), updatesXml(package("sdk.one", "1.0")));
    addSource(QStringLiteral("B"), updatesXml(package("sdk.two", "1.0")));

    auto finder = new UpdateFinder(m_app.get());
    finder->setAutoDelete(false);
    finder->setUpdateType(PackageUpdate | NewPackage);
    // Every progressValue emission is recorded, so the whole sequence can be compared.
    QSignalSpy values(finder, &Task::progressValue);
    QSignalSpy finished(finder, &Task::finished);
    finder->run();

    QList<int> progress;
    QStringList numbers;
    // The values are kept as integers for the comparison and as text for the message shown if it
    // fails.
    for (const QList<QVariant> &signal : qAsConst(values)) {
        progress.append(signal.first().toInt());
        numbers.append(signal.first().toString());
    }
    // 50 comes from the wait between the two downloads, unless both ended in one pass.
    const QList<int> waited { 22, 50, 45, 49, 51, 75, 99, 100 };
    const QList<int> together { 22, 45, 49, 51, 75, 99, 100 };
    // Either sequence is accepted, since whether both downloads end in one pass depends on timing;
    // a failure prints the values that were actually sent.
    QVERIFY2(progress == waited || progress == together,
             qPrintable(numbers.join(QLatin1Char(' '))));
    // The final text counts the updates that were found.
    QCOMPARE(finder->progressText(), QStringLiteral("2 updates found."));
    QCOMPARE(finished.count(), 1);
    // Updates come in source order, each credited to its own source.
    QCOMPARE(describe(finder->updates()),
             QStringList({ "sdk.one 1.0 from A", "sdk.two 1.0 from B" }));
}

// A source that cannot be fetched or read is dropped with an error; the others stay, each
// with its own source and URL.
void tst_UpdateFinder::failedSourcesAreDropped()
{
    // Four sources in this order: a good one, a folder that does not exist, one whose root element
    // is lower case, and another good one.
    const QUrl first = addSource(QStringLiteral("first"), updatesXml(package("sdk.one", "1.0")));
    // This folder is never created, so fetching its Updates.xml fails.
    const QUrl missing = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("missing")));
    addSourceUrl(QStringLiteral("missing"), missing);
    // The root must be named "Updates" exactly; "<updates/>" is refused with the message checked
    // below.
    addSource(QStringLiteral("broken"), "<updates/>");
    const QUrl last = addSource(QStringLiteral("last"), updatesXml(package("sdk.two", "1.0")));

    auto finder = new UpdateFinder(m_app.get());
    finder->setAutoDelete(false);
    finder->setUpdateType(PackageUpdate | NewPackage);
    QSignalSpy error(finder, QOverload<int, const QString &>::of(&Task::error));
    QSignalSpy finished(finder, &Task::finished);
    finder->run();

    // One error per failed source, in the order of the sources.
    QCOMPARE(error.count(), 2);
    QCOMPARE(error.at(0).at(0).toInt(), 5);
    QCOMPARE(
        error.at(0).at(1).toString(),
        QStringLiteral("Could not download updates from missing ('%1')").arg(missing.toString()));
    QCOMPARE(error.at(1).at(1).toString(),
             QStringLiteral("Updates.xml contains invalid content: Root element updates "
                            "unexpected, should be \"Updates\"."));
    // The failures do not end the search early: finished still comes exactly once, after all the
    // sources.
    QCOMPARE(finished.count(), 1);

    const QList<Update *> updates = finder->updates();
    QCOMPARE(describe(updates), QStringList({ "sdk.one 1.0 from first", "sdk.two 1.0 from last" }));
    // Each remaining update keeps the URL of its own source folder, not the URL of a source next
    // to it in the list.
    QCOMPARE(updates.at(0)->updateUrl().toString(), first.toString() + "/sdk.one.7z");
    QCOMPARE(updates.at(1)->updateUrl().toString(), last.toString() + "/sdk.two.7z");
}

// A rejected credentials dialog reports an abort and then a cancellation; the download still
// ends once, so the finder drops that source and goes on with the others.
void tst_UpdateFinder::rejectedCredentialsEndOnce()
{
    // A local HTTP server whose Updates.xml is served only to the user "user" with the password
    // "pw".
    KwTest::HttpTestServer server;
    QVERIFY(server.start());
    server.setResponse(
        QStringLiteral("/repo/Updates.xml"),
        KwTest::HttpTestServer::secured(updatesXml(package("sdk.two", "1.0")), "user", "pw"));

    addSource(QStringLiteral("A"), updatesXml(package("sdk.one", "1.0")));
    // The source URL carries no user name, so the first request does not have the credentials the
    // server wants.
    const QUrl url = server.url(QStringLiteral("/repo"));
    addSourceUrl(QStringLiteral("secured"), url);

    int rejected = 0;
    // Every 20 ms, whatever QDialog is modal at that moment is rejected and counted, standing in
    // for a user who cancels the credentials dialog.
    QTimer rejecter;
    connect(&rejecter, &QTimer::timeout, [&rejected] {
        // activeModalWidget() is null while no dialog is shown, and qobject_cast gives null for a
        // modal widget that is not a QDialog; in both cases the tick does nothing.
        if (auto dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
            ++rejected;
            dialog->reject();
        }
    });
    rejecter.start(20);

    auto finder = new UpdateFinder(m_app.get());
    finder->setAutoDelete(false);
    finder->setUpdateType(PackageUpdate | NewPackage);
    QSignalSpy error(finder, QOverload<int, const QString &>::of(&Task::error));
    // Counting that download twice made the wait endless; only this stop would end it.
    QTimer::singleShot(20000, finder, &Task::stop);
    // The file source A is fetched alongside the secured one.
    finder->run();

    // Only one dialog is shown, so the rejection does not lead to a second request for
    // credentials.
    QCOMPARE(rejected, 1);
    // Not stopped means the 20-second stop never fired; the wait ended on its own.
    QVERIFY(!finder->isStopped());
    QVERIFY(finder->isFinished());
    // Only one error for the secured source, although the rejection reports both an abort and a
    // cancellation.
    QCOMPARE(error.count(), 1);
    QCOMPARE(error.first().at(1).toString(),
             QStringLiteral("Could not download updates from secured ('%1')").arg(url.toString()));
    // The secured source is dropped; A's update still arrives.
    QCOMPARE(describe(finder->updates()), QStringList { "sdk.one 1.0 from A" });
}

void tst_UpdateFinder::failedSourceNamedWithoutPassword_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("letters") << "s3cret";
    // This password holds a blank, '#', '@' and '/', which all need percent-encoding in the user
    // part of a URL, so an encoded copy of it would not match the plain text.
    QTest::newRow("a blank, '#', '@' and '/'") << "s3 #c@r/3t";
}

// The error that drops a source names its address without the user's password.
void tst_UpdateFinder::failedSourceNamedWithoutPassword()
{
    QFETCH(QString, password);
    KwTest::HttpTestServer server;
    QVERIFY(server.start());
    // No response is set up for this path, so the download fails and the source is dropped with an
    // error.
    QUrl url = server.url(QStringLiteral("/missing"));
    url.setUserName(QStringLiteral("carol"));
    url.setPassword(password);
    addSourceUrl(QStringLiteral("private"), url);

    auto finder = new UpdateFinder(m_app.get());
    finder->setAutoDelete(false);
    finder->setUpdateType(PackageUpdate | NewPackage);
    QSignalSpy error(finder, QOverload<int, const QString &>::of(&Task::error));
    finder->run();

    QCOMPARE(error.count(), 1);
    const QString text = error.first().at(1).toString();
    // The named address keeps the user name carol, the host and the port, and only the password is
    // dropped.
    QCOMPARE(text,
             QStringLiteral("Could not download updates from private ('http://carol@127.0.0.1:%1"
                            "/missing')")
                 .arg(url.port()));
    // "s3" begins both passwords and "3t" ends the second, so any copy of a password, encoded or
    // not, would still contain one of them.
    QVERIFY2(!text.contains(QLatin1String("s3")) && !text.contains(QLatin1String("3t")),
             qPrintable(text));
}

// Each row gives CompatUpdate entries, the file expected to be chosen (null for none), the
// expected error (null for none) and the last progress text.
void tst_UpdateFinder::compatUpdate_data()
{
    QTest::addColumn<QString>("entries");
    QTest::addColumn<QString>("expectedFile");
    QTest::addColumn<QString>("expectedError");
    QTest::addColumn<QString>("lastText");

    // Template for one CompatUpdate entry: %1 is its compat level, %2 the OS of its single file,
    // %3 the file name.
    const QString entry = QStringLiteral("<CompatUpdate><CompatLevel>%1</CompatLevel>"
                                         "<ReleaseDate>2012-06-01</ReleaseDate>"
                                         "<UpdateFile OS=\"%2\">%3</UpdateFile></CompatUpdate>");
    // The installation has compat level 2, so level 3 is wanted.
    QTest::newRow("found") << entry.arg("4", "Any", "four.7z") + entry.arg("3", "Any", "three.7z")
                           << "three.7z" << QString() << "1 updates found.";
    // Only level 4 is offered, which is not the next level: no update is found, and this is not an
    // error.
    QTest::newRow("none for the next level")
        << entry.arg("4", "Any", "four.7z") << QString() << QString() << "0 updates found.";
    // Level 3 exists, but only for Windows: this one reports the error and a different last text.
    QTest::newRow("no file for this system")
        << entry.arg("3", "Windows", "three.7z") << QString()
        << "Compatibility update for the required architecture and hardware configuration "
           "was not found."
        << "Compatibility update not found.";
}

void tst_UpdateFinder::compatUpdate()
{
    QFETCH(QString, entries);
    QFETCH(QString, expectedFile);
    QFETCH(QString, expectedError);
    QFETCH(QString, lastText);

    const QUrl url = addSource(QStringLiteral("repo"), updatesXml(entries));
    auto finder = new UpdateFinder(m_app.get());
    finder->setAutoDelete(false);
    // Asking for CompatUpdate alone means package entries play no part.
    finder->setUpdateType(CompatUpdate);
    QSignalSpy error(finder, QOverload<int, const QString &>::of(&Task::error));
    // Every progress text is recorded, but only the last one is checked.
    QSignalSpy texts(finder, QOverload<const QString &>::of(&Task::progressText));
    finder->run();

    QCOMPARE(error.count(), expectedError.isEmpty() ? 0 : 1);
    if (!expectedError.isEmpty())
        QCOMPARE(error.first().at(1).toString(), expectedError);
    // The last text is "N updates found." when the search ends normally and "Compatibility update
    // not found." when the level-3 entry has no usable file.
    QCOMPARE(texts.last().first().toString(), lastText);
    QCOMPARE(finder->updates().size(), expectedFile.isEmpty() ? 0 : 1);
    if (expectedFile.isEmpty())
        return;
    const Update *update = finder->updates().first();
    QCOMPARE(update->type(), CompatUpdate);
    // Even for a compat update, the URL is the source folder + "/" + the chosen file.
    QCOMPARE(update->updateUrl().toString(), url.toString() + QLatin1Char('/') + expectedFile);
    // The update carries exactly one operation, UpdateCompatLevel, whose only argument is the
    // level it brings: "3" for an installation at level 2.
    QCOMPARE(update->operations().size(), 1);
    QCOMPARE(update->operations().first()->name(), QStringLiteral("UpdateCompatLevel"));
    QCOMPARE(update->operations().first()->arguments(), QStringList { "3" });
}

void tst_UpdateFinder::stopWhileWaiting_data()
{
    // The rows run the same wait without and with a quit already posted to the application.
    QTest::addColumn<bool>("quit");
    QTest::newRow("running application") << false;
    // The wizard closed by a cancel while the fetch waits under it: from then on every nested
    // event loop of the main thread ends as soon as it starts.
    QTest::newRow("application told to quit") << true;
}

// The finder sleeps while it waits for its downloads, also once the application has been told
// to quit, and stop() ends the wait at once.
void tst_UpdateFinder::stopWhileWaiting()
{
    // Decides whether a quit is posted before the finder runs.
    QFETCH(bool, quit);
    // A server that accepts and never answers keeps the download open.
    QTcpServer silent;
    // The server listens but never accepts a connection or answers, so the HTTP download stays
    // open until the finder is stopped.
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    // The file source is fetched at once, so the finder then waits only for the silent server.
    addSource(QStringLiteral("local"), updatesXml(package("sdk.one", "1.0")));
    addSourceUrl(QStringLiteral("silent"),
                 QUrl(QStringLiteral("http://127.0.0.1:%1/repo").arg(silent.serverPort())));

    auto finder = new UpdateFinder(m_app.get());
    finder->setAutoDelete(false);
    finder->setUpdateType(PackageUpdate | NewPackage);
    // All three are spied on to show that a stop ends the run with stopped alone, neither finished
    // nor an error.
    QSignalSpy stopped(finder, &Task::stopped);
    QSignalSpy finished(finder, &Task::finished);
    QSignalSpy error(finder, QOverload<int, const QString &>::of(&Task::error));
    // The stop fires after 1000 ms, while the download still hangs; it is delivered during the
    // finder's own wait.
    QTimer::singleShot(1000, finder, &Task::stop);
    // Posted before run(), this quit arrives during the finder's wait, long before the stop.
    if (quit)
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    // The quit stays in force until the application's own loop runs again: so it does here,
    // for the tests after this one.
    const auto runLoopOnce = qScopeGuard([quit]() {
        if (!quit)
            return;
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
    });

    QElapsedTimer wall;
    wall.start();
    // Processor time is measured right around run(), so only the finder's wait is counted.
    const qint64 cpuBefore = cpuMilliseconds();
    finder->run();
    const qint64 cpu = cpuMilliseconds() - cpuBefore;
    const qint64 elapsed = wall.elapsed();

    // Just under the 1000 ms of the stop; a run that returned much sooner would not have waited
    // for the stop at all.
    QVERIFY(elapsed >= 900);
    // A busy wait would burn about as much processor time as the wait lasted.
    QVERIFY2(cpu < elapsed / 2,
             qPrintable(QStringLiteral("%1 ms of processor time in %2 ms").arg(cpu).arg(elapsed)));
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(error.count(), 0);
    QVERIFY(finder->isStopped());
    // A stopped finder returns no updates, not even the one already read from the file source.
    QVERIFY(finder->updates().isEmpty());
}

// An auto-deleting finder that is stopped while it waits goes away safely.
void tst_UpdateFinder::stopAutoDeletingFinder()
{
    // Again a server that never answers, so the finder is still waiting when the stop arrives.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    addSourceUrl(QStringLiteral("silent"),
                 QUrl(QStringLiteral("http://127.0.0.1:%1/repo").arg(silent.serverPort())));

    // A QPointer turns null when the finder is deleted, so the test can watch for the deletion
    // without keeping a pointer to freed memory.
    QPointer<UpdateFinder> finder(new UpdateFinder(m_app.get()));
    // Auto-delete is on by default; this test keeps it that way.
    QVERIFY(finder->autoDelete());
    // The stop arrives 100 ms into the wait.
    QTimer::singleShot(100, finder.data(), &Task::stop);
    finder->run();
    // Keeps processing events for up to 30 s until the finder has been deleted, so a deletion that
    // happens only after run() returns is still seen.
    QTRY_VERIFY_WITH_TIMEOUT(finder.isNull(), 30000);
}

// QTEST_MAIN creates a full application object here, which the modal credentials dialog of
// rejectedCredentialsEndOnce needs.
QTEST_MAIN(tst_UpdateFinder)

#include "tst_updatefinder.moc"
