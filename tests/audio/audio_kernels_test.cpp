// Every SIMD kernel against its plain twin, level by level, on random (seed
// printed) and extreme input, with guard bands around the outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "audio/mpeg_audio_decoder.h"
#include "audio/resampler.h"
#include "base/aligned.h"
#include "platform/cpu_features.h"
#include "tests/simd_levels.h"

namespace qorva {
namespace {

constexpr float kGuardF = -12345.678f;
constexpr std::int16_t kGuard16 = 0x5A5A;

Resampler::Kernels resamplerKernels(std::uint32_t flags) {
    Resampler::Kernels k;
    Resampler::initKernels(k, flags);
    return k;
}

MpegAudioDecoder::Kernels synthKernels(std::uint32_t flags) {
    MpegAudioDecoder::Kernels k;
    MpegAudioDecoder::initKernels(k, flags);
    return k;
}

std::uint32_t printedSeed() {
    std::uint32_t seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    return seed;
}

// Aligned scratch that frees itself.
template <typename T>
struct Block {
    explicit Block(std::size_t n) : p(static_cast<T*>(alignedAlloc(n * sizeof(T), true))), n(n) {}
    ~Block() { alignedFree(p); }
    T* p;
    std::size_t n;
};

TEST(AudioKernels, ResampleRunBitExact) {
    std::mt19937 rng(printedSeed());
    const auto plain = resamplerKernels(0);
    constexpr int kStride = 448, kPhases = 5, kCount = 64, kInPairs = 2048;
    Block<double> coef(kStride * kPhases), in(2 * kInPairs + 1);
    int taps[kPhases];
    std::int32_t offset[kCount];
    std::uint8_t phase[kCount];
    for (auto [name, flags] : simdLevels()) {
        const auto k = resamplerKernels(flags);
        for (int iter = 0; iter < 40; ++iter) {
            bool extreme = iter % 3 == 0;
            for (int p = 0; p < kPhases; ++p) taps[p] = 8 * (1 + static_cast<int>(rng() % (kStride / 8)));
            for (int i = 0; i < kStride * kPhases; ++i)
                coef.p[i] = extreme ? (i % 2 ? 1.0 : -1.0)
                                    : std::ldexp(static_cast<double>(rng()) / 4294967296.0 - 0.5, -int(rng() % 6));
            // `in` may sit at any double: start it one past an aligned address.
            for (int i = 0; i < 2 * kInPairs; ++i)
                in.p[1 + i] = extreme ? ((i / 2) % 2 ? 32767.0 : -32768.0) : static_cast<double>(static_cast<std::int16_t>(rng()));
            for (int i = 0; i < kCount; ++i) {
                phase[i] = static_cast<std::uint8_t>(rng() % kPhases);
                offset[i] = static_cast<std::int32_t>(rng() % (kInPairs - kStride));
            }
            // Guard bands of two values on each side.
            std::vector<double> a(2 * kCount + 4, kGuardF), b(2 * kCount + 4, kGuardF);
            plain.run(in.p + 1, coef.p, kStride, taps, offset, phase, kCount, a.data() + 2);
            k.run(in.p + 1, coef.p, kStride, taps, offset, phase, kCount, b.data() + 2);
            ASSERT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(double))) << name << " iteration " << iter;
            ASSERT_EQ(b[1], kGuardF);
            ASSERT_EQ(b[2 * kCount + 2], kGuardF);
        }
    }
}

TEST(AudioKernels, SynthesisBitExact) {
    std::mt19937 rng(printedSeed());
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const auto plain = synthKernels(0);
    Block<float> cos(32 * 32), win(512), ring(1024), s(32), outA(32 + 16), outB(32 + 16);
    for (auto [name, flags] : simdLevels()) {
        const auto k = synthKernels(flags);
        for (int iter = 0; iter < 200; ++iter) {
            bool extreme = iter % 4 == 0;
            for (std::size_t i = 0; i < cos.n; ++i) cos.p[i] = extreme ? 1.0f : u(rng);
            for (std::size_t i = 0; i < win.n; ++i) win.p[i] = extreme ? (i % 2 ? -1.1449890f : 1.1449890f) : u(rng);
            for (std::size_t i = 0; i < ring.n; ++i) ring.p[i] = extreme ? 65536.0f : u(rng) * 40000.0f;
            for (std::size_t i = 0; i < s.n; ++i) s.p[i] = extreme ? -65536.0f : u(rng) * 65536.0f;

            for (std::size_t i = 0; i < outA.n; ++i) outA.p[i] = outB.p[i] = kGuardF;
            plain.matrix(s.p, cos.p, outA.p + 4);
            k.matrix(s.p, cos.p, outB.p + 4);
            ASSERT_EQ(0, std::memcmp(outA.p, outB.p, outA.n * sizeof(float))) << name << " matrix";
            ASSERT_EQ(outB.p[3], kGuardF);
            ASSERT_EQ(outB.p[36], kGuardF);

            int slot = static_cast<int>(rng() % 16);
            for (std::size_t i = 0; i < outA.n; ++i) outA.p[i] = outB.p[i] = kGuardF;
            plain.window(ring.p, slot, win.p, outA.p + 4);
            k.window(ring.p, slot, win.p, outB.p + 4);
            ASSERT_EQ(0, std::memcmp(outA.p, outB.p, outA.n * sizeof(float))) << name << " window, slot " << slot;
            ASSERT_EQ(outB.p[3], kGuardF);
            ASSERT_EQ(outB.p[36], kGuardF);
        }
    }
}

TEST(AudioKernels, ToPcmBitExactOnEdges) {
    std::mt19937 rng(printedSeed());
    const auto plain = synthKernels(0);
    // Ties round to even; everything beyond the 16-bit range saturates.
    const float edges[] = {0.5f, 1.5f, -0.5f, -1.5f, 2.5f, 32766.5f, 32767.0f, 32767.49f, 32767.5f, 40000.0f,
                           -32768.0f, -32768.5f, -32769.0f, -1e30f, 1e30f,
                           std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), -0.0f};
    Block<float> l(32), r(32);
    for (auto [name, flags] : simdLevels()) {
        const auto k = synthKernels(flags);
        for (int iter = 0; iter < 100; ++iter) {
            for (int i = 0; i < 32; ++i) {
                l.p[i] = iter % 2 ? edges[(i + iter) % std::size(edges)] : static_cast<float>(static_cast<int>(rng() % 80000) - 40000) / 1.7f;
                r.p[i] = iter % 2 ? edges[(i * 7 + iter) % std::size(edges)] : static_cast<float>(static_cast<int>(rng() % 80000) - 40000) / 3.1f;
            }
            std::int16_t a[64 + 8], b[64 + 8];
            for (int i = 0; i < 72; ++i) a[i] = b[i] = kGuard16;
            plain.toPcm(l.p, r.p, a + 4);
            k.toPcm(l.p, r.p, b + 4);
            ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << name;
            ASSERT_EQ(b[3], kGuard16);
            ASSERT_EQ(b[68], kGuard16);
        }
    }
    // The rounding itself.
    float l1[32] = {0.5f, 1.5f, -2.5f, 40000.0f, -40000.0f, 32767.4f}, r1[32] = {};
    std::int16_t o[64];
    plain.toPcm(l1, r1, o);
    EXPECT_EQ(o[0], 0);
    EXPECT_EQ(o[2], 2);
    EXPECT_EQ(o[4], -2);
    EXPECT_EQ(o[6], 32767);
    EXPECT_EQ(o[8], -32768);
    EXPECT_EQ(o[10], 32767);
}

}  // namespace
}  // namespace qorva
