// The TLS library that Qt's network module loads is set up on whichever thread first asks for
// it, and by default it frees its global state from an exit handler. Threads that used it (the
// workers that prepare network access, Qt's HTTP threads) may still be ending at that moment:
// their own clean-up then runs on freed memory and corrupts the heap, and the process aborts
// after its work is done. loadTlsLibrary() loads the library and turns that exit handler off;
// it must run before anything else in the process uses the library. The operating system takes
// the memory back at exit.
//
// Loading and setting up the library adds nearly a third to a start, so only runs that may use
// the network do it: the downloaders' factory calls loadTlsLibrary() when it is first made,
// before it asks whether SSL is there, and every download goes through that factory. A run that
// never downloads (the version text, an operation, the privileged helper, the removal of an
// installation) never loads the library.
#ifndef KW_UPDATER_DOWNLOADS_TLSLIBRARY_H
#define KW_UPDATER_DOWNLOADS_TLSLIBRARY_H

#include <QByteArray>
#include <QtGlobal>

#include <memory>

class QString;

namespace VexoUpdater {

// Sets the library up, then lets Qt load its own and returns whether Qt can use it
// (QSslSocket::supportsSsl()). Only the first call sets it up, on whichever thread makes it.
// When what Qt loaded is not the library that was set up (another file, another version, or
// none could be set up: Qt then loads one on its own, exit handler and all), one line in the
// log says so: that one still frees its state at exit. When false, *error (if given) says what
// HTTPS lacks: which file could not be loaded, and the loader's reason.
bool loadTlsLibrary(QString *error = nullptr);

// A SHA-1 digest computed by the TLS library that loadTlsLibrary() set up: its code uses the
// processor's own instructions and digests archives of hundreds of megabytes many times faster
// than QCryptographicHash. A digest never loads the library itself (a run that never downloads
// keeps its quick start): before loadTlsLibrary() has set it up, or where the library lacks the
// calls, the digest is not valid, and the caller digests by itself.
class TlsSha1
{
    Q_DISABLE_COPY(TlsSha1)

public:
    TlsSha1();
    ~TlsSha1();

    bool isValid() const;
    // False when the library fails: the digest is not valid from then on.
    bool addData(const char *data, qint64 size);
    // The raw digest of what was added; empty when the digest is not valid.
    QByteArray result();

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_DOWNLOADS_TLSLIBRARY_H
