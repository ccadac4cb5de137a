/*
 * Models one installable package: its metadata as key/value text, its place in a tree of checkable
 * model items, the forms, translations and license texts shipped beside it, and the update
 * operations that install it. Metadata comes in through a loadDataFromPackage overload, and each
 * setValue runs the core's variable replacement and emits valueChanged, which updateModelData
 * mirrors into item roles. operations() builds its list on the first call: a script hook may take
 * over; otherwise each archive becomes an Extract, or Copy and Mkdir operations for what lies
 * under it. ComponentPrivate holds the state and deletes the loaded forms.
 */
#include "installer/components/component.h"

#include "installer/components/component_p.h"
#include "installer/config/constants.h"
#include "installer/core/messageboxhandler.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/workerwait.h"
#include "installer/payload/errors.h"
#include "installer/payload/fileutils.h"
#include "installer/payload/lib7z.h"
#include "installer/privileged/fsengineclienthandler.h"
#include "updater/common/untrustedxmlreader.h"
#include "updater/discovery/update.h"
#include "updater/downloads/downloadlimits.h"
#include "updater/operations/updateoperation.h"
#include "updater/operations/updateoperationfactory.h"
#include "updater/records/packageinfo.h"

#include <QApplication>
#include <QBuffer>
#include <QDebug>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMetaType>
#include <QRegularExpression>
#include <QScriptValue>
#include <QTextStream>
#include <QTranslator>
#include <QUiLoader>

#include <algorithm>
#include <initializer_list>

