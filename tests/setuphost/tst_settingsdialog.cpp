// The network settings dialog as a user sees it: its form, the proxies and repositories it
// shows from the engine, what OK and Cancel hand on, the masked passwords, and the repository
// test against the in-test HTTP server with its question box, and the repository list read
// whole at the dialog's initial size.
//
// With KW_SCREENSHOTS set to a folder, the test also writes a picture of each tab there.
#include "setuphost/settingsdialog.h"
#include "setuphost/testrepository.h"

#include "common/enginefixture.h"
#include "common/httptestserver.h"
#include "common/itemviewtexts.h"
#include "common/testfolder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

using KwTest::EngineFixture;
using KwTest::HttpTestServer;
using Pakmor::Repository;
using Pakmor::Settings;

Q_DECLARE_METATYPE(HttpTestServer::Response)
Q_DECLARE_METATYPE(QMessageBox::StandardButton)

namespace {

enum Group { Defaults = 0, Temporary = 1, User = 2 };
enum Column { UseColumn = 1, UsernameColumn = 2, PasswordColumn = 3, UrlColumn = 4 };

const QString Dots = QStringLiteral("\u25CF");

template<typename T> T *child(QWidget *dialog, const char *name)
{
    T *widget = dialog->findChild<T *>(QLatin1String(name));
    if (!widget)
        qFatal("The dialog has no %s named %s", T::staticMetaObject.className(), name);
    return widget;
}

QTreeWidget *tree(QWidget *dialog)
{
    return child<QTreeWidget>(dialog, "m_repositoriesView");
}

QTreeWidgetItem *group(QWidget *dialog, Group which)
{
    return tree(dialog)->topLevelItem(which);
}

// Every repository URL shown in a group, in the order shown.
QStringList urls(QWidget *dialog, Group which)
{
    QStringList list;
    for (int i = 0; i < group(dialog, which)->childCount(); ++i)
        list.append(group(dialog, which)->child(i)->text(UrlColumn));
    return list;
}

// The text the view draws in a cell, which for passwords is not the stored one.
QString shownText(QTreeWidgetItem *item, int column)
{
    QTreeWidget *view = item->treeWidget();
    auto delegate = qobject_cast<QStyledItemDelegate *>(view->itemDelegateForColumn(column));
    if (!delegate)
        delegate = qobject_cast<QStyledItemDelegate *>(view->itemDelegate());
    return delegate->displayText(item->data(column, Qt::DisplayRole), QLocale());
}

void select(QWidget *dialog, QTreeWidgetItem *item, int column = 0)
{
    child<QTabWidget>(dialog, "tabWidget")->setCurrentIndex(1);
    tree(dialog)->setCurrentItem(item, column);
}

// The editor open in the repository view, if any.
QLineEdit *openEditor(QWidget *dialog)
{
    for (QLineEdit *edit : tree(dialog)->viewport()->findChildren<QLineEdit *>()) {
        if (edit->isVisible())
            return edit;
    }
    return nullptr;
}

// Return in an editor hands its text to the view on the next pass of the event loop, and
// closes it; true once that happened.
bool commit(QWidget *dialog, QLineEdit *editor)
{
    QTest::keyClick(editor, Qt::Key_Return);
    return QTest::qWaitFor([dialog] { return !openEditor(dialog); }, 30000);
}

// Clicks a check box or radio button where a user does, on its indicator: a button that the
// layout made wider than its text does not take clicks beyond the text.
void tick(QAbstractButton *button)
{
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(6, button->height() / 2));
}

void clickOk(QWidget *dialog)
{
    QTest::mouseClick(child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok),
                      Qt::LeftButton);
}

Repository repository(const QString &url, bool isDefault, const QString &user = QString(),
                      const QString &password = QString())
{
    Repository repository(QUrl(url), isDefault);
    repository.setUsername(user);
    repository.setPassword(password);
    return repository;
}

QNetworkProxy proxy(const QString &host, quint16 port, const QString &user = QString(),
                    const QString &password = QString())
{
    return QNetworkProxy(QNetworkProxy::HttpProxy, host, port, user, password);
}

// Watches a dialog while its repository test runs: whether the window was painted while the
// test held its tabs disabled, and the question box that ends a failed test, which it answers.
// Optionally presses Escape on the dialog as soon as the test runs.
class TestWatcher : public QObject
{
public:
    TestWatcher(QDialog *dialog, QMessageBox::StandardButton answer, bool escape = false)
        : m_dialog(dialog)
        , m_tabs(child<QTabWidget>(dialog, "tabWidget"))
        , m_answer(answer)
        , m_escape(escape)
    {
        tree(dialog)->viewport()->installEventFilter(this);
        // A fast test can start and end between two polls: the disabled state is also caught
        // the moment it is set.
        m_tabs->installEventFilter(this);
        child<QDialogButtonBox>(dialog, "buttonBox")->installEventFilter(this);
        connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start(20);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_tabs->isEnabled())
            paintedWhileTesting = true;
        if (event->type() == QEvent::EnabledChange && testRunning() && !sawTestRunning) {
            sawTestRunning = true;
            QTimer::singleShot(0, this, [this] { poll(); });
        }
        return QObject::eventFilter(watched, event);
    }

    int boxes = 0;
    bool sawTestRunning = false;
    bool paintedWhileTesting = false;
    bool boxWindowModal = false;
    bool boxOnDialog = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString text;
    QString informativeText;
    QString detailedText;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;

private:
    bool testRunning() const
    {
        return !m_tabs->isEnabled() && !child<QDialogButtonBox>(m_dialog, "buttonBox")->isEnabled();
    }

    void poll()
    {
        if (testRunning()) {
            sawTestRunning = true;
            if (m_escape && m_dialog->isVisible())
                QTest::keyClick(m_dialog, Qt::Key_Escape);
        }
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto box = qobject_cast<QMessageBox *>(widget);
            if (!box || !box->isVisible() || box == m_answered)
                continue;
            m_answered = box;
            ++boxes;
            boxWindowModal = box->windowModality() == Qt::WindowModal;
            boxOnDialog = box->parentWidget() == m_dialog;
            icon = box->icon();
            text = box->text();
            informativeText = box->informativeText();
            detailedText = box->detailedText();
            buttons = box->standardButtons();
            defaultButton = box->standardButton(box->defaultButton());
            QTest::mouseClick(box->button(m_answer), Qt::LeftButton);
        }
    }

    QDialog *const m_dialog;
    QTabWidget *const m_tabs;
    const QMessageBox::StandardButton m_answer;
    const bool m_escape;
    QTimer m_timer;
    QMessageBox *m_answered = nullptr;
};

} // namespace

class tst_SettingsDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void form_data();
    void form();
    void proxiesFromEngine_data();
    void proxiesFromEngine();
    void okHandsOnChanges_data();
    void okHandsOnChanges();
    void cancelChangesNothing();

    void repositoryGroups();
    void buttonsFollowCurrentRow_data();
    void buttonsFollowCurrentRow();
    void addAndRemove();
    void temporaryRepositoriesOnly();
    void passwordsShownAsDots();
    void repositoriesReadable_data();
    void repositoriesReadable();
    void addressPasswordHidden_data();
    void addressPasswordHidden();
    void addressEditedWithPasswordsHidden_data();
    void addressEditedWithPasswordsHidden();
    void repositoryListByKeyboard_data();
    void repositoryListByKeyboard();
    void okTakesWhatTheListShows_data();
    void okTakesWhatTheListShows();

    void testRepository_data();
    void testRepository();
    void closedWhileTesting();
    void screenshots();

private:
    std::unique_ptr<SettingsDialog> makeDialog();
    void setRepositories(const QSet<Repository> &defaults, const QSet<Repository> &temporary,
                         bool replace, const QSet<Repository> &user);

    KwTest::TestFolder m_folder;
    HttpTestServer m_server;
    std::unique_ptr<Pakmor::PackageManagerCore> m_core;
    QList<Settings> m_emitted;
};

void tst_SettingsDialog::initTestCase()
{
    QVERIFY(m_server.start());
}

void tst_SettingsDialog::init()
{
    QVERIFY(m_folder.renew());
    m_core = EngineFixture::engine(EngineFixture::InstallerMarker, m_folder.path());
    m_emitted.clear();
    setRepositories({ repository(QStringLiteral("http://defaults.example.org/kit"), true,
                                 QStringLiteral("dora"), QStringLiteral("default-pw")) },
                    {}, false,
                    { repository(QStringLiteral("http://user.example.org/extra"), false,
                                 QStringLiteral("ulf"), QStringLiteral("pw4u")) });
}

