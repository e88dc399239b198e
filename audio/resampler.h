#pragma once
// The 48 kHz to 44.1 kHz converter. 44100 / 48000 = 147 / 160, so every
// output sample sits on a grid of 1/7056000 s (48000 x 147); the filter is a
// Kaiser-windowed sinc sampled on that grid and walked in 147 phases, which
// needs no interpolation of the table. Input is gathered in a ring of two
// halves; each time a half completes, every output whose window lies wholly
// inside the input seen so far is produced and appended to the accumulator.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/audio_accumulator.h"
#include "audio/pcm.h"

namespace qorva {

class Resampler {
public:
    static constexpr int kRingPairs = 32768;
    static constexpr int kHalfPairs = 16384;
    static constexpr int kPhases = 147;         // input step 160/147 = 1 + 13/147
    static constexpr int kGrid = 48000 * 147;   // 7056000 steps per second

    // A run of outputs: for i < count, with p = phase[i] and o = offset[i],
    //   sums[2i + c] = sum over k < taps[p] of in[2 (o + k) + c] * coef[p * stride + k]
    // for both channels c. `in` holds interleaved left/right doubles, `coef`
    // one row of `stride` doubles per phase (16-byte aligned), taps[p] a
    // multiple of 8; `sums` (2 count doubles) lies apart from the inputs.
    // Every version sums in the same order, eight partial sums per channel
    // over taps k mod 8 combined as
    // ((s0 + s1) + (s2 + s3)) + ((s4 + s5) + (s6 + s7)), so all agree bit for
    // bit; eight chains keep the adds from waiting on each other.
    using RunFn = void (*)(const double* in, const double* coef, int stride, const int* taps,
                           const std::int32_t* offset, const std::uint8_t* phase, int count, double* sums);
    struct Kernels {
        RunFn run;
    };
    // The plain kernels, then SSE2 and AVX2 where `cpuFlags`
    // (CpuFeatures::flags()) allows them.
    static void initKernels(Kernels& k, std::uint32_t cpuFlags);

    explicit Resampler(AudioAccumulator& out);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Builds the filter for `mode` (the `_48To44KHz` setting), clears the ring
    // and sets the start positions. Returns false (after its message) when
    // memory runs out.
    bool init(int mode);
    // Appends `bytes` of 48 kHz Pcm16Stereo pairs; runs a conversion each time
    // a half of the ring completes.
    void push(std::size_t bytes, const void* pairs);
    // Pads the current half with silence and converts it.
    void flush();

    // The filter's half-length N and cutoff for a mode (mode 2, which makes no
    // PCM from AC3, converts MPEG audio like mode 0).
    static int halfLength(int mode);
    static double cutoffHz(int mode);
    // h[0..N] of the last init.
    const std::vector<double>& filter() const { return h_; }
    int writeIndex() const { return write_; }
    // Forces the plain kernels (tests); the next init picks the CPU's again.
    void setKernels(const Kernels& k) { kernels_ = k; }

private:
    void convertRun();
    void release();

    AudioAccumulator& out_;
    Kernels kernels_{};
    int N_ = 0;
    std::vector<double> h_;

    // Per phase p = -(start fraction), 0..146: taps(p) coefficients
    // h[|d|], d = -N + p + 147 k, padded with zeros to a multiple of 8 taps.
    // taps_[p] is the padded count.
    double* coef_ = nullptr;
    int coefStride_ = 0;  // doubles per phase
    int taps_[kPhases] = {};

    Pcm16Stereo* ring_ = nullptr;
    int write_ = 0;
    // Window start: index and fraction in 147ths (-146..0); window end: index
    // and fraction (0..146). 64-bit so that hours of audio cannot overflow.
    std::int64_t startIndex_ = 0;
    int startFrac_ = 0;
    std::int64_t endIndex_ = 0;
    int endFrac_ = 0;
    std::int64_t limit_ = 0;  // input pairs available for conversion

    double* work_ = nullptr;  // the run's input as interleaved doubles
    std::size_t workPairs_ = 0;
    // The run's outputs: input offset and phase of each, the sums, the pairs.
    std::int32_t* offsets_ = nullptr;
    std::uint8_t* phases_ = nullptr;
    double* sums_ = nullptr;
    Pcm16Stereo* scratch_ = nullptr;
};

}  // namespace qorva
