// What every fuzz target shares: the one Qt application object of the process, logging kept
// quiet (the parsers warn about every damaged input, and printing that would cost most of the
// run), a scratch folder of the process, and a way to stop with a report when a target's own
// check finds a fault.
#ifndef KW_FUZZ_FUZZCOMMON_H
#define KW_FUZZ_FUZZCOMMON_H

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace VexoUpdater {
class Application;
}

namespace KwFuzz {

// LLVMFuzzerInitialize, defined once for every target, creates the application object and
// the scratch folder. Set KW_FUZZ_VERBOSE=1 to see Qt's messages.

// A folder that belongs to this process alone; removed when the process ends normally.
QString scratchDir();

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), int(size));
}

// Writes the bytes to path (replacing the file); aborts when that fails, since a target
// that silently parses nothing would still look like a clean run.
void writeFile(const QString &path, const QByteArray &data);
// Writes the input as the file name of the scratch folder and returns its path.
QString writeInput(const QString &name, const uint8_t *data, size_t size);

// Removes path and everything below it, including folders an input left without
// permissions; symbolic links are removed, never followed.
void removeTree(const QString &path);

// The update library's application object, with its settings kept in memory.
VexoUpdater::Application *application();

// Reports a fault that a target's own check found and aborts, so libFuzzer keeps the input.
[[noreturn]] void fail(const QString &what);

} // namespace KwFuzz

// A target that shows windows defines this as true (extern "C"): its process then gets a
// QApplication on the offscreen platform. Every other target keeps a QCoreApplication, since
// some of the faults they guard against (building a GUI type) show only without one.
extern "C" bool kwFuzzUsesWidgets;

#endif // KW_FUZZ_FUZZCOMMON_H
