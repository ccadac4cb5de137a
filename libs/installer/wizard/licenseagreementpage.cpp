#include "installer/wizard/licenseagreementpage.h"

#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/workerwait.h"
#include "installer/wizard/elideditemdelegate.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QList>
#include <QListWidget>
#include <QPointer>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextDocument>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>

namespace Pakmor {

namespace {

const QLatin1String scLicenseAgreementPageName("LicenseAgreementPage");
const QLatin1String scAcceptLabel("AcceptLicenseLabel");
const QLatin1String scRejectLabel("RejectLicenseLabel");

// Up to this many characters a licence text is laid into the browser at once: that takes a
// few milliseconds. A longer one (a licence collection, or a broken file of megabytes) would
// hold the window for seconds, rich text most of all, so its document is made on a worker.
const int scLargeText = 64 * 1024;

// The document the browser would make of text itself: rich text when it looks like it.
// Runs on a worker thread; the document is handed to the thread of the page.
QTextDocument *makeDocument(const QString &text, const QFont &font, QThread *target)
{
    auto *document = new QTextDocument;
    document->setUndoRedoEnabled(false);
    document->setDefaultFont(font);
    if (Qt::mightBeRichText(text))
        document->setHtml(text);
    else
        document->setPlainText(text);
    document->moveToThread(target);
    return document;
}

// The licence names, in a list whose preferred width is that of its longest name: with its
// Maximum size policy it is as wide as the names while the text beside it keeps room, and
// narrower only when the window is.
class LicenseNameList : public QListWidget
{
public:
    using QListWidget::QListWidget;

    QSize sizeHint() const override
    {
        QSize hint = QListWidget::sizeHint();
        if (count() == 0)
            return hint;
        const QScrollBar *const bar = verticalScrollBar();
        hint.setWidth(sizeHintForColumn(0) + 2 * frameWidth()
                      + (bar->isVisible() ? bar->sizeHint().width() : 0));
        return hint;
    }
};

} // namespace

class LicenseAgreementPage::Private
{
public:
    QTextBrowser *textBrowser = nullptr;
    QListWidget *licenseListWidget = nullptr;
    QRadioButton *acceptRadioButton = nullptr;
    QRadioButton *rejectRadioButton = nullptr;

    // Documents being made on workers; only the one of the latest request is shown.
    QList<QFutureWatcher<QTextDocument *> *> loads;
    int request = 0;
    // The document shown that the page made; the browser's own one is never replaced.
    QPointer<QTextDocument> ownDocument;

    // The licences listed now and those the user accepted, each as (name, text) in one order:
    // an acceptance holds for the texts it was given to, not for whatever the page shows later.
    QList<QPair<QString, QString>> shown;
    QList<QPair<QString, QString>> accepted;

    void showDocument(QTextDocument *document)
    {
        document->setParent(textBrowser);
        textBrowser->setDocument(document);
        if (ownDocument)
            ownDocument->deleteLater();
        ownDocument = document;
    }
};

LicenseAgreementPage::ClickForwarder::ClickForwarder(QAbstractButton *button)
    : QObject(button)
    , m_button(button)
{ }

bool LicenseAgreementPage::ClickForwarder::eventFilter(QObject *object, QEvent *event)
{
    if (event->type() != QEvent::MouseButtonPress)
        return QObject::eventFilter(object, event);
    m_button->click();
    return true;
}

LicenseAgreementPage::LicenseAgreementPage(PackageManagerCore *core)
    : PackageManagerPage(core)
    , d(std::make_unique<Private>())
{
    setPixmap(QWizard::LogoPixmap, logoPixmap());
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(scLicenseAgreementPageName);
    setTitle(titleForPage(scLicenseAgreementPageName, tr("License Agreement")));
    setSubTitle(subTitleForPage(
        scLicenseAgreementPageName,
        tr("Please read the following license agreement(s). You must accept the terms contained "
           "in these agreement(s) before continuing with the installation.")));

    d->licenseListWidget = new LicenseNameList(this);
    d->licenseListWidget->setObjectName(QStringLiteral("LicenseListWidget"));
    d->licenseListWidget->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Expanding);
    // A name the list is too narrow for wraps onto more lines rather than running off under a
    // horizontal scroll bar; one that still does not fit has its whole name in its tool tip.
    d->licenseListWidget->setWordWrap(true);
    d->licenseListWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    d->licenseListWidget->setResizeMode(QListView::Adjust);
    d->licenseListWidget->setItemDelegate(new ElidedItemDelegate(d->licenseListWidget));
    connect(d->licenseListWidget, &QListWidget::currentItemChanged, this,
            &LicenseAgreementPage::currentItemChanged);

    d->textBrowser = new QTextBrowser(this);
    d->textBrowser->setReadOnly(true);
    d->textBrowser->setOpenLinks(false);
    d->textBrowser->setOpenExternalLinks(true);
    d->textBrowser->setObjectName(QStringLiteral("LicenseTextBrowser"));
    d->textBrowser->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
    connect(d->textBrowser, &QTextBrowser::anchorClicked, this,
            &LicenseAgreementPage::openLicenseUrl);

    auto *licenseBoxLayout = new QHBoxLayout();
    licenseBoxLayout->addWidget(d->licenseListWidget);
    licenseBoxLayout->addWidget(d->textBrowser);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(licenseBoxLayout);

