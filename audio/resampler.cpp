#include "audio/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "audio/audio_kernels.h"
#include "base/aligned.h"
#include "base/services.h"
#include "platform/cpu_features.h"

namespace qorva {
namespace {

// Filter half-length N (in 1/7056000 s steps) and cutoff per conversion mode.
struct FilterDesign {
    int N;
    double fc;
};
constexpr FilterDesign kFilterDesigns[5] = {
    {4095, 19400.0},   // 0 normal quality
    {4095, 19400.0},   // 2 exports AC3; MPEG audio at 48 kHz still converts, as in mode 0
    {12287, 21200.0},  // 1 high quality
    {32767, 21600.0},  // 3 longest filter
    {4095, 19400.0},   // 4 keeps 48 kHz; never used to convert
};
const FilterDesign& designFor(int mode) {
    switch (mode) {
        case 1: return kFilterDesigns[2];
        case 3: return kFilterDesigns[3];
        default: return kFilterDesigns[0];
    }
}

// Zeroth-order modified Bessel function: 1 + sum of ((x/2)^k / k!)^2, adding
// terms while they exceed 1e-10.
double besselI0(double x) {
    double sum = 1.0, t = 1.0;
    for (int k = 1; k < 500; ++k) {
        t *= (x / 2) / k;
        if (t <= 1e-10) break;
        sum += t * t;
    }
    return sum;
}

constexpr int roundUp8(int n) { return (n + 7) & ~7; }

std::int64_t ringIndex(std::int64_t i) {
    return ((i % Resampler::kRingPairs) + Resampler::kRingPairs) % Resampler::kRingPairs;
}

}  // namespace

namespace audio_kernels {

void resampleRunPlain(const double* in, const double* coef, int stride, const int* taps, const std::int32_t* offset,
                      const std::uint8_t* phase, int count, double* sums) {
    for (int i = 0; i < count; ++i) {
        const double* x = in + 2 * offset[i];
        const double* c = coef + static_cast<std::size_t>(phase[i]) * stride;
        const int n = taps[phase[i]];
        double s[8][2] = {};
        for (int k = 0; k < n; k += 8) {
            for (int j = 0; j < 8; ++j) {
                s[j][0] += x[2 * (k + j)] * c[k + j];
                s[j][1] += x[2 * (k + j) + 1] * c[k + j];
            }
        }
        for (int ch = 0; ch < 2; ++ch)
            sums[2 * i + ch] = ((s[0][ch] + s[1][ch]) + (s[2][ch] + s[3][ch])) + ((s[4][ch] + s[5][ch]) + (s[6][ch] + s[7][ch]));
    }
}

}  // namespace audio_kernels

void Resampler::initKernels(Kernels& k, std::uint32_t cpuFlags) {
    k.run = audio_kernels::resampleRunPlain;
#if defined(__x86_64__) || defined(__i386__)
    if (hasSimdLevel(cpuFlags, kSimdLevelSse2)) k.run = audio_kernels::resampleRunSse2;
    if (hasSimdLevel(cpuFlags, kSimdLevelAvx2)) k.run = audio_kernels::resampleRunAvx2;
#endif
}

int Resampler::halfLength(int mode) { return designFor(mode).N; }
double Resampler::cutoffHz(int mode) { return designFor(mode).fc; }

Resampler::Resampler(AudioAccumulator& out) : out_(out) { initKernels(kernels_, 0); }

Resampler::~Resampler() { release(); }

void Resampler::release() {
    alignedFree(coef_);
    alignedFree(ring_);
    alignedFree(work_);
    alignedFree(scratch_);
    alignedFree(offsets_);
    alignedFree(phases_);
    alignedFree(sums_);
    offsets_ = nullptr;
    phases_ = nullptr;
    sums_ = nullptr;
    coef_ = nullptr;
    ring_ = nullptr;
    work_ = nullptr;
    scratch_ = nullptr;
    coefStride_ = 0;
    workPairs_ = 0;
}

bool Resampler::init(int mode) {
    initKernels(kernels_, CpuFeatures::flags());
    const FilterDesign& design = designFor(mode);
    const int N = design.N;
    N_ = N;

    // h[d] = c sinc(w d) kaiser(d) with w = 2 pi fc / R. A branch takes one
    // tap every 147 grid steps and the sinc integrates to pi / w = R / (2 fc)
    // steps, so c = 294 fc / R gives every branch unit gain at 0 Hz.
    const double R = kGrid;
    const double w = 2.0 * std::numbers::pi * design.fc / R;
    const double c = design.fc * 294.0 / R;
    const double i0beta = besselI0(10.0);
    h_.assign(N + 1, 0.0);
    h_[0] = c;
    for (int d = 1; d <= N; ++d) {
        double r = static_cast<double>(d) / N;
        h_[d] = c * std::sin(w * d) / (w * d) * besselI0(10.0 * std::sqrt(1.0 - r * r)) / i0beta;
    }

    // Per phase p the taps d = -N + p + 147 k for k = 0 .. (2N - p) / 147.
    int maxTaps = roundUp8((2 * N) / kPhases + 1);
    int stride = maxTaps;
    std::size_t workPairs = kHalfPairs + maxTaps + 8;
    if (stride != coefStride_ || workPairs != workPairs_) {
        release();
        // Every buffer is written before it is read (the coefficients and
        // the ring are cleared below, the work line is padded per run).
        coef_ = static_cast<double*>(alignedAlloc(sizeof(double) * stride * kPhases));
        ring_ = static_cast<Pcm16Stereo*>(alignedAlloc(sizeof(Pcm16Stereo) * kRingPairs));
        work_ = static_cast<double*>(alignedAlloc(sizeof(double) * 2 * workPairs));
        scratch_ = static_cast<Pcm16Stereo*>(alignedAlloc(sizeof(Pcm16Stereo) * kRingPairs));
        // A run makes at most 16384 x 147 / 160 + 1 outputs; room for a ring's worth.
        offsets_ = static_cast<std::int32_t*>(alignedAlloc(sizeof(std::int32_t) * kRingPairs));
        phases_ = static_cast<std::uint8_t*>(alignedAlloc(kRingPairs));
        sums_ = static_cast<double*>(alignedAlloc(sizeof(double) * 2 * kRingPairs));
        if (!coef_ || !ring_ || !work_ || !scratch_ || !offsets_ || !phases_ || !sums_) {
            release();
            reportError("Not enough memory for the 48 kHz to 44.1 kHz audio converter.");
            return false;
        }
        coefStride_ = stride;
        workPairs_ = workPairs;
    }
    std::memset(coef_, 0, sizeof(double) * stride * kPhases);
    for (int p = 0; p < kPhases; ++p) {
        int taps = (2 * N - p) / kPhases + 1;
        double* row = coef_ + static_cast<std::size_t>(p) * stride;
        for (int k = 0; k < taps; ++k) row[k] = h_[std::abs(-N + p + kPhases * k)];
        taps_[p] = roundUp8(taps);
    }

    std::memset(ring_, 0, sizeof(Pcm16Stereo) * kRingPairs);
    write_ = 0;
    // The first output is centred on input 0: its window starts N grid steps
    // earlier, before the first input, where the zeroed ring stands for silence.
    startIndex_ = -(N / kPhases);
    startFrac_ = -(N % kPhases);
    endIndex_ = N / kPhases;
    endFrac_ = N % kPhases;
    limit_ = 0;
    return true;
}

void Resampler::push(std::size_t bytes, const void* pairs) {
    if (!ring_) return;
    std::size_t count = bytes / kPcmPairBytes;
    const auto* src = static_cast<const std::uint8_t*>(pairs);
    while (count > 0) {
        int boundary = write_ < kHalfPairs ? kHalfPairs : kRingPairs;
        std::size_t n = std::min<std::size_t>(count, static_cast<std::size_t>(boundary - write_));
        std::memcpy(ring_ + write_, src, n * kPcmPairBytes);
        write_ += static_cast<int>(n);
        src += n * kPcmPairBytes;
        count -= n;
        if (write_ == boundary) {
            convertRun();
            if (write_ == kRingPairs) write_ = 0;
        }
    }
}

void Resampler::flush() {
    if (!ring_) return;
    // Nothing pending when the write index sits at the start of a half:
    // converting a whole half of padding would only add silence.
    if (write_ == 0 || write_ == kHalfPairs) return;
    int boundary = write_ < kHalfPairs ? kHalfPairs : kRingPairs;
    std::memset(ring_ + write_, 0, sizeof(Pcm16Stereo) * (boundary - write_));
    write_ = boundary;
    convertRun();
    if (write_ == kRingPairs) write_ = 0;
}

void Resampler::convertRun() {
    limit_ += kHalfPairs;

    // The inputs this run reads, [startIndex_, limit_), as doubles in one
    // straight line (the ring may wrap inside the window); zeros after them
    // for the padded taps.
    const std::int64_t base = startIndex_;
    const std::int64_t span = limit_ - base;
    if (span <= 0 || static_cast<std::size_t>(span) + 8 > workPairs_) return;  // cannot happen
    std::int64_t i = 0;
    while (i < span) {
        const std::int64_t r = ringIndex(base + i);
        const std::int64_t n = std::min<std::int64_t>(span - i, kRingPairs - r);  // up to the ring's end
        const Pcm16Stereo* src = ring_ + r;
        double* dst = work_ + 2 * i;
        for (std::int64_t k = 0; k < n; ++k) {
            dst[2 * k] = src[k].left;
            dst[2 * k + 1] = src[k].right;
        }
        i += n;
    }
    std::memset(work_ + 2 * span, 0, sizeof(double) * 2 * (workPairs_ - span));

    // The phase walk first, then all the sums in one kernel call.
    int produced = 0;
    std::int64_t si = startIndex_, ei = endIndex_;
    int sf = startFrac_, ef = endFrac_;
    while (ei < limit_ && produced < kRingPairs) {
        offsets_[produced] = static_cast<std::int32_t>(si - base);
        phases_[produced] = static_cast<std::uint8_t>(-sf);
        ++produced;
        // One output step is 160/147 input samples: 1 and 13/147.
        si += 1;
        sf += 13;
        if (sf > 0) {
            sf -= kPhases;
            si += 1;
        }
        ei += 1;
        ef += 13;
        if (ef >= kPhases) {
            ef -= kPhases;
            ei += 1;
        }
    }
    startIndex_ = si, startFrac_ = sf, endIndex_ = ei, endFrac_ = ef;
    kernels_.run(work_, coef_, coefStride_, taps_, offsets_, phases_, produced, sums_);
    for (int i = 0; i < produced; ++i) {
        scratch_[i].left = roundToPcm16(sums_[2 * i]);
        scratch_[i].right = roundToPcm16(sums_[2 * i + 1]);
    }
    out_.append(static_cast<std::size_t>(produced) * kPcmPairBytes, scratch_);
}

}  // namespace qorva
