// The platform part of the TLS library's set-up: loading the library by the name the build's
// headers give it, and finding the other copies loaded into the process.
#ifndef KW_UPDATER_DOWNLOADS_TLSLIBRARY_P_H
#define KW_UPDATER_DOWNLOADS_TLSLIBRARY_P_H

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace VexoUpdater {
namespace Internal {

struct TlsLibrary
{
    bool loaded = false;
    // Its exit handler is off.
    bool kept = false;
    // Where it was loaded from, and where in memory (to tell it from other copies); the name
    // it was looked for by when it could not be loaded.
    QString file;
    quintptr loadAddress = 0;
    // As OpenSSL_version_num() and OpenSSL_version() give it, comparable with what
    // QSslSocket::sslLibraryVersionNumber() says of Qt's.
    qulonglong version = 0;
    QString versionText;
    // Why it was not loaded or set up.
    QString error;
};

// Loads the library and sets it up with its exit handler off; it stays loaded to the end.
TlsLibrary setUpTlsLibrary();

// The files of the TLS libraries loaded in the process other than library.
QStringList otherTlsLibraries(const TlsLibrary &library);

} // namespace Internal
} // namespace VexoUpdater

#endif // KW_UPDATER_DOWNLOADS_TLSLIBRARY_P_H
