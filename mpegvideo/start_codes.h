#pragma once
// Start codes of the MPEG-1/2 video layer (11172-2 2.4.4, 13818-2 table 6-1),
// as the 32-bit word 00 00 01 xx that the bit reader shows at a start code.
// The system-layer codes (pack, system header, stream ids) are in
// stream/ps_syntax.h.
#include <cstdint>

namespace qorva {

constexpr std::uint32_t kPictureStartCode = 0x100;
constexpr std::uint32_t kFirstSliceStartCode = 0x101;
constexpr std::uint32_t kLastSliceStartCode = 0x1AF;
constexpr std::uint32_t kUserDataStartCode = 0x1B2;
constexpr std::uint32_t kSequenceHeaderCode = 0x1B3;
constexpr std::uint32_t kSequenceErrorCode = 0x1B4;
constexpr std::uint32_t kExtensionStartCode = 0x1B5;
constexpr std::uint32_t kSequenceEndCode = 0x1B7;
constexpr std::uint32_t kGroupStartCode = 0x1B8;

constexpr bool isSliceStartCode(std::uint32_t code) {
    return code >= kFirstSliceStartCode && code <= kLastSliceStartCode;
}

// extension_start_code_identifier (13818-2 table 6-2).
enum class ExtensionId : int {
    Sequence = 1,
    SequenceDisplay = 2,
    QuantMatrix = 3,
    Copyright = 4,
    SequenceScalable = 5,
    PictureDisplay = 7,
    PictureCoding = 8,
    PictureSpatialScalable = 9,
    PictureTemporalScalable = 10,
};

}  // namespace qorva
