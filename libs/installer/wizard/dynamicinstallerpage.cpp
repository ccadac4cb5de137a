/*
 * Wraps a widget as a wizard page and mirrors its state onto the page. The constructor gives the
 * widget its starting "complete" and "final" properties, then filters the widget's events. Each
 * dynamic property change becomes a fresh completeness check and final-page setting, and each
 * window title change becomes the page title.
 */
#include "installer/wizard/dynamicinstallerpage.h"

#include <QEvent>
#include <QPointer>
#include <QVBoxLayout>
#include <QVariant>
#include <QWizard>

namespace Pakmor {

namespace {

const char scComplete[] = "complete";
const char scFinal[] = "final";

} // namespace

class DynamicInstallerPage::Private
{
public:
    QPointer<QWidget> widget;
};

DynamicInstallerPage::DynamicInstallerPage(QWidget *widget, PackageManagerCore *core)
    : PackageManagerPage(core)
    , d(std::make_unique<Private>())
{
    d->widget = widget;
    setObjectName(QLatin1String("Dynamic") + widget->objectName());
    setPixmap(QWizard::LogoPixmap, logoPixmap());
    setPixmap(QWizard::WatermarkPixmap, QPixmap());

    auto *layout = new QVBoxLayout(this);
    setSubTitle(QString());
    setTitle(widget->windowTitle());

    // Set before the filter is in place: these are the page's starting state, not changes.
    widget->setProperty(scComplete, true);
    widget->setProperty(scFinal, false);
    widget->installEventFilter(this);
    layout->addWidget(widget);
}

DynamicInstallerPage::~DynamicInstallerPage() = default;

QWidget *DynamicInstallerPage::widget() const
{
    return d->widget;
}

bool DynamicInstallerPage::isComplete() const
{
    // Once the widget is deleted the QPointer reads null and the page counts as complete, so Next
    // is never blocked by a widget that is gone.
    if (!d->widget)
        return true;
    return d->widget->property(scComplete).toBool();
}

bool DynamicInstallerPage::eventFilter(QObject *object, QEvent *event)
{
    if (object == d->widget) {
        switch (event->type()) {
        case QEvent::DynamicPropertyChange: {
            // Any dynamic property change, not only these two, makes the wizard ask isComplete()
            // again.
            Q_EMIT completeChanged();
            const bool final = d->widget->property(scFinal).toBool();
            // setFinalPage() is called only when the value really differs.
            if (final != isFinalPage())
                setFinalPage(final);
            break;
        }
        case QEvent::WindowTitleChange:
            setTitle(d->widget->windowTitle());
            break;
        default:
            break;
        }
    }
    return PackageManagerPage::eventFilter(object, event);
}

} // namespace Pakmor
