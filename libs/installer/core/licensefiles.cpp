/*
 * Places licence files under an installation and looks them up in its recorded steps. Paths put a
 * "Licenses" folder below the installation and one folder per component under it, and text becomes
 * bytes through a text stream. Both searches walk a record of steps, keep those named License, and
 * read their "licenses" map of file name to text.
 */
#include "installer/core/licensefiles.h"

#include "installer/payload/fileutils.h"
#include "updater/operations/updateoperation.h"

#include <QStringList>
#include <QTextStream>
#include <QVariantMap>

namespace Pakmor {

namespace {

const QLatin1String scLicenseStep("License");

// A null step counts as no licence step.
bool isLicenseStep(const VexoUpdater::UpdateOperation *operation)
{
    return operation && operation->name() == scLicenseStep;
}

// A step that perform recorded with the licence folder alone: an installation made before wrote
// its files directly into "Licenses".
bool recordedWithoutComponent(const VexoUpdater::UpdateOperation *operation)
{
    const QStringList arguments = operation->arguments();
    // A one-argument step counts, since value(1) past the end yields an empty string;
    // ("/opt/app/Licenses", "core") does not.
    return !arguments.value(0).isEmpty() && arguments.value(1).isEmpty();
}

} // namespace

QString licenseFolder(const QString &installation)
{
    return installation + QStringLiteral("/Licenses");
}

QString componentLicenseFolder(const QString &installation, const QString &component)
{
    // The name comes from a repository or a record: it must stay one folder below.
    if (!isPlainPathElement(component))
        return QString();
    // For "/opt/app" and "core" this gives "/opt/app/Licenses/core"; an empty result marks a
    // refused name.
    return licenseFolder(installation) + QLatin1Char('/') + component;
}

QByteArray licenseFileData(const QString &text)
{
    QByteArray data;
    QTextStream stream(&data, QIODevice::WriteOnly);
    stream << text;
    // Without flush() the buffered text might not yet be in data when it is returned.
    stream.flush();
    return data;
}

bool holdsAcceptedLicense(const QList<VexoUpdater::UpdateOperation *> &record,
                          const QString &component, const QString &fileName, const QString &text)
{
    for (const VexoUpdater::UpdateOperation *operation : record) {
        if (!isLicenseStep(operation))
            continue;
        // A step of this component matches on any recorded text whatever its file name; an empty
        // component skips that test.
        const QVariantMap licenses = operation->value(QStringLiteral("licenses")).toMap();
        // The engine names the component of every step it performs.
        if (!component.isEmpty()
            && operation->value(QStringLiteral("component")).toString() == component) {
            for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
                if (it.value().toString() == text)
                    return true;
            }
        }
        // A step recorded without component matches only on the same file name holding the same
        // text.
        if (recordedWithoutComponent(operation)) {
            const auto found = licenses.constFind(fileName);
            if (found != licenses.cend() && found.value().toString() == text)
                return true;
        }
    }
    // An empty record, or one with no License step, yields false.
    return false;
}

bool namesSharedLicenseFile(const QList<VexoUpdater::UpdateOperation *> &record,
                            const VexoUpdater::UpdateOperation *except, const QString &fileName)
{
    for (const VexoUpdater::UpdateOperation *operation : record) {
        // Steps are compared by address, so null for except leaves none out.
        if (operation != except && isLicenseStep(operation) && recordedWithoutComponent(operation)
            && operation->value(QStringLiteral("licenses")).toMap().contains(fileName)) {
            return true;
        }
    }
    return false;
}

} // namespace Pakmor
