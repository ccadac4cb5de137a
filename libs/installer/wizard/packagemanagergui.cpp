#include "installer/wizard/packagemanagergui.h"

#include "installer/components/component.h"
#include "installer/config/constants.h"
#include "installer/config/settings.h"
#include "installer/core/messageboxhandler.h"
#include "installer/core/scriptfunctions.h"
#include "installer/core/scriptobjects.h"
#include "installer/payload/errors.h"
#include "installer/wizard/dynamicinstallerpage.h"
#include "installer/wizard/packagemanagerpage.h"
#include "installer/wizard/unattendedidlewatch.h"
#include "updater/downloads/filedownloader.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QScriptContext>
#include <QScriptEngine>
#include <QScriptValue>
#include <QSet>
#include <QShowEvent>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QVBoxLayout>
#include <QVector>

namespace Pakmor {

namespace {

const int scDefaultButtonCount = 6; // Back, Next, Commit, Finish, Cancel, Help

// Platforms on which no person can see a window, so nobody can answer a box either.
QScriptValue pageToScript(QScriptEngine *engine, PackageManagerPage *const &page)
{
    return wrapForScript(engine, page);
}

void pageFromScript(const QScriptValue &value, PackageManagerPage *&page)
{
    page = qobject_cast<PackageManagerPage *>(value.toQObject());
}

// Qt's classic and modern wizard headers give the subtitle two lines, whatever its length;
// a longer subtitle was cut off. This filter, on the header's subtitle label and on the header,
// lets the header grow until the whole subtitle shows at the label's width. Qt sets the two
// lines again whenever it lays the header out for a page; the label and the header then ask
// for a new layout, and the filter grows them again before it is done.
class HeaderFitter : public QObject
{
public:
    HeaderFitter(QLabel *label, QObject *parent)
        : QObject(parent)
        , m_label(label)
        , m_header(label->parentWidget())
        , m_labelAlive(label)
        , m_headerAlive(m_header)
    {
        m_label->installEventFilter(this);
        m_header->installEventFilter(this);
        fit();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Events come also while the label or the header is being destroyed: the pointers are
        // compared, not used, until a layout or resize event of a live widget.
        if (!m_labelAlive || !m_headerAlive)
            return false;
        if ((watched == m_headerAlive.data() && event->type() == QEvent::LayoutRequest)
            || (watched == m_labelAlive.data() && event->type() == QEvent::Resize)) {
            fit();
        }
        return false;
    }

private:
    void fit()
    {
        QLayout *const layout = m_header->layout();
        if (!layout || !m_label->wordWrap())
            return;
        // A minimum height that is not the one set here last is Qt's two lines.
        if (m_label->minimumHeight() != m_applied)
            m_linesHeight = m_label->minimumHeight();
        const int needed = qMax(m_linesHeight, m_label->heightForWidth(m_label->width()));
        if (needed == m_label->minimumHeight() && m_header->maximumHeight() == m_headerHeight)
            return;
        m_applied = needed;
        m_label->setMinimumHeight(needed);
        layout->invalidate();
        m_headerHeight = layout->totalMinimumSize().height();
        m_header->setMinimumHeight(m_headerHeight);
        m_header->setMaximumHeight(m_headerHeight);
    }

    QLabel *const m_label;
    QWidget *const m_header;
    QPointer<QObject> m_labelAlive;
    QPointer<QObject> m_headerAlive;
    int m_applied = -1;
    int m_linesHeight = 0;
    int m_headerHeight = -1;
};

// The header's subtitle label: the word-wrapping label outside the pages that shows the
// current page's subtitle; null when there is none.
QLabel *headerSubtitleLabel(QWizard *wizard)
{
    const QList<QLabel *> labels = wizard->findChildren<QLabel *>();
    for (QLabel *label : labels) {
        bool inPage = false;
        for (QWidget *w = label->parentWidget(); w && !inPage; w = w->parentWidget())
            inPage = qobject_cast<QWizardPage *>(w);
        if (!inPage && label->wordWrap() && label->parentWidget()
            && label->text() == wizard->currentPage()->subTitle()) {
            return label;
        }
    }
    return nullptr;
}

} // namespace

class PackageManagerGui::Private
{
public:
    explicit Private(PackageManagerCore *core)
        : core(core)
        , scriptEngine(createScriptEngine())
    {
        buttonTypeNames.insert(QWizard::BackButton, QStringLiteral("QWizard::BackButton"));
        buttonTypeNames.insert(QWizard::NextButton, QStringLiteral("QWizard::NextButton"));
        buttonTypeNames.insert(QWizard::CommitButton, QStringLiteral("QWizard::CommitButton"));
        buttonTypeNames.insert(QWizard::FinishButton, QStringLiteral("QWizard::FinishButton"));
        buttonTypeNames.insert(QWizard::CancelButton, QStringLiteral("QWizard::CancelButton"));
        buttonTypeNames.insert(QWizard::HelpButton, QStringLiteral("QWizard::HelpButton"));
        buttonTypeNames.insert(QWizard::CustomButton1, QStringLiteral("QWizard::CustomButton1"));
        buttonTypeNames.insert(QWizard::CustomButton2, QStringLiteral("QWizard::CustomButton2"));
        buttonTypeNames.insert(QWizard::CustomButton3, QStringLiteral("QWizard::CustomButton3"));
        buttonTypeNames.insert(QWizard::Stretch, QStringLiteral("QWizard::Stretch"));
    }

