#include "updater/downloads/tlslibrary.h"

#include "updater/downloads/tlslibrary_p.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSslSocket>

namespace VexoUpdater {

namespace {

const Internal::TlsLibrary &tlsLibrary()
{
    static const Internal::TlsLibrary library = Internal::setUpTlsLibrary();
    return library;
}

} // namespace

bool loadTlsLibrary(QString *error)
{
    const Internal::TlsLibrary &library = tlsLibrary();
    if (!QSslSocket::supportsSsl()) {
        if (!error)
            return false;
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
    if (!library.kept) {
        qWarning().noquote() << QString::fromLatin1(
                                    "The TLS library could not be set up (%1): %2 frees its "
                                    "state at exit, while threads that used it may still end.")
                                    .arg(library.error, qtLibrary);
    } else if (!others.isEmpty()
               || QSslSocket::sslLibraryVersionNumber() != long(library.version)) {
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

} // namespace VexoUpdater
