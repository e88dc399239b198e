#include "audio/layer2_psymodel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace qorva {

namespace {

// Critical-band edges of the model, Hz.
constexpr double kBandEdge[27] = {0,    100,  200,  300,  400,  510,  630,  770,   920,   1080,  1270,  1480,  1720, 2000,
                                  2320, 2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500, 25000, 30000};

constexpr double kDbToEnergy = 0.2302585093;  // ln(10) / 10

// The threshold in quiet. The standard's tables (ISO/IEC 11172-3 Tables
// D.1a to D.1f) sample, at 0.01 dB resolution, the curve
//   3.64 f^-0.8 - 6.5 exp(-0.6 (f - 3.3)^2) + 0.001 f^4   (f in kHz, dB)
// held at 68 dB from where it crosses that level, up to the last entry at
// about 20 kHz; their entries are numbered from 1 at one line spacing
// (rate / 1024 for Layer II), entry k serving line k - 1. Here every line
// gets the curve at its entry's frequency, rounded as printed, so the
// values at the printed entries are the printed ones; lines above 20 kHz
// take 96 dB, far above any signal, so they are never audible.
// The dB scale meets the energy scale at that 96 dB: 60776765194240, the
// energy every line above 20 kHz has in the tables; x dB is
// 60776765194240 x 10^((x - 96) / 10).
constexpr double kEnergyAt96Db = 60776765194240.0;

double quietDb(double freq) {
    if (freq > 20000.0) return 96.0;
    const double f = freq / 1000.0;
    double db = 3.64 * std::pow(f, -0.8) - 6.5 * std::exp(-0.6 * (f - 3.3) * (f - 3.3)) + 0.001 * std::pow(f, 4.0);
    db = std::round(db * 100.0) / 100.0;
    return std::min(db, 68.0);
}

std::array<double, Layer2PsyModel::kLines> buildQuiet(double rate) {
    std::array<double, Layer2PsyModel::kLines> t{};
    for (int i = 0; i < Layer2PsyModel::kLines; ++i)
        t[i] = kEnergyAt96Db * std::pow(10.0, (quietDb((i + 1) * rate / 1024.0) - 96.0) / 10.0);
    return t;
}

// Minimum SNR of a partition, by its band value rounded half up.
double minimumSnr(double value) {
    const int v = static_cast<int>(std::floor(value + 0.5));
    static constexpr double kLow[10] = {20, 20, 20, 20, 20, 17, 15, 10, 7, 4.4};
    if (v < 10) return kLow[std::max(v, 0)];
    return v <= 23 ? 4.5 : 3.5;
}

}  // namespace

const std::array<double, Layer2PsyModel::kLines>& Layer2PsyModel::thresholdInQuiet(int rateIndex) {
    static const std::array<double, kLines> t32 = buildQuiet(32000.0);
    static const std::array<double, kLines> t44 = buildQuiet(44100.0);
    static const std::array<double, kLines> t48 = buildQuiet(48000.0);
    return rateIndex == 0 ? t32 : rateIndex == 2 ? t48 : t44;
}

void Layer2PsyModel::setup(int sampleRate, const Layer2Dsp* dsp, const Layer2DspTables* tables) {
    dsp_ = dsp;
    tables_ = tables;
    rateIndex_ = sampleRate == 32000 ? 0 : sampleRate == 48000 ? 2 : 1;
    quiet_ = thresholdInQuiet(rateIndex_).data();

    for (int i = 0; i < 1024; ++i) window_[i] = (1.0 - std::cos(2.0 * std::numbers::pi * (i - 0.5) / 1024.0)) / 2.0;

    // Band value of every line, then the partitions: a new one starts where
    // the band value passes the current partition's first by more than 0.33.
    double bval[kLines];
    for (int i = 0; i < kLines; ++i) {
        const double freq = i * static_cast<double>(sampleRate) / 1024.0;
        int j = 1;
        while (j < 26 && freq > kBandEdge[j]) ++j;
        bval[i] = j - 1 + (freq - kBandEdge[j - 1]) / (kBandEdge[j] - kBandEdge[j - 1]);
    }
    partitions_ = 0;
    for (int i = 0; i < kLines; ++i) {
        if (partitions_ == 0 || (bval[i] - bval[firstLine_[partitions_ - 1]] > 0.33 && partitions_ < kMaxPartitions))
            firstLine_[partitions_++] = i;
        partitionOf_[i] = static_cast<std::uint8_t>(partitions_ - 1);
    }
    firstLine_[partitions_] = kLines;

    double value[kMaxPartitions];
    for (int p = 0; p < partitions_; ++p) {
        double sum = 0;
        for (int i = firstLine_[p]; i < firstLine_[p + 1]; ++i) sum += bval[i];
        value[p] = sum / (firstLine_[p + 1] - firstLine_[p]);
    }
    for (int i = 0; i < partitions_; ++i) {
        double norm = 0;
        spreadFrom_[i] = partitions_;
        spreadTo_[i] = 0;
        for (int j = 0; j < partitions_; ++j) {
            const double t = (value[i] - value[j]) * 1.05;
            const double x = t >= 0.5 && t <= 2.5 ? 8.0 * ((t - 0.5) * (t - 0.5) - 2.0 * (t - 0.5)) : 0.0;
            const double tp = t + 0.474;
            const double y = 15.811389 + 7.5 * tp - 17.5 * std::sqrt(1.0 + tp * tp);
            const double s = y > -100.0 ? std::exp((x + y) * kDbToEnergy) : 0.0;
            spread_[i][j] = s;
            norm += s;
            if (s != 0.0) {
                spreadFrom_[i] = std::min(spreadFrom_[i], j);
                spreadTo_[i] = j + 1;
            }
        }
        tmn_[i] = std::max(15.5 + value[i], 24.5);
        minSnr_[i] = minimumSnr(value[i]);
        divisor_[i] = norm * (firstLine_[i + 1] - firstLine_[i]);
    }
    reset();
}

