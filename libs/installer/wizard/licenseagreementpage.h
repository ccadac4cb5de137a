// Pakmor::LicenseAgreementPage: the wizard page (id 0x4000, object name "LicenseAgreementPage")
// that shows the licences of every component the coming run installs and lets the user go on
// only after accepting them. Each time it is shown it asks the engine for the components to
// install (dependencies first) and lists their licences by name; the text of the selected one
// is shown beside the list, as rich text when it looks like it. The list is shown only when
// there is more than one licence; it is as wide as its longest name while the text keeps room,
// and a name it cannot show whole is elided with the whole name in its tool tip. An acceptance
// holds for the licence texts it was given to: coming back to the same texts does not ask again,
// while another set of licences or another text under a known name (a new selection, or a
// repository that offers another version after a settings change) shows "I do not accept" again.
// The installer lists every licence of what it installs. The package manager and the updater
// list only those the installation has not accepted: what its folder "Licenses" holds, each
// component's licence file with its text, was accepted when it was installed
// (installer/core/licensefiles.h). So an update that brings another text under a known name, or
// a licence more, is asked for, and one whose licences stay as they were is not asked again
// (PackageManagerCore::licensesToAccept()). What the accept box takes goes to the engine, which
// starts no run that installs a licence not accepted here, whatever hid the page.
//
// Licence texts come from repositories and may be of any size: a long one is turned into a
// text document on a worker thread and shown when it is ready, so the window keeps answering
// while a licence of megabytes is read in. The page owns its widgets; the engine is not owned.
#ifndef KW_INSTALLER_WIZARD_LICENSEAGREEMENTPAGE_H
#define KW_INSTALLER_WIZARD_LICENSEAGREEMENTPAGE_H

#include "installer/wizard/packagemanagerpage.h"

#include <QObject>
#include <QString>

#include <memory>

class QAbstractButton;
class QListWidgetItem;
class QUrl;

namespace Pakmor {

class LicenseAgreementPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(LicenseAgreementPage)

public:
    // Makes a press on the wording next to a radio button act as a click on the button: it is
    // installed as event filter of the label, and the button is its parent.
    // (moc reads no nested classes, and it needs no signals or slots of its own.)
    class ClickForwarder : public QObject
    {
        Q_DISABLE_COPY(ClickForwarder)

    public:
        explicit ClickForwarder(QAbstractButton *button);

    protected:
        bool eventFilter(QObject *object, QEvent *event) override;

    private:
        QAbstractButton *m_button;
    };

    explicit LicenseAgreementPage(PackageManagerCore *core);
    // Waits for a licence text still being prepared on a worker thread.
    ~LicenseAgreementPage() override;

    // Whether the user accepts the licences.
    bool isComplete() const override;
    QString refusalReason() const override;

protected:
    void entering() override;

private Q_SLOTS:
    // Links the text browser does not open itself: files, resources and relative links.
    void openLicenseUrl(const QUrl &url);
    void currentItemChanged(QListWidgetItem *current);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakmor

#endif // KW_INSTALLER_WIZARD_LICENSEAGREEMENTPAGE_H