    QString buttonType(int which) const
    {
        return buttonTypeNames.value(which, QStringLiteral("unknown button"));
    }

    PackageManagerCore *core;
    bool modified = false;
    bool autoSwitchPage = true;
    bool settingsButtonShown = false;
    QHash<int, QWizardPage *> hiddenPages;
    QHash<int, QString> defaultButtonTexts;
    // Declared before the script value that belongs to it, so that it goes after it.
    std::unique_ptr<QScriptEngine> scriptEngine;
    QScriptValue controlScript;
    QHash<int, QString> buttonTypeNames;

    // From the engine's started signal of a run to its finished signal, rollback included.
    bool runInProgress = false;
    // A run of this pass through the wizard has ended: the engine's status is its outcome.
    // A status alone does not say so (a fetch ends with Success too).
    bool runEnded = false;
    // rejectWithoutPrompt() came during a run: the window closes once the run has ended.
    bool closeWhenRunEnds = false;
    // The window is closing with an outcome of its own (a control-script run with nothing left
    // to do, or one that cannot go on): what happens meanwhile changes nothing.
    bool ending = false;
    // The window is closing without an outcome (canceled): no page is validated any more.
    bool rejected = false;
    // Nested: a page's validation, which may fetch and run events, is under way.
    int validating = 0;
    // The window made the message-box handler reject what a control script leaves
    // unanswered, and gives that back when it goes.
    bool rejectsUnansweredBoxes = false;
    HeaderFitter *headerFitter = nullptr;

    // Only in a run on a platform that shows no window.
    UnattendedIdleWatch *idleWatch = nullptr;
    // Page object name -> what the page refuses with now.
    QHash<QString, QString> refusals;
    // What was written to standard error, by topic: a page's refusals under its object name,
    // since it last refused nothing; the refused requests of scripts, for the whole run, under
    // the empty topic, which names no page (every page has an object name).
    QHash<QString, QSet<QString>> writtenLines;

    // Writes line to standard error unless it was written under topic already.
    void writeOnce(const QString &topic, const QString &line)
    {
        QSet<QString> &written = writtenLines[topic];
        if (written.contains(line))
            return;
        written.insert(line);
        MessageBoxHandler::instance()->reportUnseen(line);
    }
    // Forms taken out of their page, hidden until a script places them again. Only compared,
    // never used: a form may be gone since.
    QSet<const QWidget *> takenOutForms;

