#include "updater/downloads/tlslibrary_p.h"

#include <QFile>

#include <openssl/crypto.h>
#include <openssl/opensslv.h>

#include <cstring>

#include <dlfcn.h>
#include <link.h>

#define KW_TLS_QUOTE(x) #x
#define KW_TLS_QUOTE_VALUE(x) KW_TLS_QUOTE(x)

namespace VexoUpdater {
namespace Internal {

namespace {

// The library the headers of the build describe: the flags and signatures used here are theirs.
#ifdef OPENSSL_SHLIB_VERSION
const char scTlsLibraryName[] = "libcrypto.so." KW_TLS_QUOTE_VALUE(OPENSSL_SHLIB_VERSION);
#else
const char scTlsLibraryName[] = "libcrypto.so." SHLIB_VERSION_NUMBER;
#endif
// Any copy, whatever its version: Qt looks for the library under several names.
const char scTlsLibraryPrefix[] = "libcrypto.so";

using TlsInit = int (*)(uint64_t, const OPENSSL_INIT_SETTINGS *);
using TlsVersionNumber = unsigned long (*)();
using TlsVersionText = const char *(*)(int);

QString dlErrorText()
{
    const char *error = dlerror();
    return error ? QString::fromLocal8Bit(error) : QString();
}

struct TlsLibrarySearch
{
    quintptr exceptAddress = 0;
    QStringList files;
};

int collectTlsLibrary(dl_phdr_info *info, size_t, void *data)
{
    auto *search = static_cast<TlsLibrarySearch *>(data);
    const char *name = info->dlpi_name;
    if (!name || !*name)
        return 0;
    const char *slash = std::strrchr(name, '/');
    const char *fileName = slash ? slash + 1 : name;
    if (std::strncmp(fileName, scTlsLibraryPrefix, sizeof(scTlsLibraryPrefix) - 1) == 0
        && quintptr(info->dlpi_addr) != search->exceptAddress) {
        search->files.append(QFile::decodeName(name));
    }
    return 0;
}

// Looks the call name up in the library of handle as the type of *call; null when it lacks it.
template<typename Call> void resolveTlsCall(void *handle, const char *name, Call *call)
{
    *call = reinterpret_cast<Call>(dlsym(handle, name));
}

} // namespace

TlsLibrary setUpTlsLibrary()
{
    TlsLibrary library;
    library.file = QString::fromLatin1(scTlsLibraryName);
    // Never unloaded: Qt keeps the one it loads to the end too, and this may be the same.
    void *const handle = dlopen(scTlsLibraryName, RTLD_LAZY | RTLD_NODELETE);
    if (!handle) {
        library.error = dlErrorText();
        return library;
    }
    library.loaded = true;
    link_map *map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map) {
        if (map->l_name && *map->l_name)
            library.file = QFile::decodeName(map->l_name);
        library.loadAddress = quintptr(map->l_addr);
    }

    const auto init = reinterpret_cast<TlsInit>(dlsym(handle, "OPENSSL_init_crypto"));
    const auto versionNumber
        = reinterpret_cast<TlsVersionNumber>(dlsym(handle, "OpenSSL_version_num"));
    const auto versionText = reinterpret_cast<TlsVersionText>(dlsym(handle, "OpenSSL_version"));
    if (!init || !versionNumber || !versionText) {
        library.error = dlErrorText();
        return library;
    }
    // The first set-up decides whether the exit handler is registered; later ones, Qt's among
    // them, keep that choice.
    library.kept = init(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    if (!library.kept)
        library.error = QLatin1String("its set-up failed");
    library.version = versionNumber();
    library.versionText = QString::fromLatin1(versionText(OPENSSL_VERSION));
    TlsDigestFunctions &digest = library.digest;
    resolveTlsCall(handle, "EVP_MD_CTX_new", &digest.newContext);
    resolveTlsCall(handle, "EVP_MD_CTX_free", &digest.freeContext);
    resolveTlsCall(handle, "EVP_sha1", &digest.sha1);
    resolveTlsCall(handle, "EVP_DigestInit_ex", &digest.init);
    resolveTlsCall(handle, "EVP_DigestUpdate", &digest.update);
    resolveTlsCall(handle, "EVP_DigestFinal_ex", &digest.final);
    return library;
}

QStringList otherTlsLibraries(const TlsLibrary &library)
{
    TlsLibrarySearch search;
    search.exceptAddress = library.loaded ? library.loadAddress : ~quintptr(0);
    dl_iterate_phdr(collectTlsLibrary, &search);
    return search.files;
}

} // namespace Internal
} // namespace VexoUpdater
