// Every SIMD level of the picture-fit kernels against the plain twins, on
// random input (seed printed) and on the extremes of each kernel's contract,
// with guard bands around the outputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/fit_kernels.h"
#include "platform/cpu_features.h"
#include "tests/simd_levels.h"

namespace qorva {
namespace {

constexpr int kGuard = 32;
constexpr std::uint8_t kGuardByte = 0xA5;

// An output buffer with guard bands on both sides.
template <class T>
struct Guarded {
    std::vector<T> buf;
    explicit Guarded(int n) : buf(n + 2 * kGuard) { std::memset(buf.data(), kGuardByte, buf.size() * sizeof(T)); }
    T* data() { return buf.data() + kGuard; }
    bool guardsIntact() const {
        const auto* b = reinterpret_cast<const std::uint8_t*>(buf.data());
        std::size_t g = kGuard * sizeof(T), total = buf.size() * sizeof(T);
        for (std::size_t i = 0; i < g; ++i)
            if (b[i] != kGuardByte || b[total - 1 - i] != kGuardByte) return false;
        return true;
    }
};

// One random (or extreme) case for every kernel.
struct Case {
    int n = 0;
    std::vector<std::uint8_t> bytes[4];  // source rows
    std::vector<std::int16_t> scaled;    // a scale-64 row, 0..16320
    std::vector<std::int32_t> index2, index4;
    std::vector<std::int16_t> frac, weight4;
    std::vector<std::uint32_t> wide;            // a pixel x 16-bit weight row, below 2^24
    std::vector<std::int32_t> frac16;
    std::vector<std::uint16_t> weight16;        // 4 per output, summing to at most 65536
    int rowFrac = 0, rowFrac16 = 0;
    std::int16_t rowWeight[4]{};
    std::uint16_t rowWeight16[4]{};
};

// Four non-negative weights summing to at most 16384.
void randomWeights(std::mt19937& rng, std::int16_t* w, bool exactSum) {
    int left = 16384;
    for (int k = 0; k < 3; ++k) {
        w[k] = static_cast<std::int16_t>(std::uniform_int_distribution<int>(0, left)(rng));
        left -= w[k];
    }
    w[3] = static_cast<std::int16_t>(exactSum ? left : std::uniform_int_distribution<int>(0, left)(rng));
}

Case randomCase(std::mt19937& rng, int n, int mode) {
    // mode 0 random, 1 extremes (0/255 alternating, fractions 0 and 32767,
    // the whole weight on one tap), 2 flat white.
    Case c;
    c.n = n;
    const int srcLen = 2 * n + 8;
    auto byte = [&](int i) -> std::uint8_t {
        if (mode == 1) return (i & 1) ? 255 : 0;
        if (mode == 2) return 255;
        return static_cast<std::uint8_t>(rng() & 0xFF);
    };
    for (auto& row : c.bytes) {
        row.resize(srcLen);
        for (int i = 0; i < srcLen; ++i) row[i] = byte(i + static_cast<int>(rng() & 1));
    }
    c.scaled.resize(srcLen);
    for (int i = 0; i < srcLen; ++i)
        c.scaled[i] = static_cast<std::int16_t>(mode == 0 ? std::uniform_int_distribution<int>(0, 16320)(rng)
                                                          : mode == 2 ? 16320 : ((i & 1) ? 16320 : 0));
    c.wide.resize(srcLen);
    for (int i = 0; i < srcLen; ++i)
        c.wide[i] = mode == 0 ? std::uniform_int_distribution<std::uint32_t>(0, 255u * 65536)(rng)
                              : (mode == 2 || (i & 1)) ? 255u * 65536 : 0;
    c.frac16.resize(n);
    c.weight16.resize(4 * n);
    c.index2.resize(n);
    c.index4.resize(n);
    c.frac.resize(n);
    c.weight4.resize(4 * n);
    for (int i = 0; i < n; ++i) {
        c.index2[i] = std::uniform_int_distribution<int>(0, srcLen - 2)(rng);
        c.index4[i] = std::uniform_int_distribution<int>(0, srcLen - 4)(rng);
        c.frac[i] = static_cast<std::int16_t>(mode == 0 ? std::uniform_int_distribution<int>(0, 32767)(rng)
                                                        : (i & 2) ? 32767 : 0);
        c.frac16[i] = mode == 0 ? std::uniform_int_distribution<int>(0, 65535)(rng) : (i & 2) ? 65535 : 0;
        if (mode == 0) {
            randomWeights(rng, &c.weight4[4 * i], (i & 1) != 0);
            int left = 65536;
            for (int k = 0; k < 4; ++k) {
                int v = std::uniform_int_distribution<int>(0, std::min(left, 65535))(rng);
                c.weight16[4 * i + k] = static_cast<std::uint16_t>(v);
                left -= v;
            }
        } else {
            for (int k = 0; k < 4; ++k) {
                c.weight4[4 * i + k] = k == (i & 3) ? 16384 : 0;
                c.weight16[4 * i + k] = k == (i & 3) ? 65535 : 0;
            }
        }
    }
    c.rowFrac = mode == 0 ? std::uniform_int_distribution<int>(0, 32767)(rng) : 32767;
    c.rowFrac16 = mode == 0 ? std::uniform_int_distribution<int>(0, 65535)(rng) : 65535;
    if (mode == 0) {
        int left = 65536;
        for (auto& v : c.rowWeight16) {
            v = static_cast<std::uint16_t>(std::uniform_int_distribution<int>(0, std::min(left, 65535))(rng));
            left -= v;
        }
    } else {
        c.rowWeight16[2] = 65535;
    }
    if (mode == 0)
        randomWeights(rng, c.rowWeight, true);
    else
        c.rowWeight[1] = 16384;
    return c;
}

// Runs every kernel of `k` on the case; returns the outputs, one vector per
// kernel, or fails the test on a broken guard band.
std::vector<std::vector<std::uint8_t>> runAll(const FitKernels& k, const Case& c) {
    const int n = c.n;
    std::vector<std::vector<std::uint8_t>> out;
    auto keep = [&](auto& g, const char* what) {
        EXPECT_TRUE(g.guardsIntact()) << what << " n=" << n;
        const auto* b = reinterpret_cast<const std::uint8_t*>(g.data());
        out.emplace_back(b, b + n * sizeof(*g.data()));
    };
    {
        Guarded<std::int16_t> d(n);
        k.horizontal2(c.bytes[0].data(), c.index2.data(), c.frac.data(), d.data(), n);
        keep(d, "horizontal2");
    }
    {
        Guarded<std::uint8_t> d(n);
        k.vertical2Final(c.scaled.data(), c.scaled.data() + 3, c.rowFrac, d.data(), n);
        keep(d, "vertical2Final");
    }
    {
        Guarded<std::int16_t> d(n);
        k.vertical2(c.bytes[0].data(), c.bytes[1].data(), c.rowFrac, d.data(), n);
        keep(d, "vertical2");
    }
    {
        Guarded<std::uint8_t> d(n);
        k.horizontal2Final(c.scaled.data(), c.index2.data(), c.frac.data(), d.data(), n);
        keep(d, "horizontal2Final");
    }
    {
        Guarded<std::int16_t> d(n);
        const std::uint8_t* rows[4] = {c.bytes[0].data(), c.bytes[1].data(), c.bytes[2].data(), c.bytes[3].data()};
        k.vertical4(rows, c.rowWeight, d.data(), n);
        keep(d, "vertical4");
    }
    {
        Guarded<std::uint8_t> d(n);
        k.horizontal4Final(c.scaled.data(), c.index4.data(), c.weight4.data(), d.data(), n);
        keep(d, "horizontal4Final");
    }
    {
        Guarded<std::uint32_t> d(n);
        k.exactVertical2(c.bytes[0].data(), c.bytes[1].data(), c.rowFrac16, d.data(), n);
        keep(d, "exactVertical2");
    }
    {
        Guarded<std::uint32_t> d(n);
        const std::uint8_t* rows[4] = {c.bytes[0].data(), c.bytes[1].data(), c.bytes[2].data(), c.bytes[3].data()};
        k.exactVertical4(rows, c.rowWeight16, d.data(), n);
        keep(d, "exactVertical4");
    }
    {
        Guarded<std::uint8_t> d(n);
        k.exactHorizontal2(c.wide.data(), c.index2.data(), c.frac16.data(), d.data(), n);
        keep(d, "exactHorizontal2");
    }
    {
        Guarded<std::uint8_t> d(n);
        k.exactHorizontal4(c.wide.data(), c.index4.data(), c.weight16.data(), d.data(), n);
        keep(d, "exactHorizontal4");
    }
    return out;
}

const char* const kKernelNames[] = {"horizontal2", "vertical2Final", "vertical2",
                                    "horizontal2Final", "vertical4", "horizontal4Final",
                                    "exactVertical2", "exactVertical4", "exactHorizontal2",
                                    "exactHorizontal4"};

TEST(FitKernels, EveryLevelMatchesThePlainKernels) {
    const unsigned seed = std::random_device{}();
    std::printf("fit kernels seed %u\n", seed);
    std::mt19937 rng(seed);
    FitKernels plain;
    initFitKernels(plain, 0);
    for (const SimdLevel& level : simdLevels()) {
        FitKernels simd;
        initFitKernels(simd, level.flags);
        for (int mode = 0; mode < 3; ++mode)
            for (int n : {0, 1, 7, 8, 15, 16, 17, 31, 33, 64, 100, 352, 721}) {
                Case c = randomCase(rng, n, mode);
                auto want = runAll(plain, c);
                auto got = runAll(simd, c);
                for (std::size_t k = 0; k < want.size(); ++k)
                    ASSERT_EQ(want[k], got[k]) << level.name << " " << kKernelNames[k] << " mode " << mode
                                               << " n " << n << " seed " << seed;
            }
    }
}

// The rounding the 16-bit kernels keep: a flat area keeps its value exactly,
// and a two-tap result is within one of the exactly rounded bilinear value.
TEST(FitKernels, TwoTapRoundingIsWithinOneOfExact) {
    FitKernels k;
    initFitKernels(k, 0);
    std::mt19937 rng(7);
    for (int trial = 0; trial < 20000; ++trial) {
        std::uint8_t p[4];
        for (auto& v : p) v = static_cast<std::uint8_t>(rng() & 0xFF);
        if (trial < 256) p[0] = p[1] = p[2] = p[3] = static_cast<std::uint8_t>(trial);
        int fx = static_cast<int>(rng() & 0xFFFF), fy = static_cast<int>(rng() & 0xFFFF);
        std::int32_t idx = 0;
        std::int16_t fx15 = static_cast<std::int16_t>(fx >> 1);
        // Filter 2: horizontal then vertical.
        std::int16_t h0, h1;
        k.horizontal2(p, &idx, &fx15, &h0, 1);
        k.horizontal2(p + 2, &idx, &fx15, &h1, 1);
        std::uint8_t out2;
        k.vertical2Final(&h0, &h1, fy >> 1, &out2, 1);
        // Filter 3: vertical then horizontal.
        std::uint8_t r0[2] = {p[0], p[1]}, r1[2] = {p[2], p[3]};
        std::int16_t v[2];
        k.vertical2(r0, r1, fy >> 1, v, 2);
        std::uint8_t out3;
        k.horizontal2Final(v, &idx, &fx15, &out3, 1);
        double ex = ((p[0] * (65536.0 - fx) + p[1] * fx) * (65536.0 - fy) + (p[2] * (65536.0 - fx) + p[3] * fx) * fy) /
                    4294967296.0;
        ASSERT_NEAR(out2, ex, 1.0) << trial;
        ASSERT_NEAR(out3, ex, 1.0) << trial;
        if (p[0] == p[1] && p[1] == p[2] && p[2] == p[3]) {
            ASSERT_EQ(out2, p[0]);
            ASSERT_EQ(out3, p[0]);
        }
    }
}

}  // namespace
}  // namespace qorva
