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
#include <utility>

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

// The whole pages inside [p, p + size), or an empty range.
std::pair<std::uintptr_t, std::uintptr_t> innerPages(const void* p, std::size_t size) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + size) & ~(page - 1);
    return {start, end > start ? end : start};
}

void adviseHuge(void* p, std::size_t size) {
#ifdef MADV_HUGEPAGE
    // Read buffers of megabytes: large pages where the system allows them.
    const auto [start, end] = innerPages(p, size);
    if (end - start >= kHugeFrom) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)p;
    (void)size;
#endif
}

}  // namespace

void alignedPopulate(void* p, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
    const auto [start, end] = innerPages(p, size);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)size;
#endif
}

void* alignedAlloc(std::size_t size, bool clear, bool mapNow) {
    AlignedTable& t = table();
    std::lock_guard lock(t.mutex);
    if (t.blocks.size() >= kMaxAlignedBlocks) return nullptr;
    // aligned_alloc wants a multiple of the alignment; a zero-size request
    // still gets a distinct block.
    std::size_t rounded = (size + 15) & ~std::size_t{15};
    if (rounded < size) return nullptr;
    const std::size_t bytes = rounded ? rounded : 16;
    // calloc knows when its memory comes fresh (zeroed) from the system and
    // then skips the clearing pass; its blocks are 16-byte aligned here.
    const bool viaCalloc = clear && alignof(std::max_align_t) >= 16;
    void* p = viaCalloc ? std::calloc(1, bytes) : std::aligned_alloc(16, bytes);
    if (!p) return nullptr;
    if (rounded >= kPopulateFrom) {
        adviseHuge(p, rounded);
        if (mapNow) alignedPopulate(p, rounded);
    }
    if (clear && !viaCalloc) std::memset(p, 0, bytes);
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
