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
// Processes. The system counts every thread against the limit of processes of the user who runs
// it (`ulimit -u`), with every process and thread that user runs elsewhere. Where none is left a
// thread is not made, and a pool of Qt's that asked for one waits for it for good: a thread is
// started only while threadStartProblem() finds one can be.
//
// File size. A write past the limit of file size (`ulimit -f`) ends the process with SIGXFSZ
// unless that signal is ignored; failWritesPastFileSizeLimit() makes such a write fail with
// EFBIG, and the step that made it fails with its reason.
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

QT_BEGIN_NAMESPACE
class QFileDevice;
QT_END_NAMESPACE

namespace VexoUpdater {

// Descriptors that must be left for a thread with an event loop to be started.
const int scThreadStartReserve = 4;
// Processes of the user that must be left for a thread to be started.
const int scThreadStartProcessReserve = 2;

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

// The limit of processes of the user (the soft one); -1 when there is none, or none holds for
// this process (root's).
qint64 processLimit();
// The processes and threads the user of this process runs now, as the limit counts them; -1
// when they cannot be counted.
qint64 processesInUse();
// Whether count more processes or threads can be started now.
bool processesLeft(int count);
// What a thread that could not be started says: that the limit of processes was met, and which
// it is.
QString processLimitText();

// The limit of file size in bytes (the soft one); -1 when there is none.
qint64 fileSizeLimit();
// The size of the file of the program this process runs, as a copy of it needs it under the limit
// of file size; -1 when it cannot be told.
qint64 programFileSize();
// A write past the limit of file size fails with EFBIG from now on, instead of ending the
// process (the programs it starts inherit that).
void failWritesPastFileSizeLimit();
// A write to a pipe whose reader has gone (the output piped into a command that ended) would end
// the program with SIGPIPE, in the middle of its run; after this it fails with EPIPE instead,
// and the run goes on without that output.
void failWritesToGonePipeReaders();
// What a write that failed with EFBIG says: the limit of file size, and which it is.
QString fileSizeLimitText();
// The reason of a failed write into file, as its errorString() gives it, or where the write met
// the limit of file size (which cuts a write short before it fails with EFBIG),
// fileSizeLimitText(), which names the limit.
QString writeFailureText(const QFileDevice &file);
// After a write into file failed: a file's buffer gives up on a short write (a disk that fills
// up, the limit of file size) with an error without text. Writes what the buffer holds once
// more: true when that worked (the error is cleared and the write may go on), false with the
// system's reason as the file's error (writeFailureText()).
bool retryBufferedWrite(QFileDevice *file);

// The limit of the main thread's stack in bytes (the soft one); -1 when there is none.
qint64 stackSizeLimit();

// The limit of address space in bytes (the soft one); -1 when there is none.
qint64 addressSpaceLimit();
// The address space the process has mapped now, in bytes; 0 when it cannot be told.
qint64 addressSpaceInUse();
// Whether size more bytes of address space could be reserved now.
bool addressSpaceLeft(qint64 size);

} // namespace VexoUpdater

#endif // KW_UPDATER_SYSTEM_PROCESSLIMITS_H
