/*
 * The wizard's page for the target folder. isComplete() writes the first problem of the typed path
 * (empty, relative, a forbidden character) into a red label and keeps the page incomplete while
 * there is one. On Next, validatePage() refuses a folder that holds another installation. Where
 * the folder is removed with the installation, it also refuses non-ASCII paths, protected folders,
 * files and broken links, and asks before taking a folder with entries in it. Each refusal is kept
 * in the private state, so refusalReason() can name it, and every message box is followed by a
 * repaint of the next page.
 */
#include "setuphost/targetdirectorypageimpl.h"

#include "installer/config/settings.h"
#include "installer/core/messageboxhandler.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/targetfolder.h"
#include "installer/payload/fileutils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPalette>
#include <QRegExp>
#include <QTimer>
#include <QVariant>
#include <QWizard>

class TargetDirectoryPageImpl::Private
{
public:
    QLabel *warningLabel = nullptr;
    // Why the last validation refused; empty when it did not.
    QString refusal;
};

TargetDirectoryPageImpl::TargetDirectoryPageImpl(Pakmor::PackageManagerCore *core)
    : Pakmor::TargetDirectoryPage(core)
    , d(std::make_unique<Private>())
{
    d->warningLabel = new QLabel(this);
    d->warningLabel->setObjectName(QLatin1String("WarningLabel"));
    d->warningLabel->setWordWrap(true);
    QPalette palette = d->warningLabel->palette();
    palette.setColor(QPalette::WindowText, Qt::red);
    d->warningLabel->setPalette(palette);
    insertWidget(d->warningLabel, QLatin1String("MessageLabel"), 2);
}

TargetDirectoryPageImpl::~TargetDirectoryPageImpl() = default;

bool TargetDirectoryPageImpl::isComplete() const
{
    // Called on each completeness check, so the label always shows the warning for the current
    // path and is cleared once the path is acceptable.
    const QString warning = targetDirWarning();
    d->warningLabel->setText(warning);
    reportRefusal(warning);
    return warning.isEmpty();
}

QString TargetDirectoryPageImpl::targetDirWarning() const
{
    const QString dir = targetDir();
    if (dir.isEmpty())
        return tr("The installation path cannot be empty, please specify a valid folder.");
    if (QDir(dir).isRelative())
        return tr("The installation path cannot be relative, please specify an absolute path.");

    // The brackets make a regular-expression character class of single characters. With spaces
    // allowed, "/opt/my app" passes. Without that setting it is refused at index 7, and the
    // message names "a space" instead of the character itself.
    QString forbidden = QLatin1String("[<>|?*!@#$%^&:,; ]");
    if (packageManagerCore()->settings().allowSpaceInPath())
        forbidden.remove(QLatin1Char(' '));
    const int found = QRegExp(forbidden).indexIn(dir);
    if (found != -1) {
        // The character itself, not the set: a blank in a set of punctuation cannot be seen.
        const QChar character = dir.at(found);
        const QString named = character == QLatin1Char(' ')
            ? tr("a space")
            : QLatin1Char('"') + QString(character) + QLatin1Char('"');
        return tr("The installation path must not contain %1, please specify a valid folder.")
            .arg(named);
    }
    return QString();
}

