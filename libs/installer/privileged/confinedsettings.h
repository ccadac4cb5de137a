// ConfinedSettings: a settings object on a file, kept inside the installation folder when the file
// lies below it, and written whole or not at all. QSettings opens its file by name: it reads and
// writes through a link at that name or in the place of a folder on the way, it rewrites a file
// it could parse only in part with what it understood, its new file takes the place of the old
// one even when the disk was too full to write all of it (Qt's QSaveFile reports no error
// then), and where root writes, its new file is root's, whoever's the old one was. So QSettings
// works on a private copy of the file, and sync() puts the copy in the file's place whole:
// written beside it, synced and renamed over it, only when it holds changes, QSettings reported
// no error and the copy reads back as the settings hold them. Where root writes, the copy never
// takes the place of another user's file (FileAccess::replaceRewritten()), which would no
// longer be theirs: the sync fails instead. On any failure the file stays as it was, status()
// is an AccessError and errorString() says why.
//
// Below the installation folder, which another user may be lent a part of, the file is read
// from that folder without following a link (FileAccess::Confined, the last name included): a
// link at the file's name, or anything there that is no file, refuses the settings (nothing is
// written there, isWritable() is false and errorString() says why). Elsewhere root follows only
// the links that only root can have made (FileAccess::Confined::resolveRootsLinks()), and
// refuses a link at the file's name that another user may have made; anybody else follows links
// as QSettings does. A compiled-in resource (":/...") is QSettings on its name.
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
