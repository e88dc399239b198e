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
struct FilterSpec {
    int N;
    double fc;
};
constexpr FilterSpec kFilterSpecs[5] = {
    {4095, 19400.0},   // 0 normal quality
    {4095, 19400.0},   // 2 exports AC3; MPEG audio at 48 kHz still converts, as in mode 0
    {12287, 21200.0},  // 1 high quality
    {32767, 21600.0},  // 3 longest filter
    {4095, 19400.0},   // 4 keeps 48 kHz; never used to convert
};
const FilterSpec& specFor(int mode) {
    switch (mode) {
        case 1: return kFilterSpecs[2];
        case 3: return kFilterSpecs[3];
        default: return kFilterSpecs[0];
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

constexpr int roundUp4(int n) { return (n + 3) & ~3; }

std::int64_t ringIndex(std::int64_t i) {
    return ((i % Resampler::kRingPairs) + Resampler::kRingPairs) % Resampler::kRingPairs;
}

}  // namespace

namespace audio_kernels {

void resampleDotPlain(const double* in, const double* coef, int taps, double out[2]) {
    double s[4][2] = {};
    for (int k = 0; k < taps; k += 4) {
        for (int j = 0; j < 4; ++j) {
            s[j][0] += in[2 * (k + j)] * coef[2 * (k + j)];
            s[j][1] += in[2 * (k + j) + 1] * coef[2 * (k + j) + 1];
        }
    }
    out[0] = (s[0][0] + s[1][0]) + (s[2][0] + s[3][0]);
    out[1] = (s[0][1] + s[1][1]) + (s[2][1] + s[3][1]);
}

}  // namespace audio_kernels

Resampler::Kernels Resampler::kernels(std::uint32_t cpuFlags) {
    Kernels k{audio_kernels::resampleDotPlain};
#if defined(__x86_64__) || defined(__i386__)
    if (cpuFlags & CPU_SSE2) k.dot = audio_kernels::resampleDotSse2;
    if (cpuFlags & CPU_AVX2) k.dot = audio_kernels::resampleDotAvx2;
#endif
    return k;
}

int Resampler::halfLength(int mode) { return specFor(mode).N; }
double Resampler::cutoffHz(int mode) { return specFor(mode).fc; }

Resampler::Resampler(AudioAccumulator& out) : out_(out), kernels_(kernels(0)) {}

Resampler::~Resampler() { release(); }

void Resampler::release() {
    alignedFree(coef_);
    alignedFree(ring_);
    alignedFree(work_);
    alignedFree(scratch_);
    coef_ = nullptr;
    ring_ = nullptr;
    work_ = nullptr;
    scratch_ = nullptr;
    coefStride_ = 0;
    workPairs_ = 0;
}

bool Resampler::init(int mode) {
    kernels_ = kernels(CpuFeatures::flags());
    const FilterSpec& spec = specFor(mode);
    const int N = spec.N;
    N_ = N;

    // h[d] = c sinc(w d) kaiser(d) with w = 2 pi fc / R. A branch takes one
    // tap every 147 grid steps and the sinc integrates to pi / w = R / (2 fc)
    // steps, so c = 294 fc / R gives every branch unit gain at 0 Hz.
    const double R = kGrid;
    const double w = 2.0 * std::numbers::pi * spec.fc / R;
    const double c = spec.fc * 294.0 / R;
    const double i0beta = besselI0(10.0);
    h_.assign(N + 1, 0.0);
    h_[0] = c;
    for (int d = 1; d <= N; ++d) {
        double r = static_cast<double>(d) / N;
        h_[d] = c * std::sin(w * d) / (w * d) * besselI0(10.0 * std::sqrt(1.0 - r * r)) / i0beta;
    }

    // Per phase p the taps d = -N + p + 147 k for k = 0 .. (2N - p) / 147.
    int maxTaps = roundUp4((2 * N) / kPhases + 1);
    int stride = 2 * maxTaps;
    std::size_t workPairs = kHalfPairs + maxTaps + 8;
    if (stride != coefStride_ || workPairs != workPairs_) {
        release();
        coef_ = static_cast<double*>(alignedAlloc(sizeof(double) * stride * kPhases, true));
        ring_ = static_cast<Pcm16Stereo*>(alignedAlloc(sizeof(Pcm16Stereo) * kRingPairs, true));
        work_ = static_cast<double*>(alignedAlloc(sizeof(double) * 2 * workPairs, true));
        scratch_ = static_cast<Pcm16Stereo*>(alignedAlloc(sizeof(Pcm16Stereo) * kRingPairs, true));
        if (!coef_ || !ring_ || !work_ || !scratch_) {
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
        for (int k = 0; k < taps; ++k) {
            double v = h_[std::abs(-N + p + kPhases * k)];
            row[2 * k] = v;
            row[2 * k + 1] = v;
        }
        taps_[p] = roundUp4(taps);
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
    if (span <= 0 || static_cast<std::size_t>(span) + 4 > workPairs_) return;  // cannot happen
    for (std::int64_t i = 0; i < span; ++i) {
        const Pcm16Stereo& s = ring_[ringIndex(base + i)];
        work_[2 * i] = s.left;
        work_[2 * i + 1] = s.right;
    }
    std::memset(work_ + 2 * span, 0, sizeof(double) * 2 * (workPairs_ - span));

    int produced = 0;
    while (endIndex_ < limit_) {
        const int p = -startFrac_;
        double sum[2];
        kernels_.dot(work_ + 2 * (startIndex_ - base), coef_ + static_cast<std::size_t>(p) * coefStride_,
                     taps_[p], sum);
        scratch_[produced].left = roundToPcm16(sum[0]);
        scratch_[produced].right = roundToPcm16(sum[1]);
        ++produced;

        // One output step is 160/147 input samples: 1 and 13/147.
        startIndex_ += 1;
        startFrac_ += 13;
        if (startFrac_ > 0) {
            startFrac_ -= kPhases;
            startIndex_ += 1;
        }
        endIndex_ += 1;
        endFrac_ += 13;
        if (endFrac_ >= kPhases) {
            endFrac_ -= kPhases;
            endIndex_ += 1;
        }
    }
    out_.append(static_cast<std::size_t>(produced) * kPcmPairBytes, scratch_);
}

}  // namespace qorva
