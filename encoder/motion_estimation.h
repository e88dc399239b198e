#pragma once
// Motion estimation in the style of Test Model 5: an exhaustive integer-sample
// block match on the source pictures, a half-sample refinement on the
// reconstructed pictures, and per-macroblock mode decisions by squared
// prediction error against the macroblock's variance. Frame prediction only.
#include <cstdint>

#include "encoder/encoder_data.h"
#include "encoder/encoder_dsp.h"

namespace qorva {

// Search ranges and f_codes per picture kind, from `MotionSearch` (0..3) and
// the I/P distance M = 3.
struct MotionData {
    struct Row {
        int forw_hor_f_code, forw_vert_f_code;
        int sxf, syf;  // forward range, samples
        int back_hor_f_code, back_vert_f_code;
        int sxb, syb;  // backward range, samples (0 for P)
    };
    Row rows[3];  // 0 P pictures, 1 first B of a group, 2 second B

    static MotionData make(int motionSearch, bool mpeg2);
    // The f_code that covers a range of R samples: constrained parameters for
    // VCD (at most 4), Main level for SVCD (horizontal up to 8, vertical 5).
    static int horizontalFCode(int R, bool mpeg2);
    static int verticalFCode(int R, bool mpeg2);
};

// The result of one full search: best position in half samples and its SAD.
struct SearchResult {
    int x2, y2;
    int sad;
};

// Source and reconstructed pictures the estimator reads (luma only).
struct MotionPictures {
    const std::uint8_t* oldSource = nullptr;  // previous anchor: forward search
    const std::uint8_t* newSource = nullptr;  // newest anchor: backward search (B only)
    const std::uint8_t* oldRecon = nullptr;
    const std::uint8_t* newRecon = nullptr;
    const std::uint8_t* current = nullptr;    // the picture being coded
    int width = 0;   // coded width = line step
    int height = 0;  // coded height
};

class MotionEstimator {
public:
    // cpu: the `Cpu` setting; 0 and 1 use the vector kernels of `cpuFlags`
    // throughout, 3 the plain search and distance kernels with vector SADs.
    void open(int cpu, std::uint32_t cpuFlags);

    // Fills mb_type, motion_type, MV and var of every macroblock of the picture.
    void estimatePicture(const MotionPictures& pics, int pictureType, const MotionData::Row& range, MacroblockInfo* mbs);
    // The same for macroblock row `mbRow` only (mbs points at the picture's
    // first record): no decision depends on another row, so rows may be
    // estimated in any order or in parallel.
    void estimateRow(const MotionPictures& pics, int pictureType, const MotionData::Row& range, int mbRow,
                     MacroblockInfo* mbs);

    // Full search around (i0, j0) over +-rangeX, +-rangeY samples: org is the
    // source reference, ref the reconstructed one, blk the macroblock's
    // source; all with line step `stride` = picture width xmax.
    SearchResult fullSearch(const std::uint8_t* org, const std::uint8_t* ref, const std::uint8_t* blk, int stride,
                            int i0, int j0, int rangeX, int rangeY, int h, int xmax, int ymax) const;

    const EncoderKernels& searchKernels() const { return search_; }
    const EncoderKernels& distanceKernels() const { return distance_; }

private:
    EncoderKernels search_;    // SADs of the block matcher
    EncoderKernels distance_;  // squared errors and variance of the decisions
};

}  // namespace qorva
