// Kernel checks: every vector kernel bit-exact against its plain twin on
// random (seed printed) and extreme input, with guard bands around the
// output; the transforms against the double reference; the store layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "mpegvideo/block_store.h"
#include "mpegvideo/idct.h"
#include "mpegvideo/motion_comp.h"
#include "platform/cpu_features.h"
#include "tests/simd_levels.h"
#include "tests/support/test_util.h"

namespace qorva {
namespace {

using test::seedFor;

// Aligned to 64 bytes, so every level's kernels get a block on a 64-byte boundary.
struct alignas(64) Block {
    std::int16_t c[64];
};

// ---------------------------------------------------------------- IDCT

// The transforms with the store, at every level including the plain one:
// the same samples as the plain transform followed by the plain block store,
// nothing outside the 8x8 target touched, the block left all zero.
TEST(Idct, TransformStoreEqualsTransformThenStore) {
    // The plain transform followed by the plain block store gives the expected samples.
    IdctKernels plain;
    initIdctKernels(plain, 0);
    BlockKernels store;
    initBlockKernels(store, 0);
    std::mt19937 rng(seedFor("Idct.TransformStoreEqualsTransformThenStore"));
    // 24-byte rows around an 8x8 target leave guard samples on both sides.
    constexpr int kStride = 24;
    for (const SimdLevel& level : simdLevels()) {
        IdctKernels k;
        initIdctKernels(k, level.flags);
        for (int iter = 0; iter < 4000; ++iter) {
            Block in;
            // Coefficient ranges rotate through full 16-bit, -2048..2047 and -64..63.
            const int range = iter % 3 == 0 ? 32768 : iter % 3 == 1 ? 2048 : 64;
            std::uniform_int_distribution<int> d(-range, range - 1);
            // When bit 2 of iter is set, about three coefficients in four are zero, so sparse
            // blocks are covered too.
            for (int i = 0; i < 64; ++i) in.c[i] = static_cast<std::int16_t>((iter & 4) && (rng() & 3) ? 0 : d(rng));
            // Both buffers start with the same random bytes, so any sample written outside the
            // target shows as a difference.
            std::array<std::uint8_t, kStride * 12> want{}, got{};
            for (std::uint8_t& v : want) v = static_cast<std::uint8_t>(rng());
            got = want;
            // Odd iterations test the add form, even ones the put form.
            const bool add = iter & 1;
            Block expected = in, block = in;
            plain.fixedPoint(expected.c);
            (add ? store.add : store.put)(want.data() + 2 * kStride + 3, kStride, expected.c);
            (add ? k.fixedPointAdd : k.fixedPointPut)(block.c, got.data() + 2 * kStride + 3, kStride);
            // The target starts two rows down and three columns in, so the rows around it and the
            // columns on either side are compared too.
            ASSERT_EQ(want, got) << level.name << (add ? " add" : " put") << ", iteration " << iter;
            // The fused kernels must leave the coefficient block zeroed.
            ASSERT_TRUE(std::all_of(std::begin(block.c), std::end(block.c), [](std::int16_t v) { return v == 0; }))
                << level.name << ", iteration " << iter;
        }
    }
}

// Walks the levels; every transform of the table against the plain one.
TEST(Idct, EveryLevelMatchesPlainOnRandomAndExtremeBlocks) {
    IdctKernels plain;
    initIdctKernels(plain, 0);
    // One table per level, built once for all iterations.
    const std::vector<SimdLevel> levels = simdLevels();
    std::vector<IdctKernels> tables;
    for (const SimdLevel& level : levels) {
        tables.emplace_back();
        initIdctKernels(tables.back(), level.flags);
    }
    std::mt19937 rng(seedFor("Idct.EveryLevelMatchesPlain"));
    // iter % 6 picks the range, from -1..0 up to full 16 bits, and (iter / 6) % 4 the kind of
    // block.
    const int ranges[] = {1, 5, 256, 300, 2048, 32768};
    for (int iter = 0; iter < 60000; ++iter) {
        Block in;
        const int range = ranges[iter % 6];
        std::uniform_int_distribution<int> d(-range, range - 1);
        const int kind = (iter / 6) % 4;
        for (int i = 0; i < 64; ++i) {
            int v = d(rng);
            if (kind == 1 && (rng() & 7)) v = 0;                       // sparse
            if (kind == 2) v = (rng() & 1) ? -32768 : 32767;            // extremes
            // Kind 3 keeps the DC coefficient random and sets about three AC coefficients in four
            // to -2048 or 2047.
            if (kind == 3 && i > 0 && (rng() & 3)) v = (rng() & 1) ? -2048 : 2047;
            in.c[i] = static_cast<std::int16_t>(v);
        }
        // The floating-point transforms are plain at every level: a few
        // blocks show that they stay so.
        const bool all = iter % 64 == 0;
        for (std::size_t l = 0; l < tables.size(); ++l)
            for (int t = 0; t < (all ? 3 : 1); ++t) {
                // t picks the entry: 0 fixed point, 1 reference, 2 fast float.
                const IdctFn want = t == 0 ? plain.fixedPoint : t == 1 ? plain.reference : plain.fastFloat;
                const IdctFn got = t == 0 ? tables[l].fixedPoint : t == 1 ? tables[l].reference : tables[l].fastFloat;
                // Guard words either side of the block must stay as they are.
                struct alignas(64) Guarded {
                    std::int16_t before[32];
                    std::int16_t c[64];
                    std::int16_t after[32];
                } a, b;
                for (auto* g : {&a, &b}) {
                    // 32 words of 0x5A5A on each side; memcmp over the whole struct compares block
                    // and guards at once.
                    std::fill(std::begin(g->before), std::end(g->before), std::int16_t{0x5A5A});
                    std::fill(std::begin(g->after), std::end(g->after), std::int16_t{0x5A5A});
                    std::memcpy(g->c, in.c, sizeof in.c);
                }
                want(a.c);
                got(b.c);
                ASSERT_EQ(0, std::memcmp(&a, &b, sizeof a))
                    << levels[l].name << " transform " << t << ", iteration " << iter;
            }
    }
}

TEST(Idct, SelectionBySetting) {
    IdctKernels plain;
    initIdctKernels(plain, 0);
    // At the plain level each entry is the plain function itself.
    EXPECT_EQ(plain.fixedPoint, &idctFixedPoint);
    EXPECT_EQ(plain.reference, &idctReference);
    EXPECT_EQ(plain.fastFloat, &idctFastFloat);
    for (const SimdLevel& level : simdLevels()) {
        IdctKernels k;
        initIdctKernels(k, level.flags);
        // selectIdct maps 0, 4 and unknown values to the table's fixed-point entry, 1 to the
        // reference, 2 to fast float and 3 to null.
        EXPECT_EQ(selectIdct(k, 0), k.fixedPoint) << level.name;
        EXPECT_EQ(selectIdct(k, 4), k.fixedPoint) << level.name;
        EXPECT_EQ(selectIdct(k, 1), &idctReference) << level.name;
        EXPECT_EQ(selectIdct(k, 2), &idctFastFloat) << level.name;
        EXPECT_EQ(selectIdct(k, 3), nullptr) << level.name;
        EXPECT_EQ(selectIdct(k, 7), k.fixedPoint) << level.name;  // unknown values: the default
        EXPECT_EQ(selectIdct(k, -1), k.fixedPoint) << level.name;
        // A vector level replaces the fixed-point transform.
        EXPECT_EQ(level.flags == 0, k.fixedPoint == &idctFixedPoint) << level.name;
    }
    // AVX2 without FMA is not the AVX2 level: the SSE2 kernel stays.
    if (hasSimdLevel(CpuFeatures::detected(), kSimdLevelSse2)) {
        // Only where the CPU has the SSE2 level.
        IdctKernels sse2, avx2Only;
        initIdctKernels(sse2, kSimdLevelSse2);
        // CPU_AVX2 added to the SSE2 level without FMA.
        initIdctKernels(avx2Only, kSimdLevelSse2 | CPU_AVX2);
        EXPECT_EQ(avx2Only.fixedPoint, sse2.fixedPoint);
    }
}

TEST(Idct, ZeroBlockStaysZero) {
    // Each of the three plain transforms.
    for (IdctFn f : {idctFixedPoint, idctReference, idctFastFloat}) {
        Block z{};
        f(z.c);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(z.c[i], 0) << i;
    }
}

TEST(Idct, ReferenceDcOfEightGivesOneEverywhere) {
    Block b{};
    b.c[0] = 8;
    // The transform is scaled so a DC of 8 gives 1 at each of the 64 samples.
    idctReference(b.c);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(b.c[i], 1) << i;
}

TEST(Idct, FloatingTransformsTreatLoneMismatchBitAsZero) {
    for (IdctFn f : {idctReference, idctFastFloat}) {
        Block b{};
        // Coefficient 63 alone at 1; the floating transforms must give all zeros, as for the empty
        // block.
        b.c[63] = 1;
        f(b.c);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(b.c[i], 0) << i;
        Block z{};
        f(z.c);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(z.c[i], 0) << i;
    }
}

TEST(Idct, FloatingTransformsClampTo9Bits) {
    for (IdctFn f : {idctReference, idctFastFloat}) {
        Block b{};
        // By the scale above, a DC of 2047 * 8 would give 2047 everywhere; it must clamp to 255,
        // and -2048 * 8 to -256.
        b.c[0] = 2047 * 8;
        f(b.c);
        EXPECT_EQ(b.c[0], 255);
        Block n{};
        n.c[0] = -2048 * 8;
        f(n.c);
        EXPECT_EQ(n.c[0], -256);
    }
}

// IEEE 1180-1990: random blocks of pixel-domain values in [-L, H], forward
// DCT in double, rounded and clipped to -2048..2047, then each inverse
// transform compared with the double inverse of the same coefficients.
struct Ieee1180 {
    // Means over all blocks: the worst position's mean squared and mean error, and the overall
    // ones across all 64 positions.
    double peak = 0, worstPmse = 0, worstPme = 0, omse = 0, ome = 0;
    // The largest absolute difference at any sample.
    int peakError = 0;
};

// The IEEE 1180 pseudo-random generator.
struct IeeeRandom {
    long randx = 1;
    double z = 0;
    // A linear congruential step kept to 31 bits, scaled to [0, 1), then to an integer in [-L, H].
    long next(long L, long H) {
        static constexpr double linv = 1.0 / 2147483647.0;
        randx = (randx * 1103515245 + 12345) & 0x7fffffffL;
        z = static_cast<double>(randx) * linv;
        // E.g. L 256, H 255: z * 512 truncates to 0..511, and subtracting 256 gives -256..255.
        long x = static_cast<long>(z * (L + H + 1));
        return x - L;
    }
};

struct CosTable {
    double c[8][8];
    // The orthonormal 8-point DCT basis: row 0 scaled by sqrt(1/8), the others by 1/2; acos(-1) is
    // pi.
    CosTable() {
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j)
                c[i][j] = (i == 0 ? std::sqrt(0.125) : 0.5) * std::cos(std::acos(-1.0) / 8.0 * i * (j + 0.5));
    }
};

// Separable 2-D transforms in double: out = C^T in C (inverse) or C in C^T (forward).
void forward2d(const double* in, double* out, const CosTable& t) {
    double tmp[64];
    // The first pass transforms the columns, the second the rows, each a product with the basis.
    for (int u = 0; u < 8; ++u)
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int y = 0; y < 8; ++y) s += t.c[u][y] * in[8 * y + x];
            tmp[8 * u + x] = s;
        }
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) {
            double s = 0;
            for (int x = 0; x < 8; ++x) s += t.c[v][x] * tmp[8 * u + x];
            out[8 * u + v] = s;
        }
}
// The transpose of forward2d; with an orthonormal basis it undoes the forward transform up to
// rounding in double.
void inverse2d(const double* in, double* out, const CosTable& t) {
    double tmp[64];
    for (int y = 0; y < 8; ++y)
        for (int v = 0; v < 8; ++v) {
            double s = 0;
            for (int u = 0; u < 8; ++u) s += t.c[u][y] * in[8 * u + v];
            tmp[8 * y + v] = s;
        }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int v = 0; v < 8; ++v) s += t.c[v][x] * tmp[8 * y + v];
            out[8 * y + x] = s;
        }
}

