// LumideskPersistentSettings: the IDE's tool-chain file (toolChains.xml) as a model for one
// operation call: init() reads the file, the add and remove calls change the tool chains (keyed
// by the absolute compiler path) and the default debugger of each ABI, and save() writes the
// whole file again from the model alone. Keys the model does not know and tool chains whose
// compiler no longer exists are therefore not written back; every tool chain is written with
// the default debugger of its ABI (empty when the ABI has none).
//
// A file that exists but cannot be read as settings does not stop a registration: the model
// starts empty, and save() keeps the old file as "<file>.bak" before it writes the new one. A
// readable file without a "Version" above 0 belongs to an IDE this model does not know: init()
// refuses it and nothing is written.
#ifndef KW_INSTALLER_QTBUILDOPS_LUMIDESKPERSISTENTSETTINGS_H
#define KW_INSTALLER_QTBUILDOPS_LUMIDESKPERSISTENTSETTINGS_H

#include <QHash>
#include <QString>

#include <memory>

namespace Pakmor {

// One tool chain to add or remove; only compilerPath matters for removal.
struct LumideskToolChain
{
    QString key; // the kind word in the IDE's keys, e.g. "GccToolChain"
    QString type; // e.g. "ProjectExplorer.ToolChain.Mingw"
    QString displayName;
    QString abiString; // e.g. "x86-windows-msys-pe-32bit"
    QString compilerPath;
    QString debuggerPath; // may be empty
    // Two further arguments that scripts may give; carried along, not written.
    QString extra1;
    QString extra2;
};

class LumideskPersistentSettings
{
    Q_DISABLE_COPY(LumideskPersistentSettings)

public:
    LumideskPersistentSettings();
    ~LumideskPersistentSettings();

    // False for an empty file name and for a readable file whose "Version" is missing or not
    // above 0. A missing or unreadable file gives an empty model.
    bool init(const QString &fileName);

    // False, changing nothing, when key, type, display name, ABI or compiler path is empty.
    // Replaces the tool chain of the same compiler.
    bool addToolChain(const LumideskToolChain &toolChain);
    // Removes the tool chain of that compiler, if there is one; always true.
    bool removeToolChain(const LumideskToolChain &toolChain);

    void addDefaultDebugger(const QString &abi, const QString &debuggerPath);
    void removeDefaultDebugger(const QString &abi);
    QHash<QString, QString> abiToDebuggerHash() const;

    // Writes the model to the file given to init(), creating its folder. False when there is
    // no file name, the damaged old file could not be kept, or the file could not be written;
    // errorString() then gives the reason.
    bool save();
    QString errorString() const;

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakmor

#endif // KW_INSTALLER_QTBUILDOPS_LUMIDESKPERSISTENTSETTINGS_H
