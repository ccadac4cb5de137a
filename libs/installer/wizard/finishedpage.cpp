#include "installer/wizard/finishedpage.h"

#include "installer/config/constants.h"
#include "installer/core/packagemanagercore.h"
#include "installer/wizard/packagemanagergui.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDebug>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QVBoxLayout>

namespace Pakmor {

namespace {

const QLatin1String scFinishedPageName("FinishedPage");
const QLatin1String scFinishedMessageLabel("MessageLabel");
const QLatin1String scFinishedText("FinishedText");

} // namespace

class FinishedPage::Private
{
public:
    QLabel *msgLabel = nullptr;
    QCheckBox *runItCheckBox = nullptr;
    // The button connected to handleFinishClicked(), if any.
    QPointer<QAbstractButton> commitButton;
    QString title;
};

FinishedPage::FinishedPage(PackageManagerCore *core)
    : PackageManagerPage(core)
    , d(std::make_unique<Private>())
{
    setObjectName(scFinishedPageName);
    setPixmap(QWizard::WatermarkPixmap, watermarkPixmap());
    setSubTitle(subTitleForPage(scFinishedPageName));
    d->title = withProductName(titleForPage(scFinishedPageName, tr("Completing the %1 Wizard")));
    setTitle(d->title);

    d->msgLabel = new QLabel(this);
    d->msgLabel->setWordWrap(true);
    d->msgLabel->setObjectName(scFinishedMessageLabel);
    d->msgLabel->setText(
        withProductName(elementsForPage(scFinishedPageName)
                            .value(scFinishedMessageLabel, tr("Click Done to exit the %1 Wizard."))
                            .toString()));

    d->runItCheckBox = new QCheckBox(this);
    d->runItCheckBox->setObjectName(QStringLiteral("RunItCheckBox"));
    d->runItCheckBox->setChecked(true);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(d->msgLabel);
    layout->addWidget(d->runItCheckBox);
}

FinishedPage::~FinishedPage() = default;

void FinishedPage::entering()
{
    if (d->commitButton) {
        disconnect(d->commitButton, &QAbstractButton::clicked, this,
                   &FinishedPage::handleFinishClicked);
        d->commitButton = nullptr;
    }

    setCommitPage(true);
    PackageManagerCore *const core = packageManagerCore();
    auto *const gui = qobject_cast<PackageManagerGui *>(wizard());
    const bool maintenance = core->isUpdater() || core->isPackageManager();
    if (maintenance) {
        if (gui) {
            gui->setOption(QWizard::NoCancelButton, false);
            if (QAbstractButton *const cancel = gui->button(QWizard::CancelButton)) {
                d->commitButton = cancel;
                cancel->setEnabled(true);
                cancel->setVisible(true);
            }
            setButtonText(QWizard::CommitButton, tr("Restart"));
            setButtonText(QWizard::CancelButton, gui->defaultButtonText(QWizard::FinishButton));
        }
    } else if (gui) {
        if (core->isInstaller())
            d->commitButton = gui->button(QWizard::FinishButton);
        gui->setOption(QWizard::NoCancelButton, true);
        if (QAbstractButton *const cancel = gui->button(QWizard::CancelButton))
            cancel->setVisible(false);
    }

    if (gui) {
        gui->updateButtonLayout();
        // The keyboard was on Cancel while the run went on; the page's first widget, the box,
        // takes it when the wizard switches pages, also while the box is hidden, and then no key
        // reaches a button. Return and Space go to the button that ends the wizard, drawn as
        // the default one: Finish, or in the maintenance modes Cancel, which reads as Finish
        // beside Restart. Once the wizard has switched pages, after this.
        const QPointer<QAbstractButton> end
            = gui->button(maintenance ? QWizard::CancelButton : QWizard::FinishButton);
        QMetaObject::invokeMethod(
            this,
            [this, end] {
                if (end && end->isVisible() && wizard() && wizard()->currentPage() == this)
                    end->setFocus();
            },
            Qt::QueuedConnection);
    }

    if (d->commitButton) {
        disconnect(d->commitButton, &QAbstractButton::clicked, this,
                   &FinishedPage::handleFinishClicked);
        connect(d->commitButton, &QAbstractButton::clicked, this,
                &FinishedPage::handleFinishClicked);
    }

    if (core->status() != PackageManagerCore::Success) {
        setTitle(withProductName(tr("The %1 Wizard failed.")));
        // A canceled run did not fail: whoever canceled it knows, and its exit code says so.
        reportRefusal(core->status() == PackageManagerCore::Canceled ? QString() : title());
        d->runItCheckBox->hide();
        d->runItCheckBox->setChecked(false);
        return;
    }
    reportRefusal(QString());

    // A page that showed a failure before (the maintenance tool starts over after a run)
    // must not keep saying so.
    setTitle(d->title);
    const QString finishedText = core->value(scFinishedText);
    if (!finishedText.isEmpty())
        d->msgLabel->setText(finishedText);

    // Nothing is left to start after a removal.
    if (!core->value(scRunProgram).isEmpty() && !core->isUninstaller()) {
        d->runItCheckBox->show();
        d->runItCheckBox->setText(
            withProductName(core->value(scRunProgramDescription, tr("Run %1 now."))));
        return;
    }
    d->runItCheckBox->hide();
    d->runItCheckBox->setChecked(false);
}

void FinishedPage::leaving()
{
    // The page is left only for the maintenance tool's restart: the wizard starts over, and
    // its pages need their Cancel again.
    if (auto *const gui = qobject_cast<PackageManagerGui *>(wizard())) {
        gui->setOption(QWizard::NoCancelButton, false);
        gui->updateButtonLayout();
        setButtonText(QWizard::CommitButton, gui->defaultButtonText(QWizard::CommitButton));
        setButtonText(QWizard::CancelButton, gui->defaultButtonText(QWizard::CancelButton));
    }
}

void FinishedPage::handleFinishClicked()
{
    const QString program
        = packageManagerCore()->replaceVariables(packageManagerCore()->value(scRunProgram));
    if (!d->runItCheckBox->isChecked() || program.isEmpty())
        return;
    qDebug() << "starting" << program;
    // Blanks separate the program from its arguments; double quotes group.
    QStringList arguments = QProcess::splitCommand(program);
    if (arguments.isEmpty())
        return;
    const QString executable = arguments.takeFirst();
    QProcess::startDetached(executable, arguments);
}

} // namespace Pakmor
