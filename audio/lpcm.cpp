#include "audio/lpcm.h"

#include <algorithm>
#include <cmath>

namespace qorva {

bool lpcmFormat(std::uint8_t byte, LpcmFormat& format) {
    const int quantisation = byte >> 6;
    const int frequency = (byte >> 4) & 3;
    if (quantisation == 3 || frequency > 1) return false;
    format.bits = 16 + 4 * quantisation;
    format.rate = frequency ? 96000 : 48000;
    format.channels = (byte & 7) + 1;
    return true;
}

void LpcmConverter::setFormat(const LpcmFormat& format) {
    if (format == format_) return;
    format_ = format;
    reset();
}

// 20- and 24-bit samples come in units: the top 16 bits of each sample of
// the unit (big endian, in stream order), then their low bits (a byte each
// at 24 bits, a nibble each at 20). A unit holds two samples in mono and
// four otherwise (two sample times of a stereo stream).
std::size_t LpcmConverter::unitSamples() const {
    if (format_.bits == 16) return 1;
    return format_.channels == 1 ? 2 : 4;
}

std::size_t LpcmConverter::unitBytes() const {
    const std::size_t n = unitSamples();
    switch (format_.bits) {
    case 20: return n * 2 + n / 2;
    case 24: return n * 3;
    default: return 2;
    }
}

void LpcmConverter::takeUnit(const std::uint8_t* u, std::vector<std::uint8_t>& out) {
    const std::size_t n = unitSamples();
    for (std::size_t k = 0; k < n; ++k) {
        int v = static_cast<std::int16_t>((u[2 * k] << 8) | u[2 * k + 1]);
        // A low byte of 0x80 or more rounds up, short of the largest value.
        if (format_.bits == 24) v = std::min(32767, v + (u[2 * n + k] >> 7));
        samples_[held_++] = v;
        if (held_ == format_.channels) {
            mixTime(out);
            held_ = 0;
        }
    }
}

void LpcmConverter::put(std::vector<std::uint8_t>& out, int left, int right) {
    if (format_.rate == 96000) {
        // Two sample times make one: their mean, a simple low-pass before dropping half.
        if (!half_) {
            heldLeft_ = left;
            heldRight_ = right;
            half_ = true;
            return;
        }
        half_ = false;
        left = (left + heldLeft_) >> 1;
        right = (right + heldRight_) >> 1;
    }
    for (const int v : {left, right}) {
        out.push_back(static_cast<std::uint8_t>(v & 0xFF));
        out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    }
}

namespace {

// Which channels go to the left and right outputs besides front left and
// right (channels 0 and 1), by channel count: the centre to both, the
// surrounds to their side, the low-frequency channel nowhere (the WAV order
// of the 5.1 and 7.1 layouts: L R C LFE Ls Rs [Lb Rb]).
struct StereoMix {
    int left[3], right[3];  // -1: none
};
constexpr StereoMix kMix[9] = {
    {{-1, -1, -1}, {-1, -1, -1}}, {{-1, -1, -1}, {-1, -1, -1}}, {{-1, -1, -1}, {-1, -1, -1}},
    {{2, -1, -1}, {2, -1, -1}},   // L R C
    {{2, -1, -1}, {3, -1, -1}},   // L R Ls Rs
    {{2, 3, -1}, {2, 4, -1}},     // L R C Ls Rs
    {{2, 4, -1}, {2, 5, -1}},     // L R C LFE Ls Rs
    {{2, 4, 5}, {2, 4, 6}},       // L R C LFE Cs Ls Rs
    {{2, 4, 6}, {2, 5, 7}},       // L R C LFE Ls Rs Lb Rb
};
constexpr double kSideGain = 0.70710678;  // -3 dB

}  // namespace

void LpcmConverter::mixTime(std::vector<std::uint8_t>& out) {
    const int* v = samples_;
    const int channels = format_.channels;
    if (channels <= 2) {
        put(out, v[0], v[channels - 1]);
        return;
    }
    // Mixed down at -3 dB per added channel, scaled so nothing clips.
    const StereoMix& m = kMix[channels];
    double left = v[0], right = v[1], gain = 1;
    for (int k = 0; k < 3 && m.left[k] >= 0; ++k) {
        left += kSideGain * v[m.left[k]];
        right += kSideGain * v[m.right[k]];
        gain += kSideGain;
    }
    put(out, static_cast<int>(std::lround(left / gain)), static_cast<int>(std::lround(right / gain)));
}

std::size_t LpcmConverter::convert(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out) {
    const std::size_t before = out.size();
    const std::size_t unit = unitBytes();
    std::size_t at = 0;
    if (!carry_.empty()) {
        const std::size_t take = std::min(unit - carry_.size(), payload.size());
        carry_.insert(carry_.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(take));
        at = take;
        if (carry_.size() < unit) return 0;
        takeUnit(carry_.data(), out);
        carry_.clear();
    }
    for (; at + unit <= payload.size(); at += unit) takeUnit(payload.data() + at, out);
    carry_.assign(payload.begin() + static_cast<std::ptrdiff_t>(at), payload.end());
    return out.size() - before;
}

}  // namespace qorva