Ieee1180 measure1180(IdctFn f, long L, long H, int sign) {
    static const CosTable table;
    IeeeRandom rnd;
    double err2[64] = {}, err1[64] = {};
    int peak = 0;
    // 10000 blocks per case.
    const int blocks = 10000;
    for (int n = 0; n < blocks; ++n) {
        double pix[64], freq[64], back[64];
        // sign -1 negates every pixel, giving the mirrored runs.
        for (int i = 0; i < 64; ++i) pix[i] = static_cast<double>(rnd.next(L, H) * sign);
        forward2d(pix, freq, table);
        Block coef;
        for (int i = 0; i < 64; ++i) {
            // Coefficients rounded to nearest and clipped to -2048..2047 before they go into the
            // 16-bit block.
            freq[i] = std::clamp(std::floor(freq[i] + 0.5), -2048.0, 2047.0);
            coef.c[i] = static_cast<std::int16_t>(freq[i]);
        }
        // The double inverse of the same coefficients, rounded and clipped.
        inverse2d(freq, back, table);
        int ref[64];
        // The double inverse rounded and clipped to -256..255 is the expected output.
        for (int i = 0; i < 64; ++i) ref[i] = static_cast<int>(std::clamp(std::floor(back[i] + 0.5), -256.0, 255.0));
        Block t = coef;
        f(t.c);
        for (int i = 0; i < 64; ++i) {
            // The transform under test is clipped like the reference.
            const int e = std::clamp<int>(t.c[i], -256, 255) - ref[i];
            peak = std::max(peak, std::abs(e));
            err1[i] += e;
            // err1 sums the signed error and err2 its square, per position.
            err2[i] += e * e;
        }
    }
    Ieee1180 r;
    r.peakError = peak;
    double s1 = 0, s2 = 0;
    for (int i = 0; i < 64; ++i) {
        // Each position's sums divided by the block count; the worst position is kept.
        r.worstPmse = std::max(r.worstPmse, err2[i] / blocks);
        r.worstPme = std::max(r.worstPme, std::fabs(err1[i] / blocks));
        s1 += err1[i];
        s2 += err2[i];
    }
    // The overall figures average over all 64 positions of all blocks.
    r.omse = s2 / (64.0 * blocks);
    r.ome = s1 / (64.0 * blocks);
    return r;
}

