#pragma once
// DVD LPCM: the format byte of a packet's header, and the samples of 16, 20
// or 24 bits, 1 to 8 channels, at 48 or 96 kHz brought to 16-bit stereo at
// 48 kHz (what the rest of the audio path takes).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qorva {

struct LpcmFormat {
    int bits = 16;        // 16, 20 or 24
    int rate = 48000;     // 48000 or 96000
    int channels = 2;     // 1..8
    bool operator==(const LpcmFormat&) const = default;
};

// The fifth byte after the sub-stream id: quantisation word length (bits
// 7-6: 16, 20, 24), sampling frequency (bits 5-4: 48, 96 kHz) and channels
// less one (bits 2-0). False for the reserved values.
bool lpcmFormat(std::uint8_t byte, LpcmFormat& format);

class LpcmConverter {
public:
    // A change of format drops the bytes of an unfinished sample group.
    void setFormat(const LpcmFormat& format);
    const LpcmFormat& format() const { return format_; }
    void reset() {
        carry_.clear();
        held_ = 0;
        half_ = false;
    }
    // Appends to `out` the 16-bit stereo pairs (little endian) of every whole
    // sample time of what was carried and `payload`; the rest is carried.
    // 24 bits are rounded to 16, 20 bits keep their top 16 bits (the low
    // nibble is less than one 16-bit step); mono goes to both sides; more
    // than two channels are mixed down (the centre to both sides and the
    // surrounds to theirs at -3 dB, the low-frequency channel left out,
    // scaled so nothing clips); 96 kHz keeps the mean of each two sample
    // times. Returns the bytes appended.
    std::size_t convert(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out);

private:
    std::size_t unitSamples() const;
    std::size_t unitBytes() const;
    void takeUnit(const std::uint8_t* unit, std::vector<std::uint8_t>& out);
    void mixTime(std::vector<std::uint8_t>& out);
    void put(std::vector<std::uint8_t>& out, int left, int right);

    LpcmFormat format_;
    std::vector<std::uint8_t> carry_;  // the bytes of an unfinished unit
    int samples_[8] = {};              // the samples of the sample time being gathered
    int held_ = 0;
    bool half_ = false;                // 96 kHz: a sample time waiting for its partner
    int heldLeft_ = 0, heldRight_ = 0;
};

}  // namespace qorva