void tst_SettingsDialog::cleanup()
{
    m_core.reset();
}

std::unique_ptr<SettingsDialog> tst_SettingsDialog::makeDialog()
{
    auto dialog = std::make_unique<SettingsDialog>(m_core.get());
    connect(dialog.get(), &SettingsDialog::networkSettingsChanged, this,
            [this](const Settings &settings) { m_emitted.append(settings); });
    return dialog;
}

void tst_SettingsDialog::setRepositories(const QSet<Repository> &defaults,
                                         const QSet<Repository> &temporary, bool replace,
                                         const QSet<Repository> &user)
{
    Settings &settings = m_core->settings();
    settings.setDefaultRepositories(defaults);
    settings.setTemporaryRepositories(temporary, replace);
    settings.setUserRepositories(user);
}

void tst_SettingsDialog::form_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("no proxy") << "m_noProxySettings"
                              << "No proxy" << true;
    QTest::newRow("system") << "m_systemProxySettings"
                            << "System proxy settings" << true;
    QTest::newRow("manual") << "m_manualProxySettings"
                            << "Manual proxy configuration" << true;
    QTest::newRow("http label") << "m_httpProxyLabel"
                                << "HTTP proxy:" << false;
    QTest::newRow("http host") << "m_httpProxy"
                               << "" << false;
    QTest::newRow("http port label") << "m_httpProxyPortLabel"
                                     << "Port:" << false;
    QTest::newRow("http auth") << "m_httpProxyNeedsAuth"
                               << "HTTP proxy requires authentication" << false;
    QTest::newRow("http user label") << "m_httpProxyUserLabel"
                                     << "Username:" << false;
    QTest::newRow("http user") << "m_httpProxyUser"
                               << "" << false;
    QTest::newRow("http password label") << "m_httpProxyPassLabel"
                                         << "Password:" << false;
    QTest::newRow("http password") << "m_httpProxyPass"
                                   << "" << false;
    QTest::newRow("ftp label") << "m_ftpProxyLabel"
                               << "FTP proxy:" << false;
    QTest::newRow("ftp host") << "m_ftpProxy"
                              << "" << false;
    QTest::newRow("ftp port label") << "m_ftpProxyPortLabel"
                                    << "Port:" << false;
    QTest::newRow("ftp auth") << "m_ftpProxyNeedsAuth"
                              << "FTP proxy requires authentication" << false;
    QTest::newRow("ftp user label") << "m_ftpProxyUserLabel"
                                    << "Username:" << false;
    QTest::newRow("ftp user") << "m_ftpProxyUser"
                              << "" << false;
    QTest::newRow("ftp password label") << "m_ftpProxyPassLabel"
                                        << "Password:" << false;
    QTest::newRow("ftp password") << "m_ftpProxyPass"
                                  << "" << false;
    QTest::newRow("hint") << "m_httpAuthLabel"
                          << "Add Username and Password for authentication if needed." << true;
    QTest::newRow("temporary only") << "m_useTmpRepositories"
                                    << "Use temporary repositories only" << false;
    QTest::newRow("add") << "m_addRepository"
                         << "Add" << false;
    QTest::newRow("remove") << "m_removeRepository"
                            << "Remove" << false;
    QTest::newRow("test") << "m_testRepository"
                          << "Test" << false;
    QTest::newRow("show passwords") << "m_showPasswords"
                                    << "Show Passwords" << true;
}

// The dialog as it opens on an engine without proxies and with only default and user
// repositories: the default group is current, so Add, Remove and Test are off.
void tst_SettingsDialog::form()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(bool, enabled);

    auto dialog = makeDialog();
    QCOMPARE(dialog->objectName(), QStringLiteral("SettingsDialog"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Settings"));
    // The width the form gives; the address has to fit in it.
    QCOMPARE(dialog->width(), 491);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    auto tabs = child<QTabWidget>(dialog.get(), "tabWidget");
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->widget(0)->objectName(), QStringLiteral("m_network"));
    QCOMPARE(tabs->tabText(0), QStringLiteral("Network"));
    QCOMPARE(tabs->widget(1)->objectName(), QStringLiteral("m_repositories"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Repositories"));
    QCOMPARE(child<QDialogButtonBox>(dialog.get(), "buttonBox")->standardButtons(),
             QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

    QWidget *widget = child<QWidget>(dialog.get(), qPrintable(name));
    QCOMPARE(widget->property("text").toString(), text);
    QCOMPARE(widget->isEnabled(), enabled);
    if (auto button = qobject_cast<QAbstractButton *>(widget))
        QCOMPARE(button->isChecked(), name == QLatin1String("m_noProxySettings"));
    if (name.endsWith(QLatin1String("Pass")))
        QCOMPARE(qobject_cast<QLineEdit *>(widget)->echoMode(), QLineEdit::Password);

    // Nothing is cut off: each text fits the widget that shows it, on its tab.
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->widget(i)->isAncestorOf(widget))
            tabs->setCurrentIndex(i);
    }
    QVERIFY(widget->isVisible());
    if (!text.isEmpty())
        QVERIFY2(widget->width() >= widget->minimumSizeHint().width(), qPrintable(name));
}

void tst_SettingsDialog::proxiesFromEngine_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QNetworkProxy>("http");
    QTest::addColumn<QNetworkProxy>("ftp");

    const QNetworkProxy plain = proxy(QStringLiteral("proxy.example.org"), 3128);
    const QNetworkProxy withUser
        = proxy(QStringLiteral("auth.example.org"), 8080, QStringLiteral("pia"), QString());
    const QNetworkProxy withPassword
        = proxy(QStringLiteral("ftp.example.org"), 2121, QString(), QStringLiteral("only-pw"));
    QTest::newRow("none") << 0 << "m_noProxySettings" << plain << withUser;
    QTest::newRow("system") << 1 << "m_systemProxySettings" << plain << withUser;
    QTest::newRow("manual, ftp with credentials")
        << 2 << "m_manualProxySettings" << plain << withUser;
    QTest::newRow("manual, http with credentials")
        << 2 << "m_manualProxySettings" << withPassword << plain;
    QTest::newRow("unknown type") << 7 << "m_noProxySettings" << plain << plain;
}

void tst_SettingsDialog::proxiesFromEngine()
{
    QFETCH(int, type);
    QFETCH(QString, selected);
    QFETCH(QNetworkProxy, http);
    QFETCH(QNetworkProxy, ftp);

    m_core->settings().setProxyType(Settings::ProxyType(type));
    m_core->settings().setHttpProxy(http);
    m_core->settings().setFtpProxy(ftp);
    auto dialog = makeDialog();
    dialog->show();

    QVERIFY(child<QRadioButton>(dialog.get(), qPrintable(selected))->isChecked());
    const bool manual = selected == QLatin1String("m_manualProxySettings");
    const QList<QPair<QString, QNetworkProxy>> groups { { QStringLiteral("http"), http },
                                                        { QStringLiteral("ftp"), ftp } };
    for (const auto &group : groups) {
        const QByteArray prefix = "m_" + group.first.toLatin1();
        const QNetworkProxy &expected = group.second;
        auto host = child<QLineEdit>(dialog.get(), prefix + "Proxy");
        auto port = child<QSpinBox>(dialog.get(), prefix + "ProxyPort");
        auto user = child<QLineEdit>(dialog.get(), prefix + "ProxyUser");
        auto password = child<QLineEdit>(dialog.get(), prefix + "ProxyPass");
        auto needsAuth = child<QCheckBox>(dialog.get(), prefix + "ProxyNeedsAuth");
        QCOMPARE(host->text(), expected.hostName());
        QCOMPARE(port->value(), int(expected.port()));
        QCOMPARE(port->minimum(), 0);
        QCOMPARE(port->maximum(), 65535);
        QCOMPARE(user->text(), expected.user());
        QCOMPARE(password->text(), expected.password());
        const bool hasCredentials = !expected.user().isEmpty() || !expected.password().isEmpty();
        QCOMPARE(needsAuth->isChecked(), hasCredentials);

        // What a user can reach: the group only in manual mode, the credentials only when
        // their box is on as well.
        QCOMPARE(host->isEnabled(), manual);
        QCOMPARE(port->isEnabled(), manual);
        QCOMPARE(needsAuth->isEnabled(), manual);
        QCOMPARE(user->isEnabled(), manual && hasCredentials);
        QCOMPARE(password->isEnabled(), manual && hasCredentials);
    }

    // Choosing manual mode and ticking a box opens the fields behind it.
    tick(child<QRadioButton>(dialog.get(), "m_manualProxySettings"));
    auto needsAuth = child<QCheckBox>(dialog.get(), "m_ftpProxyNeedsAuth");
    needsAuth->setChecked(false);
    tick(needsAuth);
    QVERIFY(child<QLineEdit>(dialog.get(), "m_ftpProxyPass")->isEnabled());
    tick(child<QRadioButton>(dialog.get(), "m_noProxySettings"));
    QVERIFY(!child<QLineEdit>(dialog.get(), "m_ftpProxyPass")->isEnabled());
    QVERIFY(!child<QLineEdit>(dialog.get(), "m_httpProxy")->isEnabled());
}

