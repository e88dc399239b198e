#pragma once
// Psychoacoustic model 2 of ISO/IEC 11172-3 Annex D as the Layer II encoder
// uses it: two 1024-point analyses per frame and channel, each giving a
// signal-to-mask ratio per sub-band; the frame takes the larger of the two.
#include <array>
#include <cstdint>

#include "audio/layer2_dsp.h"

namespace qorva {

class Layer2PsyModel {
public:
    static constexpr int kLines = 513;       // spectral lines 0 .. 512 of the FFT
    static constexpr int kMaxPartitions = 63;
    static constexpr int kHistory = 1056;    // input kept per channel
    static constexpr int kStep = 576;        // new samples per analysis

    // The threshold in quiet per spectral line for 32000 (index 0), 44100 (1)
    // and 48000 Hz (2), as energies in the units of the squared FFT magnitude
    // of 16-bit input.
    static const std::array<double, kLines>& thresholdInQuiet(int rateIndex);

    // Builds the tables for a sampling rate (32000, 44100 or 48000) and clears
    // the history. The kernels and their tables are the encoder's.
    void setup(int sampleRate, const Layer2Dsp* dsp, const Layer2DspTables* tables);
    // Forgets the input history and the previous spectra of both channels.
    void reset();
    // One frame of channel ch: 1152 samples at in[0], in[stride], ...; writes
    // the frame's signal-to-mask ratio (dB) of sub-bands 0 .. 31.
    void analyzeFrame(int ch, const std::int16_t* in, int stride, double smr[32]);

    int partitions() const { return partitions_; }

private:
    void analyzeOnce(int ch, double smr[32]);

    const Layer2Dsp* dsp_ = nullptr;
    const Layer2DspTables* tables_ = nullptr;
    int rateIndex_ = 1;
    int partitions_ = 0;

    // Tables of the sampling rate.
    alignas(32) double window_[1024];        // Hann window
    std::array<std::uint8_t, kLines> partitionOf_{};
    int firstLine_[kMaxPartitions + 1] = {};   // partition p holds lines firstLine_[p] .. firstLine_[p+1]-1
    double spread_[kMaxPartitions][kMaxPartitions] = {};  // s(i, j): of partition j onto partition i
    int spreadFrom_[kMaxPartitions] = {}, spreadTo_[kMaxPartitions] = {};  // j range with s(i, j) != 0
    double tmn_[kMaxPartitions] = {};
    double minSnr_[kMaxPartitions] = {};
    double divisor_[kMaxPartitions] = {};   // normalisation x number of lines
    const double* quiet_ = nullptr;

    // State per channel.
    struct Channel {
        alignas(32) double history[kHistory];
        double r1[kLines], r2[kLines];          // magnitudes of the two previous analyses
        double c1[kLines], s1[kLines];          // cos and sin of the phase, previous analysis
        double c2[kLines], s2[kLines];          // ... and the one before
    };
    Channel ch_[2];

    // Scratch of one analysis.
    alignas(32) double windowed_[1024];
    alignas(32) double re_[1024], im_[1024];
    double energy_[kLines];
    double threshold_[kLines];
};

}  // namespace qorva
