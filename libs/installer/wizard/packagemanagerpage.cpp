/*
 * Implements the shared page base on top of a private record that holds the engine pointer, the
 * completeness flag, the validating component and a flag that swallows the wizard's first hide.
 * setVisible() turns visibility changes into entering() and leaving() calls. validatePage() and
 * isComplete() read what setValidatePageComponent() and setComplete() stored. Page texts come from
 * the engine's settings: titleForPage() and subTitleForPage() fetch a per-page hash, and
 * titleFromHash() resolves it against the engine's run mode.
 */
#include "installer/wizard/packagemanagerpage.h"

#include "installer/components/component.h"
#include "installer/config/constants.h"
#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "installer/payload/errors.h"
#include "installer/wizard/packagemanagergui.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QWizard>

namespace Pakmor {

namespace {

// Key of the entry that titleFromHash() falls back to when the hash has no entry for the current
// run mode.
const QLatin1String scDefaultKey("Default");

} // namespace

class PackageManagerPage::Private
{
public:
    explicit Private(PackageManagerCore *core)
        : core(core)
    { }

    // Until the first hide, which is the wizard taking the page, not the user leaving it.
    bool fresh = true;
    // Starts true, so a page that never calls setComplete() leaves Next enabled.
    bool complete = true;
    PackageManagerCore *core;
    // A QPointer becomes null when the component is destroyed, and validatePage() then accepts the
    // page.
    QPointer<Component> validatingComponent;
};

PackageManagerPage::PackageManagerPage(PackageManagerCore *core)
    : d(std::make_unique<Private>(core))
{ }

PackageManagerPage::~PackageManagerPage() = default;

PackageManagerCore *PackageManagerPage::packageManagerCore() const
{
    return d->core;
}

QPixmap PackageManagerPage::logoPixmap() const
{
    return QPixmap(d->core->value(scLogoPixmap));
}

QString PackageManagerPage::productName() const
{
    return d->core->value(scProductName);
}

QPixmap PackageManagerPage::watermarkPixmap() const
{
    return QPixmap(d->core->value(scWatermarkPixmap));
}

bool PackageManagerPage::isInterruptible() const
{
    return false;
}

void PackageManagerPage::insertWidget(QWidget *widget, const QString &siblingName, int offset)
{
    QWidget *sibling = findWidget(siblingName);
    QWidget *parent = sibling ? sibling->parentWidget() : nullptr;
    // Only a QBoxLayout parent takes part. A grid or form layout makes the cast return null, and
    // the call does nothing.
    auto *layout = parent ? qobject_cast<QBoxLayout *>(parent->layout()) : nullptr;
    if (!layout)
        return;
    // QBoxLayout inserts before the item at that index, so offset 0 puts widget before the sibling
    // and offset 1 puts it right after. A sibling held in a nested layout gives indexOf() -1, and
    // with offset 0 the widget is appended at the end.
    layout->insertWidget(layout->indexOf(sibling) + offset, widget);
}

QWidget *PackageManagerPage::findWidget(const QString &objectName) const
{
    // Searches all descendants recursively; when several share the name, one of them is returned.
    return findChild<QWidget *>(objectName);
}

void PackageManagerPage::setVisible(bool visible)
{
    QWizardPage::setVisible(visible);
    QCoreApplication::processEvents();
    // Only a hide clears the flag. If the first call is a show, entering() runs and the next hide
    // is still swallowed.
    if (d->fresh && !visible) {
        d->fresh = false;
        return;
    }
    if (visible)
        entering();
    else
        leaving();
}

bool PackageManagerPage::validatePage()
{
    if (!d->validatingComponent)
        return true;
    // Only Error is caught here; any other exception type leaves this method.
    try {
        return d->validatingComponent->validatePage();
    } catch (const Error &error) {
        qCritical().noquote() << error.message();
        return false;
    }
}

bool PackageManagerPage::isComplete() const
{
    return d->complete;
}

int PackageManagerPage::nextId() const
{
    return QWizardPage::nextId();
}

QString PackageManagerPage::refusalReason() const
{
    return QString();
}

void PackageManagerPage::setComplete(bool complete)
{
    d->complete = complete;
    // The wizard enables Next on this signal; a disabled button cannot take the focus, so the
    // focus moves after it.
    Q_EMIT completeChanged();
    // Before the wizard takes the page, wizard() is null and the focus step is skipped.
    if (QWizard *const w = wizard()) {
        QAbstractButton *const cancel = w->button(QWizard::CancelButton);
        if (cancel && cancel->hasFocus())
            w->button(QWizard::NextButton)->setFocus();
    }
}

void PackageManagerPage::setValidatePageComponent(Component *component)
{
    d->validatingComponent = component;
}

void PackageManagerPage::entering() { }

void PackageManagerPage::leaving() { }

QString PackageManagerPage::titleForPage(const QString &pageName, const QString &defaultTitle) const
{
    return titleFromHash(d->core->settings().titlesForPage(pageName), defaultTitle);
}

QString PackageManagerPage::subTitleForPage(const QString &pageName,
                                            const QString &defaultSubTitle) const
{
    return titleFromHash(d->core->settings().subTitlesForPage(pageName), defaultSubTitle);
}

QVariantHash PackageManagerPage::elementsForPage(const QString &pageName) const
{
    const QVariant elements = d->core->settings().value(pageName);
    // A value of any other type under the page's name, such as a string or a list, counts as no
    // elements.
    if (elements.type() != QVariant::Hash)
        return QVariantHash();
    return elements.toHash();
}

QString PackageManagerPage::titleFromHash(const QVariantHash &hash,
                                          const QString &defaultValue) const
{
    // Example: with {Default:"A", Installer:""}, an installer run gets "" and an uninstaller run
    // gets "A". With an empty hash, both get defaultValue.
    QString fallback = hash.value(scDefaultKey).toString();
    if (fallback.isEmpty())
        fallback = defaultValue;

    QString mode;
    // The checks run in this order, so an updater wins over the other flags. Anything that matches
    // none of them counts as the uninstaller.
    if (d->core->isUpdater())
        mode = QStringLiteral("Updater");
    else if (d->core->isInstaller())
        mode = QStringLiteral("Installer");
    else if (d->core->isPackageManager())
        mode = QStringLiteral("PackageManager");
    else
        mode = QStringLiteral("Uninstaller");

    // A present entry wins even when it is empty: that is how a mode gets no title at all.
    const auto it = hash.constFind(mode);
    return it != hash.constEnd() ? it.value().toString() : fallback;
}

QString PackageManagerPage::withProductName(const QString &text) const
{
    if (!text.contains(QLatin1String("%1")))
        return text;
    // arg() fills every occurrence of the lowest marker, so "%1 for %1" gets the product name
    // twice.
    return text.arg(productName());
}

void PackageManagerPage::reportRefusal(const QString &text) const
{
    // Under any other wizard class, or with no wizard at all, the refusal is dropped.
    if (auto *const gui = qobject_cast<PackageManagerGui *>(wizard()))
        gui->reportPageRefusal(this, text);
}

} // namespace Pakmor
