// DVD LPCM to 16-bit stereo: the format byte, the sample units of 20- and
// 24-bit streams, rounding, mono, the mix-down of more channels, 96 kHz, and
// sample units cut anywhere by packet boundaries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/lpcm.h"

namespace qorva {
namespace {

// Packs samples (interleaved, 24-bit values) the way a DVD stream carries
// them: 16-bit samples big endian; 20 and 24 bits in units of 2 samples
// (mono) or 4, each unit the top 16 bits of its samples then their low bits.
std::vector<std::uint8_t> pack(const std::vector<int>& samples, int bits, int channels) {
    std::vector<std::uint8_t> out;
    if (bits == 16) {
        for (int v : samples) {
            out.push_back(static_cast<std::uint8_t>((v >> 16) & 0xFF));
            out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
        }
        return out;
    }
    const std::size_t unit = channels == 1 ? 2 : 4;
    for (std::size_t at = 0; at + unit <= samples.size(); at += unit) {
        for (std::size_t k = 0; k < unit; ++k) {
            out.push_back(static_cast<std::uint8_t>((samples[at + k] >> 16) & 0xFF));
            out.push_back(static_cast<std::uint8_t>((samples[at + k] >> 8) & 0xFF));
        }
        if (bits == 24) {
            for (std::size_t k = 0; k < unit; ++k) out.push_back(static_cast<std::uint8_t>(samples[at + k] & 0xFF));
        } else {
            for (std::size_t k = 0; k < unit; k += 2)
                out.push_back(static_cast<std::uint8_t>(((samples[at + k] >> 4) & 0xF0) | ((samples[at + k + 1] >> 4) & 0x0F)));
        }
    }
    return out;
}

std::vector<int> pairsOf(const std::vector<std::uint8_t>& bytes) {
    std::vector<int> v;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        v.push_back(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return v;
}

TEST(Lpcm, FormatByte) {
    LpcmFormat f;
    ASSERT_TRUE(lpcmFormat(0x01, f));
    EXPECT_EQ(f, (LpcmFormat{16, 48000, 2}));
    ASSERT_TRUE(lpcmFormat(0x85, f));
    EXPECT_EQ(f, (LpcmFormat{24, 48000, 6}));
    ASSERT_TRUE(lpcmFormat(0x50, f));
    EXPECT_EQ(f, (LpcmFormat{20, 96000, 1}));
    EXPECT_FALSE(lpcmFormat(0xC1, f));  // reserved word length
    EXPECT_FALSE(lpcmFormat(0x21, f));  // reserved frequency
}

// Sample times of 24-bit values per channel, the 16-bit pairs they must give.
TEST(Lpcm, SamplesToStereo) {
    struct Case {
        const char* name;
        LpcmFormat format;
        std::vector<std::vector<int>> times;  // 24-bit values per channel
        std::vector<int> pairs;               // left, right, ...
    };
    const int c = 0x4000 << 8;  // a quarter of full scale
    const Case cases[] = {
        {"16-bit stereo", {16, 48000, 2}, {{0x123400, -0x123400}, {0x7FFF00, -0x800000}}, {0x1234, -0x1234, 32767, -32768}},
        // The low byte rounds: 0x80 up, 0x7F down, never past the largest value.
        {"24-bit stereo rounds", {24, 48000, 2}, {{0x123480, 0x12347F}, {0x7FFFFF, -0x000001}}, {0x1235, 0x1234, 32767, 0}},
        {"20-bit stereo keeps the top", {20, 48000, 2}, {{0x1234F0, -0x100000}, {0x000010, 0x7FFFF0}}, {0x1234, -0x1000, 0, 32767}},
        {"24-bit mono to both sides", {24, 48000, 1}, {{0x010080}, {-0x020000}}, {0x0101, 0x0101, -0x0200, -0x0200}},
        // 5.1: L R C LFE Ls Rs; the centre to both sides, the LFE nowhere.
        {"5.1 centre only", {24, 48000, 6}, {{0, 0, c, c, 0, 0}, {0, 0, c, c, 0, 0}},
         {int(std::lround(0x4000 * 0.70710678 / (1 + 2 * 0.70710678))),
          int(std::lround(0x4000 * 0.70710678 / (1 + 2 * 0.70710678))),
          int(std::lround(0x4000 * 0.70710678 / (1 + 2 * 0.70710678))),
          int(std::lround(0x4000 * 0.70710678 / (1 + 2 * 0.70710678)))}},
        {"5.1 fronts", {16, 48000, 6}, {{c, -c, 0, c, 0, 0}}, {int(std::lround(0x4000 / (1 + 2 * 0.70710678))),
                                                               int(std::lround(-0x4000 / (1 + 2 * 0.70710678)))}},
        // 96 kHz: the mean of each two sample times.
        {"96 kHz", {24, 96000, 2}, {{0x100000, 0}, {0x200000, 0x100000}, {0, 0}, {0x020000, 0}}, {0x1800, 0x0800, 0x0100, 0}},
    };
    for (const Case& k : cases) {
        std::vector<int> samples;
        for (const auto& t : k.times) samples.insert(samples.end(), t.begin(), t.end());
        const auto bytes = pack(samples, k.format.bits, k.format.channels);
        // Whole, and cut into pieces of every size from 1 byte: the units
        // and sample times carry over.
        for (std::size_t piece : {bytes.size(), std::size_t(1), std::size_t(5), std::size_t(7)}) {
            LpcmConverter lpcm;
            lpcm.setFormat(k.format);
            std::vector<std::uint8_t> out;
            for (std::size_t at = 0; at < bytes.size(); at += piece)
                lpcm.convert(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)), out);
            EXPECT_EQ(pairsOf(out), k.pairs) << k.name << ", pieces of " << piece;
        }
    }
}

}  // namespace
}  // namespace qorva
