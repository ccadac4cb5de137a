// The shell's first page: the maintenance tool's choice of mode, the fetch of the package data
// on Next (from the in-test HTTP server) with its busy bar and status line, what the page shows
// when the fetch fails or finds nothing to update, the control-script callbacks that follow
// every fetch, and switching the maintenance tool to complete removal.
#include "setuphost/introductionpageimpl.h"

#include "installer/config/repository.h"
#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "common/enginefixture.h"
#include "common/eventsteps.h"
#include "common/httptestserver.h"
#include "common/repobuilder.h"
#include "common/testfolder.h"
#include "common/testutils.h"
#include "common/wizardfixture.h"

#include <QAbstractButton>
#include <QLabel>
#include <QProgressBar>
#include <QRadioButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using KwTest::HttpTestServer;
using KwTest::RecordingPage;
using KwTest::RepoBuilder;
using KwTest::RepoPackage;
using KwTest::TestWizard;
using KwTest::WizardEngine;
using Pakmor::PackageManagerCore;

namespace {

const int scIntroduction = PackageManagerCore::Introduction;
const int scTarget = PackageManagerCore::TargetDirectory;
const int scSelection = PackageManagerCore::ComponentSelection;
const int scReady = PackageManagerCore::ReadyForInstallation;

// Notes each selection callback in the engine's value "Calls".
const QByteArray scControlScript
    = "function Controller() {}\n"
      "Controller.prototype.UpdaterSelectedCallback = function() {\n"
      "    installer.setValue('Calls', installer.value('Calls') + 'Updater;');\n"
      "}\n"
      "Controller.prototype.PackageManagerSelectedCallback = function() {\n"
      "    installer.setValue('Calls', installer.value('Calls') + 'PackageManager;');\n"
      "}\n";

} // namespace

class tst_IntroductionPage : public QObject
{
    Q_OBJECT

private:
    KwTest::TestFolder m_folder;
    HttpTestServer m_server;
    std::unique_ptr<WizardEngine> m_engine;
    std::unique_ptr<TestWizard> m_wizard;
    IntroductionPageImpl *m_page = nullptr;

    PackageManagerCore *core() const { return m_engine->core(); }
    QAbstractButton *button(QWizard::WizardButton which) const { return m_wizard->button(which); }

    QRadioButton *choice(const QString &text) const
    {
        const QList<QRadioButton *> all = m_page->findChildren<QRadioButton *>();
        for (QRadioButton *radio : all) {
            if (radio->text() == text)
                return radio;
        }
        return nullptr;
    }

    // What the page shows below its welcome text, top to bottom: the choices (with their
    // state), the status line, the busy bar and the texts of the labels.
    QStringList shown() const
    {
        QStringList list;
        QList<QWidget *> widgets = m_page->findChildren<QWidget *>();
        std::sort(widgets.begin(), widgets.end(), [this](QWidget *a, QWidget *b) {
            return a->mapTo(m_page, QPoint()).y() < b->mapTo(m_page, QPoint()).y();
        });
        for (QWidget *widget : qAsConst(widgets)) {
            if (!widget->isVisible())
                continue;
            if (auto *radio = qobject_cast<QRadioButton *>(widget)) {
                list << QStringLiteral("(%1) %2%3")
                            .arg(radio->isChecked() ? "x" : " ", radio->text(),
                                 radio->isEnabled() ? "" : " [disabled]");
            } else if (qobject_cast<QProgressBar *>(widget)) {
                list << QStringLiteral("busy");
            } else if (auto *label = qobject_cast<QLabel *>(widget)) {
                if (label->objectName() != QLatin1String("MessageLabel")
                    && !label->text().isEmpty())
                    list << label->text();
            }
        }
        return list;
    }

    // The page's label whose text matches, the lowest one (the welcome text is above the
    // page's own labels); when the wizard moved on, the page is not visible.
    QLabel *labelMatching(const QRegularExpression &pattern) const
    {
        QList<QLabel *> labels = m_page->findChildren<QLabel *>();
        std::sort(labels.begin(), labels.end(), [this](QLabel *a, QLabel *b) {
            return a->mapTo(m_page, QPoint()).y() > b->mapTo(m_page, QPoint()).y();
        });
        for (QLabel *label : qAsConst(labels)) {
            if (pattern.match(label->text()).hasMatch()
                && (label->isVisible() || !m_page->isVisible())) {
                return label;
            }
        }
        return nullptr;
    }

    int fetches() const
    {
        int count = 0;
        for (const QByteArray &line : m_server.requestLines()) {
            if (line.contains("Updates.xml"))
                ++count;
        }
        return count;
    }

