/*
 * Provides the page where the installation folder is typed or browsed for. initializePage()
 * proposes the engine's TargetDir or a default under home. validatePage() refuses an empty folder,
 * a folder another installation holds or a protected folder, and asks before using a non-empty one
 * that uninstallation would wipe. leaving() writes the line edit back to TargetDir. Texts can be
 * overridden through the page's elements, which are read once in the constructor and keyed by
 * widget or message names.
 */
#include "installer/wizard/targetdirectorypage.h"

#include "installer/config/constants.h"
#include "installer/core/messageboxhandler.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/targetfolder.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace Pakmor {

namespace {

const QLatin1String scTargetDirectoryPageName("TargetDirectoryPage");
const QLatin1String scTargetMessageLabel("MessageLabel");
const QLatin1String scBrowseButton("BrowseDirectoryButton");
const QLatin1String scCaption("SelectInstallationFolderCaption");
const QLatin1String scEmptyMessage("EmptyTargetDirectoryMessage");
const QLatin1String scForbiddenMessage("ForbiddenTargetDirectoryMessage");
const QLatin1String scOverwriteMessage("OverwriteTargetDirectoryMessage");

} // namespace

class TargetDirectoryPage::Private
{
public:
    QLineEdit *lineEdit = nullptr;
    QVariantHash elements;

    // Falls back to the translated default when the elements have no entry for the key.
    QString text(const QString &key, const QString &defaultText) const
    {
        return elements.value(key, defaultText).toString();
    }
};

TargetDirectoryPage::TargetDirectoryPage(PackageManagerCore *core)
    : PackageManagerPage(core)
    , d(std::make_unique<Private>())
{
    setPixmap(QWizard::LogoPixmap, logoPixmap());
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(scTargetDirectoryPageName);
    setSubTitle(subTitleForPage(scTargetDirectoryPageName));
    setTitle(titleForPage(scTargetDirectoryPageName, tr("Installation Folder")));
    d->elements = elementsForPage(scTargetDirectoryPageName);

    auto *layout = new QVBoxLayout(this);

    auto *msgLabel = new QLabel(this);
    msgLabel->setWordWrap(true);
    msgLabel->setObjectName(scTargetMessageLabel);
    msgLabel->setText(withProductName(d->text(
        scTargetMessageLabel, tr("Please specify the folder where %1 will be installed."))));
    layout->addWidget(msgLabel);

    auto *hlayout = new QHBoxLayout;
    d->lineEdit = new QLineEdit(this);
    d->lineEdit->setObjectName(QStringLiteral("TargetDirectoryLineEdit"));
    // Each edit re-signals completeness, so the wizard re-evaluates Next as the user types.
    connect(d->lineEdit, &QLineEdit::textChanged, this, &QWizardPage::completeChanged);
    hlayout->addWidget(d->lineEdit);

    auto *browseButton = new QPushButton(this);
    browseButton->setObjectName(scBrowseButton);
    browseButton->setText(d->text(scBrowseButton, tr("B&rowse...")));
    browseButton->setShortcut(QKeySequence(tr("Alt+R", "browse file system to choose a file")));
    connect(browseButton, &QAbstractButton::clicked, this, &TargetDirectoryPage::dirRequested);
    hlayout->addWidget(browseButton);

    layout->addLayout(hlayout);
}

TargetDirectoryPage::~TargetDirectoryPage() = default;

QString TargetDirectoryPage::targetDir() const
{
    return d->lineEdit->text();
}

void TargetDirectoryPage::setTargetDir(const QString &dirName)
{
    d->lineEdit->setText(dirName);
}

