#include "installer/core/licensefiles.h"

#include "installer/payload/fileutils.h"
#include "updater/files/fileaccess.h"

#include <QFile>
#include <QTextStream>

#include <unistd.h>

namespace Pakmor {

namespace {

// Whether the file at path, reached from installation without a link, holds expected and
// nothing more.
bool licenseFileHolds(const QString &installation, const QString &path, const QByteArray &expected)
{
    // Read in this process, also where the privileged helper serves the installation: the
    // licence files are for everybody to read.
    const int descriptor = FileAccess::Confined::openToRead(installation, path);
    if (descriptor < 0)
        return false;
    QFile file;
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return false;
    }
    // One byte more than the text tells a longer file; a file of any size is never read whole.
    const QByteArray data = file.read(expected.size() + 1);
    return file.error() == QFileDevice::NoError && data == expected;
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
    return licenseFolder(installation) + QLatin1Char('/') + component;
}

QByteArray licenseFileData(const QString &text)
{
    QByteArray data;
    QTextStream stream(&data, QIODevice::WriteOnly);
    stream << text;
    stream.flush();
    return data;
}

bool holdsAcceptedLicense(const QString &installation, const QString &component,
                          const QString &fileName, const QString &text)
{
    if (installation.isEmpty() || leavesFolder(fileName))
        return false;
    const QByteArray expected = licenseFileData(text);
    const QString own = componentLicenseFolder(installation, component);
    if (!own.isEmpty()
        && licenseFileHolds(installation, own + QLatin1Char('/') + fileName, expected))
        return true;
    // Where an installation made before keeps every component's texts.
    return licenseFileHolds(installation, licenseFolder(installation) + QLatin1Char('/') + fileName,
                            expected);
}

} // namespace Pakmor
