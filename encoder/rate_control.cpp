#include "encoder/rate_control.h"

#include <algorithm>
#include <cmath>

#include "stream/bitstream_buffer.h"

namespace qorva {

namespace {

// Variance of an 8x8 block whose lines are `stride` apart, in floating point.
double blockVariance(const std::uint8_t* p, std::ptrdiff_t stride) {
    int sum = 0, sq = 0;
    for (int j = 0; j < 8; ++j, p += stride)
        for (int i = 0; i < 8; ++i) {
            sum += p[i];
            sq += p[i] * p[i];
        }
    const double mean = sum / 64.0;
    return sq / 64.0 - mean * mean;
}

inline int roundHalfUp(double v) { return static_cast<int>(std::floor(v + 0.5)); }

}  // namespace

void RateControl::startSequence(const RateControlConfig& config) {
    c_ = config;
    mbCount_ = c_.mb_width * c_.mb_height;
    // Reaction parameter: twice the bits of one picture period; adaptive,
    // four times that, so the quantiser follows the target picture by
    // picture and barely moves within one (even quantisation measured
    // better than a tight feedback).
    r_ = roundHalfUp((c_.adaptive ? 8.0 : 2.0) * c_.bit_rate / c_.frame_rate);
    avg_act_ = 400.0;
    R_ = 0;
    // Complexity start values of the Test Model (bits x quantiser per picture
    // type at 115 units of quantiser scale), and the initial virtual buffers
    // that make the first quantisers come out near 10, 10 and 14.
    X_I0_ = X_I_ = roundHalfUp(160.0 * c_.bit_rate / 115.0);
    X_P0_ = X_P_ = roundHalfUp(60.0 * c_.bit_rate / 115.0);
    X_B0_ = X_B_ = roundHalfUp(42.0 * c_.bit_rate / 115.0);
    d_I_ = roundHalfUp(10.0 * r_ / 31.0);
    d_P_ = roundHalfUp(10.0 * r_ / 31.0);
    d_B_ = roundHalfUp(14.0 * r_ / 31.0);
    if (c_.adaptive) {
        // Adaptive: the first pictures start near quantiser 10 and 14: the
        // buffer starts seven-eighths full and can take them, and the first
        // GOP no longer looks worse than the rest.
        d_I_ = d_P_ = roundHalfUp(5.0 * r_ / 31.0);
        d_B_ = roundHalfUp(7.0 * r_ / 31.0);
    }
    N_P_ = N_B_ = 0;
    T_ = d_ = S_ = actsum_ = 0;
    startQ_ = 0;
    decodingTime_ = 0;
    nextAnchorDelay_ = 0;
    endOfPictureBits_ = 0;
    minBits_ = 0;
    maxBits_ = 999999999.0;
    vbvFullDelay_ = c_.vbv_buffer_size * 16384.0 * 90000.0 / c_.bit_rate;
    pictureCounter_ = lastUnderflow_ = lastOverflow_ = -1;
    underflows_ = overflows_ = 0;
}

void RateControl::startGop(int np, int nb) {
    N_P_ = np;
    N_B_ = nb;
    // Departure from the Test Model: bits a GOP left unused are not handed on
    // (a constant-rate stream would otherwise bank them and burst later);
    // overspent bits are still paid back.
    // Adaptive: a surplus is handed on as well; the VBV bounds of every
    // picture's target keep a burst inside the buffer.
    if (R_ > 0 && !c_.adaptive) R_ = 0;
    R_ += std::floor((np + nb + 1) * c_.bit_rate / c_.frame_rate + 0.5);
    // Departure: the P and B virtual buffers restart empty at every GOP
    // (adaptive: they carry on, as the complexities do).
    if (c_.adaptive) return;
    d_P_ = 0;
    d_B_ = 0;
}

void RateControl::measureActivity(const std::uint8_t* sourceY, int mbRow, MacroblockInfo* mbs) const {
    // Spatial activity: 1 + the smallest variance of the macroblock's four
    // 8x8 frame blocks and, for interlaced (SVCD) coding, of its four field
    // blocks, so an edge between flat areas does not raise the quantiser of
    // the flat parts.
    const int width = c_.mb_width * 16;
    for (int mx = 0; mx < c_.mb_width; ++mx) {
        const std::uint8_t* p = sourceY + static_cast<std::ptrdiff_t>(16 * mbRow) * width + 16 * mx;
        double vmin = blockVariance(p, width);
        vmin = std::min(vmin, blockVariance(p + 8, width));
        vmin = std::min(vmin, blockVariance(p + 8 * width, width));
        vmin = std::min(vmin, blockVariance(p + 8 * width + 8, width));
        if (c_.progressive_sequence == 0) {
            vmin = std::min(vmin, blockVariance(p, 2 * width));
            vmin = std::min(vmin, blockVariance(p + 8, 2 * width));
            vmin = std::min(vmin, blockVariance(p + width, 2 * width));
            vmin = std::min(vmin, blockVariance(p + width + 8, 2 * width));
        }
        mbs[mbRow * c_.mb_width + mx].act = 1.0 + vmin;
    }
}

void RateControl::startPicture(int pictureType, const std::uint8_t* sourceY, MacroblockInfo* mbs,
                               std::int64_t bitCount) {
    for (int my = 0; my < c_.mb_height; ++my) measureActivity(sourceY, my, mbs);
    startPicture(pictureType, bitCount);
}

void RateControl::startPicture(int pictureType, std::int64_t bitCount) {
    pictureType_ = pictureType;
    // The end of each picture zeroes its measure, so every target is computed
    // from the start values (the Test Model would use the measured ones).
    if (X_I_ == 0) X_I_ = X_I0_;
    if (X_P_ == 0) X_P_ = X_P0_;
    if (X_B_ == 0) X_B_ = X_B0_;
    // Adaptive: B pictures, which no picture predicts from, quantised a
    // little coarser still, their bits going to the anchors.
    const double K_P = 1.0, K_B = c_.adaptive ? 1.7 : 1.4;
    const double xi = X_I_, xp = X_P_, xb = X_B_;
    switch (pictureType) {
    case kIPicture:
        T_ = std::floor(R_ / (1.0 + N_P_ * xp / (xi * K_P) + N_B_ * xb / (xi * K_B)) + 0.5);
        d_ = d_I_;
        break;
    case kPPicture:
        T_ = std::floor(R_ / (N_P_ + 0.01 + N_B_ * K_P * xb / (K_B * xp)) + 0.5);
        d_ = d_P_;
        break;
    default:
        T_ = std::floor(R_ / (N_B_ + 0.01 + N_P_ * K_B * xp / (K_P * xb)) + 0.5);
        d_ = d_B_;
        break;
    }
    // Bounds from the VBV model at the previous picture header.
    T_ = std::min(T_, maxBits_);
    T_ = std::max(T_, minBits_);
    S_ = static_cast<double>(bitCount);
    actsum_ = 0;
    qsum_ = 0;
    lastQ_ = 0;
}

double RateControl::fieldDelay(int pictureType, int rff, int tff) const {
    const double F = c_.pulldown ? 29.97 : c_.frame_rate;
    if (c_.progressive_sequence) {
        if (rff && tff) return 270000.0 / c_.frame_rate;
        if (rff) return 180000.0 / c_.frame_rate;
        return 90000.0 / c_.frame_rate;
    }
    return (rff ? 270000.0 : 180000.0) / (2.0 * F);
}

void RateControl::countUnderflow(int picture) {
    if (c_.fixedVbvDelay || lastUnderflow_ == picture) return;
    lastUnderflow_ = picture;
    ++underflows_;
}

void RateControl::countOverflow(int picture) {
    if (c_.fixedVbvDelay || lastOverflow_ == picture) return;
    lastOverflow_ = picture;
    ++overflows_;
}

int RateControl::vbvDelay(int pictureType, int repeat_first_field, int top_field_first, std::int64_t bitCount) {
    const double bits = static_cast<double>(bitCount);
    // The decoder removes B pictures at once; an anchor is removed one anchor
    // interval after it arrives, so it waits for the display of the pictures
    // coded before it.
    double delay;
    if (pictureType == kBPicture) {
        delay = fieldDelay(pictureType, repeat_first_field, top_field_first);
    } else {
        delay = nextAnchorDelay_;
        nextAnchorDelay_ = fieldDelay(pictureType, repeat_first_field, top_field_first);
    }
    // The first picture: the buffer starts seven-eighths full.
    if (decodingTime_ == 0.0) delay = ((c_.vbv_buffer_size * 16384 * 7) / 8) * 90000.0 / c_.bit_rate;

    // The previous picture had not fully arrived by its decoding time.
    if (endOfPictureBits_ * 90000.0 / c_.bit_rate > decodingTime_) countUnderflow(pictureCounter_);
    decodingTime_ += delay;
    ++pictureCounter_;
    // The previous picture's bits arrived longer ago than the buffer holds.
    if (std::floor(decodingTime_ - endOfPictureBits_ * 90000.0 / c_.bit_rate) > vbvFullDelay_)
        countOverflow(pictureCounter_);

    const double vbv = std::floor(decodingTime_ - bits * 90000.0 / c_.bit_rate);
    // Smallest size that keeps the buffer below full at the next picture (a
    // tenth of a second of margin), and the largest that has arrived by this
    // picture's decoding time (200 bits of margin for the next headers).
    minBits_ = std::max(0.0, 8.0 * std::floor((((vbv - vbvFullDelay_) / 90000.0 + 0.1) * c_.bit_rate + 7.0) / 8.0));
    maxBits_ = 8.0 * std::floor((decodingTime_ * c_.bit_rate / 90000.0 - bits) / 8.0) - 200.0;

    int value = static_cast<int>(vbv);
    if (vbv < 0) {
        value = 0;
        countUnderflow(pictureCounter_);
    } else if (vbv > 65535) {
        value = 65535;
        countOverflow(pictureCounter_);
    }
    return c_.fixedVbvDelay ? 0xFFFF : value;
}

int RateControl::firstQuantiser() {
    const int q = 2 * roundHalfUp(d_ * 31.0 / r_);
    startQ_ = std::clamp(q, 2, 62);
    lastQ_ = startQ_;
    return startQ_;
}

int RateControl::macroblockQuantiser(int k, const MacroblockInfo& mb, std::int64_t bitCount) {
    // Virtual buffer fullness: what the picture has spent beyond its even
    // share of the target so far.
    const double d_k = d_ + (static_cast<double>(bitCount) - S_) - k * T_ / mbCount_;
    const double Q_k = d_k * 31.0 / r_;
    // Normalised activity, 0.5..2: busy macroblocks hide coarser quantisation.
    actsum_ += mb.act;
    if (c_.adaptive) return adaptiveQuantiser(Q_k);
    const double N_act = (2.0 * mb.act + avg_act_) / (mb.act + 2.0 * avg_act_);
    int mquant = std::clamp(2 * roundHalfUp(Q_k * N_act), 2, 62);
    // Departure: a quantiser near the slice's is replaced by it, which saves
    // the quantiser_scale_code of the macroblock header; fine quantisers
    // (below 8) are kept, where one step is a large change in quality.
    if (mquant >= 8 && std::abs(mquant - startQ_) <= 4) mquant = startQ_;
    return mquant;
}

int RateControl::adaptiveQuantiser(double Q_k) {
    // No activity masking: measured on photographs, graphics and grainy film
    // at masking strengths 2 (the Test Model's), 1.5, 1.25 and none, every
    // strength spent the bits of busy areas on flat ones and lost more in
    // the busy areas (PSNR and SSIM) than the flat ones gained.
    int mquant = std::clamp(2 * roundHalfUp(Q_k), 2, 62);
    // One step either way keeps the previous macroblock's quantiser: the
    // change would cost its quantiser_scale_code and gain little.
    if (std::abs(mquant - lastQ_) <= 2) mquant = lastQ_;
    lastQ_ = mquant;
    qsum_ += mquant;
    return mquant;
}

void RateControl::endPicture(BitstreamBuffer& out) {
    endOfPictureBits_ = 8.0 * std::floor((static_cast<double>(out.totalBits()) + 7.0) / 8.0);
    // Zero stuffing up to the VBV minimum, so the buffer does not overflow.
    const double used = static_cast<double>(out.totalBits()) - S_;
    if (used < minBits_) {
        double missing = minBits_ - used;
        while (missing > 0) {
            out.put(0, 32);
            missing -= 32;
        }
        out.align();
    }
    S_ = static_cast<double>(out.totalBits()) - S_;
    R_ -= S_;
    d_ += S_ - T_;
    avg_act_ = actsum_ / mbCount_;
    // The complexity of the picture's type: 0, re-derived from the start
    // value by the next picture; adaptive, the measured one (bits times the
    // mean quantiser), the next target's weight for pictures of this type.
    const int X = c_.adaptive ? std::max(1, roundHalfUp(S_ * qsum_ / mbCount_)) : 0;
    switch (pictureType_) {
    case kIPicture:
        d_I_ = static_cast<int>(d_);
        X_I_ = X;
        break;
    case kPPicture:
        d_P_ = static_cast<int>(d_);
        X_P_ = X;
        --N_P_;
        break;
    default:
        d_B_ = static_cast<int>(d_);
        X_B_ = X;
        --N_B_;
        break;
    }
}

}  // namespace qorva