namespace Pakmor {

namespace {

// Item data roles above Qt::UserRole, each distinct, in which the model keeps the installed
// version, the new version and the size text. updateModelData and refreshSizeText fill them.
const int scInstalledVersionRole = Qt::UserRole + 1;
const int scNewVersionRole = Qt::UserRole + 2;
const int scSizeRole = Qt::UserRole + 3;

// Registration happens once per process: the static local runs its lambda on the first call only,
// and later calls find it already initialized.
void registerScriptTypes()
{
    // Scripts reach these through the meta-object system, which hands a script undefined for
    // any type it cannot find by name.
    static const bool registered = [] {
        qRegisterMetaType<Pakmor::Component *>();
        qRegisterMetaType<QList<Pakmor::Component *>>();
        qRegisterMetaType<QList<QPair<QString, bool>>>();
        return true;
    }();
    Q_UNUSED(registered)
}

// Splits at each match of scCommaRegExp. SkipEmptyParts drops empty pieces, such as the one after
// a trailing separator.
QStringList splitList(const QString &text)
{
    // Most components have no entries at all, and resolution asks for them in loops over
    // every component.
    if (text.isEmpty())
        return {};
    // The expression is compiled on the first call and reused after that.
    static const QRegularExpression commaRegExp(scCommaRegExp);
    return text.split(commaRegExp, Qt::SkipEmptyParts);
}

// Reads a decimal size. Text that is not a whole decimal number, such as "12ab", or an empty text
// gives 0, since toULongLong returns 0 on failure.
quint64 sizeValue(const QString &text)
{
    return text.toULongLong(nullptr, 10);
}

// The form loader is shared by every component and lives until the application goes.
QUiLoader *formLoader()
{
    static QUiLoader *loader = nullptr;
    if (!loader) {
        loader = new QUiLoader;
        // The post routine deletes the loader when the QCoreApplication is destroyed and resets
        // the pointer, so a later call would build a new one.
        qAddPostRoutine([] {
            delete loader;
            loader = nullptr;
        });
    }
    return loader;
}

// Every form a component loaded, while it lives. Kept apart from the widgets themselves, so
// that no script can mark a widget of its choice as a form.
QSet<const QWidget *> &loadedForms()
{
    // Widgets leave the set through the destroyed connection made in loadUserInterfaces, so a
    // freed address cannot stay here and match a new widget that reuses it.
    static QSet<const QWidget *> forms;
    return forms;
}

// True only under a QApplication. A plain QCoreApplication cannot create widgets, so
// loadUserInterfaces does nothing there.
bool componentHasGui()
{
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

} // namespace

// -- ComponentPrivate

ComponentPrivate::ComponentPrivate(PackageManagerCore *core, Component *owner)
    : m_owner(owner)
    , m_core(core)
{ }

// Tells whether reading folder/relative would pass through a symbolic link at any level, the
// folder itself included. It tests one element at a time: for folder "/tmp/c/" and relative
// "ui/page.ui" it tests "/tmp/c", then "/tmp/c/ui", then "/tmp/c/ui/page.ui". Empty elements are
// skipped, so "ui//page.ui" is tested like "ui/page.ui".
bool ComponentPrivate::readThroughLink(const QString &folder, const QString &relative)
{
    // With a '/' at its end the folder's name is what a link there leads to, not the link.
    QString path = folder;
    // The size check keeps a lone "/" from being chopped to an empty path.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (QFileInfo(path).isSymLink())
        return true;
    const QStringList elements = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &element : elements) {
        path += QLatin1Char('/') + element;
        if (QFileInfo(path).isSymLink())
            return true;
    }
    return false;
}

ComponentPrivate::~ComponentPrivate()
{
    // A QPointer reads null once its widget was deleted elsewhere, so such entries are skipped
    // rather than deleted twice.
    for (const QPointer<QWidget> &widget : qAsConst(m_userInterfaces)) {
        if (!widget)
            continue;
        // The wizard may show the form as a page or inside one: it lets go of it first, so
        // that no page is left with a deleted widget.
        if (m_core) {
            Q_EMIT m_core->wizardPageRemovalRequested(widget);
            Q_EMIT m_core->wizardWidgetRemovalRequested(widget);
        }
        // The QPointer does not own the widget, so the widget is deleted through its raw pointer.
        delete widget.data();
    }
}

// -- Component

Component::Component(PackageManagerCore *core)
    : d(std::make_unique<ComponentPrivate>(core, this))
{
    registerScriptTypes();
    setPrivate(d.get());
    // Every metadata change goes through setValue, which emits valueChanged. This connection keeps
    // the item's roles and tooltip in step with the values.
    connect(this, &Component::valueChanged, this, &Component::updateModelData);
}

// The order of tear-down matters. The component leaves its parent first, so the parent holds no
// dangling entry. Then it drops the operations and deletes the children while d still exists,
// because each child's destructor calls removeComponent on this component and reads its lists.
Component::~Component()
{
    if (d->m_parent)
        d->m_parent->removeComponent(this);
    // Operations are deleted only when installation was never performed. Otherwise the pointers
    // are only dropped from the list and not freed here.
    if (!d->m_performedInstallation)
        qDeleteAll(d->m_operations);
    d->m_operations.clear();
    // Each child leaves this component's lists as it goes, so work on a copy.
    const QList<Component *> children = d->m_allChildren;
    qDeleteAll(children);
    // d is reset only after the children are gone, for the reason above.
    d.reset();
    setPrivate(nullptr);
}

// Comparator for the sorted child list. A missing or non-numeric SortingPriority reads as 0, so
// "5", "" and "x" compare as 5, 0 and 0, and higher numbers sort later.
bool Component::SortingPriorityLessThan(const Component *lhs, const Component *rhs)
{
    return lhs->value(scSortingPriority).toInt(nullptr, 10)
        < rhs->value(scSortingPriority).toInt(nullptr, 10);
}

PackageManagerCore *Component::packageManagerCore() const
{
    return d->m_core;
}

QString Component::name() const
{
    return d->m_name;
}

QString Component::displayName() const
{
    return value(scDisplayName);
}

QHash<QString, QString> Component::variables() const
{
    return d->m_values;
}

// defaultValue is returned only for a key that was never stored. A key set earlier and later
// emptied gives the empty text.
QString Component::value(const QString &key, const QString &defaultValue) const
{
    return d->m_values.value(key, defaultValue);
}

void Component::setValue(const QString &key, const QString &value)
{
    // Values pass through the core's variable replacement first, so the stored text, m_name and
    // the emitted value all carry the replaced form. m_name follows only the scName key.
    const QString normalized = d->m_core->replaceVariables(value);
    // A null and an empty text count as equal, so an empty text never creates a key.
    if (d->m_values.value(key) == normalized)
        return;
    if (key == scName)
        d->m_name = normalized;
    d->m_values.insert(key, normalized);
    Q_EMIT valueChanged(key, normalized);
}

bool Component::removeBeforeUpdate() const
{
    return d->m_removeBeforeUpdate;
}

void Component::setRemoveBeforeUpdate(bool removeBeforeUpdate)
{
    d->m_removeBeforeUpdate = removeBeforeUpdate;
}

bool Component::autoCreateOperations() const
{
    return d->m_autoCreateOperations;
}

void Component::setAutoCreateOperations(bool autoCreateOperations)
{
    d->m_autoCreateOperations = autoCreateOperations;
}

bool Component::operationsCreatedSuccessfully() const
{
    return d->m_operationsCreatedSuccessfully;
}

QString Component::missingOperation() const
{
    return d->m_missingOperation;
}

void Component::markAsPerformedInstallation()
{
    d->m_performedInstallation = true;
}

QString Component::localTempPath() const
{
    return d->m_localTempPath;
}

void Component::setLocalTempPath(const QString &tempPath)
{
    d->m_localTempPath = tempPath;
}

QUrl Component::repositoryUrl() const
{
    return d->m_repositoryUrl;
}

void Component::setRepositoryUrl(const QUrl &url)
{
    d->m_repositoryUrl = url;
}

bool Component::isFromOnlineRepository() const
{
    // Only a component with a repository URL counts as online. archives() uses this to choose
    // where its archive list comes from.
    return !d->m_repositoryUrl.isEmpty();
}

void Component::setValidatorCallbackName(const QString &name)
{
    d->m_validatorCallbackName = name;
}

void Component::setUpdateAvailable(bool isUpdateAvailable)
{
    d->m_updateAvailable = isUpdateAvailable;
}

bool Component::isInstalled() const
{
    return value(scCurrentState) == scInstalled;
}

bool Component::isUninstalled() const
{
    return value(scCurrentState) == scUninstalled;
}

void Component::setInstalled()
{
    setValue(scCurrentState, scInstalled);
}

void Component::setUninstalled()
{
    setValue(scCurrentState, scUninstalled);
}

bool Component::forcedInstallation() const
{
    // The stored text is lowered before it is compared with scTrue, so its case does not matter. A
    // missing key falls back to scFalse.
    return value(scForcedInstallation, scFalse).toLower() == scTrue;
}

bool Component::isVirtual() const
{
    return value(scVirtual, scFalse).toLower() == scTrue;
}

bool Component::isSelected() const
{
    // A partially checked item counts as selected, so a parent with only some children checked is
    // selected.
    return checkState() != Qt::Unchecked;
}

void Component::setSelected(bool selected)
{
    // Selection follows the check state alone. This setter only logs that it is deprecated and
    // changes nothing.
    Q_UNUSED(selected)
    qDebug().noquote() << Q_FUNC_INFO
                       << QStringLiteral("on \"%1\" is deprecated!!!").arg(d->m_name);
}

bool Component::installationRequested() const
{
    // Installation is requested for a component that is not installed yet and is checked or
    // partially checked.
    return !isInstalled() && checkState() != Qt::Unchecked;
}

bool Component::updateRequested() const
{
    return d->m_updateAvailable && checkState() != Qt::Unchecked;
}

bool Component::uninstallationRequested() const
{
    // The updater never requests an uninstallation, so unchecking an installed component there
    // requests nothing.
    if (d->m_core->isUpdater())
        return false;
    return isInstalled() && checkState() == Qt::Unchecked;
}

bool Component::componentChangeRequested() const
{
    return updateRequested() || installationRequested() || uninstallationRequested();
}

QStringList Component::dependencies() const
{
    return splitList(value(scDependencies));
}

QStringList Component::autoDependencies() const
{
    QStringList entries = splitList(value(scAutoDependOn));
    // An entry of exactly "script" is left out of the returned list. All other entries stay as
    // written.
    entries.removeAll(QStringLiteral("script"));
    return entries;
}

void Component::addDependency(const QString &newDependency)
{
    const QString oldDependencies = value(scDependencies);
    // Adds to the stored list: "A" plus "B" gives "A, B". From an empty value the new entry stands
    // alone, so no leading separator appears.
    if (oldDependencies.isEmpty())
        setValue(scDependencies, newDependency);
    else
        setValue(scDependencies, oldDependencies + QLatin1String(", ") + newDependency);
}

QStringList Component::downloadableArchives() const
{
    return d->m_downloadableArchives;
}

void Component::addDownloadableArchive(const QString &path)
{
    qDebug() << "addDownloadable" << path;
    d->m_downloadableArchives.append(value(scVersion) + path);
}

void Component::removeDownloadableArchive(const QString &path)
{
    d->m_downloadableArchives.removeAll(path);
}

QStringList Component::stopProcessForUpdateRequests() const
{
    return d->m_stopProcessForUpdateRequests;
}

void Component::addStopProcessForUpdateRequest(const QString &process)
{
    d->m_stopProcessForUpdateRequests.append(process);
}

void Component::removeStopProcessForUpdateRequest(const QString &process)
{
    d->m_stopProcessForUpdateRequests.removeAll(process);
}

void Component::setStopProcessForUpdateRequest(const QString &process, bool requested)
{
    if (requested)
        addStopProcessForUpdateRequest(process);
    else
        removeStopProcessForUpdateRequest(process);
}

void Component::registerPathForUninstallation(const QString &path, bool wipe)
{
    // Each entry pairs a path with its wipe flag. Duplicates are kept, since append does not check
    // for them.
    d->m_pathesForUninstallation.append(qMakePair(path, wipe));
}

QList<QPair<QString, bool>> Component::pathesForUninstallation() const
{
    return d->m_pathesForUninstallation;
}

QHash<QString, QPair<QString, QString>> Component::licenses() const
{
    return d->m_licenses;
}

QStringList Component::userInterfaces() const
{
    return d->m_userInterfaces.keys();
}

QWidget *Component::userInterface(const QString &name) const
{
    // Gives null both for an unknown name and for a form whose widget was deleted, because the
    // QPointer then reads null.
    return d->m_userInterfaces.value(name).data();
}

bool Component::isUserInterface(const QWidget *widget)
{
    // Static: tells by pointer identity whether a widget is a form loaded by any component. A null
    // widget gives false.
    return widget && loadedForms().contains(widget);
}

// -- tree

Component *Component::parentComponent() const
{
    return d->m_parent;
}

QList<Component *> Component::childComponents(bool recursive, RunMode runMode) const
{
    // In UpdatesOnlyMode the answer is always empty. A recursive call gives a depth-first
    // preorder: each child is followed by its own subtree, with non-virtual children before
    // virtual ones at each level.
    if (runMode == UpdatesOnlyMode)
        return {};
    if (!recursive)
        return d->m_allChildren;
    QList<Component *> result;
    for (Component *child : qAsConst(d->m_allChildren)) {
        result.append(child);
        result.append(child->childComponents(true, runMode));
    }
    return result;
}

void Component::appendComponent(Component *child)
{
    // Leave the old parent first: were that parent this component, leaving afterwards would
    // take the new entry out again and the child, listed nowhere, would never be deleted.
    if (Component *oldParent = child->d->m_parent)
        oldParent->removeComponent(child);

    if (child->isVirtual()) {
        // Virtual children keep the order they arrived in and always come after the non-virtual
        // ones in m_allChildren.
        d->m_virtualChildren.append(child);
    } else {
        // The list is kept sorted: the child goes after every child of equal priority, so that
        // those keep the order they came in, without sorting the whole list for every child.
        const auto position
            = std::upper_bound(d->m_nonVirtualChildren.begin(), d->m_nonVirtualChildren.end(),
                               child, &Component::SortingPriorityLessThan);
        // Example: with priorities [0, 2, 2, 5], a new child of priority 2 goes in at index 3,
        // after both 2s.
        d->m_nonVirtualChildren.insert(position, child);
    }
    d->m_allChildren = d->m_nonVirtualChildren + d->m_virtualChildren;
    child->d->m_parent = this;

    // The item is tristate only with at least one non-virtual child. Virtual children alone leave
    // it with two states.
    setTristate(!d->m_nonVirtualChildren.isEmpty());
}

void Component::removeComponent(Component *child)
{
    // A child whose parent is another component is left alone, so a stale call cannot detach it
    // from its real parent. Tristate is not recomputed here.
    if (!child || child->d->m_parent != this)
        return;
    child->d->m_parent = nullptr;
    d->m_nonVirtualChildren.removeAll(child);
    d->m_virtualChildren.removeAll(child);
    d->m_allChildren = d->m_nonVirtualChildren + d->m_virtualChildren;
}

// -- loading from package data

void Component::setForcedItemState()
{
    // A forced component is shown checked and cannot be changed by the user.
    setEnabled(false);
    setCheckable(false);
    setCheckState(Qt::Checked);
}

// Copies repository metadata into values. scName comes first because later steps build the
// component's folder from name(). Keys missing from the update read as empty text and so create no
// entry.
void Component::loadDataFromPackage(const VexoUpdater::Update &update)
{
    const auto text = [&update](const QString &key) {
        return update.data(key).toString();
    };

    for (const QString &key : { QString(scName), QString(scDisplayName), QString(scDescription),
                                QString(scDefault), QString(scAutoDependOn) }) {
        setValue(key, text(key));
    }
    setValue(scCompressedSize, QString::number(update.compressedSize()));
    setValue(scUncompressedSize, QString::number(update.uncompressedSize()));
    for (const QString &key :
         { QString(scVersion), QString(scInheritVersion), QString(scDependencies),
           QString(scDownloadableArchives), QString(scVirtual), QString(scSortingPriority),
           QString(scEssential), QString(scUpdateText), QString(scNewComponent),
           QString(scRequiresAdminRights), QString(scScript), QString(scReplaces),
           QString(scReleaseDate) }) {
        setValue(key, text(key));
    }

    // The value defaults to scFalse when absent and is lowered before it is stored. The global
    // noForceInstallation switch overrides the package: scFalse is stored and the item stays free.
    QString forced = update.data(scForcedInstallation, QString(scFalse)).toString().toLower();
    if (PackageManagerCore::noForceInstallation())
        forced = scFalse;
    setValue(scForcedInstallation, forced);
    if (forced == scTrue)
        setForcedItemState();

    // The resource files lie in "<temp>/<name>", where the temp path comes from the update's
    // source URL.
    setLocalTempPath(pathFromUrl(update.sourceInfo().url));
    const QString componentDir = QStringLiteral("%1/%2").arg(localTempPath(), name());

    // Each kind of resource is loaded only when listed. Any loader may throw Error, which leaves
    // the component with the values set so far.
    const QStringList uis = splitList(text(scUserInterfaces));
    if (!uis.isEmpty())
        loadUserInterfaces(QDir(componentDir), uis);

    const QStringList qms = splitList(text(scTranslations));
    if (!qms.isEmpty())
        loadTranslations(QDir(componentDir), qms);

    const QHash<QString, QVariant> licenseHash = update.data(scLicenses).toHash();
    if (!licenseHash.isEmpty())
        loadLicenses(componentDir + QLatin1Char('/'), licenseHash);
}

// Fills values from the record of an installed package. The installed version equals the version,
// dependencies are joined with ",", and the state becomes installed. Here the stored
// ForcedInstallation keeps the record's flag, and only the item state follows the global switch.
void Component::loadDataFromPackage(const VexoUpdater::PackageInfo &package)
{
    setValue(scName, package.name);
    setValue(scDisplayName, package.title);
    setValue(scDescription, package.description);
    setValue(scVersion, package.version);
    setValue(scInheritVersion, package.inheritVersionFrom);
    setValue(scInstalledVersion, package.version);
    // Dates become text in the Qt::TextDate form, and an invalid date gives an empty text.
    setValue(scLastUpdateDate, package.lastUpdateDate.toString(Qt::TextDate));
    setValue(scInstallDate, package.installDate.toString(Qt::TextDate));
    setValue(scUncompressedSize, QString::number(package.uncompressedSize));
    setValue(scDependencies, package.dependencies.join(QLatin1Char(',')));

    setValue(scForcedInstallation, package.forcedInstallation ? scTrue : scFalse);
    if (package.forcedInstallation && !PackageManagerCore::noForceInstallation())
        setForcedItemState();

    setValue(scVirtual, package.virtualComponent ? scTrue : scFalse);
    setValue(scCurrentState, scInstalled);
}

void Component::refreshSizeText(quint64 size)
{
    // Shows the size in human-readable form in the size role, cast to qint64 for the formatter.
    setData(humanReadableSize(qint64(size)), scSizeRole);
}

void Component::updateModelData(const QString &key, const QString &value)
{
    // Only the listed keys map to roles. The virtual-component font is set when the flag turns
    // true and is never taken away here. Whatever the key, the tooltip is rebuilt afterwards.
    if (key == scVirtual) {
        if (value.toLower() == scTrue)
            setData(PackageManagerCore::virtualComponentsFont(), Qt::FontRole);
    } else if (key == scRemoteDisplayVersion) {
        setData(value, scNewVersionRole);
    } else if (key == scDisplayName) {
        setData(value, Qt::DisplayRole);
    } else if (key == scDisplayVersion) {
        setData(value, scInstalledVersionRole);
    } else if (key == scUncompressedSize) {
        // The column shows the sum of the subtree, which the next updateUncompressedSize
        // brings up to date.
        refreshSizeText(sizeValue(this->value(scUncompressedSizeSum)));
    }

    const QString updateText = this->value(scUpdateText);
    // In updater mode, description "Tools" with update text "Fixes" gives "Tools<br><br>Update
    // Info: Fixes". Otherwise the tooltip is the description wrapped in an html body.
    if (d->m_core->isUpdater() && !updateText.isEmpty()) {
        setData(this->value(scDescription) + QLatin1String("<br><br>") + tr("Update Info: ")
                    + updateText,
                Qt::ToolTipRole);
    } else {
        setData(QLatin1String("<html><body>") + this->value(scDescription)
                    + QLatin1String("</body></html>"),
                Qt::ToolTipRole);
    }
}

quint64 Component::updateUncompressedSize()
{
    // Counts this component's own size only when it is checked or partially checked, while its
    // children always add their subtree sums. For example, own size 10 checked plus children of 5
    // checked and 7 unchecked gives 15. The sum is returned so that the parent can add it.
    quint64 size = checkState() != Qt::Unchecked ? sizeValue(value(scUncompressedSize)) : 0;
    for (Component *child : qAsConst(d->m_allChildren))
        size += child->updateUncompressedSize();
    // Setting the sum emits valueChanged, which only rebuilds the tooltip for this key, so the
    // size text is refreshed on the next line.
    setValue(scUncompressedSizeSum, QString::number(size));
    refreshSizeText(size);
    return size;
}

// -- resources

void Component::loadUserInterfaces(const QDir &directory, const QStringList &nameFilters)
{
    if (!componentHasGui())
        return;
    // Every filter is checked before any file is read, so a bad filter fails the whole call before
    // any form is loaded.
    for (const QString &filter : nameFilters) {
        if (leavesFolder(filter)) {
            throw Error(tr("Refusing the UI file name %1: it must name a file in the "
                           "component's folder.")
                            .arg(filter));
        }
    }

    // The filters are name patterns matched against files directly in the folder. Subfolders are
    // not entered, since no Subdirectories flag is given.
    QDirIterator it(directory.path(), nameFilters, QDir::Files);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // The check runs on the found name, so a file that is itself a link, or that lies below a
        // linked folder, is refused before it is opened.
        if (ComponentPrivate::readThroughLink(directory.path(), it.fileName())) {
            throw Error(
                tr("Refusing the UI file %1: it is read through a link.").arg(it.fileName()));
        }
        // outside every installation: the component's metadata, unpacked in a temporary folder
        if (!file.open(QIODevice::ReadOnly)) {
            throw Error(tr("Could not open the requested UI file at %1: %2")
                            .arg(it.fileName(), file.errorString()));
        }
        // A form is XML from the repository: the form loader gets it only once it was read
        // whole within the bounds, those of the loader's own parser among them. Its size comes
        // first: the loader's widgets and properties cost some forty times the bytes that make
        // them.
        QBuffer form;
        // Reading one byte more than the limit tells an oversized file apart from one exactly at
        // the limit, without reading the rest of it.
        form.setData(file.read(VexoUpdater::MaxFormSize + 1));
        if (form.size() > VexoUpdater::MaxFormSize) {
            throw Error(tr("Could not load the requested UI file at %1: it is larger than %2 "
                           "bytes, more than a form may be.")
                            .arg(it.fileName())
                            .arg(VexoUpdater::MaxFormSize));
        }
        // The bytes are parsed with the bounded reader first, and QUiLoader sees them only when
        // the result is WellFormed.
        const VexoUpdater::XmlReading reading = VexoUpdater::readUntrustedXml(
            form.data(), VexoUpdater::XmlFollowingReader::StreamReader);
        if (reading.result != VexoUpdater::XmlReading::WellFormed) {
            throw Error(tr("Could not load the requested UI file at %1: %2")
                            .arg(it.fileName(), reading.text()));
        }
        // The loader reads from the buffer, which setData alone leaves closed.
        form.open(QIODevice::ReadOnly);
        QUiLoader *loader = formLoader();
        loader->setTranslationEnabled(true);
        loader->setLanguageChangeEnabled(true);
        // The form is parented to the best-suited window. Translation and language change are
        // enabled so that its texts follow the installed translators.
        QWidget *widget = loader->load(&form, MessageBoxHandler::currentBestSuitParent());
        if (!widget) {
            throw Error(tr("Could not load the requested UI file at %1: %2")
                            .arg(it.fileName(), loader->errorString()));
        }
        // Forms are keyed by object name, so a later form with the same name takes over that key.
        d->m_userInterfaces.insert(widget->objectName(), widget);
        loadedForms().insert(widget);
        connect(widget, &QObject::destroyed, [widget]() { loadedForms().remove(widget); });
    }
}

