#pragma once
// The kernel levels a checkasm-style test walks: plain, then each SIMD level
// this processor runs, with the flags that turn it on over the lower ones.
// Every kernel at every level is compared with the table filled at level
// plain (flags 0).
#include <cstdint>
#include <vector>

#include "platform/cpu_features.h"

namespace qorva {

struct SimdLevel {
    const char* name;
    std::uint32_t flags;
};

inline std::vector<SimdLevel> simdLevels() {
    std::vector<SimdLevel> levels{{"plain", 0}};
    const std::uint32_t have = CpuFeatures::detected();
    if (hasSimdLevel(have, kSimdLevelSse2)) levels.push_back({"SSE2", kSimdLevelSse2});
    constexpr std::uint32_t avx2 = kSimdLevelSse2 | kSimdLevelAvx2;
    if (hasSimdLevel(have, avx2)) levels.push_back({"AVX2", avx2});
    return levels;
}

}  // namespace qorva
