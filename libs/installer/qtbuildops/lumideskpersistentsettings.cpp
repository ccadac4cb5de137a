/*
 * Keeps the tool-chain file as two ordered maps in a Private object: tool chains keyed by absolute
 * compiler path and default debuggers keyed by ABI. init() loads the file with the reader and
 * fills both maps, dropping tool chains whose compiler is gone. The add and remove calls edit only
 * the maps. save() feeds every value to the writer and then writes the file, so it needs init()
 * first, which sets the file name and the damaged-file flag.
 */
#include "installer/qtbuildops/lumideskpersistentsettings.h"

#include "installer/qtbuildops/lumideskutils.h"
#include "installer/qtbuildops/persistentsettingsreader.h"
#include "installer/qtbuildops/persistentsettingswriter.h"
#include "updater/files/fileaccess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QVariantMap>

namespace Pakmor {

namespace {

// The file's layout: tool chains at "ToolChain.<i>" for i below "ToolChain.Count", and default
// debuggers as pairs "DefaultDebugger.Abi.<i>" and "DefaultDebugger.Path.<i>" below
// "DefaultDebugger.Count".
const QLatin1String scToolChainPrefix("ToolChain.");
const QLatin1String scToolChainCount("ToolChain.Count");
const QLatin1String scDebuggerCount("DefaultDebugger.Count");
const QLatin1String scDebuggerAbiPrefix("DefaultDebugger.Abi.");
const QLatin1String scDebuggerPathPrefix("DefaultDebugger.Path.");
const QLatin1String scVersion("Version");

// The value of the first key, in key order, that contains part; an empty key when none does.
QString firstKeyContaining(const QVariantMap &map, const QString &part)
{
    // QVariantMap iterates in key order, so "first" is the alphabetically smallest matching key.
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (it.key().contains(part))
            return it.key();
    }
    return QString();
}

} // namespace

class LumideskPersistentSettings::Private
{
    // Gives Private a tr() in the LumideskPersistentSettings context, used for the error text of
    // save().
    Q_DECLARE_TR_FUNCTIONS(LumideskPersistentSettings)

public:
    void readValidToolChains();
    void readAbiToDebuggerHash();

    // Set by init(); save() fails while it is empty.
    QString fileName;
    // Ordered so that the file lists the same model the same way in every run.
    QMap<QString, QVariantMap> toolChains;
    // One default debugger per ABI; a second insert for the same ABI replaces the first.
    QMap<QString, QString> abiToDebugger;
    ProjectExplorer::PersistentSettingsReader reader;
    ProjectExplorer::PersistentSettingsWriter writer;
    // True when init() found a file it could not load; save() then moves that file aside once.
    bool damagedFile = false;
    QString errorString;
};

void LumideskPersistentSettings::Private::readValidToolChains()
{
    toolChains.clear();
    const int count = reader.restoreValue(scToolChainCount).toInt();
    for (int i = 0; i < count; ++i) {
        const QVariantMap entry
            = reader.restoreValue(scToolChainPrefix + QString::number(i)).toMap();
        // A tool chain whose compiler is gone is dropped; the IDE would show a dead entry.
        for (auto it = entry.cbegin(); it != entry.cend(); ++it) {
            // Only keys such as "ProjectExplorer.GccToolChain.Path", the form addToolChain()
            // writes, name the compiler.
            if (!it.key().contains(QLatin1String(".Path")))
                continue;
            const QString path = it.value().toString();
            // An entry whose path repeats that of an earlier entry replaces it, since the map key
            // is the path.
            if (!path.isEmpty() && QFileInfo::exists(path))
                toolChains.insert(path, entry);
        }
    }
}

void LumideskPersistentSettings::Private::readAbiToDebuggerHash()
{
    abiToDebugger.clear();
    const int count = reader.restoreValue(scDebuggerCount).toInt();
    for (int i = 0; i < count; ++i) {
        const QVariant abi = reader.restoreValue(scDebuggerAbiPrefix + QString::number(i));
        const QVariant path = reader.restoreValue(scDebuggerPathPrefix + QString::number(i));
        // A pair missing either half is skipped; a repeated ABI keeps the later path.
        if (abi.isValid() && path.isValid())
            abiToDebugger.insert(abi.toString(), path.toString());
    }
}

LumideskPersistentSettings::LumideskPersistentSettings()
    : d(new Private)
{ }

LumideskPersistentSettings::~LumideskPersistentSettings() = default;

bool LumideskPersistentSettings::init(const QString &fileName)
{
    if (fileName.isEmpty())
        return false;
    d->fileName = fileName;

    if (d->reader.load(fileName)) {
        if (d->reader.restoreValue(scVersion).toInt() <= 0)
            return false;
        d->damagedFile = false;
    } else {
        // A missing file is simply a new one; only an existing file that failed to load is kept
        // aside by save().
        d->damagedFile = FileAccess::exists(fileName);
    }
    // Rebuilding the maps here drops anything an earlier init() left.
    d->readValidToolChains();
    d->readAbiToDebuggerHash();
    return true;
}