bool TargetDirectoryPageImpl::validatePage()
{
    // Cleared first so that a refusal from an earlier attempt is not reported after this one. A
    // page that is not shown accepts without any check.
    d->refusal.clear();
    if (!isVisible())
        return true;

    Pakmor::PackageManagerCore *const core = packageManagerCore();
    const QString dir = targetDir();
    // Whether or not the folder is removed later: its records would be taken over now.
    Pakmor::FolderInstallation own;
    // This check comes before the RemoveTargetDir test, so it applies even where the folder is
    // kept on removal.
    const QString other = Pakmor::otherInstallationProblem(core, dir, &own);
    if (!other.isEmpty())
        return failWithError(QLatin1String("OtherInstallationInTarget"), other);

    // QVariant reads an empty string, "0" or "false" as false. Then the folder is accepted as it
    // is, and none of the checks below run.
    if (!QVariant(core->value(QLatin1String("RemoveTargetDir"))).toBool())
        return true;

    if (!core->settings().allowNonAsciiCharacters()) {
        for (const QChar c : dir) {
            // QChar is one UTF-16 unit, so any character outside ASCII, including each half of a
            // surrogate pair, trips this check.
            if (c.unicode() > 127) {
                return failWithError(
                    QLatin1String("NonAsciiTarget"),
                    tr("The path or installation directory contains non ASCII characters. This "
                       "is currently not supported! Please choose a different path or "
                       "installation directory."));
            }
        }
    }

    const QFileInfo info(dir);
    if (info.isDir()) {
        // Removing the installation removes the whole folder: never the root or the home
        // folder, whatever they hold (a home with nothing but hidden entries holds the keys).
        if (Pakmor::isProtectedFolder(dir)) {
            return failWithError(
                QLatin1String("ForbiddenTargetDirectory"),
                tr("As the install directory is completely deleted installing in %1 is forbidden.")
                    .arg(QDir::toNativeSeparators(QDir::cleanPath(info.absoluteFilePath()))));
        }
        // Hidden entries are the user's too; only a file manager's own files do not count.
        if (!Pakmor::holdsUserEntries(dir))
            return true;

        QString name = core->settings().uninstallerName();
        // When the application runs two levels inside a bundle, the tool is looked for inside its
        // own bundle: a name X becomes "X.app/Contents/MacOS/X".
        if (Pakmor::isBundle(QDir::cleanPath(QCoreApplication::applicationDirPath()
                                             + QLatin1String("/../..")))) {
            name += QLatin1String(".app/Contents/MacOS/") + name;
        }
        // An installation is recognised either by the records the earlier check found or by the
        // tool's file in the folder. The product named comes from those records first, then from
        // ProductName, then from the application's name.
        if (!own.tool.isEmpty() || QFileInfo::exists(dir + QDir::separator() + name)) {
            const QString product = own.product.isEmpty()
                ? core->value(QLatin1String("ProductName"), core->settings().applicationName())
                : own.product;
            return askQuestion(QLatin1String("OverwriteTargetDirectory"),
                               tr("The folder you selected exists already and contains an "
                                  "installation of %1.\nDo you want to overwrite it?")
                                   .arg(product));
        }
        return askQuestion(
            QLatin1String("OverwriteTargetDirectory"),
            tr("You have selected an existing, non-empty folder for installation.\nNote that it "
               "will be completely wiped on uninstallation of this application.\nIt is not "
               "advisable to install into this folder as installation might fail.\nDo you want "
               "to continue?"));
    }
    // Reached only when the path is no folder. A link to a folder already passed isDir(), so a
    // link here leads to no folder.
    if (info.isFile() || info.isSymLink()) {
        const QString path = QDir::toNativeSeparators(dir);
        return failWithError(QLatin1String("WrongTargetDirectory"),
                             tr("You have selected an existing file or symlink, please choose a "
                                "different target for installation."),
                             info.isFile() ? tr("%1 is a file, not a folder.").arg(path)
                                           : tr("%1 is a link that leads to no folder.").arg(path));
    }
    // A path that does not exist yet is accepted.
    return true;
}

QString TargetDirectoryPageImpl::refusalReason() const
{
    // A refusal from validation comes first; without one, the current path warning is the reason.
    return d->refusal.isEmpty() ? targetDirWarning() : d->refusal;
}

bool TargetDirectoryPageImpl::failWithError(const QString &identifier, const QString &text,
                                            const QString &reason)
{
    Pakmor::MessageBoxHandler::critical(Pakmor::MessageBoxHandler::currentBestSuitParent(),
                                        identifier, tr("Error"), text, QMessageBox::Ok);
    // The reason may differ from the box's text; for a file or a link it names which one the path
    // is.
    d->refusal = reason.isEmpty() ? text : reason;
    repaintNextPage();
    return false;
}

bool TargetDirectoryPageImpl::askQuestion(const QString &identifier, const QString &text)
{
    const QMessageBox::StandardButton answer = Pakmor::MessageBoxHandler::warning(
        Pakmor::MessageBoxHandler::currentBestSuitParent(), identifier, tr("Warning"), text,
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        // Set only when the answer is not Yes. The line breaks are replaced with spaces, so the
        // reason stays on one line.
        d->refusal
            = tr("%1 was not answered Yes: %2")
                  .arg(identifier, QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    }
    repaintNextPage();
    return answer == QMessageBox::Yes;
}

// The box may have covered the page that comes next; it is drawn again once the switch to it
// has happened.
void TargetDirectoryPageImpl::repaintNextPage()
{
    QWizard *const wizard = this->wizard();
    if (!wizard)
        return;
    // After the last page, page(nextId()) gives no page and nothing is repainted. The 100 ms delay
    // lets the switch to the next page happen first.
    if (QWizardPage *const next = wizard->page(nextId()))
        QTimer::singleShot(100, next, SLOT(repaint()));
}
