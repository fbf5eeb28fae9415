#include "platform/allocator.hpp"

#include <cstdlib>  // defines __GLIBC__ on the GNU C library
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace murdal::allocator {

void tune_for_batch_run() {
#if defined(__GLIBC__)
  // Blocks up to 32 MiB (the largest threshold allowed) come from the heap, not from mmap.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  // The heap's top is never trimmed below 1 GiB of free space, and grows 64 MiB at a time.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_TOP_PAD, 64 << 20);
#endif
}

}  // namespace murdal::allocator
