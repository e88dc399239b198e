#pragma once
// Lookup tables derived from the printed code tables of video_tables.h.
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "mpegvideo/video_tables.h"

namespace qorva {

// A code table found by the next 8 bits of the stream, and for longer codes
// by the 8 bits after those in a sub-table: the first level (1 KB) stays in
// the first-level cache among the coefficient tables, where one table of
// every 11-bit prefix (8 KB) missed it. length 0 marks a prefix that is no
// valid code.
struct VlcLookup {
    struct Entry {
        std::int16_t value;  // with kSubTable: the sub-table
        std::uint8_t length;
    };
    static constexpr std::uint8_t kSubTable = 255;
    Entry first[256] = {};
    std::vector<Entry> second;  // 256 entries per sub-table

    Entry at(std::uint32_t next32) const {
        Entry e = first[next32 >> 24];
        if (e.length == kSubTable) [[unlikely]]
            e = second[static_cast<std::size_t>(e.value) * 256 + ((next32 >> 16) & 0xFF)];
        return e;
    }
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

// Entry of the AC tables with the sign folded in: for a coefficient,
// advance() is its run + 1 (1..64), level() is signed (in the non-intra
// table, the dequantisation factor) and length() counts the sign bit; above 64 advance() is one of the markers below. One 32-bit
// word with the length in the low bits, so that the decoding loop shifts its
// bit buffer by the loaded word itself.
struct AcCode {
    std::uint32_t word;
    static constexpr AcCode make(int advance, int length, int level) {
        return AcCode{static_cast<std::uint32_t>(length) | static_cast<std::uint32_t>(advance) << 8 |
                      static_cast<std::uint32_t>(level) << 16};
    }
    int length() const { return static_cast<int>(word & 0xFF); }
    int advance() const { return static_cast<int>((word >> 8) & 0xFF); }
    int level() const { return static_cast<std::int32_t>(word) >> 16; }
};
inline constexpr int kAcEndOfBlock = 65;
inline constexpr int kAcEscape = 66;
inline constexpr int kAcInvalid = 67;
inline constexpr int kAcLongCode = 68;  // found by longAt

// The AC tables of VideoVlcTables::shortCodes.
inline constexpr int kAcTableZero = 0;
inline constexpr int kAcTableOne = 1;
inline constexpr int kAcTableNonIntra = 2;

// The factor dequantisation multiplies a level by: the level itself in
// intra blocks, 2 x level + sign(level) in non-intra blocks.
template <bool Intra>
constexpr int dequantisationFactor(int level) {
    return Intra ? level : 2 * level + ((level >> 31) | 1);
}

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
    // Tables B.14 (kAcTableZero) and B.15 (kAcTableOne) with the sign folded
    // in, for the AC coefficients of intra blocks, and B.14 once more for
    // non-intra blocks (kAcTableNonIntra) with each level given as the
    // factor 2 x level + sign(level) that their dequantisation multiplies
    // by. The codes of up to 11 bits with their sign (nine in ten
    // coefficients at DVD rates) are found by the next 11 bits; kAcLongCode
    // sends the rest on to longAt.
    static constexpr int kShortBits = 11;
    AcCode shortCodes[3][1 << kShortBits];
    // Every B.14 code (levels, then factors), found by its count of leading
    // zeros (no code has more than 11) and the 6 bits after the first one:
    // 13 rows of 64 entries, so the long codes stay in the first-level cache
    // too. Row 12 is all invalid.
    static constexpr int kLongRowBits = 6;
    AcCode longCodes[2][13 << kLongRowBits];
    static int longIndex(std::uint32_t next32) {
        const int zeros = std::countl_zero(next32 | (1u << 19));  // at most 12
        return (zeros << kLongRowBits) | static_cast<int>(((next32 << zeros) >> (31 - kLongRowBits)) & 63);
    }
    // The entry of a code longer than the short tables hold.
    AcCode longAt(int table, std::uint32_t next32) const {
        if (table == kAcTableOne) return fold(dctOne.at(next32), next32);
        return longCodes[table == kAcTableNonIntra][longIndex(next32)];
    }
    // The entry of the code that starts `next32` in one of the AC tables.
    AcCode acAt(int table, std::uint32_t next32) const {
        AcCode e = shortCodes[table][next32 >> (32 - kShortBits)];
        if (e.advance() == kAcLongCode) [[unlikely]]
            e = longAt(table, next32);
        return e;
    }
    // An entry of the two-step search as a folded one.
    static AcCode fold(DctEntry e, std::uint32_t next32) {
        if (e.run < 64) {
            const bool negative = ((next32 << e.length) >> 31) != 0;
            return AcCode::make(e.run + 1, e.length + 1, negative ? -e.level : e.level);
        }
        const int marker = e.run == kDctEndOfBlock ? kAcEndOfBlock : e.run == kDctEscape ? kAcEscape : kAcInvalid;
        return AcCode::make(marker, e.length, 0);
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