void TargetDirectoryPage::initializePage()
{
    // For example, an empty TargetDir, home /home/user and product "My App" give /home/user/MyApp;
    // a home path with a blank gives the root path plus MyApp.
    QString targetDir = packageManagerCore()->value(scTargetDir);
    if (targetDir.isEmpty()) {
        targetDir = QDir::homePath() + QDir::separator();
        // A blank in the path is trouble for many build tools that will use the kit.
        if (targetDir.contains(QLatin1Char(' ')))
            targetDir = QDir::rootPath();
        targetDir += productName().remove(QLatin1Char(' '));
    }
    // Made absolute and shown with native separators, whichever source the path came from.
    setTargetDir(QDir::toNativeSeparators(QDir(targetDir).absolutePath()));
    PackageManagerPage::initializePage();
}

// The checks run in order, and the first refusal shows a critical box and returns false. A folder
// that does not exist yet passes every check after the first two.
bool TargetDirectoryPage::validatePage()
{
    QWidget *const parent = MessageBoxHandler::currentBestSuitParent();
    if (targetDir().isEmpty()) {
        MessageBoxHandler::critical(parent, scEmptyMessage, tr("Error"),
                                    d->text(scEmptyMessage,
                                            tr("The install directory cannot be empty, please "
                                               "specify a valid folder.")),
                                    QMessageBox::Ok);
        return false;
    }

    const QDir dir(targetDir());
    // Another product's installation there would be taken over: its records replaced by this
    // one's.
    const QString other = otherInstallationProblem(packageManagerCore(), dir.path());
    if (!other.isEmpty()) {
        MessageBoxHandler::critical(parent, QStringLiteral("OtherInstallationInTarget"),
                                    tr("Error"), other, QMessageBox::Ok);
        return false;
    }
    // The maintenance tool removes the whole folder: never the root or the home folder, whatever
    // they hold (a home with nothing but hidden entries holds the keys).
    if (dir.exists() && isProtectedFolder(dir.path())) {
        MessageBoxHandler::critical(
            parent, scForbiddenMessage, tr("Error"),
            d->text(scForbiddenMessage,
                    tr("As the install directory is completely deleted, installing in %1 is "
                       "forbidden."))
                .arg(QDir::toNativeSeparators(QDir::cleanPath(dir.absolutePath()))),
            QMessageBox::Ok);
        return false;
    }
    // Hidden entries are the user's too; only a file manager's own files do not count.
    if (dir.exists() && !holdsUserEntries(dir.path()))
        return true;

    // Reached only with a folder that holds user entries; an unreadable one is accepted without a
    // question.
    if (dir.exists() && dir.isReadable()) {
        // QVariant makes the string false only when it is empty, "0" or "false". Any other text
        // makes the page ask, and only Yes accepts.
        const bool removedOnUninstallation
            = QVariant(packageManagerCore()->value(scRemoveTargetDir)).toBool();
        if (removedOnUninstallation) {
            return MessageBoxHandler::critical(
                       parent, scOverwriteMessage, tr("Warning"),
                       d->text(scOverwriteMessage,
                               tr("You have selected an existing, non-empty folder for "
                                  "installation. Note that it will be completely wiped on "
                                  "uninstallation of this application. It is not advisable to "
                                  "install into this folder as installation might fail. Do you "
                                  "want to continue?")),
                       QMessageBox::Yes | QMessageBox::No)
                == QMessageBox::Yes;
        }
    }
    return true;
}

void TargetDirectoryPage::entering() { }

void TargetDirectoryPage::leaving()
{
    // Stores the text as shown, native separators included.
    packageManagerCore()->setValue(scTargetDir, targetDir());
}

void TargetDirectoryPage::targetDirSelected() { }

void TargetDirectoryPage::dirRequested()
{
    // A cancelled dialog returns an empty name and leaves the line edit as it is. The same folder
    // is not set again, so textChanged is not emitted.
    const QString newDirName = QFileDialog::getExistingDirectory(
        this, d->text(scCaption, tr("Select Installation Folder")), targetDir());
    if (newDirName.isEmpty() || newDirName == targetDir())
        return;
    setTargetDir(QDir::toNativeSeparators(newDirName));
}

} // namespace Pakmor
