/*
 * Loads the TLS library and hands its digest calls to TlsSha1. loadTlsLibrary() sets the library
 * up once through tlsLibrary() and publishes it in g_setUpTlsLibrary. It then asks Qt whether SSL
 * works, and either explains a failure or warns when Qt's library is not the one set up. TlsSha1
 * reads the published pointer and never sets the library up itself. Each TlsSha1 owns one digest
 * context: it is created in the constructor and freed on a failed update, after result() or on
 * destruction.
 */
#include "updater/downloads/tlslibrary.h"

#include "updater/downloads/tlslibrary_p.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSslSocket>

#include <atomic>

namespace VexoUpdater {

namespace {

// The library once it is set up, for those who only use it when it is (TlsSha1).
std::atomic<const Internal::TlsLibrary *> g_setUpTlsLibrary { nullptr };

const Internal::TlsLibrary &tlsLibrary()
{
    // A function-local static is initialised once, even when threads call at the same time; later
    // calls return the same object.
    static const Internal::TlsLibrary library = Internal::setUpTlsLibrary();
    // Published only here, so the pointer stays null until loadTlsLibrary() first runs.
    g_setUpTlsLibrary.store(&library);
    return library;
}

} // namespace

bool loadTlsLibrary(QString *error)
{
    const Internal::TlsLibrary &library = tlsLibrary();
    // Asked only after tlsLibrary() has run, so the set-up comes before Qt loads its own library.
    if (!QSslSocket::supportsSsl()) {
        // Without a place for the text, none is built.
        if (!error)
            return false;
        // loaded is false when the file itself could not be opened. Otherwise it was opened, and
        // Qt failed on its own.
        if (!library.loaded) {
            *error = QCoreApplication::translate("VexoUpdater::TlsLibrary",
                                                 "HTTPS needs the TLS library %1, which could not "
                                                 "be loaded: %2")
                         .arg(library.file, library.error);
        } else {
            // Qt loads the library's TLS part by names of its own; the loader's reason stays
            // inside Qt.
            *error = QCoreApplication::translate("VexoUpdater::TlsLibrary",
                                                 "HTTPS needs the TLS library: %1 was loaded, but "
                                                 "the network module could not load the rest of "
                                                 "it (built for %2)")
                         .arg(library.file, QSslSocket::sslLibraryBuildVersionString());
        }
        return false;
    }

    // Qt finds its library by names of its own, in folders of its own; only the loader knows
    // whether that was the file set up here.
    const QStringList others = Internal::otherTlsLibraries(library);
    const QString qtLibrary = QSslSocket::sslLibraryVersionString();
    // Also true when the library could not be loaded at all, since kept is then false.
    if (!library.kept) {
        qWarning().noquote() << QString::fromLatin1(
                                    "The TLS library could not be set up (%1): %2 frees its "
                                    "state at exit, while threads that used it may still end.")
                                    .arg(library.error, qtLibrary);
    } else if (!others.isEmpty()
               || QSslSocket::sslLibraryVersionNumber() != long(library.version)) {
        // When only the version differs, "where" stays empty and the line names just Qt's library
        // and the one set up.
        const QString where = others.isEmpty()
            ? QString()
            : QLatin1String(" from ") + others.join(QLatin1String(", "));
        qWarning().noquote() << QString::fromLatin1(
                                    "The TLS library in use is %1%2, not %3 from %4, which was "
                                    "set up: it frees its state at exit, while threads that used "
                                    "it may still end.")
                                    .arg(qtLibrary, where, library.versionText, library.file);
    }
    return true;
}

class TlsSha1::Private
{
public:
    const Internal::TlsDigestFunctions *functions = nullptr;
    EVP_MD_CTX *context = nullptr;
};

TlsSha1::TlsSha1()
    : d(new Private)
{
    const Internal::TlsLibrary *library = g_setUpTlsLibrary.load();
    // Any missing call leaves the context null, so isValid() is false.
    if (!library || !library->kept || !library->digest.complete())
        return;
    const Internal::TlsDigestFunctions &functions = library->digest;
    d->context = functions.newContext();
    // Init succeeds only when it returns 1. On failure the context is freed, so that a half-made
    // digest never counts as valid.
    if (d->context && functions.init(d->context, functions.sha1(), nullptr) == 1) {
        // functions is set only together with a live context. The destructor and the other calls
        // therefore use it only when context is not null.
        d->functions = &functions;
    } else if (d->context) {
        functions.freeContext(d->context);
        d->context = nullptr;
    }
}

TlsSha1::~TlsSha1()
{
    if (d->context)
        d->functions->freeContext(d->context);
}

bool TlsSha1::isValid() const
{
    return d->context != nullptr;
}

bool TlsSha1::addData(const char *data, qint64 size)
{
    if (!d->context)
        return false;
    // A failed update frees the context. Every later addData() then returns false and result()
    // returns empty.
    if (d->functions->update(d->context, data, size_t(size)) == 1)
        return true;
    d->functions->freeContext(d->context);
    d->context = nullptr;
    return false;
}

QByteArray TlsSha1::result()
{
    if (!d->context)
        return QByteArray();
    // EVP_MAX_MD_SIZE holds any digest; a SHA-1 fills 20 of its bytes.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    const bool done = d->functions->final(d->context, digest, &size) == 1;
    // Freed after finishing, so a second result() returns empty and isValid() becomes false.
    d->functions->freeContext(d->context);
    d->context = nullptr;
    return done ? QByteArray(reinterpret_cast<const char *>(digest), int(size)) : QByteArray();
}

} // namespace VexoUpdater