    void holdIdleWatch() const
    {
        if (idleWatch)
            idleWatch->hold();
    }
    void releaseIdleWatch() const
    {
        if (idleWatch)
            idleWatch->release();
    }
};

PackageManagerGui::PackageManagerGui(PackageManagerCore *core, QWidget *parent)
    : QWizard(parent)
    , d(std::make_unique<Private>(core))
{
    if (core->isInstaller())
        setWindowTitle(tr("%1 Setup").arg(core->value(scTitle)));
    else
        setWindowTitle(tr("Maintain %1").arg(core->value(scTitle)));

    const QString background = core->settings().background();
    setPixmap(QWizard::BackgroundPixmap, background.isEmpty() ? QPixmap() : QPixmap(background));
    setOption(QWizard::NoBackButtonOnStartPage);
    setOption(QWizard::NoBackButtonOnLastPage);
    if (!layout())
        setLayout(new QVBoxLayout);

    connect(this, &QDialog::rejected, core, &PackageManagerCore::setCanceled);
    connect(this, &PackageManagerGui::interrupted, core, &PackageManagerCore::interrupt);
    connect(core, &PackageManagerCore::installationFinished, this,
            &PackageManagerGui::showFinishedPage, Qt::QueuedConnection);
    connect(core, &PackageManagerCore::uninstallationFinished, this,
            &PackageManagerGui::showFinishedPage, Qt::QueuedConnection);
    connect(this, &QWizard::currentIdChanged, this, &PackageManagerGui::slotCurrentPageChanged);
    connect(this, &QWizard::currentIdChanged, core, &PackageManagerCore::currentPageChanged);
    QAbstractButton *const finish = button(QWizard::FinishButton);
    connect(finish, &QAbstractButton::clicked, this, &PackageManagerGui::finishButtonClicked);
    connect(finish, &QAbstractButton::clicked, core, &PackageManagerCore::finishButtonClicked);
    connect(this, &PackageManagerGui::languageChanged, core, &PackageManagerCore::languageChanged,
            Qt::QueuedConnection);
    connect(this, &PackageManagerGui::languageChanged, this, &PackageManagerGui::onLanguageChanged,
            Qt::QueuedConnection);
    connect(core, &PackageManagerCore::wizardPageInsertionRequested, this,
            &PackageManagerGui::wizardPageInsertionRequested);
    connect(core, &PackageManagerCore::wizardPageRemovalRequested, this,
            &PackageManagerGui::wizardPageRemovalRequested);
    connect(core, &PackageManagerCore::wizardWidgetInsertionRequested, this,
            &PackageManagerGui::wizardWidgetInsertionRequested);
    connect(core, &PackageManagerCore::wizardWidgetRemovalRequested, this,
            &PackageManagerGui::wizardWidgetRemovalRequested);
    connect(core, &PackageManagerCore::wizardPageVisibilityChangeRequested, this,
            &PackageManagerGui::packagePageVisibilityRequested, Qt::QueuedConnection);
    connect(core, &PackageManagerCore::setValidatorForCustomPageRequested, this,
            &PackageManagerGui::setValidatorForCustomPageRequested);
    connect(core, &PackageManagerCore::setAutomatedPageSwitchEnabled, this,
            &PackageManagerGui::setAutomatedPageSwitchEnabled);
    connect(this, &QWizard::customButtonClicked, this, &PackageManagerGui::customButtonClicked);

    // Direct, so that the state is right before any queued reaction to the same signals.
    const auto started = [this]() {
        if (!d->runInProgress)
            d->holdIdleWatch();
        d->runInProgress = true;
        d->runEnded = false;
    };
    const auto finished = [this]() {
        if (d->runInProgress)
            d->releaseIdleWatch();
        d->runInProgress = false;
        d->runEnded = true;
        if (d->closeWhenRunEnds) {
            d->closeWhenRunEnds = false;
            // After showFinishedPage(), which was queued first.
            QMetaObject::invokeMethod(
                this, [this]() { closeAfterRun(); }, Qt::QueuedConnection);
        }
    };
    connect(core, &PackageManagerCore::installationStarted, this, started);
    connect(core, &PackageManagerCore::uninstallationStarted, this, started);
    connect(core, &PackageManagerCore::installationFinished, this, finished);
    connect(core, &PackageManagerCore::uninstallationFinished, this, finished);

    for (int i = 0; i < scDefaultButtonCount; ++i)
        d->defaultButtonTexts.insert(i, buttonText(QWizard::WizardButton(i)));

    const QSize hint = sizeHint();
    resize(qRound(hint.width() * 1.25), qRound(hint.height() * 1.25));
}

PackageManagerGui::~PackageManagerGui()
{
    MessageBoxHandler *const handler = MessageBoxHandler::instance();
    if (d->rejectsUnansweredBoxes && handler->rejectsForAbsentUser())
        handler->setDefaultAction(MessageBoxHandler::AskUser);
}

PackageManagerCore *PackageManagerGui::packageManagerCore() const
{
    return d->core;
}

// -- pages and buttons for scripts

PackageManagerPage *PackageManagerGui::page(int pageId) const
{
    return qobject_cast<PackageManagerPage *>(QWizard::page(pageId));
}

QWidget *PackageManagerGui::pageWidgetByObjectName(const QString &name) const
{
    const QList<int> ids = pageIds();
    for (int id : ids) {
        QWizardPage *const candidate = QWizard::page(id);
        if (!candidate || candidate->objectName() != name)
            continue;
        if (auto *dynamic = dynamic_cast<DynamicInstallerPage *>(candidate))
            return dynamic->widget();
        return candidate;
    }
    qDebug() << "No page found for object name" << name;
    return nullptr;
}

QWidget *PackageManagerGui::currentPageWidget() const
{
    return currentPage();
}

QString PackageManagerGui::defaultButtonText(int wizardButton) const
{
    return d->defaultButtonTexts.value(wizardButton);
}

void PackageManagerGui::clickButton(int wizardButton, int delayInMs)
{
    if (QAbstractButton *const b = button(QWizard::WizardButton(wizardButton))) {
        // The click still to come is what the script does next.
        d->holdIdleWatch();
        QTimer::singleShot(delayInMs, this,
                           [this, wizardButton, target = QPointer<QAbstractButton>(b)]() {
                               // A disabled button takes no click: for Next (or Commit) that
                               // is the page refusing to go on.
                               if (target && !target->isEnabled()
                                   && (wizardButton == QWizard::NextButton
                                       || wizardButton == QWizard::CommitButton)) {
                                   nextRefused();
                               } else if (target) {
                                   target->click();
                               }
                               d->releaseIdleWatch();
                           });
        return;
    }
    qWarning() << "Button with type:" << d->buttonType(wizardButton) << "not found!";
}

bool PackageManagerGui::isButtonEnabled(int wizardButton)
{
    if (QAbstractButton *const b = button(QWizard::WizardButton(wizardButton)))
        return b->isEnabled();
    qWarning() << "Button with type:" << d->buttonType(wizardButton) << "not found!";
    return false;
}

void PackageManagerGui::showSettingsButton(bool show)
{
    if (d->settingsButtonShown == show)
        return;
    d->settingsButtonShown = show;
    setOption(QWizard::HaveCustomButton1, show);
    setButtonText(QWizard::CustomButton1, tr("Settings"));
    updateButtonLayout();
}

void PackageManagerGui::setSettingsButtonEnabled(bool enable)
{
    if (QAbstractButton *const settings = button(QWizard::CustomButton1))
        settings->setEnabled(enable);
}

void PackageManagerGui::updateButtonLayout()
{
    QVector<QWizard::WizardButton> row(12, QWizard::NoButton);
    const WizardOptions opts = options();
    if (opts & QWizard::HaveHelpButton)
        row[(opts & QWizard::HelpButtonOnRight) ? 11 : 0] = QWizard::HelpButton;
    if (opts & QWizard::HaveCustomButton1) {
        row[1] = QWizard::CustomButton1;
        row[2] = QWizard::Stretch;
    } else {
        row[1] = QWizard::Stretch;
    }
    if (opts & QWizard::HaveCustomButton2)
        row[3] = QWizard::CustomButton2;
    if (opts & QWizard::HaveCustomButton3)
        row[4] = QWizard::CustomButton3;
    if (!(opts & QWizard::NoCancelButton))
        row[(opts & QWizard::CancelButtonOnLeft) ? 5 : 10] = QWizard::CancelButton;
    row[6] = QWizard::BackButton;
    row[7] = QWizard::NextButton;
    row[8] = QWizard::CommitButton;
    row[9] = QWizard::FinishButton;

    setOption(QWizard::NoBackButtonOnLastPage, true);
    setOption(QWizard::NoBackButtonOnStartPage, true);

    QList<QWizard::WizardButton> layout;
    for (QWizard::WizardButton b : qAsConst(row)) {
        if (b != QWizard::NoButton)
            layout.append(b);
    }
    setButtonLayout(layout);
}

void PackageManagerGui::customButtonClicked(int which)
{
    if (which == QWizard::CustomButton1 && d->settingsButtonShown)
        Q_EMIT settingsButtonClicked();
}

// -- Cancel

void PackageManagerGui::reject()
{
    cancelButtonClicked();
}

void PackageManagerGui::done(int result)
{
    // Set before the pages are left: leaving one runs events (PackageManagerPage::setVisible),
    // and a Next that runs there would validate the page, the introduction page would start a
    // fetch over the cancel, inside the closing window.
    if (result == QDialog::Rejected)
        d->rejected = true;
    QWizard::done(result);
}

void PackageManagerGui::cancelButtonClicked()
{
    PackageManagerCore *const core = d->core;
    const int status = core->status();
    const bool stopping
        = status == PackageManagerCore::Canceled || status == PackageManagerCore::Failure;

    if (d->runInProgress && stopping) {
        // The run is rolling back on the worker: closing now would leave it half undone.
        qDebug() << "The run is ending; the window stays open until it has rolled back.";
        return;
    }

    const int id = currentId();
    if (!d->runInProgress && id == PackageManagerCore::InstallationFinished) {
        // The maintenance tool's Finish is this button: closing the last page ends the program
        // with the outcome of its run, whatever closes it.
        QDialog::done(OutcomeKeptResult);
        return;
    }
    if (!d->runInProgress && id == PackageManagerCore::Introduction) {
        QDialog::reject();
        return;
    }

    const PackageManagerPage *const current = qobject_cast<PackageManagerPage *>(currentPage());
    // A run of this pass that has ended has nothing left to abort.
    if (d->runInProgress || (current && current->isInterruptible() && !stopping && !d->runEnded)) {
        const QString process = core->isUninstaller() ? tr("uninstallation") : tr("installation");
        const QMessageBox::StandardButton answer = MessageBoxHandler::question(
            MessageBoxHandler::currentBestSuitParent(), QStringLiteral("cancelInstallation"),
            tr("Question"), tr("Do you want to abort the %1 process?").arg(process),
            QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::Yes)
            Q_EMIT interrupted();
        return;
    }

    QString application = tr("installer");
    if (core->isUninstaller())
        application = tr("uninstaller");
    if (core->isUpdater() || core->isPackageManager())
        application = tr("maintenance");
    const QMessageBox::StandardButton answer = MessageBoxHandler::question(
        MessageBoxHandler::currentBestSuitParent(), QStringLiteral("cancelInstallation"),
        tr("Question"), tr("Do you want to quit the %1 application?").arg(application),
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    // The run of this pass has ended (its page was kept, its log shown): quitting now cancels
    // nothing.
    if (d->runEnded)
        QDialog::done(OutcomeKeptResult);
    else
        QDialog::reject();
}

void PackageManagerGui::rejectWithoutPrompt()
{
    if (d->runInProgress) {
        d->closeWhenRunEnds = true;
        if (d->core->status() == PackageManagerCore::Running)
            Q_EMIT interrupted();
        return;
    }
    // A run that has ended is no longer canceled: its outcome stands.
    if (d->runEnded) {
        QDialog::done(OutcomeKeptResult);
        return;
    }
    d->core->setCanceled();
    QDialog::reject();
}

bool PackageManagerGui::endOnInterrupt()
{
    const bool runEnded = d->runEnded && !d->runInProgress;
    if (runEnded) {
        QDialog::done(OutcomeKeptResult);
    } else {
        // The run may be waiting for its privileged helper to start (a launcher that asks for a
        // password nobody types, or hangs): that wait is part of the run and ends with it.
        d->core->cancelHelperStart();
        rejectWithoutPrompt();
    }

    // A box waits for an answer that nobody may give any more: it gets its Cancel (or No), as
    // pressing Escape would give it. A box without such a button stays for its answer.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (auto *box = qobject_cast<QMessageBox *>(window)) {
            if (box->isVisible())
                box->close();
        }
    }
    return !runEnded;
}

