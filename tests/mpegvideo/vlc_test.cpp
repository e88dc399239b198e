// The lookup tables derived from the printed code tables: built without two
// codes sharing a prefix, and spot checks of codes against the printed rows.
#include <gtest/gtest.h>

#include <cstdint>

#include "mpegvideo/video_vlc.h"

namespace qorva {
namespace {

TEST(VideoTables, PrefixFreeAndComplete) {
    VideoVlcTables t;
    // Every table builds without two codes sharing a prefix (asserted while
    // building); spot-check codes against the printed tables.
    auto code = [](const char* bits) {  // bits as a left-aligned 32-bit word
        std::uint32_t w = 0;
        int n = 0;
        for (const char* c = bits; *c; ++c)
            if (*c == '0' || *c == '1') w |= std::uint32_t(*c - '0') << (31 - n++);
        return w;
    };
    EXPECT_EQ(t.macroblockAddressIncrement.at(code("0000 0011 000")).value, 33);
    EXPECT_EQ(t.motionCode.at(code("0000 0011 001")).value, -16);
    EXPECT_EQ(t.motionCode.at(code("0000 0101 10")).value, 8);
    EXPECT_EQ(t.codedBlockPattern.at(code("0000 0000 1")).value, 0);
    EXPECT_EQ(t.dcSizeChrominance.at(code("1111 1111 11")).value, 11);
    const DctEntry e = t.dctOne.at(code("1111 1111 0"));
    EXPECT_EQ(e.run, 0);
    EXPECT_EQ(e.level, 15);
    EXPECT_EQ(e.length, 8);
    const DctEntry f = t.nonIntraFast[code("0000 0000 0111 111") >> 16];  // 0/16 with sign 1: fits in 16 bits
    EXPECT_EQ(f.level, -16);
    EXPECT_EQ(t.nonIntraFast[code("0000 0000 0001 0011") >> 16].run, kDctLongCode);
    EXPECT_EQ(t.nonIntraFast[0].run, kDctInvalid);
    // Each DCT table covers every 16-bit prefix except the all-zero region.
    for (std::uint32_t p = 0x0010; p < 0x10000; ++p) {
        EXPECT_NE(t.dctZero.at(p << 16).run, kDctInvalid) << p;
    }
}

}  // namespace
}  // namespace qorva