void tst_SettingsDialog::okHandsOnChanges_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("emittedType"); // -1: nothing emitted
    QTest::addColumn<QNetworkProxy>("emittedFtp");

    const QNetworkProxy ftp = proxy(QStringLiteral("ftp.example.org"), 2121, QStringLiteral("fred"),
                                    QStringLiteral("ftp-pw"));
    QNetworkProxy ftpOtherPort = ftp;
    ftpOtherPort.setPort(2122);
    QTest::newRow("nothing") << "nothing" << -1 << QNetworkProxy();
    QTest::newRow("ftp port") << "ftp port" << 2 << ftpOtherPort;
    QTest::newRow("ftp credentials box off")
        << "ftp auth off" << -1 << QNetworkProxy(); // the credentials still count
    QTest::newRow("manual to no proxy") << "no proxy" << 0 << QNetworkProxy();
    QTest::newRow("manual to system") << "system" << 1 << QNetworkProxy();
    QTest::newRow("default repository not used") << "use" << 2 << ftp;
}

// The engine uses manual proxies; after one change, OK hands on the new settings only when
// they differ from the engine's.
void tst_SettingsDialog::okHandsOnChanges()
{
    QFETCH(QString, change);
    QFETCH(int, emittedType);
    QFETCH(QNetworkProxy, emittedFtp);

    const QNetworkProxy http = proxy(QStringLiteral("proxy.example.org"), 3128);
    const QNetworkProxy ftp = proxy(QStringLiteral("ftp.example.org"), 2121, QStringLiteral("fred"),
                                    QStringLiteral("ftp-pw"));
    m_core->settings().setProxyType(Settings::ProxyUserDefined);
    m_core->settings().setHttpProxy(http);
    m_core->settings().setFtpProxy(ftp);
    const QSet<Repository> defaults = m_core->settings().defaultRepositories();
    const QSet<Repository> user = m_core->settings().userRepositories();

    auto dialog = makeDialog();
    dialog->show();
    if (change == QLatin1String("ftp port")) {
        auto port = child<QSpinBox>(dialog.get(), "m_ftpProxyPort");
        port->setFocus();
        QTest::keyClick(port, Qt::Key_Up);
    } else if (change == QLatin1String("ftp auth off")) {
        tick(child<QCheckBox>(dialog.get(), "m_ftpProxyNeedsAuth"));
    } else if (change == QLatin1String("no proxy")) {
        tick(child<QRadioButton>(dialog.get(), "m_noProxySettings"));
    } else if (change == QLatin1String("system")) {
        tick(child<QRadioButton>(dialog.get(), "m_systemProxySettings"));
    } else if (change == QLatin1String("use")) {
        select(dialog.get(), group(dialog.get(), Defaults)->child(0), UseColumn);
        QTest::keyClick(tree(dialog.get()), Qt::Key_Space);
        QCOMPARE(group(dialog.get(), Defaults)->child(0)->checkState(UseColumn), Qt::Unchecked);
    }
    clickOk(dialog.get());
    QCOMPARE(dialog->result(), int(QDialog::Accepted));

    if (emittedType < 0) {
        QVERIFY(m_emitted.isEmpty());
        return;
    }
    QCOMPARE(m_emitted.size(), 1);
    const Settings emitted = m_emitted.first();
    QCOMPARE(int(emitted.proxyType()), emittedType);
    QCOMPARE(emitted.ftpProxy(), emittedFtp);
    QCOMPARE(emitted.httpProxy(), emittedType == 2 ? http : QNetworkProxy());
    QCOMPARE(emitted.userRepositories(), user);
    QVERIFY(emitted.temporaryRepositories().isEmpty());
    QVERIFY(!emitted.hasReplacementRepos());
    QSet<Repository> expectedDefaults = defaults;
    if (change == QLatin1String("use")) {
        Repository unused = *defaults.cbegin();
        unused.setEnabled(false);
        expectedDefaults = { unused };
    }
    QCOMPARE(emitted.defaultRepositories(), expectedDefaults);
    // Nothing but the network settings travels with it.
    QVERIFY(!emitted.containsValue(QStringLiteral("Name")));
}

// Whatever was changed, Cancel hands on nothing and leaves the engine's settings as they were.
void tst_SettingsDialog::cancelChangesNothing()
{
    const QSet<Repository> defaults = m_core->settings().defaultRepositories();
    const QSet<Repository> user = m_core->settings().userRepositories();

    auto dialog = makeDialog();
    dialog->show();
    tick(child<QRadioButton>(dialog.get(), "m_manualProxySettings"));
    QTest::keyClicks(child<QLineEdit>(dialog.get(), "m_httpProxy"), QStringLiteral("new.proxy"));
    select(dialog.get(), group(dialog.get(), Defaults)->child(0), UseColumn);
    QTest::keyClick(tree(dialog.get()), Qt::Key_Space);
    select(dialog.get(), group(dialog.get(), User)->child(0));
    QTest::mouseClick(child<QPushButton>(dialog.get(), "m_removeRepository"), Qt::LeftButton);
    QVERIFY(urls(dialog.get(), User).isEmpty());

    QTest::mouseClick(
        child<QDialogButtonBox>(dialog.get(), "buttonBox")->button(QDialogButtonBox::Cancel),
        Qt::LeftButton);
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
    QVERIFY(m_emitted.isEmpty());
    const Settings &settings = m_core->settings();
    QCOMPARE(settings.proxyType(), Settings::ProxyNone);
    QCOMPARE(settings.httpProxy(), QNetworkProxy());
    QCOMPARE(settings.defaultRepositories(), defaults);
    QCOMPARE(settings.userRepositories(), user);
    QVERIFY(settings.temporaryRepositories().isEmpty());
}

void tst_SettingsDialog::repositoryGroups()
{
    auto dialog = makeDialog();
    dialog->show();
    QTreeWidget *view = tree(dialog.get());

    QCOMPARE(view->columnCount(), 5);
    QCOMPARE(view->headerItem()->text(0), QString());
    QCOMPARE(view->headerItem()->text(UseColumn), QStringLiteral("Use"));
    QCOMPARE(view->headerItem()->text(UsernameColumn), QStringLiteral("Username"));
    QCOMPARE(view->headerItem()->text(PasswordColumn), QStringLiteral("Password"));
    QCOMPARE(view->headerItem()->text(UrlColumn), QStringLiteral("Repository"));
    QVERIFY(!view->header()->isHidden());

    QCOMPARE(view->topLevelItemCount(), 3);
    QCOMPARE(group(dialog.get(), Defaults)->text(0), QStringLiteral("Default repositories"));
    QCOMPARE(group(dialog.get(), Temporary)->text(0), QStringLiteral("Temporary repositories"));
    QCOMPARE(group(dialog.get(), User)->text(0), QStringLiteral("User defined repositories"));
    QCOMPARE(urls(dialog.get(), Defaults), { QStringLiteral("http://defaults.example.org/kit") });
    QVERIFY(urls(dialog.get(), Temporary).isEmpty());
    QCOMPARE(urls(dialog.get(), User), { QStringLiteral("http://user.example.org/extra") });
    QVERIFY(group(dialog.get(), Defaults)->isExpanded());
    QVERIFY(group(dialog.get(), User)->isExpanded());
    QVERIFY(group(dialog.get(), Defaults)->isFirstColumnSpanned());

    QTreeWidgetItem *userRow = group(dialog.get(), User)->child(0);
    QCOMPARE(userRow->checkState(UseColumn), Qt::Checked);
    QCOMPARE(userRow->text(UsernameColumn), QStringLiteral("ulf"));
    QCOMPARE(userRow->toolTip(UseColumn),
             QStringLiteral("Check this to use repository during fetch."));
    QCOMPARE(userRow->toolTip(UsernameColumn),
             QStringLiteral("Add the username to authenticate on the server."));
    QCOMPARE(userRow->toolTip(PasswordColumn),
             QStringLiteral("Add the password to authenticate on the server."));
    QCOMPARE(userRow->toolTip(UrlColumn),
             QStringLiteral("The servers URL that contains a valid repository."));

    // A default repository's texts cannot be changed; a user's can.
    QTreeWidgetItem *defaultRow = group(dialog.get(), Defaults)->child(0);
    for (int column : { UsernameColumn, PasswordColumn, UrlColumn }) {
        select(dialog.get(), defaultRow, column);
        QTest::keyClick(view, Qt::Key_F2);
        QVERIFY2(!openEditor(dialog.get()), qPrintable(QString::number(column)));
    }
    select(dialog.get(), userRow, UsernameColumn);
    QTest::keyClick(view, Qt::Key_F2);
    QLineEdit *editor = openEditor(dialog.get());
    QVERIFY(editor);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("uma"));
    QVERIFY(commit(dialog.get(), editor));
    QCOMPARE(userRow->text(UsernameColumn), QStringLiteral("uma"));

    // ... but its Use box can be cleared, and set again.
    select(dialog.get(), defaultRow, UseColumn);
    QTest::keyClick(view, Qt::Key_Space);
    QCOMPARE(defaultRow->checkState(UseColumn), Qt::Unchecked);
    QTest::keyClick(view, Qt::Key_Space);
    QCOMPARE(defaultRow->checkState(UseColumn), Qt::Checked);
    QTest::keyClick(view, Qt::Key_Space);

    clickOk(dialog.get());
    QCOMPARE(m_emitted.size(), 1);
    Repository unused = repository(QStringLiteral("http://defaults.example.org/kit"), true,
                                   QStringLiteral("dora"), QStringLiteral("default-pw"));
    unused.setEnabled(false);
    QCOMPARE(m_emitted.first().defaultRepositories(), QSet<Repository>({ unused }));
    QCOMPARE(m_emitted.first().userRepositories(),
             QSet<Repository>({ repository(QStringLiteral("http://user.example.org/extra"), false,
                                           QStringLiteral("uma"), QStringLiteral("pw4u")) }));
}

