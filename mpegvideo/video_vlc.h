#pragma once
// Lookup tables derived from the printed code tables of video_tables.h.
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "mpegvideo/video_tables.h"

namespace qorva {

// A table indexed by the next `bits` bits of the stream. length 0 marks a
// prefix that is no valid code.
struct VlcLookup {
    struct Entry {
        std::int16_t value;
        std::uint8_t length;
    };
    int bits = 0;
    std::vector<Entry> entries;

    Entry at(std::uint32_t next32) const { return entries[next32 >> (32 - bits)]; }
};

// DCT coefficient entry. run < 64 is a coefficient, or one of the markers
// kDctEndOfBlock, kDctEscape, kDctInvalid, kDctSubTable (level = sub-table).
struct DctEntry {
    std::uint8_t run;
    std::uint8_t length;  // code length, sign included where the entry holds a signed level
    std::int16_t level;
};
inline constexpr int kDctInvalid = 66;
inline constexpr int kDctSubTable = 67;
// Codes of the short non-intra table that are found in the long one.
inline constexpr int kDctLongCode = 68;

// Ordinary two-step search: the top 8 bits, then for the prefixes that start
// longer codes the next 8 bits. Levels are unsigned; the sign bit follows the
// code (length excludes it).
struct DctLookup {
    DctEntry first[256];
    std::vector<DctEntry> second;  // 256 entries per sub-table

    DctEntry at(std::uint32_t next32) const {
        DctEntry e = first[next32 >> 24];
        if (e.run == kDctSubTable) e = second[e.level * 256 + ((next32 >> 16) & 0xFF)];
        return e;
    }
};

struct VideoVlcTables {
    VlcLookup macroblockAddressIncrement;
    VlcLookup macroblockType[3];  // I, P, B
    VlcLookup codedBlockPattern;
    VlcLookup motionCode;
    VlcLookup dmvector;
    VlcLookup dcSizeLuminance;
    VlcLookup dcSizeChrominance;
    DctLookup dctZero;
    DctLookup dctOne;
    // Table B.14 with the sign folded into the level and the length, for the
    // non-first coefficients of non-intra blocks. The codes of up to 11 bits
    // with their sign (nine in ten coefficients at DVD rates) are found by
    // the next 11 bits; kDctLongCode sends the rest on to nonIntraLong.
    static constexpr int kShortBits = 11;
    DctEntry nonIntraShort[1 << kShortBits];
    // Every code, found by its count of leading zeros (no code has more than
    // 11) and the 6 bits after the first one: 13 rows of 64 entries, so the
    // long codes stay in the first-level cache too. Row 12 is all invalid.
    static constexpr int kLongRowBits = 6;
    DctEntry nonIntraLong[13 << kLongRowBits];
    static int longIndex(std::uint32_t next32) {
        const int zeros = std::countl_zero(next32 | (1u << 19));  // at most 12
        return (zeros << kLongRowBits) | static_cast<int>(((next32 << zeros) >> (31 - kLongRowBits)) & 63);
    }
    // The entry of the code that starts `next32`.
    DctEntry nonIntraAt(std::uint32_t next32) const {
        DctEntry e = nonIntraShort[next32 >> (32 - kShortBits)];
        // A branch, not a select: the long search stays off the short codes' path.
        if (e.run == kDctLongCode) [[unlikely]]
            e = nonIntraLong[longIndex(next32)];
        return e;
    }
    // scanToRaster[alternate][k]: raster position of scan index k.
    std::uint8_t scanToRaster[2][64];

    VideoVlcTables();
};

// Parses a printed code ("0000 0011 1 s"): value bits, length, and whether a
// sign bit follows. Exposed for the table tests.
struct ParsedCode {
    std::uint32_t bits = 0;
    int length = 0;
    bool sign = false;
};
ParsedCode parseCode(const char* code);

}  // namespace qorva
