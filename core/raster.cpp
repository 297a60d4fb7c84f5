// Storage of large raster buffers: 2 MiB aligned and advised as transparent huge pages.
#include "raster.hpp"

#include <sys/mman.h>

#include <cstdlib>

namespace velmora::core::detail {

void* allocate_large(std::size_t bytes) {
    const std::size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    if (rounded < bytes) throw std::bad_alloc();
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (p == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    // Advice only: where the kernel has no huge pages the buffer simply keeps ordinary ones.
    (void)madvise(p, rounded, MADV_HUGEPAGE);
#endif
    return p;
}

void free_large(void* p) noexcept { std::free(p); }

}  // namespace velmora::core::detail
