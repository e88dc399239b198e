// The lookup tables derived from the printed code tables: built without two
// codes sharing a prefix, and spot checks of codes against the printed rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <utility>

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
    const AcCode f = t.acAt(0, code("0000 0000 0111 111"));  // 0/16 with sign 1
    EXPECT_EQ(f.advance(), 1);
    EXPECT_EQ(f.level(), -16);
    EXPECT_EQ(f.length(), 15);
    EXPECT_EQ(t.acAt(0, 0).advance(), kAcInvalid);
    EXPECT_EQ(t.acAt(0, code("0000 0000 0000 1")).advance(), kAcInvalid);
    const AcCode g = t.acAt(1, code("1111 1011 0"));  // B.15: 0/13 with sign 0
    EXPECT_EQ(g.advance(), 1);
    EXPECT_EQ(g.level(), 13);
    EXPECT_EQ(g.length(), 9);
    // The folded lookups agree with the ordinary search of tables B.14 and
    // B.15 on every 17-bit prefix (the longest code with its sign): the run
    // plus one, the sign folded into the level (B.14 for non-intra blocks:
    // the factor 2 x level + sign), the sign counted in the length, the same
    // end of block and escape.
    for (const int table : {kAcTableZero, kAcTableOne, kAcTableNonIntra})
    for (std::uint32_t p = 0; p < (1u << 17); ++p) {
        const std::uint32_t w = (p << 15) | 0x4A2Fu;  // later bits must not matter
        const AcCode fast = t.acAt(table, w);
        const DctEntry slow = (table == kAcTableOne ? t.dctOne : t.dctZero).at(w);
        if (slow.run >= 64) {
            const int marker = slow.run == kDctEndOfBlock ? kAcEndOfBlock : slow.run == kDctEscape ? kAcEscape : kAcInvalid;
            ASSERT_EQ(fast.advance(), marker) << table << " " << p;
            if (slow.run != kDctInvalid) {
                ASSERT_EQ(fast.length(), slow.length) << table << " " << p;
            }
            continue;
        }
        const bool negative = ((w << slow.length) >> 31) != 0;
        ASSERT_EQ(fast.advance(), slow.run + 1) << table << " " << p;
        ASSERT_EQ(fast.length(), slow.length + 1) << table << " " << p;
        const int level = negative ? -slow.level : slow.level;
        ASSERT_EQ(fast.level(), table == kAcTableNonIntra ? 2 * level + (negative ? -1 : 1) : level) << table << " " << p;
    }
    // Every two-level code table finds, for every 16-bit prefix, the printed
    // row whose code (with its sign) starts the prefix, and nothing where
    // no row does.
    const std::pair<const VlcLookup*, std::span<const VlcRow>> tables[] = {
        {&t.macroblockAddressIncrement, kMacroblockAddressIncrement},
        {&t.macroblockType[0], kMacroblockTypeI},
        {&t.macroblockType[1], kMacroblockTypeP},
        {&t.macroblockType[2], kMacroblockTypeB},
        {&t.codedBlockPattern, kCodedBlockPattern},
        {&t.motionCode, kMotionCode},
        {&t.dmvector, kDmvector},
        {&t.dcSizeLuminance, kDctDcSizeLuminance},
        {&t.dcSizeChrominance, kDctDcSizeChrominance},
    };
    for (const auto& [lookup, rows] : tables)
        for (std::uint32_t p = 0; p < 0x10000; ++p) {
            const std::uint32_t w = (p << 16) | 0x5A5Au;
            int value = 0, length = 0;
            for (const VlcRow& r : rows) {
                const ParsedCode c = parseCode(r.code);
                const int len = c.length + (c.sign ? 1 : 0);
                if ((w >> (32 - c.length)) != c.bits) continue;
                const bool negative = c.sign && ((w >> (31 - c.length)) & 1);
                value = negative ? -r.value : r.value;
                length = len;
            }
            const VlcLookup::Entry e = lookup->at(w);
            ASSERT_EQ(e.length, length) << rows[0].code << " " << p;
            if (length) {
                ASSERT_EQ(e.value, value) << rows[0].code << " " << p;
            }
        }
    // Each DCT table covers every 16-bit prefix except the all-zero region.
    for (std::uint32_t p = 0x0010; p < 0x10000; ++p) {
        EXPECT_NE(t.dctZero.at(p << 16).run, kDctInvalid) << p;
    }
}

}  // namespace
}  // namespace qorva
