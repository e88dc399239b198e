// Block coding: the quantisers and the inverse quantiser on the worked
// cases, the block VLC read back through the decoder's own lookup tables,
// the escape formats bit for bit, the two range messages, and the coding and
// reconstruction of whole macroblocks in both transform families.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <span>
#include <vector>

#include "encoder/block_coder.h"
#include "mpegvideo/video_tables.h"
#include "mpegvideo/video_vlc.h"
#include "platform/cpu_features.h"
#include "stream/bitstream_buffer.h"
#include "tests/base/test_support.h"
#include "tests/support/test_util.h"

namespace qorva {
namespace {

std::vector<std::uint8_t> flat(int w) { return std::vector<std::uint8_t>(64, static_cast<std::uint8_t>(w)); }

const std::uint8_t* const kIntraMatrix = &kDefaultIntraMatrix[0][0];  // raster order

// A coder with the default intra matrix and the flat non-intra one.
void openCoder(BlockCoder& coder, bool mpeg2, int dct = 0, bool simd = true) {
    static const auto w16 = flat(16);
    BlockCoderConfig cfg;
    cfg.mpeg2 = mpeg2;
    cfg.dctMode = dct;
    cfg.simd = simd;
    cfg.cpuFlags = CpuFeatures::detected();
    cfg.intraMatrix = kIntraMatrix;
    cfg.nonIntraMatrix = w16.data();
    coder.open(cfg);
}

TEST(Quantise, WorkedCases) {
    const auto w16 = flat(16);
    struct Case {
        const char* what;
        bool intra;
        int x, position, W, q, d, L;
        int want;
        bool limited;
    };
    const Case cases[] = {
        {"non-intra 8, q 2, flat", false, 8, 5, 16, 2, 8, 255, 4, false},       // (256 + 8) / 64
        {"non-intra -8", false, -8, 5, 16, 2, 8, 255, -4, false},
        {"non-intra DC as AC", false, 40, 0, 16, 4, 8, 255, 10, false},         // (1280 + 8) / 128
        {"intra DC half rounds away", true, 4, 0, 16, 2, 8, 255, 1, false},     // (4 + 4) / 8
        {"intra DC negative half", true, -4, 0, 16, 2, 8, 255, -1, false},
        {"intra DC SVCD", true, -6, 0, 16, 2, 4, 2047, -2, false},              // -((2 + 6) / 4)
        {"intra AC 3/4 offset", true, 100, 9, 16, 8, 8, 255, 12, false},        // (200 + 6) / 16
        {"intra AC at the VCD limit", true, 2000, 9, 8, 2, 8, 255, 255, true},
        {"intra AC at the SVCD limit", true, -2040, 9, 8, 2, 4, 2047, -2040, false},
        {"non-intra at the VCD limit", false, -2047, 9, 8, 2, 8, 255, -255, true},
    };
    for (const Case& c : cases) {
        alignas(16) std::int16_t in[64] = {}, out[64];
        in[c.position] = static_cast<std::int16_t>(c.x);
        std::vector<std::uint8_t> W = flat(c.W);
        const bool limited = c.intra ? quantiseIntra(in, out, W.data(), c.q, c.d, c.L)
                                     : quantiseNonIntra(in, out, W.data(), c.q, c.L);
        EXPECT_EQ(out[c.position], c.want) << c.what;
        EXPECT_EQ(limited, c.limited) << c.what;
    }
    // Double-precision family: 0.49999 keeps exact halves on the smaller side.
    double f[64] = {};
    std::int16_t out[64];
    f[0] = -12.0;  // -12 / 8 = -1.5
    f[1] = 24.0;   // 16 x 24 / (2 x 16) = 12
    f[2] = 5000.0;
    quantiseIntraDouble(f, out, w16.data(), 2, 8, 255);
    EXPECT_EQ(out[0], -1);
    EXPECT_EQ(out[1], 12);
    EXPECT_EQ(out[2], 255);
    f[0] = 3.99;  // 16 x 3.99 / 32 = 1.995: truncated
    quantiseNonIntraDouble(f, out, w16.data(), 2, 2047);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[2], 2047);
}

TEST(Dequantise, OddificationAndMismatchControl) {
    const auto w16 = flat(16);
    struct Case {
        const char* what;
        bool intra, mpeg2;
        int position, qf, W, q;
        int want, want63;
    };
    const Case cases[] = {
        {"VCD intra AC even becomes odd", true, false, 1, 1, 16, 8, 7, 0},        // 8 -> 7
        {"VCD intra DC", true, false, 0, 100, 16, 8, 800, 0},
        {"VCD non-intra", false, false, 3, -1, 16, 2, -3, 0},                     // -3 x 32 / 32
        {"VCD non-intra even", false, false, 3, 2, 16, 2, 5, 0},                  // 5 x 32 / 32 = 5 (odd)
        {"VCD non-intra even, q 4", false, false, 3, 1, 16, 4, 5, 0},             // 3 x 64 / 32 = 6 -> 5
        {"VCD clamp", true, false, 3, 255, 255, 62, 2047, 0},
        {"VCD clamp negative", true, false, 3, -255, 255, 62, -2048, 0},          // odd already, clamped
        {"SVCD non-intra odd sum", false, true, 0, 1, 16, 2, 3, 0},               // 3: sum odd, 63 stays
        {"SVCD intra even sum toggles 63", true, true, 0, 10, 16, 2, 40, 1},
        {"SVCD clamp", false, true, 9, -2047, 255, 62, -2048, 1},
    };
    for (const Case& c : cases) {
        std::int16_t b[64] = {};
        b[c.position] = static_cast<std::int16_t>(c.qf);
        std::vector<std::uint8_t> W = flat(c.W);
        dequantise(b, c.intra, c.mpeg2, W.data(), c.q);
        EXPECT_EQ(b[c.position], c.want) << c.what;
        if (c.position != 63) {
            EXPECT_EQ(b[63], c.want63) << c.what;
        }
    }
}

// Reads blocks the way the video decoder does, with its lookup tables.
struct BlockReader {
    std::span<const std::uint8_t> data;
    std::size_t pos = 0;  // bits
    const VideoVlcTables& t;
    bool mpeg2;
    int dcPred[3] = {};