// Installs translators only for files whose name before the first dot matches the current locale,
// ignoring case: locale "de_DE" matches "de_DE.qm" and "de_de.qm" but not "de.qm". Filters that
// leavesFolder flags are refused before any file is read.
void Component::loadTranslations(const QDir &directory, const QStringList &nameFilters)
{
    for (const QString &filter : nameFilters) {
        if (leavesFolder(filter)) {
            throw Error(tr("Refusing the translation file name %1: it must name a file in the "
                           "component's folder.")
                            .arg(filter));
        }
    }

    const QString localeName = QLocale().name().toLower();
    QDirIterator it(directory.path(), nameFilters, QDir::Files);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString baseName = it.fileName().section(QLatin1Char('.'), 0, 0);
        if (baseName.toLower() != localeName)
            continue;
        if (ComponentPrivate::readThroughLink(directory.path(), it.fileName())) {
            throw Error(
                tr("Refusing the translation file %1: it is read through a link.").arg(path));
        }
        // The translator is parented to this component, so it is deleted with it. A failed load
        // deletes it at once, before throwing.
        auto *translator = new QTranslator(this);
        if (!translator->load(path)) {
            delete translator;
            throw Error(tr("Could not open the requested translation file at %1").arg(path));
        }
        QCoreApplication::installTranslator(translator);
    }
}