// -- the end of a run

void PackageManagerGui::closeAfterRun()
{
    if (d->core->status() == PackageManagerCore::Canceled)
        QDialog::reject();
    else
        QDialog::done(OutcomeKeptResult);
}

void PackageManagerGui::showFinishedPage()
{
    qDebug() << "SHOW FINISHED PAGE";
    if (d->autoSwitchPage)
        next();
    else if (QAbstractButton *const cancel = button(QWizard::CancelButton))
        cancel->setEnabled(false);
}

void PackageManagerGui::setAutomatedPageSwitchEnabled(bool request)
{
    d->autoSwitchPage = request;
}

void PackageManagerGui::setModified(bool value)
{
    d->modified = value;
}

// -- events

bool PackageManagerGui::event(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        Q_EMIT languageChanged();
    return QWizard::event(event);
}

void PackageManagerGui::showEvent(QShowEvent *event)
{
    if (!event->spontaneous()
        && (wizardStyle() == QWizard::ClassicStyle || wizardStyle() == QWizard::ModernStyle)) {
        // A page without a subtitle would lose the header the others have.
        const QList<int> ids = pageIds();
        for (int id : ids) {
            QWizardPage *const p = QWizard::page(id);
            if (p->subTitle().isEmpty())
                p->setSubTitle(QStringLiteral(" "));
        }
    }
    QWizard::showEvent(event);
    if (!d->headerFitter && currentPage()
        && (wizardStyle() == QWizard::ClassicStyle || wizardStyle() == QWizard::ModernStyle)) {
        if (QLabel *label = headerSubtitleLabel(this))
            d->headerFitter = new HeaderFitter(label, this);
    }
    QMetaObject::invokeMethod(this, "dependsOnLocalInstallerBinary", Qt::QueuedConnection);
}

