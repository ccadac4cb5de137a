// The user database and the identity of files on Linux. The user database through the reentrant
// getpw*_r() calls, since a removal may ask from its worker thread while the window asks too.
#include "installer/core/targetfolder_p.h"

#include "installer/privileged/helperplatform.h"

#include <QByteArray>
#include <QFile>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace Pakmor {
namespace Internal {

namespace {

// Calls lookup(entry, buffer, size, result) with a buffer that grows while the system asks for
// more; the entry's home folder, empty when there is none.
template<typename Lookup> QString targetFolderHomeFromDatabase(Lookup lookup)
{
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? size_t(suggested) : size_t(16384));
    for (int attempt = 0; attempt < 8; ++attempt) {
        passwd entry {};
        passwd *result = nullptr;
        const int error = lookup(&entry, buffer.data(), buffer.size(), &result);
        if (error == ERANGE) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || !result || !result->pw_dir)
            return QString();
        return QFile::decodeName(result->pw_dir);
    }
    return QString();
}

} // namespace

QStringList userDatabaseHomeFolders()
{
    QStringList homes;
    const uid_t user = ::geteuid();
    homes.append(targetFolderHomeFromDatabase(
        [user](passwd *entry, char *buffer, size_t size, passwd **result) {
            return ::getpwuid_r(user, entry, buffer, size, result);
        }));
    // Run through pkexec or sudo, HOME and the effective user may both be root's while the
    // folders at stake are those of the user who typed the command.
    uint caller = 0;
    if (launchingUserId(&caller)) {
        homes.append(targetFolderHomeFromDatabase(
            [caller](passwd *entry, char *buffer, size_t size, passwd **result) {
                return ::getpwuid_r(uid_t(caller), entry, buffer, size, result);
            }));
    }
    homes.removeAll(QString());
    return homes;
}

QString userDatabaseHome(uint user)
{
    return targetFolderHomeFromDatabase(
        [user](passwd *entry, char *buffer, size_t size, passwd **result) {
            return ::getpwuid_r(uid_t(user), entry, buffer, size, result);
        });
}

bool fileIdentity(const QString &path, FileIdentity *identity)
{
    struct stat status;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    identity->device = quint64(status.st_dev);
    identity->inode = quint64(status.st_ino);
    return true;
}

} // namespace Internal
} // namespace Pakmor
