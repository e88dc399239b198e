// Rate control and the VBV model on the worked numbers: VCD at 1150000 bit/s
// and 25 fps, the first vbv_delay of a 20-unit buffer, the quantiser rules,
// the GOP budget carried over or dropped, zero stuffing, and the error counts.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "encoder/rate_control.h"
#include "stream/bitstream_buffer.h"

namespace qorva {
namespace {

RateControlConfig vcd() {
    RateControlConfig c;
    c.bit_rate = 1150000;
    c.frame_rate = 25;
    c.vbv_buffer_size = 20;
    c.progressive_sequence = 1;
    c.fixedVbvDelay = true;
    c.mb_width = 22;
    c.mb_height = 18;
    return c;
}

// A mid-grey picture at the coded size of the configuration.
std::vector<std::uint8_t> grey(const RateControlConfig& c) {
    return std::vector<std::uint8_t>(static_cast<std::size_t>(c.mb_width) * c.mb_height * 256, 128);
}

TEST(RateControl, SequenceStartValues) {
    RateControl rc;
    rc.startSequence(vcd());
    EXPECT_EQ(rc.r(), 92000);
    EXPECT_EQ(rc.d_I(), 29677);
    EXPECT_EQ(rc.d_P(), 29677);
    EXPECT_EQ(rc.d_B(), 41548);
    EXPECT_EQ(rc.X_I(), 1600000);
    EXPECT_EQ(rc.X_P(), 600000);
    EXPECT_EQ(rc.X_B(), 420000);
    EXPECT_DOUBLE_EQ(rc.avg_act(), 400.0);
    EXPECT_NEAR(rc.vbvFullDelay(), 25644.5, 0.05);
}

TEST(RateControl, FirstPictureTargetQuantiserAndVbvDelay) {
    for (bool fixed : {true, false}) {
        RateControlConfig c = vcd();
        c.fixedVbvDelay = fixed;
        RateControl rc;
        rc.startSequence(c);
        rc.startGop(4, 10);
        EXPECT_DOUBLE_EQ(rc.R(), 690000);  // 15 pictures of 46000 bits
        std::vector<MacroblockInfo> mbs(22 * 18);
        auto pic = grey(c);
        rc.startPicture(kIPicture, pic.data(), mbs.data(), 0);
        EXPECT_DOUBLE_EQ(rc.T(), 157714);  // 690000 / (1 + 4 x 600000 / 1600000 + 10 x 420000 / (1600000 x 1.4))
        EXPECT_DOUBLE_EQ(mbs[0].act, 1.0);  // a flat macroblock
        // The buffer starts seven-eighths full: 286720 bits = 22438.96 ticks.
        EXPECT_EQ(rc.vbvDelay(kIPicture, 0, 0, 0), fixed ? 0xFFFF : 22438);
        EXPECT_DOUBLE_EQ(rc.minimumBits(), 74032);
        EXPECT_DOUBLE_EQ(rc.maximumBits(), 286520);
        EXPECT_EQ(rc.firstQuantiser(), 20);  // 2 x floor(29677 x 31 / 92000 + 0.5)
    }
    // Bits already written (the sequence and GOP headers) shorten the delay.
    RateControlConfig c = vcd();
    c.fixedVbvDelay = false;
    RateControl rc;
    rc.startSequence(c);
    rc.startGop(4, 10);
    EXPECT_EQ(rc.vbvDelay(kIPicture, 0, 0, 1150), 22348);
}

TEST(RateControl, MacroblockQuantiserKeepsTheSliceQuantiserWhenClose) {
    struct Case {
        int used;  // bits of the picture so far
        int start;
        int want;
    };
    const Case cases[] = {
        {14839, 12, 12},  // computed 10, within 4 of 12: the slice's quantiser
        {8903, 8, 6},     // computed 6: below 8, kept
        {14839, 16, 10},  // 6 away: kept
        {14839, 14, 14},  // exactly 4 away
        {0, 2, 2},        // empty buffer: the smallest quantiser
        {2000000, 40, 62},  // far overspent: the largest
    };
    for (const Case& c : cases) {
        RateControl rc;
        const RateControlConfig cfg = vcd();
        rc.startSequence(cfg);
        rc.startGop(4, 10);  // d_P = 0
        std::vector<MacroblockInfo> mbs(22 * 18);
        auto pic = grey(cfg);
        rc.startPicture(kPPicture, pic.data(), mbs.data(), 1000);
        rc.setStartQuantiser(c.start);
        MacroblockInfo mb;
        mb.act = rc.avg_act();  // normalised activity 1
        EXPECT_EQ(rc.macroblockQuantiser(0, mb, 1000 + c.used), c.want) << c.used << " start " << c.start;
    }
    // Adaptive: no pull toward the slice's quantiser; a change of one step
    // from the previous macroblock's is not made, a larger one is.
    RateControlConfig cfg = vcd();
    cfg.adaptive = true;
    RateControl rc;
    rc.startSequence(cfg);
    rc.startGop(4, 10);
    EXPECT_EQ(rc.r(), 368000);   // four times the Test Model's: a slower reaction
    EXPECT_EQ(rc.d_P(), 59355);  // 5 x r / 31: a start near quantiser 10
    std::vector<MacroblockInfo> mbs(22 * 18);
    auto pic = grey(cfg);
    rc.startPicture(kPPicture, pic.data(), mbs.data(), 1000);
    rc.setStartQuantiser(12);
    MacroblockInfo mb;
    mb.act = rc.avg_act();
    EXPECT_EQ(rc.macroblockQuantiser(0, mb, 1000), 10);
    EXPECT_EQ(rc.macroblockQuantiser(0, mb, 1000 + 11870), 10);  // computed 12
    EXPECT_EQ(rc.macroblockQuantiser(0, mb, 1000 + 23745), 14);  // computed 14
}

TEST(RateControl, GopBudgetOverspentCarriesUnderspentIsDropped) {
    for (bool adaptive : {false, true})
    for (int used : {800000, 689900}) {
        SCOPED_TRACE(adaptive ? "adaptive" : "Test Model");
        RateControl rc;
        RateControlConfig cfg = vcd();
        cfg.adaptive = adaptive;
        rc.startSequence(cfg);
        BitstreamBuffer out;
        out.open();
        rc.startGop(4, 10);
        std::vector<MacroblockInfo> mbs(22 * 18);
        auto pic = grey(cfg);
        rc.startPicture(kIPicture, pic.data(), mbs.data(), out.totalBits());
        const double T = rc.T();
        double qsum = 0;
        for (int k = 0; k < 22 * 18; ++k) qsum += rc.macroblockQuantiser(k, mbs[k], out.totalBits());
        for (int n = 0; n < used / 32; ++n) out.put(0, 32);
        out.put(0, used % 32);
        rc.endPicture(out);
        EXPECT_DOUBLE_EQ(rc.R(), 690000.0 - used);
        const int d_I = adaptive ? 59355 : 29677;
        EXPECT_DOUBLE_EQ(rc.d(), d_I + used - T);
        EXPECT_EQ(rc.d_I(), static_cast<int>(d_I + used - T));
        EXPECT_DOUBLE_EQ(rc.avg_act(), 1.0);  // the next picture's average: flat macroblocks
        if (adaptive) {
            // Measured: the picture's bits times its mean quantiser, the
            // weight of the next I picture's target.
            EXPECT_EQ(rc.X_I(), static_cast<int>(std::floor(used * qsum / (22 * 18) + 0.5)));
        } else {
            EXPECT_EQ(rc.X_I(), 0);  // re-derived from the start value by the next picture
        }
        rc.startGop(4, 10);
        // Adaptive: a surplus is handed on too, and the P and B buffers
        // keep their fullness.
        EXPECT_DOUBLE_EQ(rc.R(), used > 690000 || adaptive ? 690000.0 - (used - 690000) : 690000.0) << used;
        EXPECT_EQ(rc.d_P(), adaptive ? 59355 : 0);
        EXPECT_EQ(rc.d_B(), adaptive ? 83097 : 0);
    }
}

// One picture of `bits` bits through the whole per-picture sequence.
struct Picture {
    int bitsUsed;      // the picture's size, stuffing included
    int vbvDelay;
};
Picture codePicture(RateControl& rc, BitstreamBuffer& out, int type, int bits, std::vector<MacroblockInfo>& mbs,
                    const std::vector<std::uint8_t>& pic) {
    const std::int64_t start = out.totalBits();
    rc.startPicture(type, pic.data(), mbs.data(), start);
    const int vbv = rc.vbvDelay(type, 0, 0, start);
    for (int n = 0; n < bits / 32; ++n) out.put(0, 32);
    if (bits % 32) out.put(0, bits % 32);
    rc.endPicture(out);
    return {static_cast<int>(out.totalBits() - start), vbv};
}

TEST(RateControl, SmallPicturesAreStuffedToTheVbvMinimum) {
    RateControl rc;
    const RateControlConfig cfg = vcd();
    rc.startSequence(cfg);
    BitstreamBuffer out;
    out.open();
    std::vector<MacroblockInfo> mbs(22 * 18);
    auto pic = grey(cfg);
    rc.startGop(4, 10);
    int stuffed = 0;
    const int types[] = {kIPicture, kPPicture, kBPicture, kBPicture};
    for (int n = 0; n < 40; ++n) {
        const Picture p = codePicture(rc, out, types[n % 4], 1003, mbs, pic);
        const double minimum = rc.minimumBits();
        if (minimum > 1003) {
            ++stuffed;
            EXPECT_GE(p.bitsUsed, minimum);
            EXPECT_LT(p.bitsUsed, minimum + 40);  // 32 zero bits at a time, then byte alignment
            EXPECT_EQ(out.totalBits() % 8, 0);
        } else {
            EXPECT_EQ(p.bitsUsed, 1003);
        }
        EXPECT_EQ(p.vbvDelay, 0xFFFF);
    }
    EXPECT_GT(stuffed, 20);  // a nearly static scene keeps hitting the minimum
    EXPECT_EQ(rc.overflows() + rc.underflows(), 0);  // VCD counts nothing
}

TEST(RateControl, SvcdErrorsCountedOncePerPicture) {
    RateControlConfig c;
    c.bit_rate = 2000000;
    c.frame_rate = 25;
    c.vbv_buffer_size = 112;  // full delay 82575 ticks: the first delay clamps at 65535
    c.progressive_sequence = 0;
    c.mb_width = 2;
    c.mb_height = 2;
    RateControl rc;
    rc.startSequence(c);
    BitstreamBuffer out;
    out.open();
    std::vector<MacroblockInfo> mbs(4);
    auto pic = grey(c);
    rc.startGop(0, 11);
    EXPECT_EQ(codePicture(rc, out, kIPicture, 0, mbs, pic).vbvDelay, 65535);
    EXPECT_EQ(rc.overflows(), 1);
    // Empty B pictures: the delay grows by 3600 ticks a picture, the buffer
    // only fills; from some picture on both overflow checks fire, still once.
    for (int n = 0; n < 10; ++n) codePicture(rc, out, kBPicture, 0, mbs, pic);
    EXPECT_EQ(rc.overflows(), 11);
    EXPECT_EQ(rc.underflows(), 0);

    // Pictures far larger than the rate: the delay goes negative.
    RateControl big;
    c.vbv_buffer_size = 20;
    big.startSequence(c);
    BitstreamBuffer o2;
    o2.open();
    big.startGop(0, 11);
    codePicture(big, o2, kIPicture, 400000, mbs, pic);
    const Picture p = codePicture(big, o2, kBPicture, 400000, mbs, pic);
    EXPECT_EQ(p.vbvDelay, 0);
    // The second picture: its own negative delay and the first picture's late
    // arrival are two pictures, one count each.
    EXPECT_EQ(big.underflows(), 2);
    codePicture(big, o2, kBPicture, 400000, mbs, pic);
    EXPECT_EQ(big.underflows(), 3);  // late previous picture and negative delay: one picture each time
}

TEST(RateControl, FieldTimingOfTheVbvModel) {
    // SVCD B pictures: 180000 / (2 x 25) ticks each, 270000 / 50 with a repeated field.
    RateControlConfig c;
    c.bit_rate = 2000000;
    c.frame_rate = 25;
    c.vbv_buffer_size = 20;
    c.progressive_sequence = 0;
    c.mb_width = 1;
    c.mb_height = 1;
    RateControl rc;
    rc.startSequence(c);
    const int first = rc.vbvDelay(kIPicture, 0, 0, 0);  // 286720 bits at 2 Mbit/s
    EXPECT_EQ(first, 12902);
    EXPECT_EQ(rc.vbvDelay(kBPicture, 0, 0, 0), first + 3600);
    EXPECT_EQ(rc.vbvDelay(kBPicture, 1, 1, 0), first + 3600 + 5400);
    // The next anchor waits for the interval recorded at the previous one (3600).
    EXPECT_EQ(rc.vbvDelay(kPPicture, 1, 0, 0), first + 3600 + 5400 + 3600);
    EXPECT_EQ(rc.vbvDelay(kPPicture, 0, 0, 0), first + 3600 + 5400 + 3600 + 5400);
    // Progressive sequences at 24 fps with pulldown flags.
    c.progressive_sequence = 1;
    c.frame_rate = 24;
    rc.startSequence(c);
    const int f2 = rc.vbvDelay(kIPicture, 0, 0, 0);
    EXPECT_EQ(rc.vbvDelay(kBPicture, 1, 0, 0), f2 + 7500);          // 180000 / 24
    EXPECT_EQ(rc.vbvDelay(kBPicture, 1, 1, 0), f2 + 7500 + 11250);  // 270000 / 24
}

}  // namespace
}  // namespace qorva