void PackageManagerGui::dependsOnLocalInstallerBinary()
{
    if (!d->core->settings().dependsOnLocalInstallerBinary() || d->core->localInstallerBinaryUsed())
        return;
    MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                                QStringLiteral("Installer_Needs_To_Be_Local_Error"), tr("Error"),
                                tr("It is not possible to install from network location.\n"
                                   "Please copy the installer to a local drive"),
                                QMessageBox::Ok);
    rejectWithoutPrompt();
}

void PackageManagerGui::onLanguageChanged()
{
    d->defaultButtonTexts.clear();
    for (int i = 0; i < scDefaultButtonCount; ++i)
        d->defaultButtonTexts.insert(i, buttonText(QWizard::WizardButton(i)));
}

// -- pages and widgets of components

bool PackageManagerGui::mayPlace(const QString &request, QWidget *widget, const QWidget *into)
{
    // Any script can emit these requests with any widget it reaches: the window, its pages,
    // its buttons. Put into a page of this window, the window or a page would become its own
    // ancestor, which Qt follows for ever; taken out, the window goes on without it. A form a
    // component loaded is the component's to place, as long as it does not hold the place.
    bool holdsPlace = false;
    for (const QWidget *w = into; w && !holdsPlace; w = w->parentWidget())
        holdsPlace = w == widget;
    if (Component::isUserInterface(widget) && !holdsPlace)
        return true;

    const QString what = widget
        ? tr("the widget \"%1\" (%2)")
              .arg(widget->objectName(), QLatin1String(widget->metaObject()->className()))
        : tr("no widget");
    refuseRequest(tr("%1: refused for %2: only a form that a component loaded can be placed in "
                     "the wizard or taken out of it.")
                      .arg(request, what));
    return false;
}

bool PackageManagerGui::holdsCurrentPage(const QString &request, const QWidget *widget)
{
    // Taking out the current page makes the wizard go back a page while the script's clicks are
    // still to come; a page's own event processing runs them in the middle of that switch,
    // which starts the pages after it again or which Qt's wizard does not survive.
    const auto *const dynamic = dynamic_cast<DynamicInstallerPage *>(currentPage());
    if (!dynamic || dynamic->widget() != widget)
        return false;
    refuseRequest(tr("%1: refused for the page %2: it is the current page.")
                      .arg(request, dynamic->objectName()));
    return true;
}

void PackageManagerGui::refuseRequest(const QString &text)
{
    qWarning().noquote() << text;
    // Whoever started a run with a control script reads standard error, not the log.
    if (d->controlScript.isValid())
        d->writeOnce(QString(), text);
}

bool PackageManagerGui::nobodyCanAnswer() const
{
    return d->controlScript.isValid() && d->idleWatch;
}

void PackageManagerGui::wizardPageInsertionRequested(QWidget *widget,
                                                     PackageManagerCore::WizardPage page)
{
    // The new page goes into this window.
    if (!mayPlace(QStringLiteral("wizardPageInsertionRequested"), widget, this)
        || holdsCurrentPage(QStringLiteral("wizardPageInsertionRequested"), widget)) {
        return;
    }
    wizardPageRemovalRequested(widget);

    int pageId = static_cast<int>(page) - 1;
    while (pageId >= 0 && QWizard::page(pageId))
        --pageId;
    if (pageId < 0) {
        // The wizard cannot take an id below 0 (-1 means "no page").
        qWarning() << "No free page id below" << int(page) << "for the page"
                   << widget->objectName();
        return;
    }
    setPage(pageId, new DynamicInstallerPage(widget, d->core));
    if (d->takenOutForms.remove(widget))
        widget->show();
}

