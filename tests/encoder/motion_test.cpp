// Motion estimation: ranges and f_codes per quality, the full search on
// planted motion (interior two-stage and clipped windows at every edge), the
// tie rule, the perfect-match exit, and the macroblock decisions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "encoder/motion_estimation.h"
#include "platform/cpu_features.h"
#include "tests/support/test_util.h"

namespace qorva {
namespace {

TEST(MotionData, RangesAndFCodes) {
    struct Case {
        int q;
        int p, b1, b2, back;  // ranges
        int fp, fb1, fb2, fback;  // f_codes (horizontal = vertical here)
    };
    const Case cases[] = {
        {0, 9, 3, 6, 6, 2, 1, 1, 1},
        {1, 18, 6, 12, 12, 3, 1, 2, 2},
        {2, 27, 9, 18, 18, 3, 2, 3, 3},
        {3, 36, 12, 24, 24, 4, 2, 3, 3},
    };
    for (bool mpeg2 : {false, true})
        for (const Case& c : cases) {
            const MotionData m = MotionData::make(c.q, mpeg2);
            EXPECT_EQ(m.rows[0].sxf, c.p);
            EXPECT_EQ(m.rows[0].syf, c.p);
            EXPECT_EQ(m.rows[0].sxb, 0);
            EXPECT_EQ(m.rows[0].back_hor_f_code, 15);
            EXPECT_EQ(m.rows[0].back_vert_f_code, 15);
            EXPECT_EQ(m.rows[1].sxf, c.b1);
            EXPECT_EQ(m.rows[2].sxf, c.b2);
            EXPECT_EQ(m.rows[1].sxb, c.back);
            EXPECT_EQ(m.rows[2].syb, c.back);
            EXPECT_EQ(m.rows[0].forw_hor_f_code, c.fp) << c.q;
            EXPECT_EQ(m.rows[0].forw_vert_f_code, c.fp) << c.q;
            EXPECT_EQ(m.rows[1].forw_hor_f_code, c.fb1);
            EXPECT_EQ(m.rows[2].forw_vert_f_code, c.fb2);
            EXPECT_EQ(m.rows[1].back_hor_f_code, c.fback);
        }
    // Beyond the table: VCD stops at 4, SVCD goes on to 8 and 5.
    EXPECT_EQ(MotionData::horizontalFCode(100, false), 4);
    EXPECT_EQ(MotionData::horizontalFCode(100, true), 5);
    EXPECT_EQ(MotionData::horizontalFCode(600, true), 8);
    EXPECT_EQ(MotionData::verticalFCode(600, true), 5);
    EXPECT_EQ(MotionData::verticalFCode(63, true), 4);
}

// A smooth picture of w x h with a little noise: the error grows away from a
// match, as in natural pictures.
std::vector<std::uint8_t> smoothPicture(int w, int h, std::mt19937& rng) {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h);
    const double phase = (rng() % 628) / 100.0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p[y * w + x] = static_cast<std::uint8_t>(128 + 50 * std::sin(0.31 * x + 0.17 * y + phase) +
                                                     40 * std::cos(0.23 * y - 0.11 * x) + (rng() % 3));
    return p;
}

// A smooth picture (the coarse stage of the two-stage search relies on the
// error growing away from the match, as it does in natural pictures), with
// a little noise, and a copy of it moved by (dx, dy).
struct Scene {
    int w, h;
    std::vector<std::uint8_t> ref, cur;
    Scene(int width, int height, int dx, int dy, std::uint32_t seed) : w(width), h(height), ref(w * h), cur(w * h) {
        std::mt19937 rng(seed);
        const double phase = (rng() % 628) / 100.0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ref[y * w + x] = static_cast<std::uint8_t>(128 + 50 * std::sin(0.31 * x + 0.17 * y + phase) +
                                                           40 * std::cos(0.23 * y - 0.11 * x) + (rng() % 3));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int sx = std::clamp(x - dx, 0, w - 1), sy = std::clamp(y - dy, 0, h - 1);
                cur[y * w + x] = ref[sy * w + sx];
            }
    }
};

