#include "mpegvideo/block_store.h"

#include <algorithm>

#include "platform/cpu_features.h"

namespace qorva {

namespace {
void addBlockPlain(std::uint8_t* dst, std::ptrdiff_t stride, const std::int16_t* src) {
    for (int r = 0; r < 8; ++r, dst += stride, src += 8)
        for (int i = 0; i < 8; ++i) dst[i] = static_cast<std::uint8_t>(std::clamp(dst[i] + src[i], 0, 255));
}
void putBlockPlain(std::uint8_t* dst, std::ptrdiff_t stride, const std::int16_t* src) {
    for (int r = 0; r < 8; ++r, dst += stride, src += 8)
        for (int i = 0; i < 8; ++i) dst[i] = static_cast<std::uint8_t>(std::clamp(src[i] + 128, 0, 255));
}
}  // namespace

void initBlockKernels(BlockKernels& k, std::uint32_t cpuFlags) {
    k.add = addBlockPlain;
    k.put = putBlockPlain;
#if defined(__x86_64__) || defined(__i386__)
    if (hasSimdLevel(cpuFlags, kSimdLevelSse2)) detail::initBlockKernelsSse2(k);
#endif
}

namespace {
// fn(dst, stride, block b) for every block b of `coded` at its place; intra
// macroblocks store every block, since each of their samples is written.
template <typename Fn>
void placeBlocks(Fn&& fn, const BlockTarget& t, int count, int chroma_format, bool fieldDct, bool nonIntra,
                 unsigned coded) {
    if (!nonIntra) coded = ~0u;
    // Never more blocks than the chroma format's macroblock holds: extra ones
    // would land outside it.
    count = std::min(count, chroma_format == 3 ? 12 : chroma_format == 2 ? 8 : 6);
    // Luma: frame DCT puts the four blocks in quadrants; field DCT puts blocks
    // 0/1 on the even lines and 2/3 on the odd lines of the macroblock.
    const std::ptrdiff_t ys = fieldDct ? 2 * t.yStride : t.yStride;
    const std::ptrdiff_t yRow = fieldDct ? t.yStride : 8 * t.yStride;  // where blocks 2/3 start
    for (int b = 0; b < 4 && b < count; ++b)
        if (coded & (1u << b)) fn(t.y + 8 * (b & 1) + ((b & 2) ? yRow : 0), ys, b);

    // Chroma: 4:2:0 has one block per component. 4:2:2 and 4:4:4 stack two
    // block rows, on alternate lines under field DCT like the luma.
    const std::ptrdiff_t cs = (fieldDct && chroma_format != 1) ? 2 * t.cStride : t.cStride;
    const std::ptrdiff_t cRow = (fieldDct && chroma_format != 1) ? t.cStride : 8 * t.cStride;
    for (int b = 4; b < count; ++b) {
        if (!(coded & (1u << b))) continue;
        std::uint8_t* plane = (b & 1) ? t.v : t.u;
        const int n = (b - 4) >> 1;  // 0.. within the component
        // n: 0 top left, 1 bottom left, 2 top right, 3 bottom right.
        fn(plane + ((n & 1) ? cRow : 0) + ((n & 2) ? 8 : 0), cs, b);
    }
}
}  // namespace

void addBlocks(const BlockKernels& k, const BlockTarget& t, const std::int16_t* blocks, int count,
               int chroma_format, bool fieldDct, bool nonIntra, unsigned coded) {
    const BlockAddFn fn = nonIntra ? k.add : k.put;
    placeBlocks([&](std::uint8_t* dst, std::ptrdiff_t stride, int b) { fn(dst, stride, blocks + 64 * b); }, t, count,
                chroma_format, fieldDct, nonIntra, coded);
}

void transformBlocks(const TransformStoreKernels& k, const BlockTarget& t, std::int16_t* blocks, int count,
                     int chroma_format, bool fieldDct, bool nonIntra, unsigned coded) {
    const IdctStoreFn fn = nonIntra ? k.add : k.put;
    placeBlocks([&](std::uint8_t* dst, std::ptrdiff_t stride, int b) { fn(blocks + 64 * b, dst, stride); }, t, count,
                chroma_format, fieldDct, nonIntra, coded);
}

}  // namespace qorva
