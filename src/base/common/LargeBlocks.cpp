/*
 * Sets malloc's mmap threshold explicitly, which also stops glibc from adjusting it.
 */
#include "common/LargeBlocks.h"

#include <malloc.h>

namespace Common {

void returnLargeBlocksOnceFreed()
{
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(LargeBlockSize));
}

} // namespace Common