std::vector<std::uint32_t> cpuChoices() {
    std::vector<std::uint32_t> f{0};
    if (CpuFeatures::detected()) f.push_back(CpuFeatures::detected());
    return f;
}

TEST(FullSearch, FindsPlantedMotionNearEveryEdgeAndInside) {
    const std::uint32_t seed = test::seedFor("FullSearch.Planted");
    // 96 x 80: macroblocks at every edge and corner, and one at (48, 32)
    // whose +-9 window lies inside (two-stage search).
    for (int cpu : {0, 3})
        for (std::uint32_t flags : cpuChoices()) {
            MotionEstimator me;
            me.open(cpu, flags);
            for (int dx : {-5, 0, 4})
                for (int dy : {-3, 0, 6}) {
                    Scene s(96, 80, dx, dy, seed);
                    for (int j0 = 0; j0 <= 64; j0 += 16)
                        for (int i0 = 0; i0 <= 80; i0 += 16) {
                            const int ti = i0 - dx, tj = j0 - dy;  // where the block came from
                            if (ti < 0 || tj < 0 || ti > 80 || tj > 64) continue;
                            // The moved block is only exact where no clamped edge sample entered it.
                            if (i0 + 16 > 96 + std::min(dx, 0) || j0 + 16 > 80 + std::min(dy, 0) || i0 < dx || j0 < dy)
                                continue;
                            const SearchResult r = me.fullSearch(s.ref.data(), s.ref.data(), s.cur.data() + j0 * 96 + i0,
                                                                 96, i0, j0, 9, 9, 16, 96, 80);
                            EXPECT_EQ(r.sad, 0) << i0 << "," << j0 << " motion " << dx << "," << dy;
                            EXPECT_EQ(r.x2, 2 * ti);
                            EXPECT_EQ(r.y2, 2 * tj);
                        }
                }
        }
}

TEST(FullSearch, HalfSampleRefinementAndTies) {
    MotionEstimator me;
    me.open(0, CpuFeatures::flags());
    std::mt19937 rng(test::seedFor("FullSearch.Half"));
    const int w = 64, h = 64;
    // The current block is the reference interpolated half-way between
    // columns 21 and 22, rows 20 to 35: only the half-sample position matches.
    const std::vector<std::uint8_t> ref = smoothPicture(w, h, rng);
    std::vector<std::uint8_t> cur(w * h, 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const int a = ref[(y + 20) * w + x + 21], b = ref[(y + 20) * w + x + 22];
            cur[(y + 24) * w + x + 24] = static_cast<std::uint8_t>((a + b + 1) >> 1);
        }
    const SearchResult r = me.fullSearch(ref.data(), ref.data(), cur.data() + 24 * w + 24, w, 24, 24, 6, 6, 16, w, h);
    EXPECT_EQ(r.sad, 0);
    EXPECT_EQ(r.x2, 43);  // 2 x 21 + 1
    EXPECT_EQ(r.y2, 40);

    // A flat reference matches everywhere alike: the integer search keeps the
    // macroblock's own position (distance 0), and the refinement, which only
    // moves on a strictly smaller SAD, keeps the first half position visited
    // (up and left).
    std::vector<std::uint8_t> flatRef(w * h, 100), flatCur(w * h, 103);
    for (int cpu : {0, 3}) {
        MotionEstimator m2;
        m2.open(cpu, CpuFeatures::flags());
        const SearchResult t = m2.fullSearch(flatRef.data(), flatRef.data(), flatCur.data() + 16 * w + 32, w, 32, 16, 9,
                                             9, 16, w, h);
        EXPECT_EQ(t.x2, 63);
        EXPECT_EQ(t.y2, 31);
        EXPECT_EQ(t.sad, 3 * 256);
    }

    // Equal SADs at the integer stage. The window of (24, 8) is clipped at
    // the top, so every position is visited. Copies of the block (each sample
    // 1 higher, SAD 256) at (15, 0), distance^2 145, visited first, and at
    // (31, 8), distance^2 49: the nearer wins. Then one at (33, 8) instead:
    // distance^2 81 against (15, 8)... at equal distance the first visited.
    struct Case {
        int ax, ay, bx, by;
        int wantX, wantY;
    };
    const Case cases[] = {
        {15, 0, 31, 8, 31, 8},   // nearer later one wins
        {16, 8, 32, 8, 16, 8},   // equal distance (64): the first visited stays
        {24, 0, 24, 16, 24, 0},  // equal distance vertically: the upper one
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> pic(w * h), blk(w * h, 0);
        for (auto& v : pic) v = static_cast<std::uint8_t>(rng() % 200);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const std::uint8_t v = static_cast<std::uint8_t>(220 + ((x * 3 + y * 5) & 31));
                blk[(y + 8) * w + x + 24] = v;
                pic[(y + c.ay) * w + x + c.ax] = static_cast<std::uint8_t>(v + 1);
                pic[(y + c.by) * w + x + c.bx] = static_cast<std::uint8_t>(v + 1);
            }
        for (int cpu : {0, 3}) {
            MotionEstimator m3;
            m3.open(cpu, CpuFeatures::flags());
            const SearchResult t = m3.fullSearch(pic.data(), pic.data(), blk.data() + 8 * w + 24, w, 24, 8, 9, 9, 16, w, h);
            EXPECT_EQ(t.sad, 256);
            EXPECT_EQ(t.x2, 2 * c.wantX) << c.ax << "," << c.ay << " / " << c.bx << "," << c.by;
            EXPECT_EQ(t.y2, 2 * c.wantY);
        }
    }
}