void Layer2PsyModel::reset() { std::memset(ch_, 0, sizeof ch_); }

void Layer2PsyModel::analyzeFrame(int ch, const std::int16_t* in, int stride, double smr[32]) {
    Channel& c = ch_[ch];
    double second[32];
    for (int half = 0; half < 2; ++half) {
        std::memmove(c.history, c.history + kStep, (kHistory - kStep) * sizeof(double));
        const std::int16_t* src = in + half * kStep * stride;
        for (int i = 0; i < kStep; ++i) c.history[kHistory - kStep + i] = src[i * stride];
        analyzeOnce(ch, half == 0 ? smr : second);
    }
    for (int s = 0; s < 32; ++s) smr[s] = std::max(smr[s], second[s]);
}

void Layer2PsyModel::analyzeOnce(int chIndex, double smr[32]) {
    Channel& c = ch_[chIndex];
    for (int i = 0; i < 1024; ++i) windowed_[i] = c.history[i] * window_[i];
    dsp_->fft(windowed_, tables_->bitrev, tables_->twr, tables_->twi, re_, im_);

    // Energy, and the unpredictability of each line from the polar
    // extrapolation of the two previous analyses. The predicted phase
    // 2 phi1 - phi2 is handled through its cosine and sine (double-angle and
    // difference formulas) instead of atan2 and back.
    double eb[kMaxPartitions] = {}, cb[kMaxPartitions] = {};
    for (int i = 0; i < kLines; ++i) {
        double e = re_[i] * re_[i] + im_[i] * im_[i];
        double r, cosPhi, sinPhi;
        if (e <= 0.0005) {
            e = 0.0005;
            r = std::sqrt(e);
            cosPhi = 1.0;
            sinPhi = 0.0;
        } else {
            r = std::sqrt(e);
            cosPhi = re_[i] / r;
            sinPhi = im_[i] / r;
        }
        energy_[i] = e;
        const double rHat = 2.0 * c.r1[i] - c.r2[i];
        const double cos2 = c.c1[i] * c.c1[i] - c.s1[i] * c.s1[i];
        const double sin2 = 2.0 * c.s1[i] * c.c1[i];
        const double cosHat = cos2 * c.c2[i] + sin2 * c.s2[i];
        const double sinHat = sin2 * c.c2[i] - cos2 * c.s2[i];
        const double den = r + std::fabs(rHat);
        double unpred = 0.0;
        if (den != 0.0) {
            const double dx = r * cosPhi - rHat * cosHat;
            const double dy = r * sinPhi - rHat * sinHat;
            unpred = std::sqrt(dx * dx + dy * dy) / den;
        }
        c.r2[i] = c.r1[i];
        c.c2[i] = c.c1[i];
        c.s2[i] = c.s1[i];
        c.r1[i] = r;
        c.c1[i] = cosPhi;
        c.s1[i] = sinPhi;
        const int p = partitionOf_[i];
        eb[p] += e;
        cb[p] += e * unpred;
    }

    // Spread, tonality, required SNR and the threshold of each partition.
    double nb[kMaxPartitions];
    for (int i = 0; i < partitions_; ++i) {
        double ecb = 0, ct = 0;
        for (int j = spreadFrom_[i]; j < spreadTo_[i]; ++j) {
            ecb += spread_[i][j] * eb[j];
            ct += spread_[i][j] * cb[j];
        }
        double est = ecb != 0.0 ? ct / ecb : 0.0;
        est = std::clamp(est, 0.05, 0.5);
        const double tb = -0.434294482 * std::log(est) - 0.301029996;
        const double snr = std::max((1.0 - tb) * 5.5 + tb * tmn_[i], minSnr_[i]);
        nb[i] = ecb != 0.0 && divisor_[i] != 0.0 ? ecb * std::exp(-snr * kDbToEnergy) / divisor_[i] : 0.0;
    }
    for (int i = 0; i < kLines; ++i) threshold_[i] = std::max(nb[partitionOf_[i]], quiet_[i]);

    // Signal-to-mask ratio per sub-band over lines 16 s .. 16 s + 16: against
    // the smallest threshold in the low sub-bands, the summed one above.
    for (int s = 0; s < 32; ++s) {
        double sumE = 0, sumT = 0, minT = threshold_[16 * s];
        for (int i = 16 * s; i <= 16 * s + 16; ++i) {
            sumE += energy_[i];
            sumT += threshold_[i];
            minT = std::min(minT, threshold_[i]);
        }
        smr[s] = s <= 12 ? 10.0 * std::log10(sumE / (17.0 * minT)) : 10.0 * std::log10(sumE / sumT);
    }
}

}  // namespace qorva
