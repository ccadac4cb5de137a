/*
 * Sums up a run before it starts. On each entering() the page sets the texts for the mode and asks
 * the engine to resolve what to remove and install, rendering that as HTML in a details browser
 * that starts hidden. Private::checkSpace then compares the required sizes with the free space on
 * the target and temporary volumes. The page becomes a commit page, and so complete, only when the
 * dependencies resolve and the space check is not TooLittle; each blocking reason goes to
 * reportRefusal() as text.
 */
#include "installer/wizard/readyforinstallationpage.h"

#include "installer/components/component.h"
#include "installer/config/constants.h"
#include "installer/core/packagemanagercore.h"
#include "installer/payload/fileutils.h"
#include "installer/wizard/packagemanagergui.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <limits>

using VexoUpdater::VolumeInfo;

namespace Pakmor {

namespace {

const QLatin1String scReadyForInstallationPageName("ReadyForInstallationPage");

// What is added to the space a run needs, for the files the run writes beside the
// components' own: a tenth of it, but at most 256 MiB.
const quint64 scLargeInstallation = 0xFFFFFFF;
const quint64 scLargeInstallationMargin = 0x10000000;
// Below this much space left over afterwards the user is warned (100 MiB).
const quint64 scFewBytesLeft = 0x63FFFFF;

// Means "does not fit": sum() and withTenthMore() clamp to it, so an overflowing size fails every
// space check instead of wrapping to a small value.
const quint64 scMaxSize = std::numeric_limits<quint64>::max();

// The sizes come from repository metadata: a sum that does not fit is as good as endless,
// never a small number that passes the check.
quint64 sum(quint64 a, quint64 b)
{
    // Compares with the headroom before adding, because a + b would wrap modulo 2^64; for example
    // sum(scMaxSize - 1, 5) gives scMaxSize, not 3.
    return a > scMaxSize - b ? scMaxSize : a + b;
}

quint64 withTenthMore(quint64 size)
{
    // Works in double, so the low bits of very large sizes are rounded; 100 MiB becomes 110 MiB.
    const double raised = double(size) + double(size) * 0.1;
    // The literal is 2^64, and converting a double at or above it to quint64 is undefined, so such
    // a result is clamped to scMaxSize.
    return raised >= 18446744073709551616.0 ? scMaxSize : quint64(raised);
}

QString readable(quint64 size)
{
    // humanReadableSize takes a signed size, so values above the qint64 maximum, such as a clamped
    // scMaxSize, are capped there instead of turning negative.
    return humanReadableSize(qint64(qMin<quint64>(size, std::numeric_limits<qint64>::max())));
}

// Unknown marks a target volume whose size cannot be read; entering() blocks only on TooLittle, so
// Unknown lets the run go ahead like Enough.
enum class SpaceCheck { TooLittle, Enough, Unknown };

} // namespace

class ReadyForInstallationPage::Private
{
public:
    QLabel *msgLabel = nullptr;
    QPushButton *taskDetailsButton = nullptr;
    QTextBrowser *taskDetailsBrowser = nullptr;
    // Empty until setVolumeLookup() is given a callable; volume() uses the system lookup while it
    // is empty.
    VolumeLookup volumeLookup;

    VolumeInfo volume(const QString &path) const
    {
        return volumeLookup ? volumeLookup(path) : VolumeInfo::fromPath(path);
    }

