#include "mpegvideo/video_vlc.h"

#include <cassert>

namespace qorva {

ParsedCode parseCode(const char* code) {
    ParsedCode p;
    for (const char* c = code; *c; ++c) {
        if (*c == '0' || *c == '1') {
            p.bits = (p.bits << 1) | static_cast<std::uint32_t>(*c - '0');
            ++p.length;
        } else if (*c == 's') {
            p.sign = true;
        }
    }
    return p;
}

namespace {

VlcLookup buildLookup(std::span<const VlcRow> rows) {
    VlcLookup t;
    for (const VlcRow& r : rows) {
        const ParsedCode p = parseCode(r.code);
        for (int s = 0; s < (p.sign ? 2 : 1); ++s) {
            const int len = p.length + (p.sign ? 1 : 0);
            assert(len <= 16);
            const std::uint32_t code = p.sign ? (p.bits << 1) | static_cast<std::uint32_t>(s) : p.bits;
            const VlcLookup::Entry e{static_cast<std::int16_t>(s ? -r.value : r.value), static_cast<std::uint8_t>(len)};
            if (len <= 8) {
                for (std::uint32_t k = 0; k < (1u << (8 - len)); ++k) {
                    VlcLookup::Entry& at = t.first[(code << (8 - len)) | k];
                    assert(at.length == 0);
                    at = e;
                }
                continue;
            }
            VlcLookup::Entry& top = t.first[code >> (len - 8)];
            if (top.length != VlcLookup::kSubTable) {
                assert(top.length == 0);
                top = VlcLookup::Entry{static_cast<std::int16_t>(t.second.size() / 256), VlcLookup::kSubTable};
                t.second.resize(t.second.size() + 256, VlcLookup::Entry{0, 0});
            }
            VlcLookup::Entry* sub = &t.second[static_cast<std::size_t>(top.value) * 256];
            const int rest = len - 8;
            const std::uint32_t low = code & ((1u << rest) - 1);
            for (std::uint32_t k = 0; k < (1u << (8 - rest)); ++k) {
                assert(sub[(low << (8 - rest)) | k].length == 0);
                sub[(low << (8 - rest)) | k] = e;
            }
        }
    }
    return t;
}

DctLookup buildDct(std::span<const DctRow> rows) {
    DctLookup t;
    for (auto& e : t.first) e = DctEntry{kDctInvalid, 0, 0};
    for (const DctRow& r : rows) {
        const ParsedCode p = parseCode(r.code);
        if (p.length <= 8) {
            const int fill = 8 - p.length;
            for (std::uint32_t k = 0; k < (1u << fill); ++k)
                t.first[(p.bits << fill) | k] = DctEntry{static_cast<std::uint8_t>(r.run), static_cast<std::uint8_t>(p.length),
                                                         static_cast<std::int16_t>(r.level)};
        } else {
            const std::uint32_t top = p.bits >> (p.length - 8);
            if (t.first[top].run != kDctSubTable) {
                t.first[top] = DctEntry{kDctSubTable, 0, static_cast<std::int16_t>(t.second.size() / 256)};
                t.second.resize(t.second.size() + 256, DctEntry{kDctInvalid, 0, 0});
            }
            DctEntry* sub = &t.second[static_cast<std::size_t>(t.first[top].level) * 256];
            const int rest = p.length - 8;
            const std::uint32_t low = p.bits & ((1u << rest) - 1);
            const int fill = 8 - rest;
            for (std::uint32_t k = 0; k < (1u << fill); ++k)
                sub[(low << fill) | k] = DctEntry{static_cast<std::uint8_t>(r.run), static_cast<std::uint8_t>(p.length),
                                                  static_cast<std::int16_t>(r.level)};
        }
    }
    return t;
}

}  // namespace

VideoVlcTables::VideoVlcTables() {
    macroblockAddressIncrement = buildLookup(kMacroblockAddressIncrement);
    macroblockType[0] = buildLookup(kMacroblockTypeI);
    macroblockType[1] = buildLookup(kMacroblockTypeP);
    macroblockType[2] = buildLookup(kMacroblockTypeB);
    codedBlockPattern = buildLookup(kCodedBlockPattern);
    motionCode = buildLookup(kMotionCode);
    dmvector = buildLookup(kDmvector);
    dcSizeLuminance = buildLookup(kDctDcSizeLuminance);
    dcSizeChrominance = buildLookup(kDctDcSizeChrominance);
    dctZero = buildDct(kDctTableZero);
    dctOne = buildDct(kDctTableOne);

    // The coefficient tables with the sign folded in: every code in the
    // short table of its table when it fits in its 11 bits, and every B.14
    // code in the row of its leading zeros at every fill of the bits it
    // leaves free.
    for (auto& codes : longCodes)
        for (AcCode& e : codes) e = AcCode::make(kAcInvalid, 0, 0);
    for (int table = 0; table < 3; ++table) {
        for (AcCode& e : shortCodes[table]) e = AcCode::make(kAcLongCode, 0, 0);
        const bool one = table == kAcTableOne;
        for (const DctRow& r : one ? std::span<const DctRow>(kDctTableOne) : std::span<const DctRow>(kDctTableZero)) {
            const ParsedCode p = parseCode(r.code);
            const int len = p.length + (p.sign ? 1 : 0);
            const int advance = r.run == kDctEndOfBlock ? kAcEndOfBlock : r.run == kDctEscape ? kAcEscape : r.run + 1;
            for (int s = 0; s < (p.sign ? 2 : 1); ++s) {
                const std::uint32_t code = p.sign ? (p.bits << 1) | static_cast<std::uint32_t>(s) : p.bits;
                int level = s ? -r.level : r.level;
                if (table == kAcTableNonIntra && advance <= 64) level = dequantisationFactor<false>(level);
                const AcCode e = AcCode::make(advance, len, level);
                if (len <= kShortBits)
                    for (std::uint32_t k = 0; k < (1u << (kShortBits - len)); ++k)
                        shortCodes[table][(code << (kShortBits - len)) | k] = e;
                if (one) continue;
                const std::uint32_t word = code << (32 - len);
                const int zeros = std::countl_zero(word);
                const int rest = len - zeros - 1;  // bits after the first one
                assert(zeros <= 11 && rest <= kLongRowBits);
                const int fill = kLongRowBits - rest;
                for (std::uint32_t k = 0; k < (1u << fill); ++k) {
                    AcCode& at = longCodes[table == kAcTableNonIntra][longIndex(word | (k << (32 - len - fill)))];
                    assert(at.advance() == kAcInvalid);
                    at = e;
                }
            }
        }
    }

    for (int alt = 0; alt < 2; ++alt)
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u) scanToRaster[alt][kScan[alt][v][u]] = static_cast<std::uint8_t>(v * 8 + u);
}

}  // namespace qorva
