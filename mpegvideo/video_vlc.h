#pragma once
// Lookup tables derived from the printed code tables of video_tables.h.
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
// Codes of the fast non-intra table that need the ordinary search (17 bits
// with the sign).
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
    // 65536 entries indexed by the next 16 bits: table B.14 with the sign
    // folded into the level, for the non-first coefficients of non-intra blocks.
    std::vector<DctEntry> nonIntraFast;
    // The same for the codes of up to 8 bits with their sign (by far the
    // commonest), indexed by the next 8 bits: it stays in the first-level
    // cache; kDctLongCode sends the rest on to nonIntraFast.
    DctEntry nonIntraShort[256];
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