TEST(Idct, Ieee1180Accuracy) {
    struct Case {
        long L, H;
        int sign;
    };
    // Each range runs with both signs.
    const Case cases[] = {{256, 255, 1}, {5, 5, 1}, {300, 300, 1}, {256, 255, -1}, {5, 5, -1}, {300, 300, -1}};
    struct Named {
        const char* name;
        IdctFn f;
    };
    const Named transforms[] = {{"fixed-point", idctFixedPoint}, {"reference", idctReference}, {"fast float", idctFastFloat}};
    for (const Named& t : transforms) {
        for (const Case& c : cases) {
            const Ieee1180 r = measure1180(t.f, c.L, c.H, c.sign);
            // The figures are printed for every transform and case, pass or fail.
            std::printf("IEEE 1180 %-11s range -%ld..%ld sign %+d: peak %d  worst pmse %.4f  omse %.4f  worst pme %.4f  ome %.4f\n",
                        t.name, c.L, c.H, c.sign, r.peakError, r.worstPmse, r.omse, r.worstPme, r.ome);
            // What every transform meets (the limits of the standard).
            EXPECT_LE(r.peakError, 1);
            EXPECT_LE(r.worstPmse, 0.06);
            EXPECT_LE(r.omse, 0.02);
            EXPECT_LE(r.worstPme, 0.015);
            EXPECT_LE(std::fabs(r.ome), 0.0015);
        }
    }
}