    const QVariantHash elements = elementsForPage(scLicenseAgreementPageName);
    QFont labelFont = font();
    labelFont.setPixelSize(9);
    const auto makeLabel
        = [&](QRadioButton *button, const QString &name, const QString &defaultText) {
              auto *label = new QLabel(elements.value(name, defaultText).toString(), this);
              label->setWordWrap(true);
              label->setObjectName(name);
              label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
              label->setFont(labelFont);
              label->installEventFilter(new ClickForwarder(button));
              return label;
          };

    d->acceptRadioButton = new QRadioButton(this);
    d->acceptRadioButton->setObjectName(QStringLiteral("AcceptLicenseRadioButton"));
    d->acceptRadioButton->setShortcut(QKeySequence(tr("Alt+A", "agree license")));
    QLabel *acceptLabel
        = makeLabel(d->acceptRadioButton, scAcceptLabel, tr("I accept the licenses."));

    d->rejectRadioButton = new QRadioButton(this);
    d->rejectRadioButton->setObjectName(QStringLiteral("RejectLicenseRadioButton"));
    d->rejectRadioButton->setShortcut(QKeySequence(tr("Alt+D", "do not agree license")));
    QLabel *rejectLabel
        = makeLabel(d->rejectRadioButton, scRejectLabel, tr("I do not accept the licenses."));

    auto *gridLayout = new QGridLayout;
    gridLayout->setColumnStretch(1, 1);
    gridLayout->addWidget(d->acceptRadioButton, 0, 0);
    gridLayout->addWidget(acceptLabel, 0, 1);
    gridLayout->addWidget(d->rejectRadioButton, 1, 0);
    gridLayout->addWidget(rejectLabel, 1, 1);
    layout->addLayout(gridLayout);

    // The engine starts a run only for licences accepted here, whatever hides the page later.
    connect(d->acceptRadioButton, &QAbstractButton::toggled, this, [this](bool checked) {
        if (checked)
            d->accepted = d->shown;
        packageManagerCore()->setAcceptedLicenses(checked ? d->accepted
                                                          : QList<QPair<QString, QString>>());
    });
    connect(d->acceptRadioButton, &QAbstractButton::toggled, this, &QWizardPage::completeChanged);
    connect(d->rejectRadioButton, &QAbstractButton::toggled, this, &QWizardPage::completeChanged);

    d->rejectRadioButton->setChecked(true);
}

LicenseAgreementPage::~LicenseAgreementPage()
{
    // A worker still making a document: the document is ours to delete once it is done.
    for (QFutureWatcher<QTextDocument *> *load : qAsConst(d->loads)) {
        load->disconnect(this);
        load->waitForFinished();
        delete load->result();
    }
}

bool LicenseAgreementPage::isComplete() const
{
    return d->acceptRadioButton->isChecked();
}

QString LicenseAgreementPage::refusalReason() const
{
    return isComplete() ? QString() : tr("the licence agreement is not accepted.");
}

void LicenseAgreementPage::entering()
{
    // A licence text still being prepared belongs to the list of the last visit.
    ++d->request;
    d->textBrowser->viewport()->unsetCursor();
    d->licenseListWidget->clear();
    d->textBrowser->clear();
    d->licenseListWidget->setVisible(false);

    QList<QPair<QString, QString>> shown = packageManagerCore()->licensesToAccept();
    for (const QPair<QString, QString> &license : qAsConst(shown)) {
        auto *item = new QListWidgetItem(license.first, d->licenseListWidget);
        item->setData(Qt::UserRole, license.second);
    }

    // Other licences, or other texts under the same names (a repository that now offers another
    // version), were never accepted: the user reads and accepts them anew.
    std::sort(shown.begin(), shown.end());
    d->shown = shown;
    if (d->acceptRadioButton->isChecked() && d->accepted != d->shown)
        d->rejectRadioButton->setChecked(true);

    // The list's width follows the names now in it.
    d->licenseListWidget->updateGeometry();
    const int count = d->licenseListWidget->count();
    if (count > 0) {
        d->licenseListWidget->setVisible(count > 1);
        d->licenseListWidget->setCurrentItem(d->licenseListWidget->item(0));
    }
}

void LicenseAgreementPage::openLicenseUrl(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}

void LicenseAgreementPage::currentItemChanged(QListWidgetItem *current)
{
    if (!current)
        return;
    const QString text = current->data(Qt::UserRole).toString();
    // A request made before this one is no longer wanted when it ends.
    const int request = ++d->request;
    d->textBrowser->viewport()->unsetCursor();
    if (text.size() <= scLargeText) {
        d->textBrowser->setText(text);
        return;
    }

    d->textBrowser->clear();
    d->textBrowser->viewport()->setCursor(Qt::BusyCursor);
    auto *load = new QFutureWatcher<QTextDocument *>(this);
    d->loads.append(load);
    connect(load, &QFutureWatcherBase::finished, this, [this, load, request]() {
        d->loads.removeOne(load);
        load->deleteLater();
        QTextDocument *document = load->result();
        if (request != d->request) {
            delete document;
            return;
        }
        d->textBrowser->viewport()->unsetCursor();
        d->showDocument(document);
    });
    const QFont font = d->textBrowser->font();
    QThread *const target = thread();
    load->setFuture(
        runOnWorkerOrHere([text, font, target]() { return makeDocument(text, font, target); }));
}

} // namespace Pakmor