void tst_SettingsDialog::buttonsFollowCurrentRow_data()
{
    QTest::addColumn<int>("groupIndex");
    QTest::addColumn<int>("row"); // -1: the group itself
    QTest::addColumn<bool>("add");
    QTest::addColumn<bool>("remove");
    QTest::addColumn<bool>("test");

    QTest::newRow("default group") << int(Defaults) << -1 << false << false << false;
    QTest::newRow("default repository") << int(Defaults) << 0 << false << false << true;
    QTest::newRow("temporary group") << int(Temporary) << -1 << true << false << false;
    QTest::newRow("user group") << int(User) << -1 << true << false << false;
    QTest::newRow("user repository") << int(User) << 0 << true << true << true;
}

void tst_SettingsDialog::buttonsFollowCurrentRow()
{
    QFETCH(int, groupIndex);
    QFETCH(int, row);
    QFETCH(bool, add);
    QFETCH(bool, remove);
    QFETCH(bool, test);

    auto dialog = makeDialog();
    dialog->show();
    // Somewhere else first, so that the row of the table is a change.
    select(dialog.get(), group(dialog.get(), groupIndex == User ? Temporary : User));
    QTreeWidgetItem *groupItem = group(dialog.get(), Group(groupIndex));
    select(dialog.get(), row < 0 ? groupItem : groupItem->child(row));
    QCOMPARE(child<QPushButton>(dialog.get(), "m_addRepository")->isEnabled(), add);
    QCOMPARE(child<QPushButton>(dialog.get(), "m_removeRepository")->isEnabled(), remove);
    QCOMPARE(child<QPushButton>(dialog.get(), "m_testRepository")->isEnabled(), test);
}

void tst_SettingsDialog::addAndRemove()
{
    auto dialog = makeDialog();
    dialog->show();
    auto add = child<QPushButton>(dialog.get(), "m_addRepository");
    auto remove = child<QPushButton>(dialog.get(), "m_removeRepository");

    // On a group, the new row comes first; the URL editor opens on it at once, and a URL typed
    // without a scheme is completed.
    select(dialog.get(), group(dialog.get(), User));
    QTest::mouseClick(add, Qt::LeftButton);
    QLineEdit *editor = openEditor(dialog.get());
    QVERIFY(editor);
    QTest::keyClicks(editor, QStringLiteral("first.example.org/kit"));
    QVERIFY(commit(dialog.get(), editor));
    QCOMPARE(urls(dialog.get(), User),
             QStringList({ QStringLiteral("http://first.example.org/kit"),
                           QStringLiteral("http://user.example.org/extra") }));
    QTreeWidgetItem *added = group(dialog.get(), User)->child(0);
    QCOMPARE(tree(dialog.get())->currentItem(), added);
    QCOMPARE(added->checkState(UseColumn), Qt::Checked);
    QVERIFY(remove->isEnabled());

    // On a repository, the new row comes before it.
    select(dialog.get(), group(dialog.get(), User)->child(1));
    QTest::mouseClick(add, Qt::LeftButton);
    editor = openEditor(dialog.get());
    QVERIFY(editor);
    QTest::keyClicks(editor, QStringLiteral("https://second.example.org"));
    QVERIFY(commit(dialog.get(), editor));
    QCOMPARE(urls(dialog.get(), User),
             QStringList({ QStringLiteral("http://first.example.org/kit"),
                           QStringLiteral("https://second.example.org"),
                           QStringLiteral("http://user.example.org/extra") }));

    select(dialog.get(), group(dialog.get(), User)->child(2));
    QTest::mouseClick(remove, Qt::LeftButton);
    QCOMPARE(urls(dialog.get(), User),
             QStringList({ QStringLiteral("http://first.example.org/kit"),
                           QStringLiteral("https://second.example.org") }));

    clickOk(dialog.get());
    QCOMPARE(m_emitted.size(), 1);
    QCOMPARE(m_emitted.first().userRepositories(),
             QSet<Repository>({ repository(QStringLiteral("http://first.example.org/kit"), false),
                                repository(QStringLiteral("https://second.example.org"), false) }));
    QCOMPARE(m_emitted.first().defaultRepositories(), m_core->settings().defaultRepositories());
}

void tst_SettingsDialog::temporaryRepositoriesOnly()
{
    auto dialog = makeDialog();
    dialog->show();
    auto only = child<QCheckBox>(dialog.get(), "m_useTmpRepositories");
    QVERIFY(!only->isEnabled());
    QVERIFY(!only->isChecked());

    // A temporary repository makes the box available; ticking it leaves the other groups out.
    select(dialog.get(), group(dialog.get(), Temporary));
    QTest::mouseClick(child<QPushButton>(dialog.get(), "m_addRepository"), Qt::LeftButton);
    QLineEdit *editor = openEditor(dialog.get());
    QVERIFY(editor);
    QTest::keyClicks(editor, QStringLiteral("http://tmp.example.org/kit"));
    QVERIFY(commit(dialog.get(), editor));
    QVERIFY(only->isEnabled());
    tick(only);
    QVERIFY(only->isChecked());
    QVERIFY(group(dialog.get(), Defaults)->isDisabled());
    QVERIFY(group(dialog.get(), Defaults)->child(0)->isDisabled());
    QVERIFY(group(dialog.get(), User)->child(0)->isDisabled());
    QVERIFY(!group(dialog.get(), Temporary)->child(0)->isDisabled());

    // Removing the last one clears the box and brings the others back.
    select(dialog.get(), group(dialog.get(), Temporary)->child(0));
    QTest::mouseClick(child<QPushButton>(dialog.get(), "m_removeRepository"), Qt::LeftButton);
    QVERIFY(!only->isEnabled());
    QVERIFY(!only->isChecked());
    QVERIFY(!group(dialog.get(), Defaults)->isDisabled());
    QVERIFY(!group(dialog.get(), User)->child(0)->isDisabled());

    // Temporary repositories that replace the others: the box is on, their group is current.
    const Repository temporary(QUrl(QStringLiteral("http://tmp.example.org/kit")), false);
    setRepositories(m_core->settings().defaultRepositories(), { temporary }, true,
                    m_core->settings().userRepositories());
    dialog = makeDialog();
    dialog->show();
    only = child<QCheckBox>(dialog.get(), "m_useTmpRepositories");
    QVERIFY(only->isEnabled());
    QVERIFY(only->isChecked());
    QCOMPARE(tree(dialog.get())->currentItem(), group(dialog.get(), Temporary));
    QVERIFY(group(dialog.get(), User)->isDisabled());
    clickOk(dialog.get());
    QVERIFY(m_emitted.isEmpty());

    dialog = makeDialog();
    dialog->show();
    tick(child<QCheckBox>(dialog.get(), "m_useTmpRepositories"));
    QVERIFY(!group(dialog.get(), User)->isDisabled());
    clickOk(dialog.get());
    QCOMPARE(m_emitted.size(), 1);
    QCOMPARE(m_emitted.first().temporaryRepositories(), QSet<Repository>({ temporary }));
    QVERIFY(!m_emitted.first().hasReplacementRepos());
}