// ---------------------------------------------------------------- prediction

// Reference formulas of the exact family, written out as in the standard's
// two-step rounding.
// Walks the levels: plain, SSE2, then SSE2 with the AVX2 overrides.
TEST(Prediction, EveryLevelMatchesPlainWithGuardBands) {
    std::mt19937 rng(seedFor("Prediction.EveryLevelMatchesPlain"));
    for (const SimdLevel& level : simdLevels())
    for (PredictionFamily fam : {PredictionFamily::Exact, PredictionFamily::ByteAverage}) {
        // The same family at level 0 and at the level under test.
        PredictionKernels plain, simd;
        initPredictionKernels(plain, fam, 0);
        initPredictionKernels(simd, fam, level.flags);
        // 48-byte rows, so a 16-wide block 8 columns in still has guard columns on its right.
        const std::ptrdiff_t stride = 48;
        for (int iter = 0; iter < 120; ++iter) {
            std::vector<std::uint8_t> ref(stride * 20), d0(stride * 20), d1;
            // Mode 2's checker alternates 0 and 255 between neighbouring samples and rows.
            const int mode = iter % 3;  // random, extremes, checker of 0/255
            for (std::size_t i = 0; i < ref.size(); ++i) {
                ref[i] = mode == 0 ? rng() & 255 : mode == 1 ? ((rng() & 1) ? 255 : 0) : ((i ^ (i / stride)) & 1) * 255;
                d0[i] = rng() & 255;
            }
            // fn is indexed [avg][w][h]: avg 0 stores and 1 averages into the destination; w 1 is
            // 16 wide, 0 is 8 wide; h bit 0 adds the right neighbour and bit 1 the row below, as
            // the rounding test shows.
            for (int avg = 0; avg < 2; ++avg)
                for (int w = 0; w < 2; ++w)
                    for (int h = 0; h < 4; ++h)
                        for (int rows : {1, 4, 5, 8, 16}) {
                            std::vector<std::uint8_t> a = d0, b = d0;
                            // The destination starts one row down and 8 columns in, leaving guard
                            // samples on all sides.
                            plain.fn[avg][w][h](a.data() + stride + 8, ref.data() + 8, stride, rows);
                            // The vector kernel reads from a copy of exactly the
                            // samples it may use, so the sanitizer sees any over-read.
                            const int width = w ? 16 : 8;
                            // E.g. 16 rows, 16 wide, h 3: (15 + 1) * 48 + 16 + 1 = 785 samples.
                            const std::size_t need = (rows - 1 + ((h & 2) ? 1 : 0)) * stride + width + (h & 1);
                            std::vector<std::uint8_t> exact(ref.begin() + 8, ref.begin() + 8 + static_cast<std::ptrdiff_t>(need));
                            simd.fn[avg][w][h](b.data() + stride + 8, exact.data(), stride, rows);
                            ASSERT_EQ(a, b) << "level " << level.name << " family " << int(fam) << " avg " << avg << " w " << w << " half " << h
                                            << " rows " << rows;
                            // Only the block itself changed.
                            for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(a.size()); ++i) {
                                // y and x relative to the block's top left; any sample outside
                                // rows 0..rows-1 and columns 0..width-1 must keep its d0 value.
                                const std::ptrdiff_t y = i / stride - 1, x = i % stride - 8;
                                if (y < 0 || y >= rows || x < 0 || x >= width) {
                                    ASSERT_EQ(a[i], d0[i]) << i;
                                }
                            }
                        }
        }
    }
}