void PackageManagerGui::wizardPageRemovalRequested(QWidget *widget)
{
    if (!mayPlace(QStringLiteral("wizardPageRemovalRequested"), widget, this)
        || holdsCurrentPage(QStringLiteral("wizardPageRemovalRequested"), widget)) {
        return;
    }
    const QList<int> ids = pageIds();
    for (int id : ids) {
        auto *const dynamic = dynamic_cast<DynamicInstallerPage *>(QWizard::page(id));
        if (!dynamic || dynamic->widget() != widget)
            continue;
        // The wrapper stays a child of the window; it no longer follows the widget.
        widget->removeEventFilter(dynamic);
        removePage(id);
        d->hiddenPages.remove(id);
    }
}

void PackageManagerGui::wizardWidgetInsertionRequested(QWidget *widget,
                                                       PackageManagerCore::WizardPage page)
{
    QWizardPage *const target = QWizard::page(page);
    if (!mayPlace(QStringLiteral("wizardWidgetInsertionRequested"), widget,
                  target ? static_cast<QWidget *>(target) : this)) {
        return;
    }
    if (!target)
        return;
    // A page without widgets of its own may have no layout yet.
    if (!target->layout())
        target->setLayout(new QVBoxLayout);
    target->layout()->addWidget(widget);
    if (d->takenOutForms.remove(widget))
        widget->show();
}

void PackageManagerGui::wizardWidgetRemovalRequested(QWidget *widget)
{
    if (!mayPlace(QStringLiteral("wizardWidgetRemovalRequested"), widget, this))
        return;
    // Placed into a shown page, the form has a show of its own queued by the layout; without a
    // parent it would then come up as a window of its own, which nothing closes. Hidden on
    // purpose, it stays hidden until it is placed again.
    widget->hide();
    widget->setParent(nullptr);
    d->takenOutForms.insert(widget);
}

void PackageManagerGui::wizardPageVisibilityChangeRequested(bool visible, int page)
{
    if (!visible && currentPage() && page == currentId()) {
        // The wizard would go back a page while the script's clicks are still to come, and
        // a page's own event processing runs them in the middle of that switch, which Qt's
        // wizard does not survive.
        refuseRequest(tr("wizardPageVisibilityChangeRequested: refused to hide the page %1: it "
                         "is the current page.")
                          .arg(currentPage()->objectName()));
        return;
    }
    if (!visible
        && (page == PackageManagerCore::PerformInstallation
            || page == PackageManagerCore::InstallationFinished)
        && QWizard::page(page)) {
        // Without them the wizard would go past the run, or never reach its end, and a script
        // could have it report a success nobody installed.
        refuseRequest(tr("wizardPageVisibilityChangeRequested: refused to hide the page %1: "
                         "every run goes through it.")
                          .arg(QWizard::page(page)->objectName()));
        return;
    }
    if (!visible) {
        if (QWizardPage *const shown = QWizard::page(page)) {
            d->hiddenPages.insert(page, shown);
            removePage(page);
        }
        return;
    }
    if (QWizard::page(page))
        return;
    if (QWizardPage *const hidden = d->hiddenPages.value(page))
        setPage(page, hidden);
}

void PackageManagerGui::packagePageVisibilityRequested(bool visible, int page)
{
    if (!visible && page == PackageManagerCore::LicenseCheck && QWizard::page(page)) {
        // Hidden, the run would go on under terms nobody was shown; the engine would refuse
        // it, and a package that nobody even installs could make every run fail so.
        refuseRequest(tr("wizardPageVisibilityChangeRequested: refused to hide the page %1: a "
                         "package's script may not hide the license terms.")
                          .arg(QWizard::page(page)->objectName()));
        return;
    }
    wizardPageVisibilityChangeRequested(visible, page);
}

QScriptValue PackageManagerGui::controlScriptSetDefaultPageVisible(QScriptContext *context,
                                                                   QScriptEngine *engine)
{
    Q_UNUSED(engine)
    const QPointer<PackageManagerGui> gui
        = qobject_cast<PackageManagerGui *>(context->callee().data().toQObject());
    const int page = context->argument(0).toInt32();
    const bool visible = context->argument(1).toBool();
    // Queued, as the engine's request is.
    if (gui) {
        QMetaObject::invokeMethod(
            gui,
            [gui, visible, page] {
                if (gui)
                    gui->wizardPageVisibilityChangeRequested(visible, page);
            },
            Qt::QueuedConnection);
    }
    return QScriptValue(true);
}

void PackageManagerGui::setValidatorForCustomPageRequested(Component *component,
                                                           const QString &name,
                                                           const QString &callbackName)
{
    // A script may emit the request itself, with no component at all.
    if (!component) {
        qWarning() << "No component to validate the page" << name << "with" << callbackName;
        return;
    }
    component->setValidatorCallbackName(callbackName);
    const QString pageName = QLatin1String("Dynamic") + name;
    const QList<int> ids = pageIds();
    for (int id : ids) {
        auto *const candidate = qobject_cast<PackageManagerPage *>(QWizard::page(id));
        if (candidate && candidate->objectName() == pageName) {
            candidate->setValidatePageComponent(component);
            return;
        }
    }
}

// -- the control script