bool LumideskPersistentSettings::addToolChain(const LumideskToolChain &toolChain)
{
    if (toolChain.key.isEmpty() || toolChain.type.isEmpty() || toolChain.displayName.isEmpty()
        || toolChain.abiString.isEmpty() || toolChain.compilerPath.isEmpty()) {
        return false;
    }

    // Normalised so that a relative and an absolute spelling of one compiler share one map key,
    // here and in removeToolChain().
    const QString compiler = QFileInfo(toolChain.compilerPath).absoluteFilePath();
    QVariantMap entry;
    // The Id reads "<type>:<compiler>.<abi>", e.g.
    // "ProjectExplorer.ToolChain.Mingw:<compiler>.x86-windows-msys-pe-32bit".
    entry.insert(QStringLiteral("ProjectExplorer.ToolChain.Id"),
                 QStringLiteral("%1:%2.%3").arg(toolChain.type, compiler, toolChain.abiString));
    entry.insert(QStringLiteral("ProjectExplorer.ToolChain.DisplayName"), toolChain.displayName);
    // With key "GccToolChain" this gives "ProjectExplorer.GccToolChain.Path"; the ".Path",
    // ".TargetAbi" and ".Debugger" endings are what reading and save() search for.
    entry.insert(QStringLiteral("ProjectExplorer.%1.Path").arg(toolChain.key), compiler);
    entry.insert(QStringLiteral("ProjectExplorer.%1.TargetAbi").arg(toolChain.key),
                 toolChain.abiString);
    // The debugger stored here is replaced in save() by the ABI's default, so in the file it only
    // marks that the entry has a debugger key.
    entry.insert(QStringLiteral("ProjectExplorer.%1.Debugger").arg(toolChain.key),
                 toolChain.debuggerPath.isEmpty()
                     ? QString()
                     : QFileInfo(toolChain.debuggerPath).absoluteFilePath());
    d->toolChains.insert(compiler, entry);
    return true;
}

bool LumideskPersistentSettings::removeToolChain(const LumideskToolChain &toolChain)
{
    d->toolChains.remove(QFileInfo(toolChain.compilerPath).absoluteFilePath());
    return true;
}

void LumideskPersistentSettings::addDefaultDebugger(const QString &abi, const QString &debuggerPath)
{
    d->abiToDebugger.insert(abi, debuggerPath);
}

void LumideskPersistentSettings::removeDefaultDebugger(const QString &abi)
{
    d->abiToDebugger.remove(abi);
}

QHash<QString, QString> LumideskPersistentSettings::abiToDebuggerHash() const
{
    // A copy into a QHash: the caller gets no order, and changes to it do not reach the model.
    QHash<QString, QString> hash;
    for (auto it = d->abiToDebugger.cbegin(); it != d->abiToDebugger.cend(); ++it)
        hash.insert(it.key(), it.value());
    return hash;
}

bool LumideskPersistentSettings::save()
{
    d->errorString.clear();
    if (d->fileName.isEmpty()) {
        d->errorString = Private::tr("No file name was given.");
        return false;
    }

    // The writer collects values in memory; nothing reaches disk until writer.save() below.
    d->writer.saveValue(scDebuggerCount, d->abiToDebugger.count());
    int index = 0;
    for (auto it = d->abiToDebugger.cbegin(); it != d->abiToDebugger.cend(); ++it, ++index) {
        d->writer.saveValue(scDebuggerAbiPrefix + QString::number(index), it.key());
        d->writer.saveValue(scDebuggerPathPrefix + QString::number(index), it.value());
    }

    d->writer.saveValue(scToolChainCount, d->toolChains.count());
    index = 0;
    // Tool chains are numbered in compiler-path order, e.g. "C:/a/g++.exe" becomes "ToolChain.0"
    // and "C:/b/g++.exe" "ToolChain.1".
    for (auto it = d->toolChains.cbegin(); it != d->toolChains.cend(); ++it, ++index) {
        QVariantMap entry = it.value();
        const QString abiKey = firstKeyContaining(entry, QStringLiteral(".TargetAbi"));
        const QString abi = abiKey.isEmpty() ? QString() : entry.value(abiKey).toString();
        // The default debugger of the ABI rules: a debugger given with the tool chain stays
        // only where it is that default.
        const QString debuggerKey = firstKeyContaining(entry, QStringLiteral(".Debugger"));
        // With defaults {"x86-windows-msys-pe-32bit": "C:/gdb.exe"}, every MinGW entry gets
        // "C:/gdb.exe" and an entry of any other ABI an empty string; entries without a debugger
        // key are left without one.
        if (!debuggerKey.isEmpty())
            entry.insert(debuggerKey, d->abiToDebugger.value(abi));
        d->writer.saveValue(scToolChainPrefix + QString::number(index), entry);
    }
    // Version 1 lets the next init() accept the file it reads back.
    d->writer.saveValue(scVersion, 1);

    FileAccess::makePath(QFileInfo(d->fileName).absolutePath());
    // The damaged file is renamed before it would be overwritten; if that fails nothing is written
    // and errorString() says why.
    if (d->damagedFile) {
        if (!Lumidesk::keepDamagedFile(d->fileName, &d->errorString))
            return false;
        // Cleared so that a second save() does not move aside the file just written.
        d->damagedFile = false;
    }
    if (!d->writer.save(d->fileName, QStringLiteral("LumideskToolChains"))) {
        d->errorString = d->writer.errorString();
        return false;
    }
    return true;
}

QString LumideskPersistentSettings::errorString() const
{
    return d->errorString;
}

} // namespace Pakmor