void tst_SettingsDialog::passwordsShownAsDots()
{
    auto dialog = makeDialog();
    dialog->show();
    QTreeWidgetItem *userRow = group(dialog.get(), User)->child(0);
    QTreeWidgetItem *defaultRow = group(dialog.get(), Defaults)->child(0);
    auto toggle = child<QPushButton>(dialog.get(), "m_showPasswords");

    QCOMPARE(shownText(userRow, PasswordColumn), Dots.repeated(4));
    QCOMPARE(shownText(defaultRow, PasswordColumn), Dots.repeated(10));
    // Nothing of the dots is lost: they fit their column or their tool tip holds them.
    child<QTabWidget>(dialog.get(), "tabWidget")->setCurrentIndex(1);
    QCOMPARE(KwTest::cutItemTexts(tree(dialog.get())), QStringList());
    QCOMPARE(shownText(userRow, UsernameColumn), QStringLiteral("ulf"));
    QCOMPARE(shownText(group(dialog.get(), User), 0), QStringLiteral("User defined repositories"));
    select(dialog.get(), userRow, PasswordColumn);
    QTest::keyClick(tree(dialog.get()), Qt::Key_F2);
    QLineEdit *editor = openEditor(dialog.get());
    QVERIFY(editor);
    QCOMPARE(editor->echoMode(), QLineEdit::Password);
    QCOMPARE(editor->text(), QStringLiteral("pw4u"));
    QTest::keyClick(editor, Qt::Key_Escape);
    QVERIFY(QTest::qWaitFor([&] { return !openEditor(dialog.get()); }, 30000));
    QVERIFY(dialog->isVisible());

    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(toggle->text(), QStringLiteral("Hide Passwords"));
    QCOMPARE(shownText(userRow, PasswordColumn), QStringLiteral("pw4u"));
    select(dialog.get(), userRow, PasswordColumn);
    QTest::keyClick(tree(dialog.get()), Qt::Key_F2);
    editor = openEditor(dialog.get());
    QVERIFY(editor);
    QCOMPARE(editor->echoMode(), QLineEdit::Normal);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("longer secret"));
    QVERIFY(commit(dialog.get(), editor));
    QCOMPARE(shownText(userRow, PasswordColumn), QStringLiteral("longer secret"));

    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(toggle->text(), QStringLiteral("Show Passwords"));
    QCOMPARE(shownText(userRow, PasswordColumn), Dots.repeated(13));
}

void tst_SettingsDialog::repositoriesReadable_data()
{
    QTest::addColumn<bool>("showPasswords");
    QTest::newRow("passwords hidden") << false;
    QTest::newRow("passwords shown") << true;
}

// At the dialog's initial size the address, which the user reads, takes the width the other
// columns leave; an address or password longer than its column is elided with the whole text
// in its tool tip, which for a hidden password is its dots.
void tst_SettingsDialog::repositoriesReadable()
{
    QFETCH(bool, showPasswords);
    const QString address
        = QStringLiteral("https://downloads.example.org/kits/demo/linux-x86_64/repository");
    const QString password = QStringLiteral("a rather long password, hard to guess");
    setRepositories({}, {}, false, { repository(address, false, QStringLiteral("ulf"), password) });
    auto dialog = makeDialog();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    // The width the form gives; the address has to fit in it.
    QCOMPARE(dialog->width(), 491);
    QTreeWidgetItem *const row = group(dialog.get(), User)->child(0);
    select(dialog.get(), row);
    if (showPasswords)
        QTest::mouseClick(child<QPushButton>(dialog.get(), "m_showPasswords"), Qt::LeftButton);

    QTreeWidget *const view = tree(dialog.get());
    QVERIFY(!view->horizontalScrollBar()->isVisible());
    QHeaderView *const header = view->header();
    int others = 0;
    for (int column = 0; column < UrlColumn; ++column)
        others += header->sectionSize(column);
    QCOMPARE(header->sectionSize(UrlColumn), view->viewport()->width() - others);
    QCOMPARE(KwTest::cutItemTexts(view), QStringList());

    const auto tipAt = [view, row](int column) {
        const QRect cell = view->visualItemRect(row);
        const QPoint at(view->header()->sectionViewportPosition(column) + 4, cell.center().y());
        return KwTest::shownToolTip(view->viewport(), at);
    };
    const QString addressTip = tipAt(UrlColumn);
    QVERIFY2(addressTip.startsWith(address), qPrintable(addressTip));
    QVERIFY2(
        addressTip.endsWith(QLatin1String("The servers URL that contains a valid repository.")),
        qPrintable(addressTip));
    const QString passwordTip = tipAt(PasswordColumn);
    QVERIFY2(passwordTip.startsWith(showPasswords ? password : Dots.repeated(password.size())),
             qPrintable(passwordTip));
    QCOMPARE(passwordTip.contains(QLatin1String("guess")), showPasswords);
}

void tst_SettingsDialog::addressPasswordHidden_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("showPasswords");
    QTest::addColumn<QString>("shown");

    // Long enough to be cut at the dialog's width, so that its tool tip holds it whole.
    const QString path = QStringLiteral("/kits/demo/linux-x86_64/repository");
    const QString address = QStringLiteral("http://kwuser:S3cretPW!@127.0.0.1:18574") + path;
    const QString withoutPassword = QStringLiteral("http://kwuser@127.0.0.1:18574") + path;
    QTest::newRow("password hidden") << address << false << withoutPassword;
    QTest::newRow("password shown") << address << true << address;
    QTest::newRow("password with '@', '/' and a blank, hidden")
        << QStringLiteral("http://kwuser:a%40b%2Fc%20d@127.0.0.1:18574") + path << false
        << withoutPassword;
    QTest::newRow("password without user, hidden")
        << QStringLiteral("ftp://:S3cretPW!@127.0.0.1:18574") + path << false
        << QStringLiteral("ftp://@127.0.0.1:18574") + path;
    QTest::newRow("no password") << withoutPassword << false << withoutPassword;
}

// A password in a repository's address is a password like the one in the Password column: the
// Repository column, its tool tip and the editor show the address without it until the user
// asks to see the passwords.
void tst_SettingsDialog::addressPasswordHidden()
{
    QFETCH(QString, address);
    QFETCH(bool, showPasswords);
    QFETCH(QString, shown);

    setRepositories({}, {}, false, { repository(address, false) });
    auto dialog = makeDialog();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QTreeWidgetItem *const row = group(dialog.get(), User)->child(0);
    select(dialog.get(), row);
    auto toggle = child<QPushButton>(dialog.get(), "m_showPasswords");
    if (showPasswords)
        QTest::mouseClick(toggle, Qt::LeftButton);

    QCOMPARE(shownText(row, UrlColumn), shown);
    QCOMPARE(row->data(UrlColumn, Qt::DisplayRole).toString(), shown);
    QTreeWidget *const view = tree(dialog.get());
    const QPoint at(view->header()->sectionViewportPosition(UrlColumn) + 4,
                    view->visualItemRect(row).center().y());
    const QString tip = KwTest::shownToolTip(view->viewport(), at);
    QVERIFY2(tip.startsWith(shown), qPrintable(tip));
    QVERIFY2(!tip.contains(QLatin1String("S3cretPW")) || showPasswords, qPrintable(tip));
    QCOMPARE(KwTest::cutItemTexts(view), QStringList());

    select(dialog.get(), row, UrlColumn);
    QTest::keyClick(view, Qt::Key_F2);
    QLineEdit *const editor = openEditor(dialog.get());
    QVERIFY(editor);
    QCOMPARE(editor->text(), shown);
    QTest::keyClick(editor, Qt::Key_Escape);
    QVERIFY(QTest::qWaitFor([&] { return !openEditor(dialog.get()); }, 30000));

    // Shown and hidden again, it is what it was.
    QTest::mouseClick(toggle, Qt::LeftButton);
    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(shownText(row, UrlColumn), shown);
    clickOk(dialog.get());
    QVERIFY(m_emitted.isEmpty());
}