    // A repository "repo" on the server with the package kit.tools in that version.
    void serveRepository(const QString &version)
    {
        RepoBuilder builder;
        builder.setApplication(QStringLiteral("Kit"), QStringLiteral("1.0"));
        RepoPackage package;
        package.name = QStringLiteral("kit.tools");
        package.displayName = QStringLiteral("Tools");
        package.version = version;
        package.isDefault = QStringLiteral("true");
        builder.addPackage(package);
        const QString dir = m_folder.filePath(QStringLiteral("repo"));
        QVERIFY(builder.write(dir));
        m_server.serveFolder(QStringLiteral("/repo"), dir);
    }

    // installed: the components the maintenance tool has installed (version 1.0).
    void makeWizard(qint64 marker, const QString &repositoryPath, const QStringList &installed,
                    bool withControlScript = true)
    {
        m_engine = std::make_unique<WizardEngine>(marker, m_folder.filePath("target"));
        QVERIFY(m_engine->isValid());
        core()->settings().setDefaultRepositories(
            QSet<Pakmor::Repository>({ Pakmor::Repository(m_server.url(repositoryPath), true) }));
        if (marker != WizardEngine::InstallerMarker) {
            QVERIFY(KwTest::EngineFixture::writeInstalledRecord(
                core(), m_folder.filePath(QStringLiteral("target/components.xml")), installed));
        }
        m_wizard = std::make_unique<TestWizard>(core());
        m_page = new IntroductionPageImpl(core());
        m_wizard->setPage(scIntroduction, m_page);
        for (int id : { scTarget, scSelection, scReady })
            m_wizard->setPage(id, new RecordingPage(core(), QString::number(id, 16)));
        if (withControlScript) {
            const QString script = m_folder.filePath(QStringLiteral("control.qs"));
            QVERIFY(KwTest::writeFile(script, scControlScript));
            m_wizard->loadControlScript(script);
        }
        m_wizard->showSettingsButton(marker != WizardEngine::UninstallerMarker);
        QVERIFY(m_wizard->showAt(scIntroduction));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_server.start()); }

    void init()
    {
        QVERIFY(m_folder.renew());
        m_server.clearResponses();
        m_server.clearRequests();
    }

    void cleanup()
    {
        m_wizard.reset();
        m_engine.reset();
    }

    // Complete removal needs nothing from the repositories: Next goes straight to the ready
    // page, without a fetch and without a selection callback.
    void uninstaller()
    {
        serveRepository(QStringLiteral("1.0"));
        makeWizard(WizardEngine::UninstallerMarker, QStringLiteral("/repo"), { "kit.tools" });
        QCOMPARE(shown(),
                 QStringList({ "( ) Package manager [disabled]", "( ) Update components [disabled]",
                               "(x) Remove all components" }));
        QCOMPARE(button(QWizard::CancelButton)->text(), QStringLiteral("Quit"));
        QVERIFY(button(QWizard::NextButton)->isEnabled());

        button(QWizard::NextButton)->click();
        QCOMPARE(m_wizard->currentId(), scReady);
        QCOMPARE(fetches(), 0);
        QCOMPARE(core()->value(QStringLiteral("Calls")), QString());
        QCOMPARE(m_wizard->initCalls, 0);
        QCOMPARE(button(QWizard::CancelButton)->text(),
                 m_wizard->defaultButtonText(QWizard::CancelButton));
    }

    // Next fetches; when the fetch fails or finds no update, the page says why and keeps the
    // user. The selection callback comes after every fetch, successful or not.
    void fetch_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QString>("repository"); // "" for none on the server
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<int>("nextPage"); // -1: the page keeps the user
        QTest::addColumn<QString>("message"); // %1: the engine's error text
        QTest::addColumn<QString>("callback");
        QTest::addColumn<bool>("fetchesAgain");

        const qint64 installer = WizardEngine::InstallerMarker;
        const qint64 updater = WizardEngine::UpdaterMarker;
        const qint64 manager = WizardEngine::PackageManagerMarker;
        const QStringList tools { "kit.tools" };
        const QString managerCall = QStringLiteral("PackageManager;");
        const QString updaterCall = QStringLiteral("Updater;");

        QTest::newRow("installer")
            << installer << "1.0" << QStringList() << scTarget << "" << managerCall << false;
        QTest::newRow("installer, offline")
            << installer << "" << QStringList() << -1 << "%1" << managerCall << true;
        QTest::newRow("updater") << updater << "2.0" << tools << scSelection << "" << updaterCall
                                 << false;
        QTest::newRow("updater, no updates")
            << updater << "1.0" << tools << -1 << "<b>No updates available.</b>" << updaterCall
            << false;
        QTest::newRow("updater, offline")
            << updater << "" << tools << -1 << "%1" << updaterCall << true;
        QTest::newRow("package manager")
            << manager << "2.0" << tools << scSelection << "" << managerCall << false;
        QTest::newRow("package manager, offline")
            << manager << "" << tools << scSelection
            << "<font color=\"red\">%1 Only local package management available.</font>"
            << managerCall << true;
        QTest::newRow("package manager, offline, nothing installed")
            << manager << "" << QStringList() << -1 << "%1" << managerCall << true;
    }

    void fetch()
    {
        QFETCH(qint64, marker);
        QFETCH(QString, repository);
        QFETCH(QStringList, installed);
        QFETCH(int, nextPage);
        QFETCH(QString, message);
        QFETCH(QString, callback);
        QFETCH(bool, fetchesAgain);

        if (!repository.isEmpty())
            serveRepository(repository);
        makeWizard(marker, QStringLiteral("/repo"), installed);
        const bool maintenance = marker != WizardEngine::InstallerMarker;
        // The choice of the mode the run is in is ticked.
        const bool updater = marker == WizardEngine::UpdaterMarker;
        const QStringList choices {
            updater ? "( ) Package manager [disabled]" : "(x) Package manager [disabled]",
            updater ? "(x) Update components [disabled]" : "( ) Update components [disabled]",
            "( ) Remove all components"
        };
        QCOMPARE(shown(), maintenance ? choices : QStringList());

        button(QWizard::NextButton)->click();
        // The engine tries a repository it cannot reach more than once.
        const int firstFetch = fetches();
        QVERIFY(firstFetch >= 1);
        QCOMPARE(core()->value(QStringLiteral("Calls")), callback);
        QCOMPARE(m_wizard->initCalls, 1);
        QCOMPARE(m_wizard->isButtonEnabled(QWizard::CustomButton1), true);
        const QRegularExpression pattern(QLatin1Char('^')
                                         + QRegularExpression::escape(message).replace(
                                             QLatin1String("\\%1"), QLatin1String(".+"))
                                         + QLatin1Char('$'));
        if (!message.isEmpty()) {
            QLabel *const label = labelMatching(pattern);
            QVERIFY2(label, qPrintable(pattern.pattern()));
            // Red when the engine reports a failure, else in the normal text colour.
            QCOMPARE(label->palette().color(QPalette::WindowText),
                     core()->status() == PackageManagerCore::Failure
                         ? QColor(Qt::red)
                         : QPalette().color(QPalette::WindowText));
        }
        if (nextPage >= 0) {
            QCOMPARE(m_wizard->currentId(), nextPage);
            // Back on the page: the data stays fetched.
            m_wizard->back();
        } else {
            QCOMPARE(m_wizard->currentId(), scIntroduction);
            QVERIFY(!button(QWizard::NextButton)->isEnabled());
            const QStringList seen = shown();
            QCOMPARE(seen.mid(0, seen.size() - 1), maintenance ? choices : QStringList());
            QVERIFY2(pattern.match(seen.last()).hasMatch(), qPrintable(seen.last()));
        }

        // A refused Next leaves the button disabled; a control script still presses it.
        if (nextPage >= 0)
            button(QWizard::NextButton)->click();
        else
            m_wizard->next();
        QCOMPARE(fetches(), fetchesAgain ? 2 * firstFetch : firstFetch);
        QCOMPARE(core()->value(QStringLiteral("Calls")), callback + callback);
        QCOMPARE(m_wizard->currentId(), nextPage >= 0 ? nextPage : scIntroduction);
    }

    // Nothing to update: a run driven by a control script is over, as a success, and the
    // window closes by itself; a person keeps the page with its message.
    void nothingToUpdate_data()
    {
        QTest::addColumn<bool>("withControlScript");

        QTest::newRow("control script") << true;
        QTest::newRow("a person") << false;
    }

    void nothingToUpdate()
    {
        QFETCH(bool, withControlScript);
        serveRepository(QStringLiteral("1.0"));
        makeWizard(WizardEngine::UpdaterMarker, QStringLiteral("/repo"), { "kit.tools" },
                   withControlScript);

        button(QWizard::NextButton)->click();
        QCOMPARE(core()->status(), int(PackageManagerCore::Success));
        if (withControlScript) {
            QTRY_VERIFY_WITH_TIMEOUT(!m_wizard->isVisible(), 30000);
        } else {
            // The window would close from the event loop: what was queued has run.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            QVERIFY(m_wizard->isVisible());
            QCOMPARE(m_wizard->currentId(), scIntroduction);
            QVERIFY(labelMatching(QRegularExpression(QStringLiteral("No updates available"))));
        }
        QCOMPARE(core()->status(), int(PackageManagerCore::Success));
    }

    // While the engine fetches, the page shows its status lines and a busy bar; the user can
    // neither press Next nor open the settings, nor switch to removal.
    void duringFetch_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QStringList>("during");
        const QString status = QStringLiteral("%status%");
        QTest::newRow("installer")
            << qint64(WizardEngine::InstallerMarker) << QStringList({ status, "busy" });
        QTest::newRow("package manager")
            << qint64(WizardEngine::PackageManagerMarker)
            << QStringList({ "(x) Package manager [disabled]", "( ) Update components [disabled]",
                             "( ) Remove all components [disabled]", status, "busy" });
    }

    void duringFetch()
    {
        QFETCH(qint64, marker);
        QFETCH(QStringList, during);
        serveRepository(QStringLiteral("2.0"));
        // Updates.xml arrives slowly, so that the fetch is seen going on.
        HttpTestServer::Response slow;
        slow.bodyFile = m_folder.filePath(QStringLiteral("repo/Updates.xml"));
        slow.chunkSize = 64;
        slow.chunkDelay = 20;
        m_server.setResponse(QStringLiteral("/repo/Updates.xml"), slow);
        makeWizard(marker, QStringLiteral("/repo"), { "kit.tools" });
        // The page is seen at the engine's first status line, from the signal itself: a fast
        // machine may end the fetch between two polls of a timer.
        QStringList seen;
        const QMetaObject::Connection connection = connect(
            core(), &PackageManagerCore::metaJobInfoMessage, this, [&](const QString &message) {
                if (!seen.isEmpty())
                    return;
                seen = shown();
                seen.replaceInStrings(message, QStringLiteral("%status%"));
                seen << QStringLiteral("next %1, settings %2")
                            .arg(button(QWizard::NextButton)->isEnabled() ? "on" : "off",
                                 m_wizard->isButtonEnabled(QWizard::CustomButton1) ? "on" : "off");
            });
        button(QWizard::NextButton)->click();
        disconnect(connection);
        QVERIFY(!seen.isEmpty());
        QCOMPARE(seen, QStringList(during) << "next off, settings off");
        QCOMPARE(m_wizard->currentId(),
                 marker == WizardEngine::InstallerMarker ? scTarget : scSelection);
    }

    // Changed network settings make the next Next fetch again.
    void networkSettingsChanged()
    {
        serveRepository(QStringLiteral("1.0"));
        makeWizard(WizardEngine::InstallerMarker, QStringLiteral("/repo"), {});
        button(QWizard::NextButton)->click();
        QCOMPARE(m_wizard->currentId(), scTarget);
        m_wizard->back();
        button(QWizard::NextButton)->click();
        QCOMPARE(fetches(), 1);

        m_wizard->back();
        core()->networkSettingsChanged();
        button(QWizard::NextButton)->click();
        QCOMPARE(m_wizard->currentId(), scTarget);
        QCOMPARE(fetches(), 2);
    }

    // "Remove all components" makes the updater a complete removal: no settings, no fetch,
    // straight to the ready page.
    void switchToRemoval()
    {
        serveRepository(QStringLiteral("2.0"));
        makeWizard(WizardEngine::UpdaterMarker, QStringLiteral("/repo"), { "kit.tools" });
        QSignalSpy typeChanged(m_page, &IntroductionPageImpl::packageManagerCoreTypeChanged);
        QVERIFY(button(QWizard::CustomButton1)->isVisible());

        choice(QStringLiteral("Remove all components"))->click();
        QVERIFY(core()->isUninstaller());
        QCOMPARE(typeChanged.count(), 1);
        QVERIFY(!button(QWizard::CustomButton1)->isVisible());
        QCOMPARE(shown(),
                 QStringList({ "( ) Package manager [disabled]", "( ) Update components [disabled]",
                               "(x) Remove all components" }));

        button(QWizard::NextButton)->click();
        QCOMPARE(m_wizard->currentId(), scReady);
        QCOMPARE(fetches(), 0);
        QCOMPARE(core()->value(QStringLiteral("Calls")), QString());
    }
};

QTEST_MAIN(tst_IntroductionPage)
#include "tst_introductionpage.moc"
