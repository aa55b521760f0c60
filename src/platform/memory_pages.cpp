#include "platform/memory_pages.h"

#include <sys/mman.h>

#include <cstdlib>

namespace lumo482 {

// AddressSanitizer watches only the allocator's blocks: under it, the allocator's calloc keeps
// the bounds checked.
#if defined(__SANITIZE_ADDRESS__)
#define LUMO482_PAGES_FROM_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMO482_PAGES_FROM_ALLOCATOR 1
#endif
#endif

void* allocate_zeroed_pages(size_t bytes) {
#if defined(LUMO482_PAGES_FROM_ALLOCATOR)
    return std::calloc(1, bytes);
#else
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
#endif
}

void free_zeroed_pages(void* block, size_t bytes) {
    if (block == nullptr) return;
#if defined(LUMO482_PAGES_FROM_ALLOCATOR)
    (void)bytes;
    std::free(block);
#else
    munmap(block, bytes);
#endif
}

}  // namespace lumo482