// The pair kernels equal the 8-wide kernel on each block, at every level,
// and touch nothing else.
TEST(Prediction, PairsMatchTwoSingleBlocks) {
    std::mt19937 rng(seedFor("Prediction.Pairs"));
    for (const SimdLevel& level : simdLevels())
    for (PredictionFamily fam : {PredictionFamily::Exact, PredictionFamily::ByteAverage}) {
        PredictionKernels plain, simd;
        initPredictionKernels(plain, fam, 0);
        initPredictionKernels(simd, fam, level.flags);
        // 40-byte rows.
        const std::ptrdiff_t stride = 40;
        for (int iter = 0; iter < 40; ++iter) {
            std::vector<std::uint8_t> ref0(stride * 20), ref1(stride * 20), d0(stride * 20), d1(stride * 20);
            for (std::size_t i = 0; i < ref0.size(); ++i) {
                ref0[i] = iter % 2 ? ((rng() & 1) ? 255 : 0) : rng() & 255;
                ref1[i] = rng() & 255;
                d0[i] = rng() & 255;
                d1[i] = rng() & 255;
            }
            for (int avg = 0; avg < 2; ++avg)
                for (int h = 0; h < 4; ++h)
                    for (int rows : {1, 4, 5, 8, 16}) {
                        // Each block of the pair has its own reference and destination buffer.
                        std::vector<std::uint8_t> a0 = d0, a1 = d1, b0 = d0, b1 = d1;
                        plain.fn[avg][0][h](a0.data() + stride + 8, ref0.data() + 3, stride, rows);
                        plain.fn[avg][0][h](a1.data() + stride + 8, ref1.data() + 3, stride, rows);
                        // One pair call must match the two 8-wide calls, each block with its own
                        // destination and reference.
                        simd.pair[avg][h](b0.data() + stride + 8, ref0.data() + 3, b1.data() + stride + 8,
                                          ref1.data() + 3, stride, rows);
                        ASSERT_EQ(a0, b0) << level.name << " avg " << avg << " half " << h << " rows " << rows;
                        ASSERT_EQ(a1, b1) << level.name << " avg " << avg << " half " << h << " rows " << rows;
                    }
        }
    }
}

