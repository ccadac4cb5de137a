// Pakmor::PackageManagerPage: the base of every wizard page. It turns the wizard's show and
// hide of a page into the two hooks entering() and leaving(), keeps the completeness flag that
// pages set, lets a component script validate the page on Next, and supplies what every page
// shows of the installer: the product name, the logo and watermark images and the page texts
// that config.xml may give per page and per run mode.
//
// A page asks the engine (not owned) and shows what it answers; it holds no installation
// logic. A page has no parent until the wizard takes it, and the wizard owns it from then on.
#ifndef KW_INSTALLER_WIZARD_PACKAGEMANAGERPAGE_H
#define KW_INSTALLER_WIZARD_PACKAGEMANAGERPAGE_H

#include <QPixmap>
#include <QString>
#include <QVariantHash>
#include <QWizardPage>

#include <memory>

namespace Pakmor {

class Component;
class PackageManagerCore;

class PackageManagerPage : public QWizardPage
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerPage)

public:
    explicit PackageManagerPage(PackageManagerCore *core);
    ~PackageManagerPage() override;

    PackageManagerCore *packageManagerCore() const;

    // The images named by the engine's values "LogoPixmap" and "WatermarkPixmap" (empty
    // images when they are not set or not readable) and its value "ProductName".
    virtual QPixmap logoPixmap() const;
    virtual QString productName() const;
    virtual QPixmap watermarkPixmap() const;
    // Whether Cancel on this page interrupts a running installation instead of closing the
    // wizard; only the page that runs the installation answers true.
    virtual bool isInterruptible() const;
    // Puts widget into the box layout of the child named siblingName, offset places after
    // it; nothing when there is no such child or its parent has no box layout.
    virtual void insertWidget(QWidget *widget, const QString &siblingName, int offset = 0);
    virtual QWidget *findWidget(const QString &objectName) const;

    // Shows or hides the page, lets the pending events run (the change is painted and a
    // queued control-script callback has run), then calls entering() or leaving(). The first
    // hide, which the wizard does when it takes the page, calls neither.
    void setVisible(bool visible) override;
    // With a validating component, its script's validator decides; else true. A validator
    // that throws refuses the page and is logged: a script error never ends the process.
    bool validatePage() override;
    bool isComplete() const override;
    int nextId() const override;
    // Why the page does not go on (Next is not enabled, or its last validation refused), in
    // words for a run that nobody can answer and that ends for it; empty when the page has
    // nothing to say (the default).
    virtual QString refusalReason() const;

    // Stores the flag and tells the wizard; when Cancel has the keyboard focus, Next gets it,
    // so that Return never cancels by accident after a page changed its state.
    void setComplete(bool complete);
    // Not owned; forgotten when the component is destroyed.
    void setValidatePageComponent(Component *component);

protected:
    // Run each time the wizard shows or hides the page (not on the first hide).
    virtual void entering();
    virtual void leaving();

    // The page's title or subtitle from config.xml for the engine's run mode: the entry of
    // the mode when there is one (an empty text too), else the "Default" entry, else the
    // built-in text.
    QString titleForPage(const QString &pageName, const QString &defaultTitle = QString()) const;
    QString subTitleForPage(const QString &pageName,
                            const QString &defaultSubTitle = QString()) const;
    // The further element texts of the page in config.xml, keyed by the object name of the
    // widget they replace; empty when there are none.
    QVariantHash elementsForPage(const QString &pageName) const;
    QString titleFromHash(const QVariantHash &hash, const QString &defaultValue) const;
    // text with its %1 filled with productName(); a configured text without %1 stays as it is.
    QString withProductName(const QString &text) const;
    // Why the page refuses Next, or an error it shows without a box; empty once it refuses no
    // more. Passed on to the wizard (PackageManagerGui::reportPageRefusal()).
    void reportRefusal(const QString &text) const;

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakmor

#endif // KW_INSTALLER_WIZARD_PACKAGEMANAGERPAGE_H
