#pragma once
// Storing the transformed blocks of one macroblock into the frame store:
// prediction + residual for non-intra macroblocks, residual + 128 for intra.
#include <cstddef>
#include <cstdint>

#include "mpegvideo/idct.h"

namespace qorva {

struct BlockTarget {
    std::uint8_t* y;  // the macroblock's top-left sample in each plane (the caller
    std::uint8_t* u;  // already offset them for a bottom field picture)
    std::uint8_t* v;
    std::ptrdiff_t yStride, cStride;  // line steps, already doubled by the caller for field pictures
};

// Kernels over one 8x8 block: src is 64 values in raster order (any int16
// value), dst the block's top-left sample, stride the line step. No
// alignment required; src and the 8 rows of 8 samples at dst do not overlap.
using BlockAddFn = void (*)(std::uint8_t* dst, std::ptrdiff_t stride, const std::int16_t* src);

struct BlockKernels {
    BlockAddFn add = nullptr;  // dst = clamp(dst + src, 0, 255)
    BlockAddFn put = nullptr;  // dst = clamp(src + 128, 0, 255)
};

// The plain kernels, then SSE2 where `cpuFlags` (CpuFeatures::flags()) allows it.
void initBlockKernels(BlockKernels& k, std::uint32_t cpuFlags);

// blocks: count x 64 transformed values (count 6, 8 or 12 for chroma_format
// 1, 2, 3); fieldDct: dct_type 1 in a frame picture (luma blocks, and the
// chroma blocks of 4:2:2 and 4:4:4, on alternate lines); nonIntra: add to the
// prediction already in the target, else value + 128. Cb takes the even block
// numbers from 4, Cr the odd ones, in the order of 13818-2 6.1.3 (4:4:4: Cb 4
// top left, 6 bottom left, 8 top right, 10 bottom right). Adds leave out the
// blocks whose bit in `coded` (bit b: block b) is clear: they are all zero.
void addBlocks(const BlockKernels& k, const BlockTarget& t, const std::int16_t* blocks, int count,
               int chroma_format, bool fieldDct, bool nonIntra, unsigned coded = ~0u);

// addBlocks with kernels that transform each block before they store it and
// leave it cleared (iDCT 0 and 4 with the store). Intra macroblocks transform
// and store all `count` blocks.
struct TransformStoreKernels {
    IdctStoreFn add = nullptr;
    IdctStoreFn put = nullptr;
};
void transformBlocks(const TransformStoreKernels& k, const BlockTarget& t, std::int16_t* blocks, int count,
                     int chroma_format, bool fieldDct, bool nonIntra, unsigned coded = ~0u);

namespace detail {
// The overrides of each instruction set (one file each).
void initBlockKernelsSse2(BlockKernels& k);
}  // namespace detail

}  // namespace qorva
