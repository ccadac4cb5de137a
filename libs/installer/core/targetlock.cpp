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

} // namespace

class TargetLock::Private
{
public:
    std::vector<Internal::HeldTargetLock> held;
};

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

void TargetLock::acquire(const QString &targetDir)
{
    release();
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
            switch (Internal::takeTargetLock(user, name, &lock, &reason)) {
            case Internal::TargetLockOutcome::Taken:
                d->held.push_back(lock);
                break;
            case Internal::TargetLockOutcome::NoFolder:
                break;
            case Internal::TargetLockOutcome::HeldByAnotherRun:
                release();
                throw Error(tr("Another installer or maintenance tool is working on %1. Wait "
                               "until it has finished, then try again.")
                                .arg(QDir::toNativeSeparators(targetDir)));
            case Internal::TargetLockOutcome::Failed:
                release();
                throw Error(tr("Could not lock %1 for this run (lock file %2): %3.")
                                .arg(QDir::toNativeSeparators(targetDir),
                                     QDir::toNativeSeparators(Internal::targetLockFolder(user)
                                                              + QLatin1Char('/')
                                                              + QString::fromLatin1(name)),
                                     reason));
            }
        }
    }
}

void TargetLock::release()
{
    // The peers' locks first, the own one last: the reverse of taking them.
    while (!d->held.empty()) {
        Internal::releaseTargetLock(&d->held.back());
        d->held.pop_back();
    }
}

} // namespace Pakmor
