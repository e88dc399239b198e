#pragma once
// Data the parts of the video encoder share: the per-macroblock record the
// motion estimator, the rate control and the block coder fill in turn (one per
// macroblock, raster order), and the frame-store planes.
#include <cstdint>

#include "stream/units.h"  // PictureType, the picture_coding_type values

namespace qorva {

// mb_type bits of the encoder's record (not the order of the macroblock_type
// tables: the picture loop maps them onto the codes).
enum EncMbType : int {
    kMbIntra = 1,
    kMbPattern = 2,  // coded block pattern present
    kMbBackward = 4,
    kMbForward = 8,
    kMbQuant = 16,
};

struct MacroblockInfo {
    int mb_type = 0;
    int motion_type = 0;  // 2, frame motion, for every predicted macroblock
    int dct_type = 0;     // frame DCT only
    int mquant = 0;       // quantiser scale 2..62
    int cbp = 0;          // bit 5 for block 0 down to bit 0 for block 5
    int skipped = 0;
    // [field][0 forward, 1 backward][horizontal, vertical], half samples
    // relative to the macroblock position; frame prediction uses [0] only.
    int MV[2][2][2] = {};
    int mv_field_sel[2][2] = {};  // unused with frame prediction
    int dmvector[2] = {};         // unused with frame prediction
    double act = 0;               // spatial activity for the adaptive quantiser
    int var = 0;                  // variance, or prediction error of the chosen mode
    std::int16_t* blocks = nullptr;  // six 8x8 coefficient blocks
};

// One frame store: 4:2:0 planes at the coded size (multiples of 16). Luma
// lines are `width` bytes apart, chroma lines width / 2.
struct PlaneSet {
    std::uint8_t* y = nullptr;
    std::uint8_t* u = nullptr;
    std::uint8_t* v = nullptr;
    int width = 0;
    int height = 0;
};

}  // namespace qorva
