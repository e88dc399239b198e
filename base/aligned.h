#pragma once
// 16-byte aligned blocks for planes and SIMD buffers, recorded with their
// size in one table of live blocks, so the size of a block can be asked
// later (the codec state blocks rely on it). The table holds at most 10000
// blocks; past that, and when memory runs out, the allocation gives null.
#include <cstddef>

namespace qorva {

inline constexpr std::size_t kMaxAlignedBlocks = 10000;

// Blocks of 64 KiB and more have their pages mapped at once, unless
// `mapNow` is false: a block that may stay mostly unused (a read-ahead
// buffer) then maps them with alignedPopulate just before it writes them.
void* alignedAlloc(std::size_t size, bool clear = false, bool mapNow = true);
// Maps the whole pages inside [p, p + size) for writing in one call
// (advisory: without kernel support the pages fault in one at a time).
void alignedPopulate(void* p, std::size_t size);
inline void* alignedCalloc(std::size_t size) { return alignedAlloc(size, true); }
// Blocks that are not in the table (and null) are ignored.
void alignedFree(void* block);
// The recorded size, or 0 for a block not in the table.
std::size_t alignedSizeOf(const void* block);
std::size_t alignedBlockCount();

}  // namespace qorva