TEST(Prediction, RoundingOfBothFamilies) {
    // 2x2 reference neighbourhoods per sample: a b / c d'.
    std::mt19937 rng(seedFor("Prediction.Rounding"));
    PredictionKernels ex, ba;
    // Both families at the CPU's detected level.
    initPredictionKernels(ex, PredictionFamily::Exact, CpuFeatures::flags());
    initPredictionKernels(ba, PredictionFamily::ByteAverage, CpuFeatures::flags());
    // The round-half-up average of two samples.
    auto avg = [](int p, int q) { return (p + q + 1) >> 1; };
    for (int iter = 0; iter < 200; ++iter) {
        // A 17x17 reference keeps the right and lower neighbours of a 16x16 block inside the
        // array.
        std::uint8_t ref[17 * 17], e[16 * 16], b[16 * 16];
        for (auto& v : ref) v = rng() & 255;
        std::uint8_t dst[16 * 16];
        for (auto& v : dst) v = rng() & 255;
        for (int h = 0; h < 4; ++h) {
            // store
            ex.fn[0][1][h](e, ref, 16, 16);
            ba.fn[0][1][h](b, ref, 16, 16);
            // Only the first 15 rows and columns are checked.
            for (int y = 0; y < 15; ++y)
                for (int x = 0; x < 15; ++x) {
                    const int A = ref[16 * y + x], B = ref[16 * y + x + 1], C = ref[16 * y + x + 16], D = ref[16 * y + x + 17];
                    int want = A, wantB = A;
                    if (h == 1) want = wantB = avg(A, B);
                    if (h == 2) want = wantB = avg(A, C);
                    // Here the families differ: the exact one rounds the four-sample sum once, the
                    // byte one averages twice and is never lower and at most 1 higher; e.g. A B C
                    // D = 0 0 0 1 gives 0 and 1.
                    if (h == 3) {
                        want = (A + B + C + D + 2) >> 2;
                        wantB = avg(avg(A, B), avg(C, D));
                    }
                    ASSERT_EQ(e[16 * y + x], want);
                    ASSERT_EQ(b[16 * y + x], wantB);
                    ASSERT_GE(wantB, want);
                    ASSERT_LE(wantB - want, 1);
                }
            // average into destination: the one-step forms of the exact family
            std::memcpy(e, dst, sizeof e);
            std::memcpy(b, dst, sizeof b);
            // 15 rows for the averaging pass.
            ex.fn[1][1][h](e, ref, 16, 15);
            ba.fn[1][1][h](b, ref, 16, 15);
            for (int y = 0; y < 15; ++y)
                for (int x = 0; x < 15; ++x) {
                    const int A = ref[16 * y + x], B = ref[16 * y + x + 1], C = ref[16 * y + x + 16], D = ref[16 * y + x + 17];
                    const int d = dst[16 * y + x];
                    int want = 0, wantB = 0;
                    switch (h) {
                    case 0: want = wantB = (A + d + 1) >> 1; break;
                    // The exact family folds the destination into a single rounding; e.g. A 0, B
                    // 1, d 0 gives (0 + 1 + 0 + 3) >> 2 = 1.
                    case 1: want = (A + B + 2 * d + 3) >> 2; wantB = avg(avg(A, B), d); break;
                    case 2: want = (A + C + 2 * d + 3) >> 2; wantB = avg(avg(A, C), d); break;
                    case 3:
                        want = (A + B + C + D + 4 * d + 6) >> 3;
                        wantB = avg(avg(avg(A, B), avg(C, D)), d);
                        break;
                    }
                    ASSERT_EQ(e[16 * y + x], want) << "half " << h;
                    ASSERT_EQ(b[16 * y + x], wantB) << "half " << h;
                }
        }
    }
}

