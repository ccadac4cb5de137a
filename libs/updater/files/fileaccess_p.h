// Internals of FileAccess shared between its platform-neutral and platform parts.
#ifndef KW_UPDATER_FILES_FILEACCESS_P_H
#define KW_UPDATER_FILES_FILEACCESS_P_H

#include <QFile>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace FileAccess {
namespace Internal {

// The calling thread's cache of type T, or fallback once the thread's cache is gone. At a
// thread's end (and at the process's, for the main thread) the objects of the thread go before
// the static ones, whose destructors may still act on files (the log written at exit); such an
// act goes with fallback, a fresh cache of its own, so the thread's object is never used after
// it went. Each cache has a type of its own.
template<typename T> class ThreadCache
{
public:
    static T &of(T *fallback)
    {
        if (s_gone)
            return *fallback;
        if (!s_value) {
            s_owner.keep();
            s_value = new T();
        }
        return *s_value;
    }

private:
    struct Owner
    {
        void keep() { }
        ~Owner()
        {
            delete s_value;
            s_value = nullptr;
            s_gone = true;
        }
    };
    // Plain values of the thread stay readable after the thread's objects went.
    static thread_local T *s_value;
    static thread_local bool s_gone;
    static thread_local Owner s_owner;
};

template<typename T> thread_local T *ThreadCache<T>::s_value = nullptr;
template<typename T> thread_local bool ThreadCache<T>::s_gone = false;
template<typename T> thread_local typename ThreadCache<T>::Owner ThreadCache<T>::s_owner;

// The file system of the folder at path (a link at path followed); false when it cannot be
// looked at.
bool folderDevice(const QString &path, quint64 *device);

// Whether another file system is mounted on the folder at path (a link there is not followed),
// whose parent folder is on the file system parentDevice: the folder is on another device, or
// it is the top of a mount of its own (a bind mount of a folder of the same file system, which
// has the same device). Where the system cannot tell (the folder cannot be looked at, an older
// system), the mount table is read. device takes the folder's own file system (parentDevice
// when it cannot be looked at). False for a folder that is gone.
bool isMountedFolder(const QString &path, quint64 parentDevice, quint64 *device);

// The group of the file at path (a link there is not followed) and whether that group may read
// it; false when nothing is there.
bool fileGroup(const QString &path, uint *group, bool *reads);

// The names in the folder at path (a link at path is not followed) that end in suffix, read by
// this process; false when it cannot list the folder.
bool namesEndingIn(const QString &path, const QByteArray &suffix, QStringList *names);

// Whether path is absolute and clean already: no empty, "." or ".." name, no '/' at its end.
// Most paths asked about are (an extraction's items, recorded paths), and looking costs a
// fraction of cleaning.
bool isCleanAbsolute(const QString &path);

// The mode bits (owner, group, others) that permissions give, as chmod(2) takes them.
uint modeFromPermissions(QFile::Permissions permissions);

// The reason of an act left undone because path is now reached through a link that leads out
// of folder.
QString outsideText(const QString &path, const QString &folder);

// The reason of an act left undone because path is reached through link (or is the link), below
// folder, where no link is followed.
QString linkText(const QString &path, const QString &link, const QString &folder);

// Stops the run when tests ask for it, once, after the first entry of a folder went. True.
bool stopAfterFirstRemovalForTests(const QString &path);

} // namespace Internal
} // namespace FileAccess

#endif // KW_UPDATER_FILES_FILEACCESS_P_H
