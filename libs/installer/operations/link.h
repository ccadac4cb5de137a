// Link: one symbolic link, named by its own path. create() makes the folders above the link
// when they are missing and then the link, which holds its target exactly as given (a
// relative target is resolved from the link's folder). Creating never replaces anything that
// is already at the link's path; failures are logged as warnings, and the caller asks
// exists() afterwards.
#ifndef KW_INSTALLER_OPERATIONS_LINK_H
#define KW_INSTALLER_OPERATIONS_LINK_H

#include <QString>

class Link
{
public:
    explicit Link(const QString &path);

    static Link create(const QString &linkPath, const QString &targetPath);

    // True when the path is a symbolic link, whether or not its target exists.
    bool exists() const;
    // The link's target as an absolute path.
    QString targetPath() const;
    bool targetExists() const;
    // The target exists and the path leads to something when followed.
    bool isValid() const;
    // Removes the path only when it is a symbolic link.
    bool remove();

private:
    QString m_path;
};

Link createLnSymlink(const QString &linkPath, const QString &targetPath);
bool removeLnSymlink(const QString &linkPath);

#endif // KW_INSTALLER_OPERATIONS_LINK_H
