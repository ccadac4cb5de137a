#include "installer/core/targetlock.h"

#include "installer/core/targetfolder_p.h"
#include "installer/core/targetlock_p.h"
#include "installer/payload/errors.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <vector>

namespace Pakmor {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Pakmor::TargetLock", text);
}

// The absolute, cleaned path with the links of its existing part resolved, so that every
// spelling of one folder ("/opt/kit/.", a link to /opt) names one lock.
QString canonicalTarget(const QString &targetDir)
{
    QString path = QDir::cleanPath(QFileInfo(targetDir).absoluteFilePath());
    QString rest;
    while (!QFileInfo::exists(path) && path != QDir::rootPath()) {
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        rest = path.mid(slash) + rest;
        path = slash > 0 ? path.left(slash) : QDir::rootPath();
    }
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return QDir::cleanPath((canonical.isEmpty() ? path : canonical) + rest);
}

QByteArray targetLockFileName(const QString &canonical)
{
    return "target-"
        + QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha1).toHex() + ".lock";
}

// The lock inside the target folder itself, and the one beside it for the target of a name.
const QByteArray scInsideLockName = QByteArrayLiteral(".kitwarden-run.lock");

QByteArray placeLockFileName(const QString &targetName)
{
    return ".kitwarden-run-"
        + QCryptographicHash::hash(targetName.toUtf8(), QCryptographicHash::Sha1).toHex() + ".lock";
}

} // namespace

class TargetLock::Private
{
public:
    // Keeps a lock that was taken; throws the line for the user when another run holds it or it
    // could not be taken, having let go of every lock held.
    void take(Internal::TargetLockOutcome outcome, const Internal::HeldTargetLock &lock,
              const QString &file, const QString &reason);
    void release();

    std::vector<Internal::HeldTargetLock> held;
    QString targetDir;
    // Whether the lock inside the target itself is among those held.
    bool insideTarget = false;
};

void TargetLock::Private::take(Internal::TargetLockOutcome outcome,
                               const Internal::HeldTargetLock &lock, const QString &file,
                               const QString &reason)
{
    const QString target = QDir::toNativeSeparators(targetDir);
    switch (outcome) {
    case Internal::TargetLockOutcome::Taken:
        held.push_back(lock);
        return;
    case Internal::TargetLockOutcome::NoFolder:
        return;
    case Internal::TargetLockOutcome::HeldByAnotherRun:
        release();
        throw Error(tr("Another installer or maintenance tool is working on %1. Wait until it "
                       "has finished, then try again.")
                        .arg(target));
    case Internal::TargetLockOutcome::Failed:
        release();
        throw Error(tr("Could not lock %1 for this run (lock file %2): %3.")
                        .arg(target, QDir::toNativeSeparators(file), reason));
    }
}

void TargetLock::Private::release()
{
    // The last taken first: the reverse of taking them.
    while (!held.empty()) {
        Internal::releaseTargetLock(&held.back());
        held.pop_back();
    }
    insideTarget = false;
}

TargetLock::TargetLock()
    : d(std::make_unique<Private>())
{ }

TargetLock::~TargetLock()
{
    release();
}

QString TargetLock::lockFilePath(const QString &targetDir)
{
    return Internal::targetLockFolder(Internal::targetLockUser()) + QLatin1Char('/')
        + QString::fromLatin1(targetLockFileName(canonicalTarget(targetDir)));
}

QString TargetLock::sharedLockFilePath(const QString &targetDir)
{
    return canonicalTarget(targetDir) + QLatin1Char('/') + QString::fromLatin1(scInsideLockName);
}

void TargetLock::acquire(const QString &targetDir)
{
    release();
    d->targetDir = targetDir;
    const QString canonical = canonicalTarget(targetDir);
    QList<QByteArray> names { targetLockFileName(canonical) };
    // A folder that exists is one target however it is reached: a bind mount of it, or a
    // second mount of its file system, shows it under a path of its own, which names another
    // lock above. Runs on it see each other by what it is as well.
    Internal::FileIdentity identity;
    if (Internal::fileIdentity(canonical, &identity)) {
        names.append(targetLockFileName(
            QStringLiteral("folder %1:%2").arg(identity.device).arg(identity.inode)));
    }
    QList<uint> users { Internal::targetLockUser() };
    users += Internal::targetLockPeers(canonical);
    for (const uint user : qAsConst(users)) {
        for (const QByteArray &name : qAsConst(names)) {
            Internal::HeldTargetLock lock;
            QString reason;
            d->take(Internal::takeTargetLock(user, name, &lock, &reason), lock,
                    Internal::targetLockFolder(user) + QLatin1Char('/') + QString::fromLatin1(name),
                    reason);
        }
    }
    // The places every run for the target shares, whoever runs it and whatever its home: the
    // folder that holds the target, named after it (also while the target is not there yet),
    // and the target itself.
    const QFileInfo info(canonical);
    if (info.path() != canonical) {
        const QByteArray name = placeLockFileName(info.fileName());
        Internal::HeldTargetLock lock;
        QString reason;
        d->take(Internal::takePlaceLock(info.path(), name, &lock, &reason, canonical), lock,
                info.path() + QLatin1Char('/') + QString::fromLatin1(name), reason);
    }
    follow();
}

void TargetLock::follow()
{
    if (d->targetDir.isEmpty() || d->insideTarget)
        return;
    const QString canonical = canonicalTarget(d->targetDir);
    if (!QFileInfo(canonical).isDir())
        return;
    Internal::HeldTargetLock lock;
    QString reason;
    d->take(Internal::takePlaceLock(canonical, scInsideLockName, &lock, &reason), lock,
            canonical + QLatin1Char('/') + QString::fromLatin1(scInsideLockName), reason);
    d->insideTarget = lock.file >= 0;
}

void TargetLock::release()
{
    d->release();
}

} // namespace Pakmor