TEST(Prediction, DualPrimeVectorArithmetic) {
    // (v * m) // 2 rounds half away from zero, then e and the differential.
    EXPECT_EQ(dualPrimeVector(3, 3, 0, 0, 1, 0).x, 2);
    EXPECT_EQ(dualPrimeVector(-3, -3, 0, 0, 1, 0).x, -2);
    EXPECT_EQ(dualPrimeVector(-1, 0, 0, 0, 1, 0).x, -1);
    EXPECT_EQ(dualPrimeVector(5, 0, 1, 0, 3, 0).x, 9);  // 15 // 2 = 8, + 1
    // In y, 4 * 1 halves to 2 and the two -1 arguments bring it to 0; with 3, 12 halves to 6 and
    // the two +1 give 8.
    EXPECT_EQ(dualPrimeVector(0, 4, 0, -1, 1, -1).y, 0);
    EXPECT_EQ(dualPrimeVector(0, 4, 0, 1, 3, 1).y, 8);
}

// ---------------------------------------------------------------- block store

TEST(BlockStore, EveryLevelMatchesPlainOnRandomAndExtremeValues) {
    std::mt19937 rng(seedFor("BlockStore.EveryLevelMatchesPlain"));
    BlockKernels plain;
    initBlockKernels(plain, 0);
    for (const SimdLevel& level : simdLevels())
    for (int iter = 0; iter < 2000; ++iter) {
        BlockKernels simd;
        initBlockKernels(simd, level.flags);
        Block src;
        for (auto& v : src.c) {
            // A quarter each at -32768 and 32767, half in -512..511, so the clamps are hit both
            // ways.
            const int kind = rng() % 4;
            v = static_cast<std::int16_t>(kind == 0 ? -32768 : kind == 1 ? 32767 : static_cast<int>(rng() % 1024) - 512);
        }
        const std::ptrdiff_t stride = 24;
        std::vector<std::uint8_t> base(stride * 10);
        for (auto& v : base) v = rng() & 255;
        for (int op = 0; op < 2; ++op) {
            // op 0 is put, op 1 add, each from the same random base.
            auto a = base, b = base;
            (op ? plain.add : plain.put)(a.data() + stride + 8, stride, src.c);
            (op ? simd.add : simd.put)(b.data() + stride + 8, stride, src.c);
            ASSERT_EQ(a, b) << level.name << " op " << op;
            for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(a.size()); ++i) {
                // The target sits at row 1, column 8 of 24-byte rows; every other sample must keep
                // the base value.
                const std::ptrdiff_t y = i / stride - 1, x = i % stride - 8;
                if (y < 0 || y >= 8 || x < 0 || x >= 8) {
                    ASSERT_EQ(a[i], base[i]);
                }
            }
        }
    }
}

