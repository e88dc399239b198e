#pragma once
// Constant-rate control after Test Model 5 (picture target allocation,
// virtual-buffer quantiser control per macroblock, adaptive quantisation by
// spatial activity), with a model of the decoder's VBV buffer that gives each
// picture its vbv_delay and size bounds. The departures from the Test Model
// are noted where they happen.
#include <cstdint>

#include "encoder/encoder_data.h"

namespace qorva {

class BitstreamBuffer;

struct RateControlConfig {
    double bit_rate = 0;    // bit/s
    double frame_rate = 0;  // pictures/s
    int vbv_buffer_size = 0;  // `Vbv`, units of 16384 bits
    int progressive_sequence = 1;  // 1 VCD, 0 SVCD
    bool fixedVbvDelay = false;    // VCD: headers carry 0xFFFF and no VBV error is counted
    bool pulldown = false;         // 3:2 pulldown: field timing at 29.97 Hz
    int mb_width = 0;
    int mb_height = 0;
    // `RateControl` 1: complexities measured and carried from picture to
    // picture, GOP surpluses and the P and B buffers carried on, finer start
    // quantisers, a slower reaction, coarser B pictures, no activity masking
    // and no snapping to the slice quantiser.
    bool adaptive = false;
};

class RateControl {
public:
    // Start of a sequence (each volume): every value back to its start value.
    void startSequence(const RateControlConfig& config);
    // Before each GOP header, with the P and B pictures the GOP holds.
    void startGop(int np, int nb);
    // The activity of the macroblocks of row `mbRow` of `sourceY` (luma at
    // the coded size) into their act. Rows are independent: any order, any
    // thread.
    void measureActivity(const std::uint8_t* sourceY, int mbRow, MacroblockInfo* mbs) const;
    // Before each picture header, with every macroblock's activity measured:
    // the picture's target.
    void startPicture(int pictureType, std::int64_t bitCount);
    // Both: every row's activity, then the target.
    void startPicture(int pictureType, const std::uint8_t* sourceY, MacroblockInfo* mbs, std::int64_t bitCount);
    // At the picture header: the value to write (0xFFFF for VCD), with the
    // picture's size bounds and the VBV error counts updated on the way.
    int vbvDelay(int pictureType, int repeat_first_field, int top_field_first, std::int64_t bitCount);
    // After the picture headers: the quantiser of the first slice.
    int firstQuantiser();
    // Before macroblock k (raster index) of the picture.
    int macroblockQuantiser(int k, const MacroblockInfo& mb, std::int64_t bitCount);
    // After the last macroblock: stuffs the picture up to its minimum size and
    // updates the buffers.
    void endPicture(BitstreamBuffer& out);

    int underflows() const { return underflows_; }
    int overflows() const { return overflows_; }

    // The state, for tests and diagnostics.
    int r() const { return r_; }
    double R() const { return R_; }
    double T() const { return T_; }
    double d() const { return d_; }
    int d_I() const { return d_I_; }
    int d_P() const { return d_P_; }
    int d_B() const { return d_B_; }
    int X_I() const { return X_I_; }
    int X_P() const { return X_P_; }
    int X_B() const { return X_B_; }
    int N_P() const { return N_P_; }
    int N_B() const { return N_B_; }
    double avg_act() const { return avg_act_; }
    double minimumBits() const { return minBits_; }
    double maximumBits() const { return maxBits_; }
    double vbvFullDelay() const { return vbvFullDelay_; }
    int startQuantiser() const { return startQ_; }
    void setStartQuantiser(int q) { startQ_ = q; }
    void setAvgAct(double a) { avg_act_ = a; }

private:
    void countUnderflow(int picture);
    void countOverflow(int picture);
    double fieldDelay(int pictureType, int rff, int tff) const;
    int adaptiveQuantiser(double Q_k);

    RateControlConfig c_;
    int mbCount_ = 0;
    int r_ = 0;
    double avg_act_ = 400.0;
    double R_ = 0, T_ = 0, d_ = 0, S_ = 0, actsum_ = 0;
    int d_I_ = 0, d_P_ = 0, d_B_ = 0;
    int X_I_ = 0, X_P_ = 0, X_B_ = 0;
    int X_I0_ = 0, X_P0_ = 0, X_B0_ = 0;  // start values, restored when a measure is 0
    int N_P_ = 0, N_B_ = 0;
    int pictureType_ = kIPicture;
    int startQ_ = 0;
    double qsum_ = 0;  // adaptive: sum of the picture's macroblock quantisers
    int lastQ_ = 0;    // adaptive: the quantiser of the previous macroblock
    // VBV model, times in 90 kHz ticks.
    double decodingTime_ = 0;
    double nextAnchorDelay_ = 0;
    double endOfPictureBits_ = 0;
    double minBits_ = 0, maxBits_ = 999999999.0;
    double vbvFullDelay_ = 0;
    int pictureCounter_ = -1, lastUnderflow_ = -1, lastOverflow_ = -1;
    int underflows_ = 0, overflows_ = 0;
};

}  // namespace qorva
