// ConfinedSettings: a settings object on a file, kept inside the installation folder when the file
// lies below it. QSettings opens its file by name: it reads and writes through a link at that
// name or in the place of a folder on the way, and it rewrites a file it could parse only in
// part with what it understood. Below the installation folder, which another user may be lent a
// part of, that would let them point root's write at any file. So there QSettings works on a
// private copy of the file, which is read from the installation folder without following a link
// (FileAccess::Confined, the last name included), and sync() puts the copy in the file's place
// whole: written beside it and renamed over it, only when it holds changes and QSettings
// reported no error. A link at the file's name, or anything there that is no file, refuses the
// settings: nothing is written there, isWritable() is false and errorString() says why.
// A file that does not lie below the folder is QSettings on its name, as before.
//
// The privileged helper keeps one for every settings object it makes, and QSettingsWrapper one
// for a settings file it works on in this process. Its file access is always this process's
// own, never forwarded to the helper. Belongs to the thread that made it.
#ifndef KW_INSTALLER_PRIVILEGED_CONFINEDSETTINGS_H
#define KW_INSTALLER_PRIVILEGED_CONFINEDSETTINGS_H

#include <QSettings>
#include <QString>

#include <memory>

namespace Pakmor {

class ConfinedSettings
{
    Q_DISABLE_COPY(ConfinedSettings)

public:
    // Reads fileName (in format) at once; folder: the installation folder, empty for none.
    ConfinedSettings(const QString &folder, const QString &fileName, QSettings::Format format);
    // Writes pending changes, as sync().
    ~ConfinedSettings();

    // Whether fileName lies below folder, so that its settings are kept inside it.
    static bool applies(const QString &folder, const QString &fileName);

    // What the caller reads and changes; its own sync(), status(), isWritable() and fileName()
    // are not the file's: ask this object's.
    QSettings &settings();

    void sync();
    QSettings::Status status() const;
    bool isWritable() const;
    // The file's absolute path, as QSettings names it.
    QString fileName() const;
    // Why the settings are refused or were not written; empty otherwise.
    QString errorString() const;

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakmor

#endif // KW_INSTALLER_PRIVILEGED_CONFINEDSETTINGS_H
