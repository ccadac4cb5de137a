// Every test program that links the fixtures sets the TLS library up as the installer does,
// before its first thread: a test that downloads ends the way setuphost ends.
#include "updater/downloads/tlslibrary.h"

namespace {

const bool sTlsKeptToTheEnd = VexoUpdater::keepTlsLibraryToTheEnd();

} // namespace