void PackageManagerGui::loadControlScript(const QString &scriptPath)
{
    d->controlScript = QScriptValue();
    QFile file(scriptPath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(QObject::tr("Could not open the requested script file at %1: %2")
                        .arg(scriptPath, file.errorString()));
    }

    QScriptEngine *const engine = d->scriptEngine.get();
    installControlScriptGlobals(engine);

    QByteArray content = file.readAll();
    const int zero = content.indexOf('\0');
    if (zero >= 0)
        content.truncate(zero);

    // A syntax error comes without a backtrace: the text names the place itself, as a
    // backtrace line does ("file:line").
    const auto failIfThrown = [this, engine](const QString &place) {
        if (!engine->hasUncaughtException())
            return;
        const QString text = uncaughtExceptionString(engine, place);
        engine->clearExceptions();
        throw Error(tr("Exception while loading the control script %1").arg(text));
    };
    engine->evaluate(QString::fromLatin1(content), scriptPath, 1);
    failIfThrown(scriptPath + QLatin1Char(':')
                 + QString::number(engine->uncaughtExceptionLineNumber()));
    QScriptValue controller = engine->evaluate(QLatin1String("Controller"), QString(), 1);
    // The script ran, yet defines no Controller: no line of it is to blame.
    failIfThrown(scriptPath);

    d->controlScript = controller;
    controller.construct();
    if (engine->hasUncaughtException()) {
        // The object it builds is never used; its callbacks still can be.
        qCritical().noquote() << uncaughtExceptionString(engine, QString());
        engine->clearExceptions();
    }
    qDebug() << "Loaded control script" << scriptPath;

    if (MessageBoxHandler::showsNoWindows())
        prepareForAbsentUser();
}

void PackageManagerGui::installControlScriptGlobals(QScriptEngine *engine)
{
    QScriptValue global = engine->globalObject();
    QScriptValue installer = wrapForScript(engine, d->core);
    installer.setProperty(QLatin1String("componentByName"),
                          engine->newFunction(qPakmorComponentByName, 1));
    // The control script speaks for whoever runs the wizard: it may hide the licence page,
    // which the packages' scripts may not (the engine still wants the terms accepted on it).
    const QScriptValue gui = wrapForScript(engine, this);
    QScriptValue setDefaultPageVisible = engine->newFunction(controlScriptSetDefaultPageVisible, 2);
    setDefaultPageVisible.setData(gui);
    installer.setProperty(QLatin1String("setDefaultPageVisible"), setDefaultPageVisible);
    global.setProperty(QLatin1String("installer"), installer);
    global.setProperty(QLatin1String("gui"), gui);
    global.setProperty(QLatin1String("packagemanagergui"), wrapForScript(engine, this));
    registerMessageBox(engine);
    // page() hands pages out by their own type, which the engine wraps like any object.
    qScriptRegisterMetaType(engine, pageToScript, pageFromScript);
    QScriptValue buttons = engine->newArray();
    static const struct
    {
        const char *name;
        int button;
    } buttonNames[] = {
        { "BackButton", QWizard::BackButton },       { "NextButton", QWizard::NextButton },
        { "CommitButton", QWizard::CommitButton },   { "FinishButton", QWizard::FinishButton },
        { "CancelButton", QWizard::CancelButton },   { "HelpButton", QWizard::HelpButton },
        { "CustomButton1", QWizard::CustomButton1 }, { "CustomButton2", QWizard::CustomButton2 },
        { "CustomButton3", QWizard::CustomButton3 },
    };
    for (const auto &b : buttonNames)
        buttons.setProperty(QLatin1String(b.name), engine->newVariant(b.button));
    global.setProperty(QLatin1String("buttons"), buttons);
}

void PackageManagerGui::prepareForAbsentUser()
{
    // A server that asks for credentials would have its dialog wait for nobody, whatever
    // answers the script gives to message boxes: the download fails at once instead.
    VexoUpdater::FileDownloader::setCanAskUser(false);
    MessageBoxHandler *const handler = MessageBoxHandler::instance();
    if (handler->defaultAction() == MessageBoxHandler::AskUser) {
        handler->rejectForAbsentUser();
        d->rejectsUnansweredBoxes = true;
        qDebug().noquote() << "No window can be seen on the platform"
                           << QGuiApplication::platformName()
                           << "- message boxes the control script does not answer are rejected.";
    }
    if (!d->idleWatch) {
        d->idleWatch = new UnattendedIdleWatch(this);
        connect(d->idleWatch, &UnattendedIdleWatch::idle, this, &PackageManagerGui::endIdleRun);
    }
}

bool PackageManagerGui::prepareForRunWithoutScript()
{
    if (!MessageBoxHandler::showsNoWindows())
        return false;
    prepareForAbsentUser();
    MessageBoxHandler::instance()->reportUnseen(
        tr("Nobody can answer the wizard: no window can be seen on the platform %1 and no "
           "control script was given (--script FILE). A run that stays on one page for %2 "
           "seconds with nothing under way ends.")
            .arg(QGuiApplication::platformName())
            .arg(d->idleWatch->limitSeconds()));
    return true;
}

void PackageManagerGui::callControlScriptMethod(const QString &methodName)
{
    if (!d->controlScript.isValid())
        return;
    QScriptValue callback
        = d->controlScript.property(QLatin1String("prototype")).property(methodName);
    if (!callback.isValid()) {
        qDebug() << "Control script callback" << methodName << "does not exist.";
        return;
    }
    qDebug() << "Calling control script callback" << methodName;

    QScriptEngine *const engine = d->scriptEngine.get();
    d->holdIdleWatch();
    callback.call(d->controlScript);
    d->releaseIdleWatch();
    if (engine->hasUncaughtException()) {
        const QString error = uncaughtExceptionString(engine, QString());
        qCritical().noquote() << error;
        // A later callback must not be reported for this one's error.
        engine->clearExceptions();
        reportPageRefusal(
            currentPage(),
            tr("The control script's %1 failed: %2").arg(methodName, error.trimmed()));
    }
}