void tst_SettingsDialog::addressEditedWithPasswordsHidden_data()
{
    QTest::addColumn<bool>("showPasswords");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored"); // empty: nothing changed
    QTest::addColumn<QString>("refusal"); // the box's reason when the address is not taken

    QTest::newRow("hidden, confirmed as offered") << false << QString() << QString() << QString();
    QTest::newRow("hidden, other host")
        << false << QStringLiteral("http://kwuser@mirror.example.org/kit")
        << QStringLiteral("http://kwuser:S3cretPW!@mirror.example.org/kit") << QString();
    QTest::newRow("hidden, other user")
        << false << QStringLiteral("http://otto@127.0.0.1:18574/")
        << QStringLiteral("http://otto@127.0.0.1:18574/") << QString();
    QTest::newRow("hidden, without user") << false << QStringLiteral("http://127.0.0.1:18574/")
                                          << QStringLiteral("http://127.0.0.1:18574/") << QString();
    QTest::newRow("hidden, new password typed")
        << false << QStringLiteral("http://kwuser:N3wPW@127.0.0.1:18574/")
        << QStringLiteral("http://kwuser:N3wPW@127.0.0.1:18574/") << QString();
    QTest::newRow("shown, password taken out")
        << true << QStringLiteral("http://kwuser@127.0.0.1:18574/")
        << QStringLiteral("http://kwuser@127.0.0.1:18574/") << QString();
    // Read as typed: the last '@' before the host ends the password.
    QTest::newRow("hidden, '@' in a new password")
        << false << QStringLiteral("http://kwuser:N3w@PW@127.0.0.1:18574/")
        << QStringLiteral("http://kwuser:N3w%40PW@127.0.0.1:18574/") << QString();
    // Not read otherwise than typed: the row keeps its address, and a box says why without
    // the password.
    const QString ambiguous = QStringLiteral(
        "an '@' stands after its host, where it cannot be told from a user name or password "
        "that holds a '/', '?' or '#'; write these characters percent-encoded: '/' as %2F, '?' "
        "as %3F, '#' as %23 and '@' as %40");
    QTest::newRow("hidden, '#' in a new password")
        << false << QStringLiteral("http://kwuser:N3w#PW@127.0.0.1:18574/") << QString()
        << QStringLiteral("The repository address \"http://kwuser:****@127.0.0.1:18574/\" is "
                          "refused: %1.")
               .arg(ambiguous);
    QTest::newRow("shown, '/' in a new password, without a scheme")
        << true << QStringLiteral("kwuser:N3w/PW@127.0.0.1:18574/") << QString()
        << QStringLiteral("The repository address \"kwuser:****@127.0.0.1:18574/\" is refused: "
                          "%1.")
               .arg(ambiguous);
    QTest::newRow("hidden, a port out of range")
        << false << QStringLiteral("http://kwuser:N3wPW@127.0.0.1:70000/") << QString()
        << QStringLiteral("The repository address \"http://kwuser:****@127.0.0.1:70000/\" is "
                          "refused: its port is not a number from 0 to 65535.");
    QTest::newRow("hidden, a fragment")
        << false << QStringLiteral("http://kwuser:N3wPW@127.0.0.1:18574/kit#main") << QString()
        << QStringLiteral("The repository address \"http://kwuser:****@127.0.0.1:18574/kit#main\" "
                          "is refused: its '#' begins a fragment, which no request takes along; "
                          "write a '#' of its path or query as %23.");
}

// The editor offers the address without its password while the passwords are hidden: an
// address confirmed for the same user keeps the password it had, as the Password column keeps
// its text when the address changes. What the user types is taken as typed otherwise, and
// with the passwords shown, the editor holds the whole address.
void tst_SettingsDialog::addressEditedWithPasswordsHidden()
{
    QFETCH(bool, showPasswords);
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(QString, refusal);

    const QString address = QStringLiteral("http://kwuser:S3cretPW!@127.0.0.1:18574/");
    setRepositories({}, {}, false, { repository(address, false) });
    auto dialog = makeDialog();
    dialog->show();
    QTreeWidgetItem *const row = group(dialog.get(), User)->child(0);
    select(dialog.get(), row, UrlColumn);
    if (showPasswords)
        QTest::mouseClick(child<QPushButton>(dialog.get(), "m_showPasswords"), Qt::LeftButton);
    select(dialog.get(), row, UrlColumn);
    QTest::keyClick(tree(dialog.get()), Qt::Key_F2);
    QLineEdit *const editor = openEditor(dialog.get());
    QVERIFY(editor);
    QCOMPARE(editor->text(),
             showPasswords ? address : QStringLiteral("http://kwuser@127.0.0.1:18574/"));
    if (!typed.isEmpty()) {
        editor->selectAll();
        QTest::keyClicks(editor, typed);
    }
    QVERIFY(commit(dialog.get(), editor));
    if (!refusal.isEmpty()) {
        QMessageBox *box = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] { return (box = dialog->findChild<QMessageBox *>()) && box->isVisible(); }, 30000));
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QCOMPARE(box->icon(), QMessageBox::Warning);
        QCOMPARE(box->text(), QStringLiteral("The repository address was not taken."));
        QCOMPARE(box->informativeText(), refusal);
        QCOMPARE(row->text(UrlColumn),
                 showPasswords ? address : QStringLiteral("http://kwuser@127.0.0.1:18574/"));
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !dialog->findChild<QMessageBox *>(); }, 30000));
    }

    clickOk(dialog.get());
    if (stored.isEmpty()) {
        QVERIFY(m_emitted.isEmpty());
        return;
    }
    QCOMPARE(m_emitted.size(), 1);
    QCOMPARE(m_emitted.first().userRepositories(), QSet<Repository>({ repository(stored, false) }));
}

void tst_SettingsDialog::repositoryListByKeyboard_data()
{
    QTest::addColumn<int>("start"); // the group row the list starts on
    // Key names; "text:..." types the text.
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<int>("endColumn"); // of the current cell at the end; -1: a group row
    QTest::addColumn<int>("changed"); // the group whose repository changed; -1: none
    QTest::addColumn<Repository>("expected");

    Repository user = repository(QStringLiteral("http://user.example.org/extra"), false,
                                 QStringLiteral("ulf"), QStringLiteral("pw4u"));
    Repository unused = user;
    unused.setEnabled(false);
    QTest::newRow("Space on a repository's first cell")
        << int(User) << QStringList { "Down", "Space" } << 0 << int(User) << unused;
    QTest::newRow("Space twice on its address")
        << int(User) << QStringList { "Down", "Right", "Right", "Right", "Right", "Space", "Space" }
        << int(UrlColumn) << -1 << user;
    Repository defaultUnused = repository(QStringLiteral("http://defaults.example.org/kit"), true,
                                          QStringLiteral("dora"), QStringLiteral("default-pw"));
    defaultUnused.setEnabled(false);
    QTest::newRow("Space on a default repository's password")
        << int(Defaults) << QStringList { "Down", "Right", "Right", "Right", "Space" }
        << int(PasswordColumn) << int(Defaults) << defaultUnused;
    QTest::newRow("Space on a group") << int(User) << QStringList { "Space" } << -1 << -1 << user;

    Repository named = user;
    named.setUsername(QStringLiteral("kim"));
    QTest::newRow("user name: Right, F2, typed, Return")
        << int(User) << QStringList { "Down", "Right", "Right", "F2", "text:kim", "Return" }
        << int(UsernameColumn) << int(User) << named;
    QTest::newRow("user name: Right past the address, Left back, Return, typed, Return")
        << int(User) << QStringList { "Down",  "Right", "Right", "Right",  "Right",    "Right",
                                      "Right", "Left",  "Left",  "Return", "text:kim", "Return" }
        << int(UsernameColumn) << int(User) << named;
    QTest::newRow("user name: F2, typed, Escape")
        << int(User) << QStringList { "Down", "Right", "Right", "F2", "text:kim", "Escape" }
        << int(UsernameColumn) << -1 << user;
    Repository secret = user;
    secret.setPassword(QStringLiteral("s3cret"));
    QTest::newRow("password: Return, typed, Return")
        << int(User)
        << QStringList { "Down", "Right", "Right", "Right", "Return", "text:s3cret", "Return" }
        << int(PasswordColumn) << int(User) << secret;
    Repository moved = user;
    moved.setUrl(QUrl(QStringLiteral("http://mirror.example.org/kit")));
    QTest::newRow("address: F2, typed, Return")
        << int(User) << QStringList { "Down",
                                      "Right",
                                      "Right",
                                      "Right",
                                      "Right",
                                      "F2",
                                      "text:http://mirror.example.org/kit",
                                      "Return" }
        << int(UrlColumn) << int(User) << moved;
    QTest::newRow("address: Return, typed, Escape")
        << int(User) << QStringList { "Down",
                                      "Right",
                                      "Right",
                                      "Right",
                                      "Right",
                                      "Return",
                                      "text:http://mirror.example.org/kit",
                                      "Escape" }
        << int(UrlColumn) << -1 << user;
    QTest::newRow("Left from a repository's first cell to its group")
        << int(User) << QStringList { "Down", "Left", "Space" } << -1 << -1 << user;
}

