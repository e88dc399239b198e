#include "base/aligned.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace qorva {
namespace {

struct AlignedTable {
    std::mutex mutex;
    std::unordered_map<const void*, std::size_t> blocks;  // aligned address -> size
};

AlignedTable& table() {
    static AlignedTable t;
    return t;
}

// Large blocks (picture stores, read buffers) are written soon after they
// are made: their pages are mapped in one call rather than one fault at a
// time. Advisory: kernels without MADV_POPULATE_WRITE leave the faults.
constexpr std::size_t kPopulateFrom = 64 * 1024;
constexpr std::size_t kHugeFrom = 4 * 1024 * 1024;

void populate(void* p, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + size) & ~(page - 1);
    if (end <= start) return;
#ifdef MADV_HUGEPAGE
    // Read buffers of megabytes: large pages where the system allows them.
    if (end - start >= kHugeFrom) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#endif
    madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)size;
#endif
}

}  // namespace

void* alignedAlloc(std::size_t size, bool clear) {
    AlignedTable& t = table();
    std::lock_guard lock(t.mutex);
    if (t.blocks.size() >= kMaxAlignedBlocks) return nullptr;
    // aligned_alloc wants a multiple of the alignment; a zero-size request
    // still gets a distinct block.
    std::size_t rounded = (size + 15) & ~std::size_t{15};
    if (rounded < size) return nullptr;
    void* p = nullptr;
    if (clear && alignof(std::max_align_t) >= 16) {
        // calloc knows when its memory comes fresh (zeroed) from the system
        // and then skips the clearing pass.
        p = std::calloc(1, rounded ? rounded : 16);
        if (!p) return nullptr;
        if (rounded >= kPopulateFrom) populate(p, rounded);
    } else {
        p = std::aligned_alloc(16, rounded ? rounded : 16);
        if (!p) return nullptr;
        if (rounded >= kPopulateFrom) populate(p, rounded);
        if (clear) std::memset(p, 0, rounded ? rounded : 16);
    }
    t.blocks.emplace(p, size);
    return p;
}

void alignedFree(void* block) {
    if (!block) return;
    AlignedTable& t = table();
    std::lock_guard lock(t.mutex);
    if (t.blocks.erase(block)) std::free(block);
}

std::size_t alignedSizeOf(const void* block) {
    AlignedTable& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.blocks.find(block);
    return it == t.blocks.end() ? 0 : it->second;
}

std::size_t alignedBlockCount() {
    AlignedTable& t = table();
    std::lock_guard lock(t.mutex);
    return t.blocks.size();
}

}  // namespace qorva
