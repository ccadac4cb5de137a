#include "installer/operations/licenseoperation.h"

#include "installer/core/packagemanagercore.h"
#include "installer/payload/fileutils.h"
#include "installer/payload/ownfiles.h"
#include "updater/files/fileaccess.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QTextStream>
#include <QVariantMap>

#include <unistd.h>

namespace Pakmor {

namespace {

const QLatin1String scLicenses("licenses");

QString licenseFolder(const QString &installation)
{
    return QStringLiteral("%1/%2").arg(installation, QStringLiteral("Licenses"));
}

// The text as a text stream writes it, in the locale's encoding.
QByteArray licenseFileData(const QString &text)
{
    QByteArray data;
    QTextStream stream(&data, QIODevice::WriteOnly);
    stream << text;
    stream.flush();
    return data;
}

} // namespace

LicenseOperation::LicenseOperation()
{
    setName(QStringLiteral("License"));
}

void LicenseOperation::backup() { }

bool LicenseOperation::performOperation()
{
    const QVariantMap licenses = value(scLicenses).toMap();
    if (licenses.isEmpty()) {
        setError(UserDefinedError, tr("No license files found to copy."));
        return false;
    }

    PackageManagerCore *const core
        = requireEngine(this, tr("Needed installer object in %1 operation is empty."));
    if (!core)
        return false;

    for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
        if (leavesFolder(it.key())) {
            setError(UserDefinedError,
                     tr("Refusing the license file name %1: it must name a file in the license "
                        "folder.")
                         .arg(it.key()));
            return false;
        }
    }

    const QString installation = core->value(QStringLiteral("TargetDir"));
    const QString targetDir = licenseFolder(installation);
    setArguments(QStringList(targetDir));

    for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
        const QByteArray text = licenseFileData(it.value().toString());
        // The licence files are the installation's own: a link at their names, or in the place
        // of the folder, is replaced by them, and nothing is written through it.
        const QString path = targetDir + QDir::separator() + it.key();
        QString reason;
        if (!writeOwnFile(installation, path, text,
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                              | QFile::ReadOther,
                          &reason)) {
            qDebug().noquote() << reason;
            setError(UserDefinedError, tr("Can not write license file: %1.").arg(path));
            return false;
        }
    }
    return true;
}

bool LicenseOperation::undoOperation()
{
    const QVariantMap licenses = value(scLicenses).toMap();
    if (licenses.isEmpty()) {
        setError(UserDefinedError, tr("No license files found to delete."));
        return false;
    }

    // Perform names the folder once it is about to write; without it (a perform that stopped
    // early, or a damaged record) nothing was written, and the bare names must not be taken
    // relative to the root folder.
    const QString targetDir = arguments().value(0);
    if (targetDir.isEmpty())
        return true;

    for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
        if (!leavesFolder(it.key()))
            FileAccess::remove(targetDir + QDir::separator() + it.key());
    }
    FileAccess::removeDir(targetDir);
    return true;
}

bool LicenseOperation::testOperation()
{
    return true;
}

Operation *LicenseOperation::clone() const
{
    return new LicenseOperation();
}

bool LicenseOperation::holds(const QString &installation, const QString &fileName,
                             const QString &text)
{
    if (installation.isEmpty() || leavesFolder(fileName))
        return false;
    const QByteArray expected = licenseFileData(text);
    const QString path = licenseFolder(installation) + QLatin1Char('/') + fileName;
    // Reached from the installation without a link, so that no file elsewhere stands in for
    // the one the user accepted; read in this process, also where the privileged helper serves
    // the installation: the licence files are for everybody to read.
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

} // namespace Pakmor
