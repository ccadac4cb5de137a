#include "updater/downloads/tlslibrary.h"

#include <openssl/crypto.h>

namespace VexoUpdater {

bool keepTlsLibraryToTheEnd()
{
    // The first set-up decides whether the exit handler is registered; later ones, Qt's among
    // them, keep that choice.
    return OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
}

} // namespace VexoUpdater