// For each license, the locale variant is tried first and the plain file is the fallback. The
// stored pair holds the plain file name and the text read, whichever of the two files supplied it.
void Component::loadLicenses(const QString &directory, const QHash<QString, QVariant> &licenseHash)
{
    for (auto it = licenseHash.cbegin(); it != licenseHash.cend(); ++it) {
        const QString fileName = it.value().toString();
        if (leavesFolder(fileName)) {
            throw Error(tr("Refusing the license file name %1: it must name a file in the "
                           "component's folder.")
                            .arg(fileName));
        }

        const QFileInfo info(fileName);
        // baseName stops at the first dot and completeSuffix starts after it. Under "de_DE",
        // "license.txt" becomes "license_de_de.txt" and "gpl.v3.txt" becomes "gpl_de_de.v3.txt".
        const QString translated
            = QStringLiteral("%1_%2.%3")
                  .arg(info.baseName(), QLocale().name().toLower(), info.completeSuffix());
        QFile file(directory + translated);
        // A link on the locale variant only leads to the fallback, while a link on the plain file
        // is an error.
        if (ComponentPrivate::readThroughLink(directory, translated)
            // outside every installation: the component's metadata, in a temporary folder
            || !file.open(QIODevice::ReadOnly)) {
            qDebug() << "Unable to open translated license file. Using untranslated fallback.";
            file.setFileName(directory + fileName);
            if (ComponentPrivate::readThroughLink(directory, fileName)) {
                throw Error(
                    tr("Refusing the license file %1: it is read through a link.").arg(fileName));
            }
            // outside every installation: the component's metadata, as above
            if (!file.open(QIODevice::ReadOnly)) {
                throw Error(tr("Could not open the requested license file at %1: %2")
                                .arg(fileName, file.errorString()));
            }
        }
        QTextStream stream(&file);
        // The whole text is kept in memory under the license's hash key, and a repeated key
        // replaces the earlier entry.
        d->m_licenses.insert(it.key(), qMakePair(fileName, stream.readAll()));
    }
}