QScriptEngine *PackageManagerGui::controlScriptEngine() const
{
    return d->scriptEngine.get();
}

void PackageManagerGui::slotCurrentPageChanged(int id)
{
    // -1: the wizard starts over (the maintenance tool's next task), before any new run.
    if (id == -1 && !d->runInProgress)
        d->runEnded = false;
    if (d->idleWatch)
        d->idleWatch->pageChanged();
    QMetaObject::invokeMethod(this, "delayedControlScriptExecution", Qt::QueuedConnection,
                              Q_ARG(int, id));
}

void PackageManagerGui::delayedControlScriptExecution(int id)
{
    if (PackageManagerPage *const p = page(id))
        callControlScriptMethod(p->objectName() + QLatin1String("Callback"));
}

// -- a run that nobody watches

void PackageManagerGui::reportPageRefusal(const QWizardPage *page, const QString &text)
{
    if (!d->controlScript.isValid())
        return;
    const QString pageName = page ? page->objectName() : QString();
    const QString plain
        = Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
    d->refusals.insert(pageName, plain);
    if (plain.isEmpty())
        d->writtenLines.remove(pageName);
    else
        d->writeOnce(pageName, pageName + QLatin1String(": ") + plain);
}

bool PackageManagerGui::endControlScriptRun()
{
    if (!d->controlScript.isValid())
        return false;
    d->ending = true;
    QMetaObject::invokeMethod(
        this, [this]() { QDialog::done(OutcomeKeptResult); }, Qt::QueuedConnection);
    return true;
}

bool PackageManagerGui::validateCurrentPage()
{
    if (d->rejected)
        return false;
    // Next past the perform page before its run has ended would skip the run, or leave it
    // behind while the finished page shows the status of the fetch before it. The page's own
    // Next is off meanwhile; only a script gets here.
    if (currentId() == PackageManagerCore::PerformInstallation && !d->runEnded) {
        refuseRequest(tr("Next on the page %1: refused until its run has ended.")
                          .arg(currentPage()->objectName()));
        return false;
    }
    d->holdIdleWatch();
    ++d->validating;
    const bool valid = QWizard::validateCurrentPage();
    --d->validating;
    d->releaseIdleWatch();
    if (!valid)
        nextRefused();
    return valid;
}

void PackageManagerGui::nextRefused()
{
    // Only a control script's Next where nobody can see the window: a person reads the page and
    // acts, and what a script does later cannot be known. Not while a validation that may still
    // go on is under way (a click that came meanwhile), nor about a run or its end.
    if (!nobodyCanAnswer() || d->ending || d->validating > 0 || d->runInProgress || d->runEnded
        || !currentPage()) {
        return;
    }
    const int id = currentId();
    if (id == PackageManagerCore::PerformInstallation
        || id == PackageManagerCore::InstallationFinished) {
        return;
    }
    const QString pageName = currentPage()->objectName();
    QString reason = d->refusals.value(pageName);
    if (reason.isEmpty()) {
        if (const auto *const p = qobject_cast<const PackageManagerPage *>(currentPage()))
            reason = p->refusalReason();
    }
    if (reason.isEmpty())
        reason = tr("it refused Next without a reason.");
    // From the event loop: the click or validation that refused is still on the stack. A cancel
    // or another end that came first stands.
    QMetaObject::invokeMethod(
        this,
        [this, id, pageName, reason]() {
            if (d->ending || !isVisible() || currentId() != id
                || d->core->status() == PackageManagerCore::Canceled) {
                return;
            }
            endRefusedRun(pageName, reason);
        },
        Qt::QueuedConnection);
}

void PackageManagerGui::endRefusedRun(const QString &pageName, const QString &reason)
{
    const QString text = tr("The wizard cannot go on from the page %1, and nobody can answer it: "
                            "the run ends. The page did not go on: %2")
                             .arg(pageName, reason);
    MessageBoxHandler::instance()->reportUnseen(text);
    d->ending = true;
    d->core->setFailed(text);
    QDialog::done(OutcomeKeptResult);
}

void PackageManagerGui::endIdleRun()
{
    const QString pageName = currentPage() ? currentPage()->objectName() : QString();
    QString reason = tr("The wizard stayed on the page %1 for %2 seconds with nothing under way, "
                        "and nobody can see it: the run ends.")
                         .arg(pageName)
                         .arg(d->idleWatch->limitSeconds());
    const QString refusal = d->refusals.value(pageName);
    if (!refusal.isEmpty())
        reason += QLatin1Char(' ') + tr("The page did not go on: %1").arg(refusal);
    MessageBoxHandler::instance()->reportUnseen(reason);
    // After the last page, or once the run of this pass has ended, its outcome stands.
    if (currentId() != PackageManagerCore::InstallationFinished && !d->runEnded)
        d->core->setFailed(reason);
    d->ending = true;
    QDialog::done(OutcomeKeptResult);
}

} // namespace Pakmor
