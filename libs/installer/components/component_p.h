// The private record of a Pakmor::Component. Beside the component, its model base reads the
// tree from here, and later the script and operation code of the component share it.
#ifndef KW_INSTALLER_COMPONENTS_COMPONENT_P_H
#define KW_INSTALLER_COMPONENTS_COMPONENT_P_H

#include <QHash>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QScriptValue>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVector>
#include <QWidget>

class QScriptEngine;

namespace VexoUpdater {
class UpdateOperation;
}

namespace Pakmor {

class Component;
class PackageManagerCore;

class ComponentPrivate
{
    Q_DISABLE_COPY(ComponentPrivate)

public:
    ComponentPrivate(PackageManagerCore *core, Component *owner);
    // Deletes the user-interface widgets that are still alive.
    ~ComponentPrivate();

    // The component's script engine, made with its globals on the first call; a child of the
    // component, so it goes with it.
    QScriptEngine *scriptEngine();
    // name becomes a variant holding value, as scripts written for the product compare these
    // with == only.
    void setProperty(QScriptValue &object, const QString &name, int value);

    // Whether reading the file relative to folder (a name that leavesFolder() let pass) goes
    // through a symbolic link: the folder itself, a folder below it, or the file. The metadata
    // folder holds what a repository's archive brought, links included, and a link there may
    // lead anywhere. Scripts, forms, translations and licences are never read through one. What
    // does not exist is no link: opening it fails with the usual text.
    static bool readThroughLink(const QString &folder, const QString &relative);

    Component *const m_owner;
    PackageManagerCore *const m_core;
    Component *m_parent = nullptr;

    // Owned until the performed-installation mark is set; then the core keeps them.
    QList<VexoUpdater::UpdateOperation *> m_operations;
    bool m_performedInstallation = false;
    bool m_removeBeforeUpdate = true;
    bool m_autoCreateOperations = true;
    bool m_operationsCreatedSuccessfully = true;
    QString m_missingOperation;
    bool m_updateAvailable = false;

    QString m_name;
    QString m_validatorCallbackName;
    QUrl m_repositoryUrl;
    QString m_localTempPath;
    QHash<QString, QString> m_values;

    QList<Component *> m_nonVirtualChildren; // by sorting priority
    QList<Component *> m_allChildren; // the non-virtual, then the virtual children
    QList<Component *> m_virtualChildren; // in order of appending

    QStringList m_downloadableArchives;
    QStringList m_stopProcessForUpdateRequests;
    QHash<QString, QPointer<QWidget>> m_userInterfaces;
    QHash<QString, QPair<QString, QString>> m_licenses;
    QList<QPair<QString, bool>> m_pathesForUninstallation;

    // The script's constructor "Component": hooks are found on its prototype.
    QScriptValue m_scriptObject;
    // Hooks looked up and found missing; never looked up again.
    QHash<QString, bool> m_scriptFunctions;
    QScriptEngine *m_scriptEngine = nullptr;
    // What installer.components of the loaded script lists, until the script first reads it.
    QSharedPointer<const QVector<QPointer<Component>>> m_componentSnapshot;

    // Operation creation: the two operations appended to every built list, and whether the
    // defaults were created.
    VexoUpdater::UpdateOperation *m_licenseOperation = nullptr;
    VexoUpdater::UpdateOperation *m_minimumProgressOperation = nullptr;
    bool m_operationsCreated = false;
};

} // namespace Pakmor

#endif // KW_INSTALLER_COMPONENTS_COMPONENT_P_H
