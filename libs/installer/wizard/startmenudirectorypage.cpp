/*
 * Lets the user type or pick the menu folder for shortcuts. The constructor seeds the line edit
 * from the engine's StartMenuDir or the product name and lists the existing folders of the user's
 * menu, plus the shared menu when AllUsers is "true". It also records the matching desktop folder.
 * Picking an entry rewrites the line edit, and leaving() stores the menu path joined with that
 * text. Private keeps the original name so that a later pick does not nest the stored path.
 */
#include "installer/wizard/startmenudirectorypage.h"

#include "installer/config/constants.h"
#include "installer/core/packagemanagercore.h"
#include "installer/wizard/wizardplatform.h"

#include <QDebug>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

namespace Pakmor {

namespace {

const QLatin1String scStartMenuDirectoryPageName("StartMenuDirectoryPage");
const QLatin1String scDesktopDir("DesktopDir");
const QLatin1String scAllUsers("AllUsers");

// Gives names only, without . and ..; a missing folder gives an empty list.
QStringList foldersIn(const QString &path)
{
    return QDir(path).entryList(QDir::AllDirs | QDir::NoDotAndDotDot);
}

} // namespace

class StartMenuDirectoryPage::Private
{
public:
    QLineEdit *lineEdit = nullptr;
    QListWidget *listWidget = nullptr;
    QString startMenuPath;
    // The program's own folder name, as the page began with it.
    QString folderName;
    // The value leaving() stored last: a full path, which is no folder name to append.
    QString storedValue;
};

StartMenuDirectoryPage::StartMenuDirectoryPage(PackageManagerCore *core)
    : PackageManagerPage(core)
    , d(std::make_unique<Private>())
{
    setPixmap(QWizard::LogoPixmap, logoPixmap());
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(scStartMenuDirectoryPageName);
    setTitle(titleForPage(scStartMenuDirectoryPageName, tr("Start Menu shortcuts")));
    setSubTitle(subTitleForPage(scStartMenuDirectoryPageName,
                                tr("Select the Start Menu in which you would like to create the "
                                   "program's shortcuts. You can also enter a name to create a "
                                   "new folder.")));

    d->lineEdit = new QLineEdit(this);
    d->lineEdit->setObjectName(QStringLiteral("LineEdit"));
    d->folderName = core->value(scStartMenuDir);
    if (d->folderName.isEmpty())
        d->folderName = productName();
    d->lineEdit->setText(d->folderName);

    const StartMenuFolders user = userStartMenuFolders();
    d->startMenuPath = user.programs;
    core->setValue(scDesktopDir, user.desktop);
    QStringList folders = foldersIn(d->startMenuPath);

    // Compared as the exact string "true". The shared menu then replaces the user's as path and
    // desktop, but the user's folders stay listed, with duplicates merged below.
    if (core->value(scAllUsers) == QLatin1String("true")) {
        qDebug() << "AllUsers set. Using HKEY_LOCAL_MACHINE";
        const StartMenuFolders common = allUsersStartMenuFolders();
        d->startMenuPath = common.programs;
        core->setValue(scDesktopDir, common.desktop);
        folders += foldersIn(d->startMenuPath);
    }

    qDebug().noquote() << QStringLiteral("StartMenuPath: \t") + d->startMenuPath;
    qDebug().noquote() << QStringLiteral("DesktopDir: \t") + core->value(scDesktopDir);

    d->listWidget = new QListWidget(this);
    if (!folders.isEmpty()) {
        folders.removeDuplicates();
        d->listWidget->addItems(folders);
    }

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(d->lineEdit);
    layout->addWidget(d->listWidget);

    connect(d->listWidget, &QListWidget::currentItemChanged, this,
            &StartMenuDirectoryPage::currentItemChanged);
}

StartMenuDirectoryPage::~StartMenuDirectoryPage() = default;

QString StartMenuDirectoryPage::startMenuDir() const
{
    return d->lineEdit->text();
}

void StartMenuDirectoryPage::setStartMenuDir(const QString &startMenuDir)
{
    d->lineEdit->setText(startMenuDir);
}

void StartMenuDirectoryPage::leaving()
{
    // For example, with menu path P and text Tools/App the engine gets P, the native separator,
    // then Tools/App. The value is kept so that currentItemChanged() can recognise it.
    d->storedValue = d->startMenuPath + QDir::separator() + startMenuDir();
    packageManagerCore()->setValue(scStartMenuDir, d->storedValue);
}

void StartMenuDirectoryPage::currentItemChanged(QListWidgetItem *current)
{
    // Null when the list loses its current item.
    if (!current)
        return;
    QString dir = current->data(Qt::DisplayRole).toString();
    if (!dir.isEmpty())
        dir += QDir::separator();
    // After the page was left once the engine holds the full path the page stored; the
    // program's folder name is still the one the page began with.
    QString name = packageManagerCore()->value(scStartMenuDir);
    // For example, with folder name App and stored value P/App, choosing Tools gives Tools/App
    // rather than Tools/P/App. A value changed elsewhere since then is used as it is.
    if (!d->storedValue.isEmpty() && name == d->storedValue)
        name = d->folderName;
    setStartMenuDir(dir + name);
}

} // namespace Pakmor