// -- operations

namespace {

const QLatin1String scInstallerPrefix("installer://");

// Hooks of the component script that replace the default operations: an invalid answer
// means there is no such hook (or the script is inside the component's own method of that
// name), and the defaults are made.
QScriptValue callOperationHook(const Component *component, const QString &name,
                               const QList<QScriptValue> &arguments)
{
    return component->callScriptMethod(name, arguments);
}

// Keeps the non-null strings in order. Empty but non-null ones stay: ("a", "", null) gives ["a",
// ""].
QStringList nonNullParameters(std::initializer_list<const QString *> parameters)
{
    QStringList list;
    for (const QString *parameter : parameters) {
        if (!parameter->isNull())
            list.append(*parameter);
    }
    return list;
}

} // namespace

// An unknown name asks the user to abort or ignore and returns null either way. Only the first
// Abort is recorded, so m_missingOperation keeps the first missing name. On success the operation
// carries the core and the arguments after variable replacement. It is not yet in this component's
// list: the caller adds it or disposes of it.
VexoUpdater::UpdateOperation *Component::createOperation(const QString &operation,
                                                         const QStringList &parameters)
{
    VexoUpdater::UpdateOperation *op
        = VexoUpdater::UpdateOperationFactory::instance().create(operation);
    if (!op) {
        const QMessageBox::StandardButton button = MessageBoxHandler::critical(
            MessageBoxHandler::currentBestSuitParent(),
            QStringLiteral("OperationDoesNotExistError"), tr("Error"),
            tr("Error: Operation %1 does not exist (package %2)").arg(operation, name()),
            QMessageBox::Abort | QMessageBox::Ignore);
        if (button == QMessageBox::Abort && d->m_operationsCreatedSuccessfully) {
            d->m_operationsCreatedSuccessfully = false;
            d->m_missingOperation = operation;
        }
        return nullptr;
    }

    // A marker that travels with the stored operation; nothing reads it.
    if (op->name() == QLatin1String("Delete"))
        op->setValue(QStringLiteral("performUndo"), false);
    op->setValue(scInstaller, QVariant::fromValue(d->m_core));
    op->setArguments(d->m_core->replaceVariables(parameters));
    return op;
}

