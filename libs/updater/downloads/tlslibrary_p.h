// The platform part of the TLS library's set-up: loading the library by the name the build's
// headers give it, and finding the other copies loaded into the process.
#ifndef KW_UPDATER_DOWNLOADS_TLSLIBRARY_P_H
#define KW_UPDATER_DOWNLOADS_TLSLIBRARY_P_H

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <openssl/evp.h>

#include <cstddef>

namespace VexoUpdater {
namespace Internal {

// The library's calls that compute a message digest, typed as the build's headers declare them
// (nothing of the library is linked: they are looked up in the library loaded).
struct TlsDigestFunctions
{
    EVP_MD_CTX *(*newContext)() = nullptr;
    void (*freeContext)(EVP_MD_CTX *context) = nullptr;
    const EVP_MD *(*sha1)() = nullptr;
    int (*init)(EVP_MD_CTX *context, const EVP_MD *type, ENGINE *engine) = nullptr;
    int (*update)(EVP_MD_CTX *context, const void *data, size_t size) = nullptr;
    int (*final)(EVP_MD_CTX *context, unsigned char *digest, unsigned int *size) = nullptr;

    bool complete() const { return newContext && freeContext && sha1 && init && update && final; }
};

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
    // The library's message digests, resolved when it was set up; null where one is missing.
    TlsDigestFunctions digest;
};

// Loads the library and sets it up with its exit handler off; it stays loaded to the end.
TlsLibrary setUpTlsLibrary();

// The files of the TLS libraries loaded in the process other than library.
QStringList otherTlsLibraries(const TlsLibrary &library);

} // namespace Internal
} // namespace VexoUpdater

#endif // KW_UPDATER_DOWNLOADS_TLSLIBRARY_P_H
