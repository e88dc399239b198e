#pragma once
// The audio-format registry that stands for the Audio Compression Manager:
// one constant table of format descriptors (name, format tag, rates,
// channels, bit rates, block alignment, factory), the format choice, and the
// conversion streams that turn Pcm16Stereo into a chosen format.
//
// Offered: PCM, MPEG-1 Layer II from our own encoder (frames only, no
// multiplexer), and the libavcodec audio encoders found on the machine that
// AVI files carry (AC-3, MPEG-1 Layer II, IMA ADPCM, Microsoft ADPCM).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qorva {

// WAVEFORMATEX: the 18-byte format record and its cbSize extra bytes.
struct WaveFormat {
    std::uint16_t wFormatTag = 1;
    std::uint16_t nChannels = 2;
    std::uint32_t nSamplesPerSec = 44100;
    std::uint32_t nAvgBytesPerSec = 176400;
    std::uint16_t nBlockAlign = 4;
    std::uint16_t wBitsPerSample = 16;
    std::vector<std::uint8_t> extra;  // cbSize = extra.size()

    // The record as stored in a file: 18 + cbSize bytes, little-endian.
    std::vector<std::uint8_t> bytes() const;
    bool operator==(const WaveFormat&) const = default;
};

// Format tags of the formats offered.
enum : std::uint16_t {
    kTagPcm = 0x0001,
    kTagMsAdpcm = 0x0002,
    kTagImaAdpcm = 0x0011,
    kTagMpeg = 0x0050,       // MPEG-1 Layer I/II (MPEG1WAVEFORMAT)
    kTagMpegLayer3 = 0x0055,
    kTagAc3 = 0x2000,
};

// The conversion source: PCM, 2 channels, `rate`, rate x 4 bytes per second,
// block alignment 4, 16 bits.
WaveFormat pcmSourceFormat(int rate);

// One conversion stream (acmStreamOpen .. acmStreamClose).
class AudioConverter {
public:
    virtual ~AudioConverter() = default;
    // Converts whole stereo pairs of `source` (Pcm16Stereo bytes), appending
    // the coded bytes to `out`. Returns the source bytes consumed (fewer than
    // given when the converter cannot take them now), or -1 on failure.
    virtual long convert(std::span<const std::uint8_t> source, std::vector<std::uint8_t>& out) = 0;
    // Ends the stream: codes what the converter still holds (the last frame
    // padded with silence) and appends it to `out`. 1, or 0 on failure.
    virtual int flush(std::vector<std::uint8_t>& out) = 0;
    // The largest output of one convert call given `sourceBytes` (acmStreamSize).
    virtual std::size_t destinationSize(std::size_t sourceBytes) const = 0;
    // Sample pairs a decoder gives out before the first input pair (the
    // encoder's own lag); AVI carries no time stamp to take it off.
    virtual int delay() const { return 0; }
};

struct AudioFormatDescriptor {
    const char* name;         // what the command line names it by
    const char* description;  // what listings and the format dialog show
    std::uint16_t formatTag;
    std::vector<int> rates;     // Hz accepted
    int channels;
    std::vector<int> bitRates;  // kbit/s offered; empty: fixed by the format
    int defaultBitRate;         // kbit/s; 0 when fixed
    // Whether the machine has what the format needs.
    bool (*available)();
    // The chosen-format record at a rate and bit rate (block alignment and
    // extra bytes included), or none when the format cannot do it.
    std::optional<WaveFormat> (*describe)(int rate, int kbps);
    // Opens a conversion stream from `source` to `target` (a record
    // `describe` gave); null when it cannot start.
    std::unique_ptr<AudioConverter> (*create)(const WaveFormat& source, const WaveFormat& target);
};

// Every format of the table, available or not.
std::span<const AudioFormatDescriptor> allAudioFormats();
// The formats this machine offers, in table order.
std::vector<const AudioFormatDescriptor*> audioFormats();
// A chosen format: the descriptor that opens its conversion streams and the
// record the AVI stream carries (two formats may share a tag).
struct AudioChoice {
    const AudioFormatDescriptor* format = nullptr;
    WaveFormat record;
};

// The format choice by name, the command line's stand-in for the format
// dialog: "NAME" or "NAME:KBPS" (ac3:192, layer2:224, pcm). Fills `why` and
// returns none when the name, the bit rate or the source's rate is not
// offered (the choice is then cancelled).
std::optional<AudioChoice> chooseAudioFormatByName(std::string_view choice, const WaveFormat& source,
                                                  std::string* why = nullptr);

// What the format dialog does: given the source format, a chosen format or
// none (cancelled).
using FormatChooser = std::function<std::optional<AudioChoice>(const WaveFormat& source)>;

// The blocks a frame of `pairs` stereo pairs is written as:
// trunc(pairs / rate x (nAvgBytesPerSec div nBlockAlign) + 0.5).
long expectedBlocks(long pairs, int rate, const WaveFormat& chosen);

}  // namespace qorva