VexoUpdater::UpdateOperation *Component::createOperation(
    const QString &operation, const QString &parameter1, const QString &parameter2,
    const QString &parameter3, const QString &parameter4, const QString &parameter5,
    const QString &parameter6, const QString &parameter7, const QString &parameter8,
    const QString &parameter9, const QString &parameter10)
{
    return createOperation(
        operation,
        nonNullParameters({ &parameter1, &parameter2, &parameter3, &parameter4, &parameter5,
                            &parameter6, &parameter7, &parameter8, &parameter9, &parameter10 }));
}

void Component::addOperation(VexoUpdater::UpdateOperation *operation)
{
    // The component's list takes the operation, and the destructor deletes listed operations
    // unless the installation was performed. While the privileged engine client is active, every
    // added operation is marked admin.
    d->m_operations.append(operation);
    if (FSEngineClientHandler::instance()->isActive())
        operation->setValue(QStringLiteral("admin"), true);
}

bool Component::addOperation(const QString &operation, const QStringList &parameters)
{
    VexoUpdater::UpdateOperation *op = createOperation(operation, parameters);
    if (!op)
        return false;
    addOperation(op);
    return true;
}

bool Component::addOperation(const QString &operation, const QString &parameter1,
                             const QString &parameter2, const QString &parameter3,
                             const QString &parameter4, const QString &parameter5,
                             const QString &parameter6, const QString &parameter7,
                             const QString &parameter8, const QString &parameter9,
                             const QString &parameter10)
{
    return addOperation(
        operation,
        nonNullParameters({ &parameter1, &parameter2, &parameter3, &parameter4, &parameter5,
                            &parameter6, &parameter7, &parameter8, &parameter9, &parameter10 }));
}

