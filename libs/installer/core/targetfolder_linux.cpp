// The user database on Linux: the reentrant getpw*_r() calls, since a removal may ask from its
// worker thread while the window asks too.
#include "installer/core/targetfolder_p.h"

#include <QByteArray>
#include <QFile>

#include <pwd.h>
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
    // Run through sudo, HOME and the effective user may both be root's while the folders at
    // stake are those of the user who typed the command.
    const QByteArray sudoUser = qgetenv("SUDO_USER");
    if (!sudoUser.isEmpty()) {
        homes.append(targetFolderHomeFromDatabase(
            [&sudoUser](passwd *entry, char *buffer, size_t size, passwd **result) {
                return ::getpwnam_r(sudoUser.constData(), entry, buffer, size, result);
            }));
    }
    homes.removeAll(QString());
    return homes;
}

} // namespace Internal
} // namespace Pakmor
