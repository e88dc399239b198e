// Encoder kernels: every level bit-exact against the plain twins on random
// (seed printed) and extreme input, with guard bands around what they write
// and inputs placed at the end of their allocation; the forward transforms
// measured against a double-precision DCT the IEEE 1180 way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "encoder/encoder_dsp.h"
#include "platform/cpu_features.h"
#include "tests/simd_levels.h"
#include "tests/support/test_util.h"

namespace qorva {
namespace {

// The levels of tests/simd_levels.h, with names as strings for the traces.
struct Level {
    std::string name;
    std::uint32_t flags;
};
std::vector<Level> levels() {
    std::vector<Level> l;
    for (const SimdLevel& s : simdLevels()) l.push_back({s.name, s.flags});
    return l;
}

// A picture whose last byte is the last byte of its allocation, so the
// sanitizer build catches a kernel that reads past a block at the bottom
// right corner.
struct Picture {
    std::vector<std::uint8_t> data;
    int width, height;
    Picture(int w, int h) : data(static_cast<std::size_t>(w) * h), width(w), height(h) {}
    std::uint8_t* at(int x, int y) { return data.data() + static_cast<std::ptrdiff_t>(y) * width + x; }
};

void fillPicture(Picture& p, std::mt19937& rng, int kind) {
    for (auto& v : p.data) {
        switch (kind) {
        case 0: v = static_cast<std::uint8_t>(rng()); break;
        case 1: v = (rng() & 1) ? 255 : 0; break;               // extremes
        case 2: v = static_cast<std::uint8_t>(128 + (rng() % 5) - 2); break;  // near-flat
        default: v = 255; break;
        }
    }
}

TEST(EncoderKernels, EveryLevelMatchesPlainOnRandomAndExtremeInput) {
    const auto ls = levels();
    std::printf("levels:");
    for (const auto& l : ls) std::printf(" %s", l.name.c_str());
    std::printf("\n");
    std::mt19937 rng(test::seedFor("EncoderKernels.Distances"));
    EncoderKernels plain;
    initEncoderKernels(plain, 0);
    // 64 x 48: blocks anywhere including the right and bottom edges (the
    // half-sample kernels read one more column and row: positions stop one short).
    Picture cur(64, 48), a(64, 48), b(64, 48);
    int checks = 0;
    for (int iter = 0; iter < 3000; ++iter) {
        const int kind = iter % 4;
        fillPicture(cur, rng, kind == 3 ? 0 : kind);
        fillPicture(a, rng, kind);
        fillPicture(b, rng, kind == 1 ? 1 : 0);
        const int h = (iter % 5 == 0) ? 1 + static_cast<int>(rng() % 16) : 16;
        const int x = static_cast<int>(rng() % (64 - 16)), y = static_cast<int>(rng() % (48 - h));
        const int bx = static_cast<int>(rng() % (64 - 16)), by = static_cast<int>(rng() % (48 - 16));
        const int limit = (iter & 1) ? static_cast<int>(rng() % 4000) : 65536;
        const std::uint8_t* blk = cur.at(x, y);
        const std::uint8_t* ref = a.at(bx, by);
        // Integer-position kernels may sit at the very last column and row.
        const std::uint8_t* edge = a.at(64 - 16, 48 - h);
        for (const auto& l : ls) {
            EncoderKernels k;
            initEncoderKernels(k, l.flags);
            SCOPED_TRACE(l.name + " iteration " + std::to_string(iter));
            ASSERT_EQ(plain.sad(blk, ref, 64, h, limit), k.sad(blk, ref, 64, h, limit));
            ASSERT_EQ(plain.sad(blk, edge, 64, h, limit), k.sad(blk, edge, 64, h, limit));
            ASSERT_EQ(plain.sadHalf[0](blk, edge, 64, h), k.sadHalf[0](blk, edge, 64, h));
            ASSERT_EQ(plain.sqErr[0](blk, edge, 64, h), k.sqErr[0](blk, edge, 64, h));
            for (int half = 1; half < 4; ++half) {
                ASSERT_EQ(plain.sadHalf[half](blk, ref, 64, h), k.sadHalf[half](blk, ref, 64, h)) << half;
                ASSERT_EQ(plain.sqErr[half](blk, ref, 64, h), k.sqErr[half](blk, ref, 64, h)) << half;
            }
            // The ring around a position one sample inside the edges.
            const int rx = 1 + bx % (64 - 17), ry = 1 + by % (48 - h - 1);
            int wantRing[9], gotRing[9];
            plain.sadHalfRing(blk, a.at(rx, ry), 64, h, wantRing);
            k.sadHalfRing(blk, a.at(rx, ry), 64, h, gotRing);
            for (int n = 0; n < 9; ++n) {
                const int half = (n % 3 != 1 ? 1 : 0) | (n / 3 != 1 ? 2 : 0);
                const std::uint8_t* base = a.at(rx - (n % 3 == 0 ? 1 : 0), ry - (n / 3 == 0 ? 1 : 0));
                ASSERT_EQ(wantRing[n], plain.sadHalf[half](blk, base, 64, h)) << n;
                ASSERT_EQ(wantRing[n], gotRing[n]) << n;
            }
            const int fh = static_cast<int>(rng() % 4), bh = static_cast<int>(rng() % 4);
            ASSERT_EQ(plain.bidirSqErr(blk, ref, fh, b.at(bx, by), bh, 64, h),
                      k.bidirSqErr(blk, ref, fh, b.at(bx, by), bh, 64, h));
            ASSERT_EQ(plain.variance(cur.at(64 - 16, 48 - 16), 64), k.variance(cur.at(64 - 16, 48 - 16), 64));
            ASSERT_EQ(plain.variance(blk - (y > 32 ? (y - 32) * 64 : 0), 64),
                      k.variance(blk - (y > 32 ? (y - 32) * 64 : 0), 64));
            checks += 12;
        }
    }
    // The early exit returns the partial sum after the row that passed the limit.
    Picture z(16, 16), f(16, 16);
    std::memset(z.data.data(), 0, z.data.size());
    std::memset(f.data.data(), 255, f.data.size());
    for (const auto& l : ls) {
        EncoderKernels k;
        initEncoderKernels(k, l.flags);
        EXPECT_EQ(k.sad(z.at(0, 0), f.at(0, 0), 16, 16, 65536), 65280) << l.name;
        EXPECT_EQ(k.sad(z.at(0, 0), f.at(0, 0), 16, 16, 4080), 8160) << l.name;  // stops after row 2
        EXPECT_EQ(k.sad(z.at(0, 0), f.at(0, 0), 16, 16, 4079), 4080) << l.name;
        EXPECT_EQ(k.variance(f.at(0, 0), 16), 0) << l.name;
        EXPECT_EQ(k.sqErr[2](z.at(0, 0), f.at(0, 0), 16, 15), 15 * 16 * 255 * 255) << l.name;
    }
    std::printf("distance kernels: %d comparisons bit-exact\n", checks);
}

// The batch SADs: every count and step, and eight neighbours, candidates up
// to the last column and row (a short batch's repeats read nothing beyond
// its last candidate).
TEST(EncoderKernels, Sad4MatchesSingleSads) {
    const auto ls = levels();
    std::mt19937 rng(test::seedFor("EncoderKernels.Sad4"));
    EncoderKernels plain;
    initEncoderKernels(plain, 0);
    Picture cur(64, 48), a(64, 48);
    for (int iter = 0; iter < 4000; ++iter) {
        const int kind = iter % 4;
        fillPicture(cur, rng, kind == 3 ? 0 : kind);
        fillPicture(a, rng, kind);
        const int step = 1 + static_cast<int>(rng() % 2);
        const int count = 1 + static_cast<int>(rng() % 4);
        const int span = 16 + step * (count - 1);
        const int h = (iter % 5 == 0) ? 1 + static_cast<int>(rng() % 16) : 16;
        const int x = static_cast<int>(rng() % (64 - 16)), y = static_cast<int>(rng() % (48 - h));
        const bool atEdge = iter % 3 == 0;
        const int bx = atEdge ? 64 - span : static_cast<int>(rng() % (64 - span + 1));
        const int by = atEdge ? 48 - h : static_cast<int>(rng() % (48 - h + 1));
        const std::uint8_t* blk = cur.at(x, y);
        const std::uint8_t* ref = a.at(bx, by);
        for (const auto& l : ls) {
            EncoderKernels k;
            initEncoderKernels(k, l.flags);
            int got[4];
            const int least = k.sad4(blk, ref, 64, step, count, h, got);
            ASSERT_EQ(least, *std::min_element(got, got + count)) << l.name << " iteration " << iter;
            for (int c = 0; c < count; ++c)
                ASSERT_EQ(plain.sad(blk, ref + c * step, 64, h, 65536), got[c])
                    << l.name << " iteration " << iter << " candidate " << c;
            // Eight neighbours, the last one at the right edge when atEdge.
            const std::uint8_t* ref8 = a.at(atEdge ? 64 - 23 : static_cast<int>(rng() % (64 - 22)), by);
            int got8[8];
            const int least8 = k.sad8(blk, ref8, 64, h, got8);
            ASSERT_EQ(least8, *std::min_element(got8, got8 + 8)) << l.name << " iteration " << iter;
            for (int c = 0; c < 8; ++c)
                ASSERT_EQ(plain.sad(blk, ref8 + c, 64, h, 65536), got8[c])
                    << l.name << " iteration " << iter << " neighbour " << c;
        }
    }
}

// The non-zero mask on sparse blocks, with values whose low byte is 0 (256,
// -256) and the 16-bit extremes, which a byte-wise test would miss.
TEST(EncoderKernels, NonZeroMaskMatchesPlain) {
    const auto ls = levels();
    std::mt19937 rng(test::seedFor("EncoderKernels.NonZero"));
    EncoderKernels plain;
    initEncoderKernels(plain, 0);
    const std::int16_t values[] = {1, -1, 256, -256, 32767, -32768, 512, 2047};
    std::int16_t block[64];
    for (int iter = 0; iter < 2000; ++iter) {
        const int density = static_cast<int>(rng() % 65);
        for (auto& v : block)
            v = static_cast<int>(rng() % 64) < density ? values[rng() % 8] : std::int16_t{0};
        const std::uint64_t want = plain.nonZero(block);
        for (const auto& l : ls) {
            EncoderKernels k;
            initEncoderKernels(k, l.flags);
            ASSERT_EQ(k.nonZero(block), want) << l.name << " iteration " << iter;
        }
    }
}

TEST(EncoderKernels, TransformAndDifferenceMatchPlainWithGuardBands) {
    const auto ls = levels();
    std::mt19937 rng(test::seedFor("EncoderKernels.Fdct"));
    EncoderKernels plain;
    initEncoderKernels(plain, 0);
    constexpr std::int16_t kGuard = 0x5A5A;
    struct alignas(16) Guarded {
        std::int16_t before[8];
        std::int16_t c[64];
        std::int16_t after[8];
    };
    Picture src(8, 8), pred(8, 8);
    for (int iter = 0; iter < 40000; ++iter) {
        Guarded in;
        const int kind = iter % 5;
        const int ranges[] = {256, 5, 300, 2048, 256};
        std::uniform_int_distribution<int> d(-ranges[kind], ranges[kind] - 1);
        for (int i = 0; i < 64; ++i) {
            int v = d(rng);
            if (kind == 4) v = (rng() & 1) ? -2048 : 2047;                  // extremes of the contract
            if (iter % 97 == 0) v = (rng() & 1) ? -32768 : 32767;           // beyond it: saturates alike
            in.c[i] = static_cast<std::int16_t>(v);
        }
        for (auto& g : in.before) g = kGuard;
        for (auto& g : in.after) g = kGuard;
        Guarded want = in;
        plain.fdct(want.c);
        fillPicture(src, rng, iter % 3);
        fillPicture(pred, rng, (iter + 1) % 3);
        Guarded wantDiff, wantIntra;
        plain.diff(wantDiff.c, src.at(0, 0), pred.at(0, 0), 8);
        plain.diffIntra(wantIntra.c, src.at(0, 0), 8);
        for (const auto& l : ls) {
            EncoderKernels k;
            initEncoderKernels(k, l.flags);
            Guarded got = in;
            k.fdct(got.c);
            ASSERT_EQ(0, std::memcmp(&want, &got, sizeof got)) << l.name << " fdct, iteration " << iter;
            Guarded gd = in, gi = in;
            k.diff(gd.c, src.at(0, 0), pred.at(0, 0), 8);
            k.diffIntra(gi.c, src.at(0, 0), 8);
            ASSERT_EQ(0, std::memcmp(wantDiff.c, gd.c, sizeof gd.c)) << l.name << " diff";
            ASSERT_EQ(0, std::memcmp(wantIntra.c, gi.c, sizeof gi.c)) << l.name << " diffIntra";
            for (int g = 0; g < 8; ++g) {
                ASSERT_EQ(gd.before[g], kGuard);
                ASSERT_EQ(gd.after[g], kGuard);
                ASSERT_EQ(gi.before[g], kGuard);
                ASSERT_EQ(gi.after[g], kGuard);
            }
        }
    }
}

TEST(EncoderKernels, QuantisersMatchPlainWithGuardBands) {
    const auto ls = levels();
    std::mt19937 rng(test::seedFor("EncoderKernels.Quantisers"));
    constexpr std::int16_t kGuard = 0x3C3C;
    struct Guarded {
        std::int16_t before[8];
        std::int16_t c[64];
        std::int16_t after[8];
    };
    int limitedSeen = 0;
    for (int iter = 0; iter < 20000; ++iter) {
        std::int16_t in[64];
        std::uint8_t W[64];
        const int kind = iter % 4;
        for (int i = 0; i < 64; ++i) {
            const unsigned r = rng();
            in[i] = static_cast<std::int16_t>(kind == 0 ? static_cast<int>(r % 4096) - 2048
                                              : kind == 1 ? static_cast<int>(r % 65536) - 32768
                                              : kind == 2 ? ((r & 1) ? -32768 : 32767)
                                                          : static_cast<int>(r % 64) - 32);
            W[i] = static_cast<std::uint8_t>(kind == 2 && (iter & 8) ? ((r >> 8) & 1 ? 1 : 255) : 1 + (r >> 8) % 255);
        }
        const int q = 2 + 2 * static_cast<int>(rng() % 31);
        const bool mpeg2 = rng() & 1;
        const int d = mpeg2 ? 4 : 8, L = mpeg2 ? 2047 : 255;
        Guarded wantI, wantN;
        const bool limI = quantiseIntra(in, wantI.c, W, q, d, L);
        const bool limN = quantiseNonIntra(in, wantN.c, W, q, L);
        limitedSeen += limI + limN;
        for (const auto& l : ls) {
            EncoderKernels k;
            initEncoderKernels(k, l.flags);
            Guarded gi, gn;
            for (Guarded* g : {&gi, &gn})
                for (int j = 0; j < 8; ++j) g->before[j] = g->after[j] = kGuard;
            ASSERT_EQ(k.quantIntra(in, gi.c, W, q, d, L), limI) << l.name << " iteration " << iter;
            ASSERT_EQ(k.quantNonIntra(in, gn.c, W, q, L), limN) << l.name << " iteration " << iter;
            ASSERT_EQ(0, std::memcmp(gi.c, wantI.c, sizeof gi.c)) << l.name << " intra, iteration " << iter;
            ASSERT_EQ(0, std::memcmp(gn.c, wantN.c, sizeof gn.c)) << l.name << " non-intra, iteration " << iter;
            for (int j = 0; j < 8; ++j) {
                ASSERT_EQ(gi.before[j], kGuard);
                ASSERT_EQ(gi.after[j], kGuard);
                ASSERT_EQ(gn.before[j], kGuard);
                ASSERT_EQ(gn.after[j], kGuard);
            }
        }
    }
    EXPECT_GT(limitedSeen, 1000);  // the limit and its report were exercised
}

TEST(EncoderKernels, InverseQuantisersMatchPlainWithGuardBands) {
    const auto ls = levels();
    std::mt19937 rng(test::seedFor("EncoderKernels.Dequantisers"));
    struct Guarded {
        std::int16_t before[8];
        std::int16_t c[64];
        std::int16_t after[8];
    };
    for (int iter = 0; iter < 20000; ++iter) {
        Guarded in;
        std::uint8_t W[64];
        const int kind = iter % 4;
        for (int i = 0; i < 64; ++i) {
            const unsigned r = rng();
            int v = kind == 0 ? static_cast<int>(r % 4096) - 2048          // the whole contract
                    : kind == 1 ? static_cast<int>(r % 11) - 5             // small levels
                    : kind == 2 ? ((r & 1) ? -2048 : 2047)                 // its ends
                                : ((r & 7) ? 0 : static_cast<int>(r % 512) - 256);  // sparse
            in.c[i] = static_cast<std::int16_t>(v);
            W[i] = static_cast<std::uint8_t>(kind == 2 ? ((r >> 9) & 1 ? 1 : 255) : 1 + (r >> 9) % 255);
        }
        for (int j = 0; j < 8; ++j) in.before[j] = in.after[j] = 0x2D2D;
        const int q = 2 + 2 * static_cast<int>(rng() % 31);
        for (int mpeg2 = 0; mpeg2 < 2; ++mpeg2)
            for (int intra = 0; intra < 2; ++intra) {
                Guarded want = in;
                dequantise(want.c, intra, mpeg2, W, q);
                for (const auto& l : ls) {
                    EncoderKernels k;
                    initEncoderKernels(k, l.flags);
                    Guarded got = in;
                    k.dequant[mpeg2][intra](got.c, W, q);
                    ASSERT_EQ(0, std::memcmp(&want, &got, sizeof got))
                        << l.name << " mpeg2 " << mpeg2 << " intra " << intra << ", iteration " << iter;
                }
            }
    }
}

// The DCT of 13818-2 Annex A, straight from its formula.
void referenceDct(const std::int16_t* in, double* out) {
    const double pi = std::acos(-1.0);
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    s += in[8 * y + x] * std::cos((2 * x + 1) * u * pi / 16) * std::cos((2 * y + 1) * v * pi / 16);
            const double cu = u ? 1.0 : 1.0 / std::sqrt(2.0), cv = v ? 1.0 : 1.0 / std::sqrt(2.0);
            out[8 * v + u] = 0.25 * cu * cv * s;
        }
}

// The random generator of IEEE 1180-1990, for blocks in -L..H.
struct Ieee1180Random {
    std::uint32_t randx = 1;  // the standard's 32-bit long, wrapping
    long next(long L, long H) {
        randx = randx * 1103515245u + 12345u;
        const double x = static_cast<double>(randx & 0x7ffffffe) / 2147483647.0 * (L + H + 1);
        return static_cast<long>(x) - L;
    }
};

TEST(ForwardDct, FixedPointAgainstDoublePrecisionIeee1180Style) {
    struct Case {
        long L, H;
    };
    const Case cases[] = {{256, 255}, {5, 5}, {300, 300}};
    for (const Case& c : cases) {
        for (int sign : {1, -1}) {
            Ieee1180Random rng;
            constexpr int kBlocks = 10000;
            double sumErr[64] = {}, sumSq[64] = {};
            double exactSq = 0;  // against the unrounded transform
            int peak = 0;
            for (int n = 0; n < kBlocks; ++n) {
                alignas(16) std::int16_t block[64];
                for (auto& v : block) v = static_cast<std::int16_t>(sign * rng.next(c.L, c.H));
                double ref[64];
                referenceDct(block, ref);
                fdctFixedPoint(block);
                for (int i = 0; i < 64; ++i) {
                    // floor(x + 0.5), with exact halves (frequent at the four
                    // coefficients whose basis is +-1/8) kept exact despite
                    // the cosines' rounding in the reference.
                    const int want = static_cast<int>(std::floor(ref[i] + 0.5 + 1e-9));
                    const int e = block[i] - want;
                    peak = std::max(peak, std::abs(e));
                    sumErr[i] += e;
                    sumSq[i] += e * e;
                    exactSq += (block[i] - ref[i]) * (block[i] - ref[i]);
                }
            }
            double worstMse = 0, worstMean = 0, mse = 0, mean = 0;
            for (int i = 0; i < 64; ++i) {
                worstMse = std::max(worstMse, sumSq[i] / kBlocks);
                worstMean = std::max(worstMean, std::fabs(sumErr[i] / kBlocks));
                mse += sumSq[i];
                mean += sumErr[i];
            }
            mse /= 64.0 * kBlocks;
            mean /= 64.0 * kBlocks;
            std::printf("fdct -%ld..%ld sign %+d: peak %d, worst position mse %.4f, mean %.4f, overall mse %.5f, mean %.5f"
                        " (mse against the unrounded transform %.4f; rounding alone gives 1/12)\n",
                        c.L, c.H, sign, peak, worstMse, worstMean, mse, std::fabs(mean), exactSq / (64.0 * kBlocks));
            // The limits IEEE 1180 sets for an inverse transform, applied to
            // the forward one against the rounded exact result.
            EXPECT_LE(peak, 1);
            EXPECT_LE(worstMse, 0.06);
            EXPECT_LE(worstMean, 0.015);
            EXPECT_LE(mse, 0.02);
            EXPECT_LE(std::fabs(mean), 0.0015);
        }
    }
}

TEST(ForwardDct, DoublePrecisionAanEqualsTheFormula) {
    std::mt19937 rng(test::seedFor("ForwardDct.Aan"));
    std::uniform_int_distribution<int> d(-256, 255);
    double worst = 0;
    for (int n = 0; n < 2000; ++n) {
        std::int16_t block[64];
        for (auto& v : block) v = static_cast<std::int16_t>(d(rng));
        double a[64], ref[64];
        fdctDouble(block, a);
        referenceDct(block, ref);
        for (int i = 0; i < 64; ++i) worst = std::max(worst, std::fabs(a[i] - ref[i]));
    }
    std::printf("AAN double DCT: largest difference from the formula %.3g\n", worst);
    // The scale factors are given to 10 digits: the outputs (up to 2048) agree
    // to a few millionths.
    EXPECT_LT(worst, 1e-5);
}

}  // namespace
}  // namespace qorva