// A keyboard user in the repository list: from a group row, Down to its repository, Space
// switches the row's Use box from any of its cells, Left and Right go from cell to cell, F2 or
// Return opens the editor of the user name, password or address, Return there keeps what was
// typed and Escape drops it. The dialog stays open through it all; OK hands on the change.
void tst_SettingsDialog::repositoryListByKeyboard()
{
    QFETCH(int, start);
    QFETCH(QStringList, keys);
    QFETCH(int, endColumn);
    QFETCH(int, changed);
    QFETCH(Repository, expected);

    auto dialog = makeDialog();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
    QTreeWidget *const view = tree(dialog.get());
    select(dialog.get(), group(dialog.get(), Group(start)));
    view->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(view->hasFocus(), 30000);

    const QHash<QString, Qt::Key> named { { "Down", Qt::Key_Down },    { "Left", Qt::Key_Left },
                                          { "Right", Qt::Key_Right },  { "Space", Qt::Key_Space },
                                          { "F2", Qt::Key_F2 },        { "Return", Qt::Key_Return },
                                          { "Escape", Qt::Key_Escape } };
    for (const QString &key : qAsConst(keys)) {
        // What the user types goes where the keyboard is: into an open editor, or the list.
        const bool editing = openEditor(dialog.get());
        QWidget *const target = editing ? QApplication::focusWidget() : view;
        QVERIFY2(target, qPrintable(key));
        if (key.startsWith(QLatin1String("text:"))) {
            QVERIFY2(openEditor(dialog.get()), "no editor to type into");
            QTest::keyClicks(target, key.mid(5));
        } else {
            QVERIFY2(named.contains(key), qPrintable(key));
            QTest::keyClick(target, named.value(key));
        }
        // An editor closes on the next pass of the event loop.
        if (editing && (key == QLatin1String("Return") || key == QLatin1String("Escape")))
            QTRY_VERIFY_WITH_TIMEOUT(!openEditor(dialog.get()), 30000);
        QVERIFY2(dialog->isVisible(), qPrintable(key + QLatin1String(" closed the dialog")));
    }

    const QModelIndex current = view->currentIndex();
    QCOMPARE(current.parent().isValid() ? current.column() : -1, endColumn);
    QCOMPARE(view->currentItem()->parent() ? view->currentItem()->parent() : view->currentItem(),
             group(dialog.get(), Group(start)));
    clickOk(dialog.get());
    if (changed < 0) {
        QVERIFY(m_emitted.isEmpty());
        return;
    }
    QCOMPARE(m_emitted.size(), 1);
    const Settings &settings = m_emitted.first();
    QCOMPARE(changed == User ? settings.userRepositories() : settings.defaultRepositories(),
             QSet<Repository>({ expected }));
}

void tst_SettingsDialog::okTakesWhatTheListShows_data()
{
    // The user's steps in the list, then OK clicked: "add" (a new user defined row, its address
    // editor open), "edit" (the address editor of the user defined row there), "text:..." types
    // into the open editor, "Return" and "Escape" close it, "user:..." gives the row a user name.
    QTest::addColumn<QStringList>("steps");
    // The box OK brings up, the dialog staying open; empty: OK closes the dialog.
    QTest::addColumn<QString>("box");
    // The user defined repositories handed on once the box is closed and OK clicked again;
    // "-": nothing handed on.
    QTest::addColumn<QString>("stored");

    const QString kept = QStringLiteral("-");
    const QString notTaken = QStringLiteral("The repository address was not taken.");
    const QString refused = QStringLiteral("text:http://127.0.0.1:99999/");
    QTest::newRow("added, Escape") << QStringList { "add", "Escape" } << QString() << kept;
    QTest::newRow("added, a refused address handed in with Return")
        << QStringList { "add", refused, "Return", "close box" } << QString() << kept;
    QTest::newRow("added, a refused address in the open editor")
        << QStringList { "add", refused } << notTaken << kept;
    QTest::newRow("edited, a refused address in the open editor")
        << QStringList { "edit", refused } << notTaken << kept;
    QTest::newRow("added, an address in the open editor")
        << QStringList { "add", "text:mirror.example.org/kit" } << QString()
        << QStringLiteral("http://mirror.example.org/kit");
    QTest::newRow("added, Escape, a user name given")
        << QStringList { "add", "Escape", "user:kim" }
        << QStringLiteral("A repository has no address.") << QString();
}

// OK stores only what the list shows taken, however it is pressed: a row the user added and
// left without an address is dropped (or, holding a user name, keeps the dialog open with a box
// that says so), and an address that the editor refuses keeps the dialog open with its box,
// also when OK is clicked while the editor is open.
void tst_SettingsDialog::okTakesWhatTheListShows()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, box);
    QFETCH(QString, stored);

    auto dialog = makeDialog();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
    QTreeWidget *const view = tree(dialog.get());
    QTreeWidgetItem *row = nullptr;
    const auto shownBox = [&dialog]() -> QMessageBox * {
        QMessageBox *found = nullptr;
        QTest::qWaitFor(
            [&] { return (found = dialog->findChild<QMessageBox *>()) && found->isVisible(); },
            30000);
        return found;
    };
    for (const QString &step : qAsConst(steps)) {
        if (step == QLatin1String("add")) {
            select(dialog.get(), group(dialog.get(), User));
            QTest::mouseClick(child<QPushButton>(dialog.get(), "m_addRepository"), Qt::LeftButton);
            row = group(dialog.get(), User)->child(0);
        } else if (step == QLatin1String("edit")) {
            row = group(dialog.get(), User)->child(0);
            select(dialog.get(), row, UrlColumn);
            QTest::keyClick(view, Qt::Key_F2);
        } else if (step.startsWith(QLatin1String("text:"))) {
            QLineEdit *const editor = openEditor(dialog.get());
            QVERIFY(editor);
            editor->selectAll();
            QTest::keyClicks(editor, step.mid(5));
        } else if (step == QLatin1String("Return") || step == QLatin1String("Escape")) {
            QLineEdit *const editor = openEditor(dialog.get());
            QVERIFY(editor);
            QTest::keyClick(editor,
                            step == QLatin1String("Return") ? Qt::Key_Return : Qt::Key_Escape);
            QTRY_VERIFY_WITH_TIMEOUT(!openEditor(dialog.get()), 30000);
        } else if (step == QLatin1String("close box")) {
            QMessageBox *const shown = shownBox();
            QVERIFY(shown);
            QTest::mouseClick(shown->button(QMessageBox::Ok), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!dialog->findChild<QMessageBox *>(), 30000);
        } else if (step.startsWith(QLatin1String("user:"))) {
            QVERIFY(row);
            row->setData(UsernameColumn, Qt::EditRole, step.mid(5));
        }
        QVERIFY2(dialog->isVisible(), qPrintable(step));
    }
    QVERIFY(row);
    const QString addressBefore = row->text(UrlColumn);

    clickOk(dialog.get());
    if (!box.isEmpty()) {
        QMessageBox *const shown = shownBox();
        QVERIFY(shown);
        QCOMPARE(shown->text(), box);
        QVERIFY(dialog->isVisible());
        QVERIFY(m_emitted.isEmpty());
        // The row shows what it holds, and is the one to look at.
        QCOMPARE(row->text(UrlColumn), addressBefore);
        QCOMPARE(view->currentItem(), row);
        QTest::mouseClick(shown->button(QMessageBox::Ok), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->findChild<QMessageBox *>(), 30000);
        if (stored.isNull()) {
            // Still open and usable: the user removes the row, and OK closes the dialog.
            QTest::mouseClick(child<QPushButton>(dialog.get(), "m_removeRepository"),
                              Qt::LeftButton);
            stored = QStringLiteral("-");
        }
        clickOk(dialog.get());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), 30000);
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    if (stored == QLatin1String("-")) {
        QVERIFY(m_emitted.isEmpty());
        return;
    }
    QCOMPARE(m_emitted.size(), 1);
    QSet<Repository> expected = m_core->settings().userRepositories();
    Repository added = repository(stored, false);
    added.setEnabled(true);
    expected.insert(added);
    QCOMPARE(m_emitted.first().userRepositories(), expected);
}

