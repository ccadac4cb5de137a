#include "setuphost/memorypolicy.h"

#include <malloc.h>

namespace Pakmor {

void applyMemoryPolicy()
{
    // The C library's allocator makes an arena per thread as threads contend; its per-thread
    // caches keep small allocations fast without them.
    mallopt(M_ARENA_MAX, 1);
}

} // namespace Pakmor
