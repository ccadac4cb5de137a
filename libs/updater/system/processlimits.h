// The limits the system sets on this process (`ulimit -n`, `ulimit -v`), and the looks a run
// takes at them so that meeting one ends a step with its reason, never the process.
//
// Open files. Every thread with an event loop (each QThread, a pool's thread, the network
// library's thread) opens a descriptor for its loop's wake-up as it starts, and where none is
// left Qt and GLib end the whole process at once (a GLib error, a fatal message): nothing can
// catch that. So a thread is started only while threadStartProblem() finds a reserve of
// descriptors left; otherwise the step that wanted it fails with that reason, or does its work
// on the calling thread. The look and the thread's own open are apart in time, and the run's
// other threads open files meanwhile: the reserve is more than the one descriptor the thread
// takes.
//
// Address space. What a run maps is known only to the libraries that map it (the script engine
// reserves most of it at once); addressSpaceLeft() tells whether a reservation of a size would
// fit under the limit now, by making it (without a limit it fits, and nothing is tried).
//
// The platform part lives in processlimits_<platform>.cpp.
#ifndef KW_UPDATER_SYSTEM_PROCESSLIMITS_H
#define KW_UPDATER_SYSTEM_PROCESSLIMITS_H

#include <QString>
#include <QtGlobal>

namespace VexoUpdater {

// Descriptors that must be left for a thread with an event loop to be started.
const int scThreadStartReserve = 4;

// The limit of open files (the soft one); -1 when there is none.
qint64 openFileLimit();
// Raises the soft limit of open files towards the hard one, as far as wanted, as many programs
// do at their start; a limit above wanted stays as it is. The limit now.
qint64 raiseOpenFileLimit(qint64 wanted);
// Whether count more descriptors can be opened now.
bool openFilesLeft(int count);
// Why no thread with an event loop may be started now, in words that name the limit; empty
// when one may.
QString threadStartProblem();
// What a step that found no descriptor left says: that the limit of open files was met, and
// which it is.
QString openFileLimitText();

// The limit of address space in bytes (the soft one); -1 when there is none.
qint64 addressSpaceLimit();
// The address space the process has mapped now, in bytes; 0 when it cannot be told.
qint64 addressSpaceInUse();
// Whether size more bytes of address space could be reserved now.
bool addressSpaceLeft(qint64 size);

} // namespace VexoUpdater

#endif // KW_UPDATER_SYSTEM_PROCESSLIMITS_H