void tst_SettingsDialog::testRepository_data()
{
    QTest::addColumn<HttpTestServer::Response>("response");
    // {server}: the test server's address; {authority}: its host and port
    QTest::addColumn<QString>("repositoryUrl");
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<QString>("detail"); // empty: no question; a prefix where Qt words it
    QTest::addColumn<Qt::CheckState>("use");

    const QByteArray updates = "<Updates><ApplicationName>{AnyApplication}</ApplicationName>"
                               "</Updates>";
    HttpTestServer::Response notFound;
    notFound.status = 404;
    HttpTestServer::Response silent;
    silent.silent = true;

    QTest::newRow("well-formed") << HttpTestServer::ok(updates) << "{server}/repo"
                                 << QMessageBox::NoButton << QString() << Qt::Checked;
    QTest::newRow("404, disabled")
        << notFound << "{server}/repo" << QMessageBox::Yes
        << QStringLiteral("Error transferring {server}/repo/Updates.xml") << Qt::Unchecked;
    QTest::newRow("404, kept") << notFound << "{server}/repo" << QMessageBox::No
                               << QStringLiteral("Error transferring {server}/repo/Updates.xml")
                               << Qt::Checked;
    // The box shows the address without its password.
    QTest::newRow("404, password in the address")
        << notFound << "http://kwuser:S3cretPW!@{authority}/repo" << QMessageBox::No
        << QStringLiteral("Error transferring http://kwuser@{authority}/repo/Updates.xml")
        << Qt::Checked;
    QTest::newRow("not well-formed")
        << HttpTestServer::ok("<Updates>") << "{server}/repo" << QMessageBox::Yes
        << QStringLiteral("Could not parse Updates.xml! Error: ") << Qt::Unchecked;
    QTest::newRow("empty URL") << HttpTestServer::ok(updates) << QString() << QMessageBox::No
                               << QStringLiteral("Empty repository URL.") << Qt::Checked;
    QTest::newRow("never answers")
        << silent << "{server}/repo" << QMessageBox::Yes
        << QStringLiteral("The test did not finish within 0.5 seconds.") << Qt::Unchecked;
}

// The user selects a repository on the Repositories tab and clicks Test; a failed test asks
// whether to disable the repository. The window is painted while the test runs.
void tst_SettingsDialog::testRepository()
{
    QFETCH(HttpTestServer::Response, response);
    QFETCH(QString, repositoryUrl);
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(QString, detail);
    QFETCH(Qt::CheckState, use);

    const QString server = m_server.url(QString()).toString();
    const QString authority = m_server.url(QString()).authority();
    for (QString *text : { &repositoryUrl, &detail }) {
        text->replace(QStringLiteral("{server}"), server);
        text->replace(QStringLiteral("{authority}"), authority);
    }
    m_server.clearResponses();
    m_server.clearRequests();
    m_server.setResponse(QStringLiteral("/repo/Updates.xml"), response);
    setRepositories(m_core->settings().defaultRepositories(), {}, false,
                    { repository(repositoryUrl, false) });

    auto dialog = makeDialog();
    // Only the server that never answers is given up on early. One that answers gets a limit
    // well beyond its answer also on a loaded machine, where the program's first download,
    // which sets up the network first, can take most of a second.
    dialog->findChild<TestRepository *>()->setTimeout(response.silent ? 500 : 60000);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QTreeWidgetItem *row = group(dialog.get(), User)->child(0);
    select(dialog.get(), row);
    TestWatcher watcher(dialog.get(), answer == QMessageBox::NoButton ? QMessageBox::No : answer);
    QTest::mouseClick(child<QPushButton>(dialog.get(), "m_testRepository"), Qt::LeftButton);

    QCOMPARE(m_server.requestLines(),
             repositoryUrl.isEmpty()
                 ? QList<QByteArray>()
                 : QList<QByteArray>({ QByteArray("GET /repo/Updates.xml HTTP/1.1") }));
    if (!repositoryUrl.isEmpty()) {
        QVERIFY(watcher.sawTestRunning);
        QVERIFY(watcher.paintedWhileTesting);
    }
    if (detail.isEmpty()) {
        QCOMPARE(watcher.boxes, 0);
    } else {
        QCOMPARE(watcher.boxes, 1);
        QVERIFY(watcher.boxOnDialog);
        QVERIFY(watcher.boxWindowModal);
        QCOMPARE(watcher.icon, QMessageBox::Question);
        QCOMPARE(watcher.text, QStringLiteral("There was an error testing this repository."));
        QCOMPARE(watcher.informativeText,
                 QStringLiteral("Do you want to disable the tested repository?"));
        QCOMPARE(watcher.buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(watcher.defaultButton, QMessageBox::Yes);
        QVERIFY2(watcher.detailedText.startsWith(detail), qPrintable(watcher.detailedText));
        QVERIFY2(!watcher.detailedText.contains(QLatin1String("S3cretPW")),
                 qPrintable(watcher.detailedText));
    }
    QCOMPARE(row->checkState(UseColumn), use);
    // The dialog can be used again.
    QVERIFY(child<QTabWidget>(dialog.get(), "tabWidget")->isEnabled());
    QVERIFY(child<QDialogButtonBox>(dialog.get(), "buttonBox")->isEnabled());

    clickOk(dialog.get());
    if (repositoryUrl.isEmpty()) {
        // A row without an address is no repository: OK hands on the settings without it.
        QCOMPARE(m_emitted.size(), 1);
        QVERIFY(m_emitted.first().userRepositories().isEmpty());
        return;
    }
    QCOMPARE(m_emitted.size(), use == Qt::Checked ? 0 : 1);
}

// Closing the dialog while a test waits for a silent server ends the test at once and asks
// nothing afterwards.
void tst_SettingsDialog::closedWhileTesting()
{
    HttpTestServer::Response silent;
    silent.silent = true;
    m_server.setResponse(QStringLiteral("/repo/Updates.xml"), silent);
    setRepositories({}, {}, false,
                    { repository(m_server.url(QStringLiteral("/repo")).toString(), false) });

    auto dialog = makeDialog();
    auto job = dialog->findChild<TestRepository *>();
    job->setTimeout(120000);
    dialog->show();
    select(dialog.get(), group(dialog.get(), User)->child(0));
    TestWatcher watcher(dialog.get(), QMessageBox::Yes, true);
    QTest::mouseClick(child<QPushButton>(dialog.get(), "m_testRepository"), Qt::LeftButton);

    QVERIFY(watcher.sawTestRunning);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
    QCOMPARE(watcher.boxes, 0);
    QCOMPARE(job->errorString(), QStringLiteral("Canceled"));
    QVERIFY(m_emitted.isEmpty());
}

// Pictures of both tabs, as they open on an engine with manual proxies and repositories in
// each group, for a person to look at.
void tst_SettingsDialog::screenshots()
{
    if (!qEnvironmentVariableIsSet("KW_SCREENSHOTS"))
        QSKIP("KW_SCREENSHOTS names no folder for the pictures");
    const QDir target(qEnvironmentVariable("KW_SCREENSHOTS"));
    QVERIFY(target.mkpath(QStringLiteral(".")));

    Settings &settings = m_core->settings();
    settings.setProxyType(Settings::ProxyUserDefined);
    settings.setHttpProxy(proxy(QStringLiteral("proxy.example.org"), 3128, QStringLiteral("pia"),
                                QStringLiteral("proxy-pw")));
    settings.setFtpProxy(proxy(QStringLiteral("ftp-proxy.example.org"), 2121));
    setRepositories(settings.defaultRepositories(),
                    { repository(QStringLiteral("http://127.0.0.1:8080/nightly"), false) }, false,
                    settings.userRepositories());

    auto dialog = makeDialog();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QVERIFY(dialog->grab().save(target.filePath(QStringLiteral("settingsdialog-network.png"))));
    select(dialog.get(), group(dialog.get(), User)->child(0));
    QVERIFY(
        dialog->grab().save(target.filePath(QStringLiteral("settingsdialog-repositories.png"))));
}

QTEST_MAIN(tst_SettingsDialog)

#include "tst_settingsdialog.moc"