// Pictures for the decisions: a moving textured scene and its "reconstruction".
struct Pictures {
    int w = 48, h = 48;
    std::vector<std::uint8_t> oldP, newP, cur;
    MotionPictures pics() const {
        MotionPictures p;
        p.oldSource = p.oldRecon = oldP.data();
        p.newSource = p.newRecon = newP.data();
        p.current = cur.data();
        p.width = w;
        p.height = h;
        return p;
    }
};

TEST(MotionDecisions, StaticMovingNewAndBidirectional) {
    std::mt19937 rng(test::seedFor("MotionDecisions"));
    Pictures p;
    const int n = p.w * p.h;
    p.oldP = smoothPicture(p.w, p.h, rng);
    const MotionData md = MotionData::make(0, false);
    std::vector<MacroblockInfo> mbs(9), other(9);
    for (std::uint32_t flags : cpuChoices())
        for (int cpu : {0, 3}) {
            MotionEstimator me;
            me.open(cpu, flags);
            // Static scene: every macroblock is coded without motion.
            p.cur = p.oldP;
            me.estimatePicture(p.pics(), kPPicture, md.rows[0], mbs.data());
            for (const auto& mb : mbs) {
                EXPECT_EQ(mb.mb_type, 0);
                EXPECT_EQ(mb.var, 0);
                EXPECT_EQ(mb.MV[0][0][0], 0);
                EXPECT_EQ(mb.motion_type, 2);
            }
            // Shifted by 3 right, 2 down: the centre macroblock finds it.
            p.cur.assign(n, 0);
            for (int y = 0; y < p.h; ++y)
                for (int x = 0; x < p.w; ++x)
                    p.cur[y * p.w + x] = p.oldP[std::clamp(y - 2, 0, p.h - 1) * p.w + std::clamp(x - 3, 0, p.w - 1)];
            me.estimatePicture(p.pics(), kPPicture, md.rows[0], mbs.data());
            EXPECT_EQ(mbs[4].mb_type, kMbForward);
            EXPECT_EQ(mbs[4].MV[0][0][0], -6);
            EXPECT_EQ(mbs[4].MV[0][0][1], -4);
            EXPECT_EQ(mbs[4].var, 0);
            // Rows estimated on their own give the same records.
            for (int row = 2; row >= 0; --row) me.estimateRow(p.pics(), kPPicture, md.rows[0], row, other.data());
            for (int k = 0; k < 9; ++k) {
                EXPECT_EQ(other[k].mb_type, mbs[k].mb_type);
                EXPECT_EQ(other[k].var, mbs[k].var);
                EXPECT_EQ(0, std::memcmp(other[k].MV, mbs[k].MV, sizeof mbs[k].MV));
            }
            // New content unlike the reference, and smoother than the error: intra.
            p.cur.assign(n, 0);
            for (int y = 0; y < p.h; ++y)
                for (int x = 0; x < p.w; ++x) p.cur[y * p.w + x] = static_cast<std::uint8_t>(x * 4);
            me.estimatePicture(p.pics(), kPPicture, md.rows[0], mbs.data());
            for (const auto& mb : mbs) EXPECT_EQ(mb.mb_type, kMbIntra);
            me.estimatePicture(p.pics(), kIPicture, md.rows[0], mbs.data());
            EXPECT_EQ(mbs[0].mb_type, kMbIntra);
            EXPECT_EQ(mbs[0].var, me.distanceKernels().variance(p.cur.data(), p.w));

            // B picture with identical anchors: every error equal, forward wins.
            p.cur = p.oldP;
            p.newP = p.oldP;
            me.estimatePicture(p.pics(), kBPicture, md.rows[1], mbs.data());
            for (const auto& mb : mbs) EXPECT_EQ(mb.mb_type, kMbForward);
            // Anchors that are the current picture plus and minus the same
            // noise: each alone predicts it with the noise, their average exactly.
            const std::vector<std::uint8_t> saved = p.oldP;
            p.cur = saved;
            p.newP.resize(n);
            for (int i = 0; i < n; ++i) {
                const int noise = static_cast<int>(rng() % 7) - 3;
                p.oldP[i] = static_cast<std::uint8_t>(p.cur[i] + noise);
                p.newP[i] = static_cast<std::uint8_t>(p.cur[i] - noise);
            }
            me.estimatePicture(p.pics(), kBPicture, md.rows[1], mbs.data());
            p.oldP = saved;
            EXPECT_EQ(mbs[4].mb_type, kMbForward | kMbBackward);
            EXPECT_EQ(mbs[4].var, 0);
            // The current picture is the new anchor: backward.
            p.cur = p.newP;
            me.estimatePicture(p.pics(), kBPicture, md.rows[2], mbs.data());
            EXPECT_EQ(mbs[4].mb_type, kMbBackward);
        }
}