// Every block gets a distinct value; the planes then show where each went.
TEST(BlockStore, LayoutsForEveryChromaFormatAndDctType) {
    BlockKernels k;
    initBlockKernels(k, CpuFeatures::flags());
    for (int cf = 1; cf <= 3; ++cf)
        for (bool field : {false, true}) {
            // Chroma formats 1, 2 and 3 give 6, 8 and 12 blocks, with 8x8, 8x16 and 16x16 chroma
            // planes.
            const int count = cf == 1 ? 6 : cf == 2 ? 8 : 12;
            const int cw = cf == 3 ? 16 : 8, ch = cf == 1 ? 8 : 16;
            std::vector<std::int16_t> blocks(64 * count);
            for (int b = 0; b < count; ++b)
                for (int i = 0; i < 64; ++i) blocks[64 * b + i] = static_cast<std::int16_t>(b * 10);
            std::vector<std::uint8_t> y(16 * 16, 7), u(cw * ch, 7), v(cw * ch, 7);
            // Luma rows of 16 bytes, chroma rows of cw.
            BlockTarget t{y.data(), u.data(), v.data(), 16, cw};
            // An intra put: each sample becomes 128 plus its block's value, as the checks show.
            addBlocks(k, t, blocks.data(), count, cf, field, false);
            for (int r = 0; r < 16; ++r)
                for (int c = 0; c < 16; ++c) {
                    // Frame order puts the four blocks in quarters, left to right then top to
                    // bottom; field order gives blocks 0 and 1 the even rows and 2 and 3 the odd
                    // rows.
                    const int b = field ? (c >= 8) + 2 * (r & 1) : (c >= 8) + 2 * (r >= 8);
                    ASSERT_EQ(y[16 * r + c], 128 + 10 * b) << "cf " << cf << " field " << field << " " << r << "," << c;
                }
            // Field order applies to chroma only for formats 2 and 3, whose chroma has 16 rows.
            const bool chromaField = field && cf != 1;
            for (int r = 0; r < ch; ++r)
                for (int c = 0; c < cw; ++c) {
                    // Chroma blocks alternate U and V from block 4, U taking 4, 6, 8, 10 and V 5,
                    // 7, 9, 11; n counts the lower half (odd rows in field order) plus 2 for the
                    // right half.
                    const int lower = ch == 16 ? (chromaField ? (r & 1) : r >= 8) : 0;
                    const int n = lower + 2 * (c >= 8);
                    ASSERT_EQ(u[cw * r + c], 128 + 10 * (4 + 2 * n)) << "cf " << cf << " field " << field;
                    ASSERT_EQ(v[cw * r + c], 128 + 10 * (5 + 2 * n)) << "cf " << cf << " field " << field;
                }
            // A count beyond the chroma format's leaves the planes' other samples alone.
            if (cf == 1) {
                // Twelve zero blocks against format 1's six.
                std::vector<std::int16_t> more(64 * 12, 0);
                std::vector<std::uint8_t> y2(16 * 16, 7), u2(8 * 16, 7), v2(8 * 16, 7);
                BlockTarget t2{y2.data(), u2.data(), v2.data(), 16, 8};
                addBlocks(k, t2, more.data(), 12, 1, field, false);
                // Row 8 of U and the last sample of V lie outside format 1's 8x8 chroma, so they
                // stay 7.
                EXPECT_EQ(u2[8 * 8], 7);
                EXPECT_EQ(v2[8 * 15 + 7], 7);
            }
            // Non-intra adds to what is there and clamps; blocks left out of
            // the coded mask are not added (an intra put writes them all).
            const std::vector<std::uint8_t> before = y;
            // A coded mask with bits 3 and 4 cleared, so blocks 3 and 4 are skipped.
            addBlocks(k, t, blocks.data(), count, cf, field, true, ~0u & ~(1u << 3) & ~(1u << 4));
            EXPECT_EQ(y[0], 128);                                  // block 0 adds 0
            EXPECT_EQ(y[16 * 15 + 15], before[16 * 15 + 15]);       // block 3 left out
            EXPECT_EQ(y[16 * 15], std::min(255, before[16 * 15] + 20));  // block 2 adds 20
            EXPECT_EQ(u[0], 128 + 40);                             // block 4 left out
            // V was 128 + 50 = 178 after the put; adding 50 gives 228.
            EXPECT_EQ(v[0], std::min(255, 178 + 50));              // block 5 adds 50
            // An intra put with an empty mask still writes every block, so the skipped ones are
            // back at 128 plus their value.
            addBlocks(k, t, blocks.data(), count, cf, field, false, 0);
            EXPECT_EQ(u[0], 128 + 40);
            EXPECT_EQ(y[16 * 15 + 15], 128 + 30);
        }
}

}  // namespace
}  // namespace qorva