    std::uint32_t peek32() const {
        std::uint32_t w = 0;
        for (int i = 0; i < 32; ++i) {
            const std::size_t p = pos + i;
            const int bit = p / 8 < data.size() ? (data[p / 8] >> (7 - p % 8)) & 1 : 0;
            w = (w << 1) | static_cast<std::uint32_t>(bit);
        }
        return w;
    }
    std::uint32_t get(int n) {
        const std::uint32_t v = peek32() >> (32 - n);
        pos += n;
        return v;
    }
    int readEscapeLevel() {
        if (mpeg2) {
            const int v = static_cast<int>(get(12));
            return v >= 2048 ? v - 4096 : v;
        }
        int v = static_cast<int>(get(8));
        if (v == 0) return static_cast<int>(get(8));
        if (v == 128) return static_cast<int>(get(8)) - 256;
        return v > 128 ? v - 256 : v;
    }
    // Coefficients from scan index `i` on, until the end of block.
    bool readCoefficients(std::int16_t* block, int i, bool firstShort) {
        for (;;) {
            if (firstShort && (peek32() >> 31)) {
                get(1);
                block[t.scanToRaster[0][i]] = static_cast<std::int16_t>(get(1) ? -1 : 1);
                ++i;
                firstShort = false;
                continue;
            }
            firstShort = false;
            const DctEntry e = t.dctZero.at(peek32());
            if (e.run == kDctEndOfBlock) {
                pos += e.length;
                return true;
            }
            int level;
            if (e.run == kDctEscape) {
                pos += e.length;
                i += static_cast<int>(get(6));
                level = readEscapeLevel();
            } else if (e.run < 64) {
                pos += e.length;
                i += e.run;
                level = get(1) ? -e.level : e.level;
            } else {
                return false;
            }
            if (i > 63) return false;
            block[t.scanToRaster[0][i]] = static_cast<std::int16_t>(level);
            ++i;
        }
    }
    bool readIntra(std::int16_t* block, int component) {
        std::memset(block, 0, 128);
        const VlcLookup& dc = component == 0 ? t.dcSizeLuminance : t.dcSizeChrominance;
        const VlcLookup::Entry e = dc.at(peek32());
        pos += e.length;
        int diff = 0;
        if (e.value > 0) {
            diff = static_cast<int>(get(e.value));
            if (diff < (1 << (e.value - 1))) diff -= (1 << e.value) - 1;
        }
        dcPred[component] += diff;
        block[0] = static_cast<std::int16_t>(dcPred[component]);
        return readCoefficients(block, 1, false);
    }
    bool readNonIntra(std::int16_t* block) {
        std::memset(block, 0, 128);
        return readCoefficients(block, 0, true);
    }
};

void randomBlock(std::mt19937& rng, std::int16_t* b, bool mpeg2, bool intra, int kind) {
    const int L = mpeg2 ? 2047 : 255;
    std::memset(b, 0, 128);
    for (int i = 0; i < 64; ++i) {
        const unsigned r = rng();
        if (kind == 0 && (r & 7)) continue;          // sparse
        if (kind == 1 && (r & 1)) continue;
        int v;
        switch ((r >> 4) % 5) {
        case 0: v = 1; break;
        case 1: v = 1 + static_cast<int>((r >> 8) % 5); break;
        case 2: v = 1 + static_cast<int>((r >> 8) % 40); break;
        case 3: v = 1 + static_cast<int>((r >> 8) % L); break;
        default: v = L; break;                        // at the coefficient limit
        }
        b[i] = static_cast<std::int16_t>((r >> 20) & 1 ? -v : v);
    }
    if (kind == 2) b[63] = static_cast<std::int16_t>(rng() & 1 ? -L : L);  // longest run
    // A non-intra block is coded only when it holds a coefficient (an empty
    // one is left out of the pattern: its lone end of block would read as "1s").
    if (!intra && std::all_of(b, b + 64, [](std::int16_t v) { return v == 0; })) b[rng() % 64] = 1;
    if (intra) b[0] = static_cast<std::int16_t>(static_cast<int>(rng() % (mpeg2 ? 512 : 256)) - (mpeg2 ? 256 : 128));
}

TEST(BlockVlc, RoundTripThroughTheDecoderLookups) {
    const VideoVlcTables tables;
    std::mt19937 rng(test::seedFor("BlockVlc.RoundTrip"));
    const auto w16 = flat(16);
    for (bool mpeg2 : {false, true}) {
        BlockCoder coder;
        openCoder(coder, mpeg2);
        test::PromptScope prompts;
        BitstreamBuffer out;
        out.open();
        constexpr int kBlocks = 3000;
        std::vector<std::int16_t> blocksWritten(kBlocks * 64);
        std::vector<int> kinds(kBlocks);
        for (int n = 0; n < kBlocks; ++n) {
            std::int16_t* b = &blocksWritten[64 * n];
            const bool intra = n % 3 != 2;
            kinds[n] = intra ? n % 3 : 3;  // component 0 or 1 for intra, 3 for non-intra
            randomBlock(rng, b, mpeg2, intra, n % 4);
            if (intra)
                ASSERT_EQ(coder.writeIntraBlock(out, b, n % 3), 1);
            else
                coder.writeNonIntraBlock(out, b);
        }
        const std::int64_t written = out.totalBits();
        out.flush();
        EXPECT_TRUE(prompts.prompt.shown.empty());
        BlockReader in{out.held(), 0, tables, mpeg2};
        for (int n = 0; n < kBlocks; ++n) {
            std::int16_t got[64];
            const bool ok = kinds[n] == 3 ? in.readNonIntra(got) : in.readIntra(got, kinds[n]);
            ASSERT_TRUE(ok) << (mpeg2 ? "SVCD" : "VCD") << " block " << n;
            ASSERT_EQ(0, std::memcmp(got, &blocksWritten[64 * n], sizeof got)) << (mpeg2 ? "SVCD" : "VCD") << " block " << n;
        }
        EXPECT_EQ(in.pos, static_cast<std::size_t>(written));
    }
}

// The bits written for one block, as a string of '0' and '1'.
std::string bitsOf(BitstreamBuffer& out) {
    const std::int64_t n = out.totalBits();
    out.flush();
    std::string s;
    for (std::int64_t i = 0; i < n; ++i) s += ((out.held()[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
    return s;
}

TEST(BlockVlc, CodesBitForBit) {
    const auto w16 = flat(16);
    struct Case {
        const char* what;
        bool mpeg2, intra;
        int dc;
        std::vector<std::pair<int, int>> coefficients;  // (scan index, value)
        const char* bits;
    };
    const Case cases[] = {
        {"flat VCD intra: size 0, end of block", false, true, 0, {}, "100" "10"},
        {"VCD intra DC -1 (size 1, 0)", false, true, -1, {}, "00" "0" "10"},
        {"VCD intra DC 5 (size 3)", false, true, 5, {}, "101" "101" "10"},
        {"first non-intra 1: short code", false, false, 0, {{0, 1}}, "10" "10"},
        {"first non-intra -1", false, false, 0, {{0, -1}}, "11" "10"},
        {"first non-intra after a run: table code", false, false, 0, {{2, 1}}, "0101" "0" "10"},
        {"second coefficient 1: 11s", false, false, 0, {{0, 2}, {1, 1}}, "0100" "0" "11" "0" "10"},
        {"VCD escape 200", false, false, 0, {{0, 3}, {1, 200}}, "00101" "0" "000001" "000000" "00000000" "11001000" "10"},
        {"VCD escape -200", false, false, 0, {{0, 3}, {1, -200}}, "00101" "0" "000001" "000000" "10000000" "00111000" "10"},
        {"VCD escape -127: one byte", false, false, 0, {{0, 3}, {1, -127}}, "00101" "0" "000001" "000000" "10000001" "10"},
        {"VCD escape -128: marker", false, false, 0, {{0, 3}, {1, -128}}, "00101" "0" "000001" "000000" "10000000" "10000000" "10"},
        {"SVCD escape -200", true, false, 0, {{0, 3}, {1, -200}}, "00101" "0" "000001" "000000" "111100111000" "10"},
        {"run 32 escapes", true, false, 0, {{32, 1}}, "000001" "100000" "000000000001" "10"},
        {"run 31 level 1 has a code", true, false, 0, {{31, 1}}, "0000000000011011" "0" "10"},
        {"run 1 level 41 escapes", true, false, 0, {{0, 3}, {2, 41}}, "00101" "0" "000001" "000001" "000000101001" "10"},
    };
    for (const Case& c : cases) {
        BlockCoder coder;
        openCoder(coder, c.mpeg2);
        std::int16_t b[64] = {};
        b[0] = static_cast<std::int16_t>(c.dc);
        const auto& zz = blockVlcCodes().zigzag;
        for (auto [k, v] : c.coefficients) b[zz[k]] = static_cast<std::int16_t>(v);
        BitstreamBuffer out;
        out.open();
        if (c.intra)
            coder.writeIntraBlock(out, b, 0);
        else
            coder.writeNonIntraBlock(out, b);
        EXPECT_EQ(bitsOf(out), c.bits) << c.what;
    }
}

TEST(BlockVlc, RangeMessagesAndTheFailedDc) {
    const auto w16 = flat(16);
    struct Case {
        bool mpeg2;
        int first, second;  // two intra DC values in a row: the second's difference is tested
        int result;
        const char* message;
    };
    const Case cases[] = {
        {false, -128, 127, 1, nullptr},  // 255: the largest VCD difference
        {false, -128, 128, 0, "DC value out of range (256)\n"},
        {false, 128, -128, 0, "DC value out of range (-256)\n"},
        {true, -1024, 1023, 1, nullptr},  // 2047
        {true, -1024, 1024, 0, "DC value out of range (2048)\n"},
        {true, 1024, -1024, 0, "DC value out of range (-2048)\n"},
    };
    for (const Case& c : cases) {
        test::PromptScope prompts;
        BlockCoder coder;
        openCoder(coder, c.mpeg2);
        BitstreamBuffer out;
        out.open();
        std::int16_t b[64] = {};
        b[0] = static_cast<std::int16_t>(c.first);
        coder.writeIntraBlock(out, b, 1);
        prompts.prompt.shown.clear();
        b[0] = static_cast<std::int16_t>(c.second);
        EXPECT_EQ(coder.writeIntraBlock(out, b, 1), c.result) << c.second;
        if (c.message) {
            ASSERT_EQ(prompts.prompt.shown.size(), 1u);
            EXPECT_EQ(prompts.prompt.shown[0].text, c.message);
        } else {
            EXPECT_TRUE(prompts.prompt.shown.empty());
        }
    }
    // A level beyond the VCD limit is reported and left out; the block still ends.
    test::PromptScope prompts;
    BlockCoder coder;
    openCoder(coder, false);
    BitstreamBuffer out;
    out.open();
    std::int16_t b[64] = {};
    b[blockVlcCodes().zigzag[4]] = -300;
    coder.writeNonIntraBlock(out, b);
    ASSERT_EQ(prompts.prompt.shown.size(), 1u);
    EXPECT_EQ(prompts.prompt.shown[0].text, "AC value out of range (run=4, signed_level=-300)\n");
    EXPECT_EQ(bitsOf(out), "10");
}

// A small picture pair: smooth source, and a prediction that differs from it.
struct Stores {
    int w, h;
    std::vector<std::uint8_t> src, pred, rec;
    PlaneSet s, p, r;
    Stores(int width, int height) : w(width), h(height) {
        const std::size_t n = static_cast<std::size_t>(w) * h * 3 / 2;
        src.resize(n);
        pred.resize(n);
        rec.assign(n, 0);
        auto set = [&](std::vector<std::uint8_t>& v, PlaneSet& ps) {
            ps.y = v.data();
            ps.u = v.data() + w * h;
            ps.v = ps.u + w * h / 4;
            ps.width = w;
            ps.height = h;
        };
        set(src, s);
        set(pred, p);
        set(rec, r);
    }
};

TEST(BlockCoder, MacroblocksReconstructAsTheDecoderWould) {
    std::mt19937 rng(test::seedFor("BlockCoder.Reconstruct"));
    const auto w16 = flat(16);
    for (bool mpeg2 : {false, true})
        for (int dct : {0, 2})
            for (bool simd : {false, true}) {
                Stores st(32, 32);
                for (std::size_t i = 0; i < st.src.size(); ++i) {
                    st.src[i] = static_cast<std::uint8_t>(std::clamp(int(i % 32) * 6 + int(rng() % 9), 0, 255));
                    st.pred[i] = static_cast<std::uint8_t>(std::clamp(st.src[i] + int(rng() % 21) - 10, 0, 255));
                }
                BlockCoder coder;
                openCoder(coder, mpeg2, dct, simd);
                alignas(16) std::int16_t blocks[4][6 * 64];
                for (int m = 0; m < 4; ++m) {
                    MacroblockInfo mb;
                    mb.mb_type = (m == 0) ? kMbIntra : kMbForward;
                    mb.mquant = m == 3 ? 62 : 4;
                    mb.blocks = blocks[m];
                    const int x = 16 * (m & 1), y = 16 * (m >> 1);
                    const int cbp = coder.codeMacroblock(x, y, st.s, st.p, mb);
                    if (m == 0) {
                        EXPECT_EQ(cbp, 63);
                    }
                    EXPECT_EQ(mb.cbp, cbp);
                    EXPECT_EQ((mb.mb_type & kMbPattern) != 0, m != 0 && cbp != 0);
                    coder.reconstructMacroblock(x, y, st.p, mb, st.r);
                    // The decoder's steps, written out: inverse quantisation,
                    // the transform of the family, prediction + residual.
                    const IdctFn idct = dct == 2 ? idctReference : idctFixedPoint;
                    const bool intra = m == 0;
                    for (int b = 0; b < 6; ++b) {
                        alignas(16) std::int16_t r[64];
                        std::memcpy(r, mb.blocks + 64 * b, sizeof r);
                        const bool coded = intra || (cbp & (32 >> b));
                        if (coded) {
                            dequantise(r, intra, mpeg2, intra ? kIntraMatrix : w16.data(), mb.mquant);
                            idct(r);
                        } else {
                            std::memset(r, 0, sizeof r);
                        }
                        const int cw = b < 4 ? 32 : 16;
                        const std::size_t base = b < 4 ? 0 : (b == 4 ? 1024 : 1280);
                        const int bx = b < 4 ? x + 8 * (b & 1) : x / 2, by = b < 4 ? y + 8 * (b >> 1) : y / 2;
                        for (int j = 0; j < 8; ++j)
                            for (int i = 0; i < 8; ++i) {
                                const std::size_t at = base + static_cast<std::size_t>(by + j) * cw + bx + i;
                                const int p = intra ? 128 : st.pred[at];
                                ASSERT_EQ(st.rec[at], std::clamp(p + r[8 * j + i], 0, 255))
                                    << "mpeg2 " << mpeg2 << " dct " << dct << " mb " << m << " block " << b;
                            }
                    }
                    // Coarse quantisation keeps the picture close to its source.
                    if (m == 0) {
                        int worst = 0;
                        for (int j = 0; j < 16; ++j)
                            for (int i = 0; i < 16; ++i)
                                worst = std::max(worst, std::abs(st.rec[j * 32 + i] - st.src[j * 32 + i]));
                        EXPECT_LE(worst, 24);
                    }
                }
            }
}

TEST(BlockCoder, ExtremeOneMacroblockPictureStaysInsideTheLimits) {
    // A picture of one macroblock: a 0/255 checkerboard predicted by its
    // inverse at the finest quantiser gives the largest coefficients 8-bit
    // pictures can give: the VCD limit of 255 is reached (the highest
    // frequency of the +-255 error quantises to about 1000), the SVCD one
    // is not.
    const VideoVlcTables tables;
    for (bool mpeg2 : {false, true})
        for (int dct : {0, 2})
            for (bool intra : {true, false}) {
                Stores st(16, 16);
                for (std::size_t i = 0; i < st.src.size(); ++i) {
                    const bool on = ((i % 16) + (i / 16)) & 1;
                    st.src[i] = on ? 255 : 0;
                    st.pred[i] = on ? 0 : 255;
                }
                test::PromptScope prompts;
                BlockCoder coder;
                openCoder(coder, mpeg2, dct);
                alignas(16) std::int16_t blocks[6 * 64];
                MacroblockInfo mb;
                mb.mb_type = intra ? kMbIntra : kMbForward;
                mb.mquant = 2;
                mb.blocks = blocks;
                coder.codeMacroblock(0, 0, st.s, st.p, mb);
                int peak = 0;
                for (int v : blocks) peak = std::max(peak, std::abs(v));
                const bool limited = !mpeg2 && !intra;
                if (limited) {
                    EXPECT_EQ(peak, 255) << "dct " << dct;
                } else {
                    EXPECT_GT(peak, 100);
                    EXPECT_LT(peak, coder.coefficientLimit());
                }
                BitstreamBuffer out;
                out.open();
                for (int b = 0; b < 6; ++b) {
                    if (intra)
                        ASSERT_EQ(coder.writeIntraBlock(out, blocks + 64 * b, b < 4 ? 0 : b - 3), 1);
                    else
                        coder.writeNonIntraBlock(out, blocks + 64 * b);
                }
                out.flush();
                EXPECT_TRUE(prompts.prompt.shown.empty());
                BlockReader in{out.held(), 0, tables, mpeg2};
                for (int b = 0; b < 6; ++b) {
                    std::int16_t got[64];
                    ASSERT_TRUE(intra ? in.readIntra(got, b < 4 ? 0 : b - 3) : in.readNonIntra(got));
                    ASSERT_EQ(0, std::memcmp(got, blocks + 64 * b, sizeof got)) << "block " << b;
                }
                coder.reconstructMacroblock(0, 0, st.p, mb, st.r);
                // Unlimited, the reconstruction follows the checkerboard; the
                // limited one falls short of it but moves toward it.
                int before = 0, after = 0;
                for (std::size_t i = 0; i < 256; ++i) {
                    if (!limited) {
                        ASSERT_EQ(st.rec[i] > 127, st.src[i] > 127) << i;
                    }
                    before += std::abs(st.pred[i] - st.src[i]);
                    after += std::abs(st.rec[i] - st.src[i]);
                }
                if (!intra) {
                    EXPECT_LT(after, before / 2);
                }
            }
}

TEST(BlockCoder, DoublePrecisionLoneLastCoefficientReconstructsAsZeros) {
    // The reconstruction's transform clears a block holding only coefficient
    // 63 = 1 (what MPEG-2 mismatch control makes of an all-zero block).
    alignas(16) std::int16_t b[64] = {};
    b[63] = 1;
    idctReference(b);
    for (int v : b) EXPECT_EQ(v, 0);
}

}  // namespace
}  // namespace qorva