void Component::addElevatedOperation(VexoUpdater::UpdateOperation *operation)
{
    // A missing RequiresAdminRights tag only logs. The operation is still added and marked admin.
    // The comparison is exact, with no lowering.
    if (value(scRequiresAdminRights, scFalse) != scTrue) {
        qDebug().noquote() << QStringLiteral(
                                  "component %1 uses addElevatedOperation in the script, "
                                  "but it doesn'thave the needed RequiresAdminRights tag")
                                  .arg(name());
    }
    addOperation(operation);
    operation->setValue(QStringLiteral("admin"), true);
}

bool Component::addElevatedOperation(const QString &operation, const QStringList &parameters)
{
    VexoUpdater::UpdateOperation *op = createOperation(operation, parameters);
    if (!op)
        return false;
    addElevatedOperation(op);
    return true;
}

bool Component::addElevatedOperation(const QString &operation, const QString &parameter1,
                                     const QString &parameter2, const QString &parameter3,
                                     const QString &parameter4, const QString &parameter5,
                                     const QString &parameter6, const QString &parameter7,
                                     const QString &parameter8, const QString &parameter9,
                                     const QString &parameter10)
{
    return addElevatedOperation(
        operation,
        nonNullParameters({ &parameter1, &parameter2, &parameter3, &parameter4, &parameter5,
                            &parameter6, &parameter7, &parameter8, &parameter9, &parameter10 }));
}

