#include "Keyloft/model/ReleasedMemory.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace keyloft {

void ReleasedMemory::giveBack() noexcept
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace keyloft