TEST(MotionDecisions, OneMacroblockPictureAndWindowsAtEveryEdge) {
    // 16 x 16: the window clips to the single position; nothing is read outside.
    std::vector<std::uint8_t> a(256), b(256);
    std::mt19937 rng(3);
    for (auto& v : a) v = static_cast<std::uint8_t>(rng());
    for (auto& v : b) v = static_cast<std::uint8_t>(rng());
    MotionPictures p;
    p.oldSource = p.oldRecon = a.data();
    p.newSource = p.newRecon = b.data();
    p.current = b.data();
    p.width = p.height = 16;
    const MotionData md = MotionData::make(3, true);
    for (std::uint32_t flags : cpuChoices()) {
        MotionEstimator me;
        me.open(0, flags);
        MacroblockInfo mb;
        me.estimatePicture(p, kBPicture, md.rows[2], &mb);
        EXPECT_EQ(mb.mb_type, kMbBackward);
        EXPECT_EQ(mb.MV[0][1][0], 0);
        EXPECT_EQ(mb.MV[0][1][1], 0);
        const SearchResult r = me.fullSearch(a.data(), a.data(), b.data(), 16, 0, 0, 36, 36, 16, 16, 16);
        EXPECT_EQ(r.x2, 0);
        EXPECT_EQ(r.y2, 0);
    }
}

}  // namespace
}  // namespace qorva
