// The maintenance tool's INI file as it is read back at start: its variables and default
// repositories, whatever types the stored values name. Reading must neither build a type
// outside the plain ones nor reserve room for the counts that a value claims.
#include "fuzz/fuzzcommon.h"

#include "installer/core/maintenanceini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Pakmor::MaintenanceIni ini = Pakmor::MaintenanceIni::read(KwFuzz::bytes(data, size));
    for (const Pakmor::Repository &repository : ini.defaultRepositories)
        repository.url().toString();
    return 0;
}