    SpaceCheck checkSpace(PackageManagerCore *core);
};

// Runs the checks in a fixed order: combined space when temp and target share a volume, then
// target space, then temp space. The first failure replaces the label text with the reason. A pass
// may instead put a low-space warning in front of the text that entering() set before the call.
SpaceCheck ReadyForInstallationPage::Private::checkSpace(PackageManagerCore *core)
{
    const VolumeInfo tempVolume = volume(QDir::tempPath());
    const VolumeInfo targetVolume = volume(core->value(scTargetDir));
    const quint64 tempVolumeAvailableSize = tempVolume.availableSize();
    const quint64 installVolumeAvailableSize = targetVolume.availableSize();

    // Zero free space together with zero total size is taken as an unreadable volume, not a full
    // one, so the check is skipped with only a log line.
    if (installVolumeAvailableSize == 0 && targetVolume.size() == 0) {
        qDebug().noquote() << QString::fromLatin1("Could not determine available space on "
                                                  "device. Volume descriptor: %1,Mount path: "
                                                  "%2. Continue silently.")
                                  .arg(targetVolume.volumeDescriptor(), targetVolume.mountPath());
        return SpaceCheck::Unknown;
    }

    const bool tempOnSameVolume = targetVolume == tempVolume;
    if (tempOnSameVolume) {
        qDebug() << "Tmp and install folder are on the same volume. Volume mount point:"
                 << targetVolume.mountPath()
                 << "Free space available:" << readable(installVolumeAvailableSize);
    } else {
        qDebug() << "Tmp is on a different volume than the install folder. Tmp volume mount "
                    "point:"
                 << tempVolume.mountPath()
                 << "Free space available:" << readable(tempVolumeAvailableSize)
                 << "Install volume mount point:" << targetVolume.mountPath()
                 << "Free space available:" << readable(installVolumeAvailableSize);
    }

    quint64 required = core->requiredDiskSpace();
    quint64 tempRequired = core->requiredTemporaryDiskSpace();
    // The branch is chosen by the installation size, and the temporary size follows it. For
    // example, 1 GiB becomes 1.25 GiB, and 200 MiB becomes 220 MiB.
    if (required > scLargeInstallation) {
        required = sum(required, scLargeInstallationMargin);
        tempRequired = sum(tempRequired, scLargeInstallationMargin);
    } else {
        required = withTenthMore(required);
        tempRequired = withTenthMore(tempRequired);
    }

    quint64 repositorySize = 0;
    // The local repository is a copy of the running binary, so its size counts toward the target
    // space only.
    if (core->createLocalRepositoryFromBinary()) {
        repositorySize = quint64(QFileInfo(QCoreApplication::applicationFilePath()).size());
        required = sum(required, repositorySize);
    }

    qDebug() << "Installation space required:" << readable(required)
             << "Temporary space required:" << readable(tempRequired)
             << "Local repository size:" << readable(repositorySize);

    // Uses >= where the later checks use <, so a need exactly equal to the free space already
    // fails. For example, 1 GiB free with 600 MiB required and 500 MiB temporary gives 1100 MiB,
    // which is TooLittle.
    if (tempOnSameVolume && sum(required, tempRequired) >= installVolumeAvailableSize) {
        msgLabel->setText(
            ReadyForInstallationPage::tr(
                "Not enough disk space to store temporary files and the installation! "
                "Available space: %1, at least required %2.")
                .arg(readable(installVolumeAvailableSize), readable(sum(required, tempRequired))));
        return SpaceCheck::TooLittle;
    }
    if (installVolumeAvailableSize < required) {
        msgLabel->setText(ReadyForInstallationPage::tr(
                              "Not enough disk space to store all selected components! Available "
                              "space: %1, at least required: %2.")
                              .arg(readable(installVolumeAvailableSize), readable(required)));
        return SpaceCheck::TooLittle;
    }
    if (tempVolumeAvailableSize < tempRequired) {
        msgLabel->setText(ReadyForInstallationPage::tr(
                              "Not enough disk space to store temporary files! Available space: "
                              "%1, at least required: %2.")
                              .arg(readable(tempVolumeAvailableSize), readable(tempRequired)));
        return SpaceCheck::TooLittle;
    }

    // Cannot wrap, because the check above ensured that the free space is at least the required
    // size.
    const quint64 remaining = installVolumeAvailableSize - required;
    // The 1% warning takes precedence: on a 500 GiB volume any remainder under 5 GiB gets it, so
    // the 100 MB text can only appear on volumes up to about 10000 MiB.
    if (double(targetVolume.size()) * 0.01 > double(remaining)) {
        msgLabel->setText(ReadyForInstallationPage::tr(
                              "The volume you selected for installation seems to have sufficient "
                              "space for installation, but there will be less than 1% of the "
                              "volume's space available afterwards. %1")
                              .arg(msgLabel->text()));
    } else if (remaining <= scFewBytesLeft) {
        msgLabel->setText(ReadyForInstallationPage::tr(
                              "The volume you selected for installation seems to have sufficient "
                              "space for installation, but there will be less than 100 MB "
                              "available afterwards. %1")
                              .arg(msgLabel->text()));
    }
    return SpaceCheck::Enough;
}

// Builds the label and button above the details browser, which takes the spare height (stretch
// 10); all texts are filled in by entering().
ReadyForInstallationPage::ReadyForInstallationPage(PackageManagerCore *core)
    : PackageManagerPage(core)
    , d(std::make_unique<Private>())
{
    setPixmap(QWizard::LogoPixmap, logoPixmap());
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(scReadyForInstallationPageName);
    setSubTitle(subTitleForPage(scReadyForInstallationPageName));

    auto *baseLayout = new QVBoxLayout;
    baseLayout->setObjectName(QStringLiteral("BaseLayout"));

    auto *topLayout = new QVBoxLayout;
    topLayout->setObjectName(QStringLiteral("TopLayout"));

    d->msgLabel = new QLabel(this);
    d->msgLabel->setWordWrap(true);
    d->msgLabel->setObjectName(QStringLiteral("MessageLabel"));
    d->msgLabel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    topLayout->addWidget(d->msgLabel);

    d->taskDetailsButton = new QPushButton(tr("&Show Details"), this);
    d->taskDetailsButton->setObjectName(QStringLiteral("TaskDetailsButton"));
    d->taskDetailsButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // The page's first widget, it has the keyboard when the page comes: as a button of a dialog
    // it would take Return from the page's own button (Install, Update, Uninstall) then. Space
    // and a click still show the details.
    d->taskDetailsButton->setAutoDefault(false);
    connect(d->taskDetailsButton, &QAbstractButton::clicked, this,
            &ReadyForInstallationPage::toggleDetails);
    topLayout->addWidget(d->taskDetailsButton);

    auto *bottomLayout = new QVBoxLayout;
    bottomLayout->setObjectName(QStringLiteral("BottomLayout"));
    bottomLayout->addStretch();

    d->taskDetailsBrowser = new QTextBrowser(this);
    d->taskDetailsBrowser->setReadOnly(true);
    d->taskDetailsBrowser->setObjectName(QStringLiteral("TaskDetailsBrowser"));
    d->taskDetailsBrowser->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    d->taskDetailsBrowser->setVisible(false);
    bottomLayout->addWidget(d->taskDetailsBrowser, 10);

    baseLayout->addLayout(topLayout);
    baseLayout->addLayout(bottomLayout);
    setLayout(baseLayout);
}

ReadyForInstallationPage::~ReadyForInstallationPage() = default;

// The commit-page flag doubles as completeness; entering() sets it and emits completeChanged() so
// the wizard asks again.
bool ReadyForInstallationPage::isComplete() const
{
    return isCommitPage();
}

void ReadyForInstallationPage::setVolumeLookup(const VolumeLookup &lookup)
{
    d->volumeLookup = lookup;
}

// Clearing the flag first keeps the page incomplete while the engine recalculates; every path
// below sets it again.
void ReadyForInstallationPage::entering()
{
    setCommitPage(false);
    PackageManagerCore *const core = packageManagerCore();

    // A removal needs neither dependency resolution nor a space check, so it becomes a commit page
    // at once.
    if (core->isUninstaller()) {
        d->taskDetailsButton->setVisible(false);
        d->taskDetailsBrowser->setVisible(false);
        d->taskDetailsButton->setText(tr("&Show Details"));
        setButtonText(QWizard::CommitButton, tr("U&ninstall"));
        setTitle(titleForPage(objectName(), tr("Ready to Uninstall")));
        d->msgLabel->setText(
            tr("Setup is now ready to begin removing %1 from your computer.<br><font "
               "color=\"red\">The program directory %2 will be deleted completely</font>, "
               "including all content in that directory!")
                .arg(productName(),
                     QDir::toNativeSeparators(QDir(core->value(scTargetDir)).absolutePath())));
        setCommitPage(true);
        Q_EMIT completeChanged();
        reportRefusal(QString());
        return;
    }

    // The details are hidden only for a removal; a later visit in another mode has them.
    d->taskDetailsButton->setVisible(true);
    if (core->isUpdater() || core->isPackageManager()) {
        setButtonText(QWizard::CommitButton, tr("U&pdate"));
        setTitle(titleForPage(objectName(), tr("Ready to Update Packages")));
        d->msgLabel->setText(tr("Setup is now ready to begin updating your installation."));
    } else {
        setButtonText(QWizard::CommitButton, tr("&Install"));
        setTitle(titleForPage(objectName(), tr("Ready to Install")));
        d->msgLabel->setText(
            tr("Setup is now ready to begin installing %1 on your computer.").arg(productName()));
    }

    // Both steps run even if the first fails, so the browser and the label each hold their own
    // reason. checkSpace() must follow the label text set above, because it replaces or extends
    // that text.
    const bool resolved = refreshTaskDetailsBrowser();
    const SpaceCheck space = d->checkSpace(core);
    setCommitPage(resolved && space != SpaceCheck::TooLittle);
    Q_EMIT completeChanged();

    // With both blocking reasons the text is the browser's plain text, a newline, then the space
    // message; with neither it is empty.
    QStringList refusals;
    if (!resolved)
        refusals.append(d->taskDetailsBrowser->toPlainText());
    if (space == SpaceCheck::TooLittle)
        refusals.append(d->msgLabel->text());
    reportRefusal(refusals.join(QLatin1Char('\n')));
}

void ReadyForInstallationPage::leaving()
{
    // Only a PackageManagerGui supplies the default text; in any other wizard the mode's commit
    // text stays.
    if (auto *gui = qobject_cast<PackageManagerGui *>(wizard()))
        setButtonText(QWizard::CommitButton, gui->defaultButtonText(QWizard::CommitButton));
}

void ReadyForInstallationPage::toggleDetails()
{
    // Works from the browser's own visibility, so the toggle stays right after
    // refreshTaskDetailsBrowser() opens the browser itself.
    const bool show = d->taskDetailsBrowser->isHidden();
    d->taskDetailsBrowser->setVisible(show);
    d->taskDetailsButton->setText(show ? tr("&Hide Details") : tr("&Show Details"));
}

bool ReadyForInstallationPage::refreshTaskDetailsBrowser()
{
    PackageManagerCore *const core = packageManagerCore();
    // Names and texts of the repository are shown as they are, never read as markup.
    const auto item = [](const QString &text) {
        return QString::fromLatin1("<li> %1 </li>").arg(text.toHtmlEscaped());
    };
    const auto heading = [](const QString &text) {
        return QString::fromLatin1("<h3>%1</h3><ul>").arg(text.toHtmlEscaped());
    };

    QString htmlOutput;
    // Short-circuits: if the removals cannot be worked out, installs are not calculated. Either
    // way only componentsToInstallError() is listed.
    if (!core->calculateComponentsToUninstall() || !core->calculateComponentsToInstall()) {
        htmlOutput.append(QString::fromLatin1("<h2><font color=\"red\">%1</font></h2><ul>")
                              .arg(tr("Can not resolve all dependencies!")));
        const QString error = core->componentsToInstallError();
        if (!error.isEmpty())
            htmlOutput.append(item(error));
        htmlOutput.append(QLatin1String("</ul>"));
        d->taskDetailsBrowser->setHtml(htmlOutput);
        // Opens the details through toggleDetails() so the button text matches.
        if (d->taskDetailsBrowser->isHidden())
            toggleDetails();
        setCommitPage(false);
        return false;
    }

    if (!core->isUpdater()) {
        const QList<Component *> toRemove = core->componentsToUninstall();
        if (!toRemove.isEmpty()) {
            htmlOutput.append(heading(tr("Components about to be removed.")));
            for (Component *component : toRemove)
                htmlOutput.append(item(component->name()));
            htmlOutput.append(QLatin1String("</ul>"));
        }
    }

    // Groups consecutive components that share a reason, in the engine's install order; reasons A,
    // A, B, A give three headings, A, B, A.
    QString lastReason;
    bool groupOpen = false;
    const QList<Component *> toInstall = core->orderedComponentsToInstall();
    for (Component *component : toInstall) {
        const QString reason = core->installReason(component);
        // Testing groupOpen makes the first component open a heading even when its reason equals
        // the initial lastReason.
        if (!groupOpen || reason != lastReason) {
            if (groupOpen)
                htmlOutput.append(QLatin1String("</ul>"));
            htmlOutput.append(heading(reason));
            lastReason = reason;
            groupOpen = true;
        }
        htmlOutput.append(item(component->name()));
    }
    if (groupOpen)
        htmlOutput.append(QLatin1String("</ul>"));
    d->taskDetailsBrowser->setHtml(htmlOutput);
    return true;
}

} // namespace Pakmor
