// The TLS library that Qt's network module loads is set up on whichever thread first asks for
// it, and by default it frees its global state from an exit handler. Threads that used it (the
// workers that prepare network access, Qt's HTTP threads) may still be ending at that moment:
// their own clean-up then runs on freed memory and corrupts the heap, and the process aborts
// after its work is done. keepTlsLibraryToTheEnd() turns that exit handler off; it must run
// before any thread is started. The operating system takes the memory back at exit.
#ifndef KW_UPDATER_DOWNLOADS_TLSLIBRARY_H
#define KW_UPDATER_DOWNLOADS_TLSLIBRARY_H

namespace VexoUpdater {

// False when the library could not be set up (then nothing of it runs at exit either).
bool keepTlsLibraryToTheEnd();

} // namespace VexoUpdater

#endif // KW_UPDATER_DOWNLOADS_TLSLIBRARY_H
