#include "installer/core/targetfolder.h"

#include "installer/config/constants.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercore_p.h"
#include "installer/core/maintenanceini.h"
#include "installer/core/targetfolder_p.h"
#include "installer/payload/ownfiles.h"
#include "updater/files/fileaccess.h"
#include "updater/common/untrustedxml.h"
#include "updater/operations/updateoperation.h"

#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <functional>

#include <unistd.h>

namespace Pakmor {

namespace {

// The cleaned, canonical form of a path (its cleaned absolute form while it does not exist).
QString targetFolderCanonicalPath(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return QDir::cleanPath(canonical.isEmpty() ? info.absoluteFilePath() : canonical);
}

// Every home folder a deletion must not take along. HOME alone is not enough: unset, Qt's home
// is the root folder, and a service or a build job may set it to a folder of its own while
// the user's files are in the home the user database gives.
QStringList targetFolderHomes()
{
    // A relative HOME names a folder in the working folder, as every program that opens a file
    // in it finds it.
    QStringList homes { QFileInfo(QDir::homePath()).absoluteFilePath() };
    homes += Internal::userDatabaseHomeFolders();
    QStringList result;
    for (const QString &home : qAsConst(homes)) {
        if (!QDir::isAbsolutePath(home))
            continue;
        const QString canonical = targetFolderCanonicalPath(home);
        if (!result.contains(canonical))
            result.append(canonical);
    }
    return result;
}

// The root folder or the home folder that deleting the folder at path would delete; empty when
// none.
QString protectedFolderOf(const QString &path)
{
    if (path.isEmpty())
        return QString();
    const QString folder = targetFolderCanonicalPath(path);
    if (folder == QDir::rootPath())
        return folder;
    const QStringList homes = targetFolderHomes();
    for (const QString &home : homes) {
        if (home == folder || home.startsWith(folder + QLatin1Char('/')))
            return home;
    }
    // A bind mount shows the root, a home or a folder that holds one under a path of its own,
    // and deleting there deletes the same files: such a folder is known by what it is.
    Internal::FileIdentity identity;
    if (!Internal::fileIdentity(folder, &identity))
        return QString();
    const auto isFolder = [&identity](const QString &candidate) {
        Internal::FileIdentity other;
        return Internal::fileIdentity(candidate, &other) && other == identity;
    };
    if (isFolder(QDir::rootPath()))
        return QDir::rootPath();
    for (const QString &home : homes) {
        for (QString holder = home; holder != QDir::rootPath() && !holder.isEmpty();
             holder = QFileInfo(holder).path()) {
            if (isFolder(holder))
                return home;
        }
    }
    return QString();
}

// The cleaned absolute form of path, by its text. A record holds every file an archive put down,
// each an absolute path: those are cleaned as they are, as making each of them absolute first
// took a tenth of the maintenance tool's start.
QString targetFolderCleanPath(const QString &path)
{
    if (path.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(path);
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The folders in which the desktop integration's steps (desktop entries, icons) act besides the
// installation: "applications", "icons" and "pixmaps" of each XDG data folder (the user's and
// the system's), and the user's ~/.icons.
QStringList targetFolderDesktopFolders()
{
    QStringList data = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    data << QStringLiteral("/usr/local/share") << QStringLiteral("/usr/share");
    QStringList folders { QDir::cleanPath(QDir::homePath() + QLatin1String("/.icons")) };
    for (const QString &folder : qAsConst(data)) {
        if (!QDir::isAbsolutePath(folder))
            continue;
        for (const char *kind : { "applications", "icons", "pixmaps" })
            folders.append(QDir::cleanPath(folder + QLatin1Char('/') + QLatin1String(kind)));
    }
    folders.removeDuplicates();
    return folders;
}

// Whether a and b lead to the same folder; never for an empty path.
bool isSameFolder(const QString &a, const QString &b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    if (targetFolderCanonicalPath(a) == targetFolderCanonicalPath(b))
        return true;
    Internal::FileIdentity first;
    Internal::FileIdentity second;
    return Internal::fileIdentity(a, &first) && Internal::fileIdentity(b, &second)
        && first == second;
}

} // namespace

bool isProtectedFolder(const QString &path)
{
    return !protectedFolderOf(path).isEmpty();
}

bool keepsFolderOnRemoval(const QString &path)
{
    const QString kept = protectedFolderOf(path);
    if (kept.isEmpty())
        return false;
    qWarning().noquote() << QString::fromLatin1(
                                "Not removing the folder \"%1\" with everything in it: that would "
                                "delete the root folder or the home folder \"%2\". Only what the "
                                "installation recorded is removed from it.")
                                .arg(QDir::toNativeSeparators(path),
                                     QDir::toNativeSeparators(kept));
    return true;
}

QString targetDirOfValue(const QString &value)
{
    if (value.startsWith(QLatin1String("~/")))
        return QDir::home().absoluteFilePath(value.mid(2));
    return value;
}

QList<UndoPlace> undoPlaces(const VexoUpdater::UpdateOperation *operation)
{
    const QString name = operation->name();
    const QStringList arguments = operation->arguments();
    QList<UndoPlace> places;
    const auto add = [&](const QString &path, bool desktop = false) {
        if (!path.isEmpty())
            places.append(UndoPlace { name, path, desktop });
    };
    const auto addAll = [&](const QStringList &paths, bool desktop = false) {
        for (const QString &path : paths)
            add(path, desktop);
    };
    const auto value = [operation](const char *key) {
        return operation->value(QLatin1String(key));
    };
    // A folder recorded as made: the root folder stands for none (its undo leaves it).
    const auto addMade = [&](const QString &folder) {
        if (!folder.isEmpty() && !QDir(folder).isRoot())
            add(folder);
    };
    // A package's own steps may name the user's files and folders outside the installation (a
    // line appended to a shell profile, a folder made in the home folder): their undo acts
    // there as the step did. What the installer itself records, and the undos that take a whole
    // tree or every file they list along, act only inside the installation.
    // A folder a package registered to be wiped at its removal ("forceremoval" without
    // "uninstall-only") is one the package named, as a cache in the user's folders.
    if (name == QLatin1String("Mkdir")) {
        if (value("uninstall-only").toBool())
            add(arguments.value(0));
    } else if (name == QLatin1String("Extract")) {
        add(arguments.value(1));
        addAll(value("files").toStringList());
    } else if (name == QLatin1String("CopyDirectory")) {
        addAll(value("files").toStringList());
    } else if (name == QLatin1String("License")) {
        add(arguments.value(0));
    } else if (name == QLatin1String("CreateLocalRepository")) {
        addAll(value("files").toStringList());
        addMade(value("createddir").toString());
    } else if (name == QLatin1String("CreateDesktopEntry")) {
        const QString entry = arguments.value(0);
        const QString folder = value("directory").toString();
        add(QDir::isAbsolutePath(entry) || folder.isEmpty() || entry.isEmpty()
                ? entry
                : QDir(folder).filePath(entry),
            true);
        add(value("backupOfExistingDesktopEntry").toString(), true);
    } else if (name == QLatin1String("InstallIcons")) {
        // Pairs of the icon in the installation and its copy in the icon folder; of the icon
        // folder's file and the copy kept of it.
        const QStringList files = value("files").toStringList();
        for (int i = 0; i + 1 < files.size(); i += 2) {
            add(files.at(i));
            add(files.at(i + 1), true);
        }
        addAll(value("backupfiles").toStringList(), true);
        addAll(value("createddirectories").toStringList(), true);
    }
    return places;
}

namespace {

// Whether the clean absolute path is folder or lies below it.
bool isPathInside(const QString &path, const QString &folder)
{
    return path.startsWith(folder)
        && (path.size() == folder.size() || folder.endsWith(QLatin1Char('/'))
            || path.at(folder.size()) == QLatin1Char('/'));
}

} // namespace

int firstUndoPlaceOutside(const QString &recordedTarget, const QList<UndoPlace> &places)
{
    const QString target = targetFolderCanonicalPath(recordedTarget);
    const QString root = QDir::cleanPath(QFileInfo(recordedTarget).absoluteFilePath());
    QStringList desktopFolders;
    for (int i = 0; i < places.size(); ++i) {
        const UndoPlace &place = places.at(i);
        const QString clean = targetFolderCleanPath(place.path);
        if (isPathInside(clean, root) || isPathInside(clean, target))
            continue;
        if (place.desktop) {
            if (desktopFolders.isEmpty())
                desktopFolders = targetFolderDesktopFolders();
            if (std::any_of(desktopFolders.cbegin(), desktopFolders.cend(),
                            [&](const QString &folder) { return isPathInside(clean, folder); })) {
                continue;
            }
        }
        return i;
    }
    return -1;
}

QString maintenanceTargetProblem(const QString &toolFolder, const QString &recordedTarget,
                                 const QStringList &extractedInto, const QList<UndoPlace> &places)
{
    if (!isSameFolder(recordedTarget, toolFolder)) {
        return QString::fromLatin1("Not started: the maintenance tool in \"%1\" acts only on the "
                                   "installation there, but its record names the folder \"%2\".")
            .arg(QDir::toNativeSeparators(toolFolder), QDir::toNativeSeparators(recordedTarget));
    }
    const QString target = targetFolderCanonicalPath(recordedTarget);
    const QString root = QDir::cleanPath(QFileInfo(recordedTarget).absoluteFilePath());
    const auto inside = &isPathInside;
    // As recorded, or through the folder the recorded target leads to; empty when outside.
    const auto topOf = [&](const QString &clean) {
        return inside(clean, root) ? root : inside(clean, target) ? target : QString();
    };
    const int outside = firstUndoPlaceOutside(recordedTarget, places);
    if (outside >= 0) {
        const UndoPlace &place = places.at(outside);
        if (place.operation == QLatin1String("Extract")) {
            return QString::fromLatin1("Not started: the record of the maintenance tool in \"%1\" "
                                       "extracted into \"%2\", outside that installation: it is "
                                       "another installation's.")
                .arg(QDir::toNativeSeparators(toolFolder), QDir::toNativeSeparators(place.path));
        }
        return QString::fromLatin1("Not started: the record of the maintenance tool in \"%1\" is "
                                   "damaged: the undo of its step %2 would act on \"%3\", outside "
                                   "that installation. It is left as it is.")
            .arg(QDir::toNativeSeparators(toolFolder), place.operation,
                 QDir::toNativeSeparators(place.path));
    }

    // The folder, below the target, that holds an installation of its own and holds folder; empty
    // when none does. What the folders hold is looked at once.
    QHash<QString, QString> nested;
    const std::function<QString(const QString &, const QString &)> nestedHolder
        = [&](const QString &folder, const QString &top) {
              if (folder == top || !inside(folder, top))
                  return QString();
              const auto known = nested.constFind(folder);
              if (known != nested.cend())
                  return known.value();
              QString holder = nestedHolder(QFileInfo(folder).path(), top);
              if (holder.isEmpty() && FileAccess::holdsInstallation(folder))
                  holder = folder;
              nested.insert(folder, holder);
              return holder;
          };
    // The record of an installation made inside this one, copied here, extracted into that
    // installation's folder only. An installation made later in a folder this one extracted into
    // (or files in it) leaves the record this one's: the removal leaves that folder in place.
    QString holder;
    for (const QString &folder : extractedInto) {
        if (folder.isEmpty())
            continue;
        const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
        const QString found = nestedHolder(clean, topOf(clean));
        if (found.isEmpty())
            return QString();
        holder = found;
    }
    if (holder.isEmpty())
        return QString();
    return QString::fromLatin1("Not started: the record of the maintenance tool in \"%1\" "
                               "extracted only into \"%2\", the folder of another installation: "
                               "it is that installation's record.")
        .arg(QDir::toNativeSeparators(toolFolder), QDir::toNativeSeparators(holder));
}

QList<FolderInstallation> installationsIn(const QString &dir)
{
    QList<FolderInstallation> result;
    const QStringList tools = FileAccess::installedTools(dir);
    for (const QString &tool : tools) {
        FolderInstallation installation { tool, QString() };
        QFile ini(dir + QLatin1Char('/') + tool + QLatin1String(".ini"));
        if (FileAccess::open(&ini, QIODevice::ReadOnly))
            installation.product
                = MaintenanceIni::read(ini.readAll()).variables.value(scProductName);
        if (installation.product.isEmpty()) {
            QDomDocument record;
            QFile file(dir + QLatin1Char('/') + scDefaultConfigurationFile);
            if (FileAccess::open(&file, QIODevice::ReadOnly)
                && VexoUpdater::setUntrustedContent(&record, file.readAll())) {
                installation.product = record.documentElement()
                                           .firstChildElement(QStringLiteral("ApplicationName"))
                                           .text();
            }
        }
        result.append(installation);
    }
    return result;
}

bool createsFilesIn(const QString &dir)
{
    const QString root = FileAccess::installationFolder();
    for (int attempt = 0; attempt < 10; ++attempt) {
        const QString probe = dir + QStringLiteral("/.probe.")
            + QString::number(QRandomGenerator::global()->generate(), 36);
        QString reason;
        const int descriptor = FileAccess::Confined::createNew(
            root, probe, QFile::ReadOwner | QFile::WriteOwner, &reason);
        if (descriptor >= 0) {
            ::close(descriptor);
            FileAccess::Confined::remove(root, probe);
            return true;
        }
        if (!FileAccess::exists(probe))
            return false;
    }
    return false;
}

QString otherInstallationProblem(PackageManagerCore *core, const QString &dir,
                                 FolderInstallation *own)
{
    const QString tool = core->settings().uninstallerName();
    const QString product = core->value(scProductName, core->settings().applicationName());
    const QList<FolderInstallation> installations = installationsIn(dir);
    for (const FolderInstallation &installation : installations) {
        // Its own earlier installation: the same tool, and a product of the same name (or one
        // whose records no longer say).
        if (installation.tool == tool
            && (installation.product.isEmpty() || installation.product == product)) {
            if (own)
                *own = installation;
            continue;
        }
        const QString other = installation.product.isEmpty()
            ? QString::fromLatin1("another product")
            : QString::fromLatin1("\"%1\"").arg(installation.product);
        return QString::fromLatin1("Not installing into \"%1\": it holds the installation of %2, "
                                   "with its maintenance tool \"%3\". Choose another folder, or "
                                   "remove that installation with its own maintenance tool first.")
            .arg(QDir::toNativeSeparators(dir), other, installation.tool);
    }
    return QString();
}

QString setCommandLineValue(PackageManagerCore *core, const QString &key, const QString &value)
{
    if (key == scTargetConfigurationFile && !namesFileInside(core->replaceVariables(value))) {
        return QString::fromLatin1(
                   "Refusing TargetConfigurationFile=\"%1\": the installed-packages "
                   "record is a file inside the installation folder.")
            .arg(value);
    }
    if (!core->isInstaller() && key == scTargetDir) {
        const QString installed = core->value(scTargetDir);
        // The folder the engine would take the value for.
        const QString requested = targetDirOfValue(core->replaceVariables(value));
        if (!isSameFolder(installed, requested)) {
            // The installation it belongs to is the one whose folder holds it, whatever its
            // record says (a record without a target leaves the configured default here).
            return QString::fromLatin1("Refusing TargetDir=\"%1\": the maintenance tool acts only "
                                       "on the installation it belongs to, in \"%2\".")
                .arg(QDir::toNativeSeparators(value),
                     QDir::toNativeSeparators(PackageManagerCorePrivate::maintenanceToolFolder()));
        }
        // The run works in the folder its record names, however the value reached it (through
        // a link, relative, with a slash at its end): a link's name is not a folder to remove.
        return QString();
    }
    core->setValue(key, value);
    return QString();
}

} // namespace Pakmor