QList<VexoUpdater::UpdateOperation *> Component::operations() const
{
    // Default operations are created on the first call, and only when autoCreateOperations is on.
    // m_operationsCreated, set by createOperations, keeps later calls from repeating this. The
    // const method casts away const to build the list. MinimumProgress and License go after the
    // created operations and land in m_operations, so the destructor handles them like the rest.
    if (d->m_autoCreateOperations && !d->m_operationsCreated) {
        const_cast<Component *>(this)->createOperations();

        auto &factory = VexoUpdater::UpdateOperationFactory::instance();
        // MinimumProgress is created once at most, and nothing is added when the factory does not
        // know it.
        if (!d->m_minimumProgressOperation) {
            d->m_minimumProgressOperation = factory.create(QStringLiteral("MinimumProgress"));
            if (d->m_minimumProgressOperation)
                d->m_operations.append(d->m_minimumProgressOperation);
        }

        if (!d->m_licenses.isEmpty()) {
            d->m_licenseOperation = factory.create(QStringLiteral("License"));
            if (d->m_licenseOperation) {
                d->m_licenseOperation->setValue(scInstaller, QVariant::fromValue(d->m_core));
                QVariantMap licenses;
                // Maps each license file name to its text, so two licenses with the same file name
                // leave one entry.
                for (const QPair<QString, QString> &license : qAsConst(d->m_licenses))
                    licenses.insert(license.first, license.second);
                d->m_licenseOperation->setValue(QStringLiteral("licenses"), licenses);
                // Its texts are this component's: they go into a folder of its own.
                d->m_licenseOperation->setValue(QStringLiteral("component"), name());
                d->m_operations.append(d->m_licenseOperation);
            }
        }
    }
    return d->m_operations;
}

QStringList Component::archives() const
{
    const QString prefix = QStringLiteral("installer://%1/").arg(name());
    // A component of a repository has the archives that repository lists. The archives under
    // its name are registered for the whole process: they may still include those an earlier
    // engine fetched from another repository for a package of the same name and version.
    if (isFromOnlineRepository()) {
        QStringList archives = d->m_downloadableArchives;
        for (QString &archive : archives)
            archive.prepend(prefix);
        return archives;
    }
    QStringList archives = QDir(prefix).entryList();
    for (QString &archive : archives)
        archive.prepend(prefix);
    return archives;
}

void Component::createOperations()
{
    // An invalid answer from the hook means the script did not create the operations itself, so
    // the defaults are built from each archive.
    if (!callOperationHook(this, QStringLiteral("createOperations"), {}).isValid()) {
        const QStringList archiveNames = archives();
        for (const QString &archive : archiveNames)
            createOperationsForArchive(archive);
    }
    d->m_operationsCreated = true;
}

void Component::createOperationsForArchive(const QString &archive)
{
    if (callOperationHook(this, QStringLiteral("createOperationsForArchive"),
                          { QScriptValue(archive) })
            .isValid()) {
        return;
    }
    // Whether the archive can be unpacked shows in its header, which may be compressed and
    // lies at the end of the file: a worker reads it while the window keeps painting.
    bool supported = false;
    runOnWorkerAndWait(
        [&archive, &supported]() { supported = Lib7z::isSupportedArchive(archive); });
    // Anything that is not a supported archive is treated as a file or folder path.
    if (supported) {
        if (VexoUpdater::UpdateOperation *op
            = createOperation(QStringLiteral("Extract"),
                              QStringList { archive, QStringLiteral("@TargetDir@") })) {
            addOperation(op);
        }
    } else {
        createOperationsForPath(archive);
    }
}

void Component::createOperationsForPath(const QString &path)
{
    const QFileInfo info(path);
    // A checksum beside the file it belongs to is no part of the installation.
    if (info.suffix() == QLatin1String("sha1")
        && QFileInfo::exists(path.left(path.size() - int(qstrlen(".sha1"))))) {
        return;
    }

    if (callOperationHook(this, QStringLiteral("createOperationsForPath"), { QScriptValue(path) })
            .isValid()) {
        return;
    }

    // Cut by length: for "installer://<name>/x" this leaves "/x".
    const QString target
        = QStringLiteral("@TargetDir@%1").arg(path.mid(scInstallerPrefix.size() + name().size()));
    if (info.isFile()) {
        if (VexoUpdater::UpdateOperation *op
            = createOperation(QStringLiteral("Copy"), QStringList { path, target })) {
            addOperation(op);
        }
    } else if (info.isDir()) {
        // Long walks keep the window painted.
        QCoreApplication::processEvents();
        // The Mkdir is added before the operations for the folder's entries, so the folder exists
        // before anything is copied into it.
        if (VexoUpdater::UpdateOperation *op
            = createOperation(QStringLiteral("Mkdir"), QStringList(target))) {
            addOperation(op);
        }
        const QStringList entries = QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        for (const QString &entry : entries)
            createOperationsForPath(path + QLatin1Char('/') + entry);
    }
}

// -- debugging

QDebug operator<<(QDebug dbg, Component *component)
{
    // The component must not be null. Each later line prints one state derived from the check
    // state and the stored values.
    dbg << "component: " << component->name() << "\n";
    dbg << "\tisSelected: \t" << component->isSelected() << "\n";
    dbg << "\tisInstalled: \t" << component->isInstalled() << "\n";
    dbg << "\tisUninstalled: \t" << component->isUninstalled() << "\n";
    dbg << "\tupdateRequested: \t" << component->updateRequested() << "\n";
    dbg << "\tinstallationRequested: \t" << component->installationRequested() << "\n";
    dbg << "\tuninstallationRequested: \t" << component->uninstallationRequested() << "\n";
    return dbg;
}

} // namespace Pakmor
