// The licence page as the user meets it between the component selection and the ready page:
// Next only after accepting, the wording next to a choice clicks it, the choice kept over a
// walk back and forth while the licence texts stay the same and asked for anew when they
// change, the licences of every component to install listed dependencies first, and licence
// files that are broken or huge shown without holding the window.
#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"
#include "installer/wizard/licenseagreementpage.h"
#include "common/componenttree.h"
#include "common/itemviewtexts.h"
#include "common/testfolder.h"
#include "common/testutils.h"
#include "common/wizardfixture.h"

#include <QAbstractButton>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>

#include <memory>

using KwTest::RecordingPage;
using KwTest::TestWizard;
using KwTest::WizardEngine;
using Pakmor::PackageManagerCore;

namespace {

const int scSelection = PackageManagerCore::ComponentSelection;
const int scLicense = PackageManagerCore::LicenseCheck;
const int scReady = PackageManagerCore::ReadyForInstallation;

const QByteArray scAcceptText("<Pages><Page name=\"LicenseAgreementPage\">"
                              "<AcceptLicenseLabel>I agree to every term.</AcceptLicenseLabel>"
                              "</Page></Pages>");

} // namespace

class tst_LicenseAgreementPage : public QObject
{
    Q_OBJECT

private:
    KwTest::TestFolder m_folder;
    std::unique_ptr<WizardEngine> m_engine;
    std::unique_ptr<TestWizard> m_wizard;

    PackageManagerCore *core() const { return m_engine->core(); }

    void makeWizard(const QByteArray &config = KwTest::wizardConfig())
    {
        m_engine = std::make_unique<WizardEngine>(
            WizardEngine::InstallerMarker, m_folder.filePath(QStringLiteral("target")), config);
        QVERIFY(m_engine->isValid());
        m_wizard = std::make_unique<TestWizard>(core());
        m_wizard->setPage(scSelection, new RecordingPage(core(), QStringLiteral("Selection")));
        m_wizard->setPage(scLicense, new Pakmor::LicenseAgreementPage(core()));
        m_wizard->setPage(scReady, new RecordingPage(core(), QStringLiteral("Ready")));
    }

    // The licence file of a component, read the way a package's metadata is.
    void giveLicense(const QString &component, const QString &name, const QByteArray &text)
    {
        const QString dir = m_folder.filePath(component);
        QVERIFY(KwTest::writeFile(dir + QStringLiteral("/license.txt"), text));
        Pakmor::Component *const c = core()->componentByName(component);
        QVERIFY(c);
        c->loadLicenses(dir + QLatin1Char('/'), { { name, QStringLiteral("license.txt") } });
    }

    template<typename T> T *child(const char *name) const
    {
        T *const widget = m_wizard->QWizard::page(scLicense)->findChild<T *>(QLatin1String(name));
        [&] {
            QVERIFY2(widget, name);
        }();
        return widget;
    }

    QAbstractButton *next() const { return m_wizard->button(QWizard::NextButton); }

    // A press where a person would click on the wording.
    static void clickLabel(QLabel *label)
    {
        QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, QPoint(4, label->height() / 2));
    }

