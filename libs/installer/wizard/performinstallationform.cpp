/*
 * Builds the run page's widgets and keeps them current. setupUi() creates a progress bar, a step
 * label, a download status label, a details button and a read-only log in two stacked vertical
 * layouts, and records pointers to them in the private record. Progress is pulled rather than
 * pushed: a timer calls updateProgress(), which reads the percentage and the step text from the
 * ProgressCoordinator singleton, while the download status arrives by signal. Whether the log
 * widget is hidden is the only record of whether details are shown. setupUi() must run before
 * every other method, since they all dereference the pointers it sets.
 */
#include "installer/wizard/performinstallationform.h"

#include "installer/core/progresscoordinator.h"
#include "installer/wizard/lazyplaintextedit.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace Pakmor {

namespace {

// Period of the update timer; each timeout calls updateProgress().
const int scProgressInterval = 30; // ms

// Sets the label's text cut at the right to the label's width. A label whose text did not
// change is left alone: a new text makes the page lay itself out again.
void setElidedText(QLabel *label, const QString &text)
{
    // The text is cut against the label's width at the time of the call, so a later resize only
    // takes effect at the next update.
    const QString elided
        = label->fontMetrics().elidedText(text, Qt::ElideRight, label->width());
    if (label->text() != elided)
        label->setText(elided);
}

} // namespace

// All pointers stay null until setupUi(). The widgets and the timer are children of the page
// widget, which deletes them, and the record only points at them.
class PerformInstallationForm::Private
{
public:
    QProgressBar *progressBar = nullptr;
    QLabel *progressLabel = nullptr;
    QLabel *downloadStatus = nullptr;
    QPushButton *detailsButton = nullptr;
    LazyPlainTextEdit *detailsBrowser = nullptr;
    QTimer *updateTimer = nullptr;
};

PerformInstallationForm::PerformInstallationForm(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{ }

PerformInstallationForm::~PerformInstallationForm() = default;

void PerformInstallationForm::setupUi(QWidget *widget)
{
    auto *baseLayout = new QVBoxLayout(widget);
    baseLayout->setObjectName(QStringLiteral("BaseLayout"));

    auto *topLayout = new QVBoxLayout();
    topLayout->setObjectName(QStringLiteral("TopLayout"));

    d->progressBar = new QProgressBar(widget);
    d->progressBar->setRange(1, 100);
    d->progressBar->setObjectName(QStringLiteral("ProgressBar"));
    topLayout->addWidget(d->progressBar);

    d->progressLabel = new QLabel(widget);
    d->progressLabel->setObjectName(QStringLiteral("ProgressLabel"));
    d->progressLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    topLayout->addWidget(d->progressLabel);

    d->downloadStatus = new QLabel(widget);
    d->downloadStatus->setObjectName(QStringLiteral("DownloadStatus"));
    d->downloadStatus->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    topLayout->addWidget(d->downloadStatus);
    connect(ProgressCoordinator::instance(), &ProgressCoordinator::downloadStatusChanged, this,
            &PerformInstallationForm::onDownloadStatusChanged);

    d->detailsButton = new QPushButton(tr("&Show Details"), widget);
    d->detailsButton->setObjectName(QStringLiteral("DetailsButton"));
    d->detailsButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(d->detailsButton, &QAbstractButton::clicked, this,
            &PerformInstallationForm::toggleDetails);
    topLayout->addWidget(d->detailsButton);

    auto *bottomLayout = new QVBoxLayout();
    bottomLayout->setObjectName(QStringLiteral("BottomLayout"));
    // The stretch is item 0 and the log item 1. The log's factor of 10 gives it the spare height,
    // and while the log is hidden the stretch takes that height, keeping the top widgets at the
    // top.
    bottomLayout->addStretch();

    d->detailsBrowser = new LazyPlainTextEdit(widget);
    d->detailsBrowser->setReadOnly(true);
    d->detailsBrowser->setWordWrapMode(QTextOption::NoWrap);
    d->detailsBrowser->setLineWrapMode(QPlainTextEdit::NoWrap);
    d->detailsBrowser->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    d->detailsBrowser->setObjectName(QStringLiteral("DetailsBrowser"));
    bottomLayout->addWidget(d->detailsBrowser);
    bottomLayout->setStretch(1, 10);

    baseLayout->addLayout(topLayout);
    baseLayout->addLayout(bottomLayout);

    // Only configured here; it runs from startUpdateProgress() until stopUpdateProgress().
    d->updateTimer = new QTimer(widget);
    d->updateTimer->setInterval(scProgressInterval);
    connect(d->updateTimer, &QTimer::timeout, this, &PerformInstallationForm::updateProgress);
}

void PerformInstallationForm::setDetailsWidgetVisible(bool visible)
{
    d->detailsButton->setVisible(visible);
}

void PerformInstallationForm::enableDetails()
{
    d->detailsButton->setEnabled(true);
    d->detailsButton->setText(tr("&Show Details"));
    // Hiding the log is what makes isShowingDetails() return false from here on.
    d->detailsBrowser->setVisible(false);
}

bool PerformInstallationForm::isShowingDetails() const
{
    // The user's choice, also while the page itself is not on screen.
    return !d->detailsBrowser->isHidden();
}

void PerformInstallationForm::setDetailsButtonEnabled(bool enable)
{
    d->detailsButton->setEnabled(enable);
}

void PerformInstallationForm::scrollDetailsToTheEnd()
{
    // Column 0 shows the start of long unwrapped lines, and the vertical maximum brings the last
    // appended line into view.
    d->detailsBrowser->horizontalScrollBar()->setValue(0);
    d->detailsBrowser->verticalScrollBar()->setValue(
        d->detailsBrowser->verticalScrollBar()->maximum());
}

void PerformInstallationForm::startUpdateProgress()
{
    d->updateTimer->start();
    // The bar is current at once rather than 30 ms later. In stopUpdateProgress() the extra call
    // shows the final percentage after the timer has stopped.
    updateProgress();
}

void PerformInstallationForm::stopUpdateProgress()
{
    d->updateTimer->stop();
    updateProgress();
}

void PerformInstallationForm::appendProgressDetails(const QString &details)
{
    d->detailsBrowser->append(details);
}

void PerformInstallationForm::updateProgress()
{
    ProgressCoordinator *const progress = ProgressCoordinator::instance();
    // The bar starts at 1..100. The first update widens it to 0..100, and the minimum check keeps
    // later updates from resetting the range every 30 ms.
    if (d->progressBar->minimum() != 0)
        d->progressBar->setRange(0, 100);
    d->progressBar->setValue(progress->progressInPercentage());
    setElidedText(d->progressLabel, progress->labelText());
}

void PerformInstallationForm::toggleDetails()
{
    // Example: with the log hidden, the button reads Hide Details, the log scrolls to its end and
    // then shows. A second click reverses this.
    const bool wasShown = isShowingDetails();
    d->detailsButton->setText(wasShown ? tr("&Show Details") : tr("&Hide Details"));
    if (!wasShown)
        scrollDetailsToTheEnd();
    d->detailsBrowser->setVisible(!wasShown);
    // The run page connects this signal to turn the automatic switch to the finished page on or
    // off.
    Q_EMIT showDetailsChanged();
}

void PerformInstallationForm::clearDetailsBrowser()
{
    d->detailsBrowser->clear();
}

void PerformInstallationForm::onDownloadStatusChanged(const QString &status)
{
    // Unlike the step label, this label changes only when the coordinator signals a new status.
    setElidedText(d->downloadStatus, status);
}

} // namespace Pakmor
