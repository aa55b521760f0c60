// Large zeroed blocks straight from the system's pages: a page costs memory only once it is
// written, and freeing gives the pages back. (The allocator would serve a block of this size
// again from its heap after the first is freed, and zero all of it there.)
#pragma once

#include <cstddef>

namespace lumo482 {

// Zeroed, aligned to a page; nullptr when the system has no memory for it.
void* allocate_zeroed_pages(size_t bytes);
// Gives back a block from allocate_zeroed_pages; `bytes` as asked for.
void free_zeroed_pages(void* block, size_t bytes);

}  // namespace lumo482
