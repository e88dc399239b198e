#pragma once
// Stands for the CPUID probe. Detected once; the mask lets tests, fuzzers and
// the --no-simd flag force the plain kernels.
#include <cstdint>

namespace qorva {

enum CpuFeature : std::uint32_t {
    CPU_MMX = 1u << 0,
    CPU_SSE = 1u << 1,
    CPU_SSE2 = 1u << 2,
    CPU_SSSE3 = 1u << 3,
    CPU_SSE41 = 1u << 4,
    CPU_AVX = 1u << 5,
    CPU_AVX2 = 1u << 6,
    CPU_FMA = 1u << 7,
};

// The levels of the kernel tables. Every engine fills its table with the
// plain kernels first, then overrides them level by level, lowest first, with
// each level whose features are all in the flags. The AVX2 files are compiled
// with -mavx2 -mfma, so their level needs both features.
inline constexpr std::uint32_t kSimdLevelSse2 = CPU_SSE2;
inline constexpr std::uint32_t kSimdLevelAvx2 = CPU_AVX2 | CPU_FMA;

constexpr bool hasSimdLevel(std::uint32_t cpuFlags, std::uint32_t level) { return (cpuFlags & level) == level; }

class CpuFeatures {
public:
    // What the processor offers, less what has been masked off.
    static std::uint32_t flags();
    // Keeps only the features in `mask` (0 forces the plain code everywhere).
    // Read by engines when they open, so set it before opening any.
    static void setMask(std::uint32_t mask);
    static std::uint32_t detected();
    // The processor probe of the MPEG output's processor modes, a bit mask:
    // 0x1 the probe ran, 0x2 standard leaves, 0x4 extended leaves, 0x10 time
    // stamp counter, 0x20 MMX, 0x40 conditional moves, 0x1000 leaf 1 EDX bit
    // 12, 0x600 SSE, 0x80 3DNow!, 0x100 / 0x200 / 0x800 the AMD extensions.
    // 0 on processors without the instruction.
    static std::uint32_t processorMask();
};

}  // namespace qorva
