/*
 * Builds the welcome page: a word-wrapped message label above an expanding spacer, with title and
 * message taken from the page texts and the product name filled in. setWidget() puts one extra
 * widget into the same layout, after the spacer, with stretch 1.
 */
#include "installer/wizard/introductionpage.h"

#include <QLabel>
#include <QPointer>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QWizard>

namespace Pakmor {

namespace {

const QLatin1String scPageName("IntroductionPage");
const QLatin1String scMessageLabel("MessageLabel");

} // namespace

class IntroductionPage::Private
{
public:
    QLabel *messageLabel = nullptr;
    QVBoxLayout *layout = nullptr;
    // QPointer, so a widget deleted elsewhere reads as null here and is not deleted a second time.
    QPointer<QWidget> widget;
};

IntroductionPage::IntroductionPage(PackageManagerCore *core)
    : PackageManagerPage(core)
    , d(std::make_unique<Private>())
{
    setObjectName(scPageName);
    setPixmap(QWizard::WatermarkPixmap, watermarkPixmap());
    setSubTitle(subTitleForPage(scPageName));
    setTitle(withProductName(titleForPage(scPageName, tr("Setup - %1"))));

    d->messageLabel = new QLabel(this);
    d->messageLabel->setWordWrap(true);
    d->messageLabel->setObjectName(scMessageLabel);
    d->messageLabel->setText(
        withProductName(elementsForPage(scPageName)
                            .value(scMessageLabel, tr("Welcome to the %1 Setup Wizard."))
                            .toString()));

    d->layout = new QVBoxLayout(this);
    d->layout->addWidget(d->messageLabel);
    d->layout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

IntroductionPage::~IntroductionPage() = default;

void IntroductionPage::setText(const QString &text)
{
    d->messageLabel->setText(text);
}

void IntroductionPage::setWidget(QWidget *widget)
{
    // Setting the same widget again must stop here, or the steps below would delete the widget the
    // page is meant to keep.
    if (widget == d->widget)
        return;
    if (d->widget) {
        d->layout->removeWidget(d->widget);
        delete d->widget;
    }
    d->widget = widget;
    if (widget)
        d->layout->addWidget(widget, 1);
}

} // namespace Pakmor