private Q_SLOTS:
    void init() { QVERIFY(m_folder.renew()); }

    void cleanup()
    {
        m_wizard.reset();
        m_engine.reset();
    }

    // Next waits for the acceptance, the wording clicks its choice, and a walk back, a new
    // selection with other licences and forth again asks for the acceptance anew; the list then
    // follows the new selection.
    void acceptance()
    {
        makeWizard(KwTest::wizardConfig(scAcceptText));
        KwTest::addComponentTree(
            core(), { "kit.tools|c|1024|kit.base", "kit.base|c|1024", "kit.docs||10" });
        giveLicense(QStringLiteral("kit.tools"), QStringLiteral("Tools Licence"), "Tools terms");
        giveLicense(QStringLiteral("kit.base"), QStringLiteral("Base Licence"), "Base terms");
        giveLicense(QStringLiteral("kit.docs"), QStringLiteral("Docs Licence"),
                    "<b>Docs</b> terms");
        QVERIFY(m_wizard->showAt(scSelection));
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), scLicense);

        auto *const list = child<QListWidget>("LicenseListWidget");
        auto *const browser = child<QTextBrowser>("LicenseTextBrowser");
        auto *const accept = child<QRadioButton>("AcceptLicenseRadioButton");
        auto *const acceptLabel = child<QLabel>("AcceptLicenseLabel");
        QCOMPARE(acceptLabel->text(), QStringLiteral("I agree to every term."));
        QCOMPARE(child<QLabel>("RejectLicenseLabel")->text(),
                 QStringLiteral("I do not accept the licenses."));
        // The dependency first, and its licence shown.
        QVERIFY(list->isVisible());
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(0)->text(), QStringLiteral("Base Licence"));
        QCOMPARE(list->item(1)->text(), QStringLiteral("Tools Licence"));
        QCOMPARE(browser->toPlainText(), QStringLiteral("Base terms"));
        list->setCurrentRow(1);
        QCOMPARE(browser->toPlainText(), QStringLiteral("Tools terms"));

        QVERIFY(!accept->isChecked());
        QVERIFY(!next()->isEnabled());
        clickLabel(acceptLabel);
        QVERIFY(accept->isChecked());
        QVERIFY(next()->isEnabled());
        clickLabel(child<QLabel>("RejectLicenseLabel"));
        QVERIFY(!next()->isEnabled());
        clickLabel(acceptLabel);

        m_wizard->back();
        core()->componentByName(QStringLiteral("kit.tools"))->setCheckState(Qt::Unchecked);
        core()->componentByName(QStringLiteral("kit.base"))->setCheckState(Qt::Unchecked);
        core()->componentByName(QStringLiteral("kit.docs"))->setCheckState(Qt::Checked);
        core()->componentsToInstallNeedsRecalculation();
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), scLicense);
        QVERIFY(!accept->isChecked());
        QVERIFY(child<QRadioButton>("RejectLicenseRadioButton")->isChecked());
        QVERIFY(!next()->isEnabled());
        // One licence: no list, its text as rich text.
        QVERIFY(!list->isVisible());
        QCOMPARE(list->count(), 1);
        QCOMPARE(browser->toPlainText(), QStringLiteral("Docs terms"));
        clickLabel(acceptLabel);
        QVERIFY(next()->isEnabled());
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), scReady);
    }

    // The user accepts, goes back, and the licences to install change or stay as they were (the
    // selection changes, or a repository offers another text after a settings change): the
    // acceptance stands for the same texts alone.
    void acceptanceHoldsForTheTextsAccepted_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("nothing changed") << "nothing" << true;
        QTest::newRow("a component without a licence chosen besides") << "select docs" << true;
        QTest::newRow("the same texts again from the repository") << "same text" << true;
        QTest::newRow("another text under the same name") << "new text" << false;
        QTest::newRow("a licence more") << "select extra" << false;
        QTest::newRow("a licence less") << "deselect tools" << false;
    }

    void acceptanceHoldsForTheTextsAccepted()
    {
        QFETCH(QString, change);
        QFETCH(bool, accepted);
        makeWizard();
        KwTest::addComponentTree(
            core(),
            { "kit.tools|c|1024|kit.base", "kit.base|c|1024", "kit.docs||10", "kit.extra||10" });
        giveLicense(QStringLiteral("kit.tools"), QStringLiteral("Tools Licence"), "Tools terms");
        giveLicense(QStringLiteral("kit.base"), QStringLiteral("Base Licence"), "Base terms");
        giveLicense(QStringLiteral("kit.extra"), QStringLiteral("Extra Licence"), "Extra terms");
        QVERIFY(m_wizard->showAt(scSelection));
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), scLicense);
        auto *const accept = child<QRadioButton>("AcceptLicenseRadioButton");
        clickLabel(child<QLabel>("AcceptLicenseLabel"));
        QVERIFY(accept->isChecked());
        QVERIFY(next()->isEnabled());

        m_wizard->back();
        QCOMPARE(m_wizard->currentId(), scSelection);
        const auto check = [this](const char *name, Qt::CheckState state) {
            core()->componentByName(QLatin1String(name))->setCheckState(state);
            core()->componentsToInstallNeedsRecalculation();
        };
        if (change == QLatin1String("select docs")) {
            check("kit.docs", Qt::Checked);
        } else if (change == QLatin1String("select extra")) {
            check("kit.extra", Qt::Checked);
        } else if (change == QLatin1String("deselect tools")) {
            check("kit.tools", Qt::Unchecked);
        } else if (change == QLatin1String("same text")) {
            giveLicense(QStringLiteral("kit.base"), QStringLiteral("Base Licence"), "Base terms");
        } else if (change == QLatin1String("new text")) {
            giveLicense(QStringLiteral("kit.base"), QStringLiteral("Base Licence"),
                        "NEW TERMS 2.0: by installing you agree to pay 1000 EUR.");
        }
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), scLicense);
        QCOMPARE(accept->isChecked(), accepted);
        QCOMPARE(child<QRadioButton>("RejectLicenseRadioButton")->isChecked(), !accepted);
        QCOMPARE(next()->isEnabled(), accepted);

        // Accepted again, it holds again.
        clickLabel(child<QLabel>("AcceptLicenseLabel"));
        QVERIFY(next()->isEnabled());
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), scReady);
        m_wizard->back();
        QCOMPARE(m_wizard->currentId(), scLicense);
        QVERIFY(accept->isChecked());
        QVERIFY(next()->isEnabled());
    }

    // Every licence name can be read whole at the window's default size: the list is as wide
    // as its names while the text keeps room, and a name longer than that wraps onto more
    // lines, never running off under a horizontal scroll bar; a single word too long for any
    // line has the whole name in its tool tip.
    void namesReadable_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("fits");
        QTest::newRow("wider than the list's own default")
            << QStringLiteral("Tools Licence Agreement v2.10") << true;
        QTest::newRow("wider than the window allows")
            << QStringLiteral("Tools Licence Agreement for Commercial Use by Teams of Any Size")
            << true;
        QTest::newRow("one word wider than the window allows")
            << QStringLiteral("ToolsLicenceAgreementForCommercialUseByTeamsOfAnySize") << false;
    }

    void namesReadable()
    {
        QFETCH(QString, name);
        QFETCH(bool, fits);
        makeWizard();
        KwTest::addComponentTree(core(), { "kit.tools|c|1024", "kit.base|c|1024" });
        giveLicense(QStringLiteral("kit.base"), QStringLiteral("Base Licence"), "Base terms");
        giveLicense(QStringLiteral("kit.tools"), name, "Tools terms");
        QVERIFY(m_wizard->showAt(scSelection));
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), scLicense);

        auto *const list = child<QListWidget>("LicenseListWidget");
        QCOMPARE(KwTest::cutItemTexts(list), QStringList());
        QVERIFY(!list->horizontalScrollBar()->isVisible());
        const QList<QListWidgetItem *> items = list->findItems(name, Qt::MatchExactly);
        QCOMPARE(items.size(), 1);
        const QRect rect = list->visualItemRect(items.first());
        const QPoint middle(qMin(rect.center().x(), list->viewport()->width() - 1),
                            rect.center().y());
        QCOMPARE(KwTest::shownToolTip(list->viewport(), middle), fits ? QString() : name);
        if (!fits)
            return;
        QVERIFY2(rect.left() >= 0 && rect.right() < list->viewport()->width(),
                 qPrintable(QStringLiteral("item from %1 to %2, viewport %3 wide")
                                .arg(rect.left())
                                .arg(rect.right())
                                .arg(list->viewport()->width())));
    }

    void brokenText_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("shownStart");

        QTest::newRow("invalid UTF-8")
            << QByteArray("Terms \xc3\x28 of \xff use\xe2\x82") << "Terms";
        QTest::newRow("NUL bytes") << QByteArray("Terms\0\0of use", 14) << "Terms";
        // A byte-order mark that declares UTF-16, then half a surrogate pair and an odd byte.
        QTest::newRow("UTF-16, broken")
            << QByteArray("\xff\xfeT\0e\0r\0m\0s\0 \0\x00\xd8x\0\x3d", 17) << "Terms";

        const QByteArray line("Terms of use, clause after clause, all of them binding.\n");
        QByteArray plain;
        while (plain.size() < 10 * 1024 * 1024)
            plain += line;
        QTest::newRow("10 MB of text") << plain << "Terms of use";
        // Markup takes far longer to read than plain text: a megabyte shows the same.
        QByteArray html("<html><body><h1>Terms</h1>");
        while (html.size() < 1024 * 1024)
            html += "<p>Clause <b>after</b> clause, <i>all</i> of them binding.</p>\n";
        QTest::newRow("1 MB of markup") << html + "</body></html>"
                                        << "Terms";
    }

    // The page comes at once and answers while the text is made ready; the text then shows,
    // and the user accepts and goes on.
    void brokenText()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, shownStart);
        makeWizard();
        KwTest::addComponentTree(core(), { "kit.base|c|1024" });
        giveLicense(QStringLiteral("kit.base"), QStringLiteral("Base Licence"), file);
        QVERIFY(m_wizard->showAt(scSelection));

        // Events keep being handled while the page is entered and its text prepared: the
        // ticks of a timer go on before the text appears.
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        ticker.start(0);
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), scLicense);
        auto *const browser = child<QTextBrowser>("LicenseTextBrowser");
        const int ticksAtEntering = ticks;
        QTRY_VERIFY_WITH_TIMEOUT(!browser->document()->isEmpty(), 120000);
        QVERIFY(browser->toPlainText().startsWith(shownStart));
        if (file.size() >= 1024 * 1024)
            QVERIFY2(ticks > ticksAtEntering, "the window stood still while the text was read");

        QTest::mouseClick(child<QRadioButton>("AcceptLicenseRadioButton"), Qt::LeftButton);
        QVERIFY(next()->isEnabled());
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), scReady);
    }
};

QTEST_MAIN(tst_LicenseAgreementPage)

#include "tst_licenseagreementpage.moc"
