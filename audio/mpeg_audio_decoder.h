#pragma once
// MPEG audio Layers I and II (ISO/IEC 11172-3 and the lower sampling
// frequencies of ISO/IEC 13818-3) from PES payloads to Pcm16Stereo at the
// stream's own rate. Layer III frames are recognised and walked over without
// output. Frames are found by a sync search that carries across payloads, and
// a frame may be collected across any number of payloads.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/pcm.h"

namespace qorva {

// The frame header (ISO/IEC 11172-3 2.4.1.3) and what follows from it.
struct MpegAudioHeader {
    int ID = 0;                  // 1 = MPEG-1, 0 = lower sampling frequencies
    int layer = 0;               // 1, 2, 3 (the coded field is 4 - layer)
    int protection_bit = 0;      // 0: a 16-bit CRC follows the header
    int bitrate_index = 0;
    int sampling_frequency = 0;  // index 0..2
    int padding_bit = 0;
    int private_bit = 0;
    int mode = 0;                // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    int mode_extension = 0;
    int copyright = 0;
    int original_copy = 0;
    int emphasis = 0;
    // Derived.
    int channels = 0;
    int bitrateKbps = 0;
    int sampleRate = 0;
    int frameBytes = 0;          // bytes after the 4 header bytes, CRC included
};

// The header check and decode of a 4-byte window (first byte in the top
// bits). Besides the sync, layer, bit-rate and sampling-frequency checks it
// refuses free-format headers (bit-rate index 0), whose frame length cannot be
// known from the header.
bool parseMpegAudioHeader(std::uint32_t window, MpegAudioHeader& h);

class MpegAudioDecoder {
public:
    static constexpr int kFrameBufferBytes = 2048;
    // The most pairs one decode call hands out (256 Layer II frames, far more
    // than any payload of a real stream carries); frames beyond it are walked
    // without output.
    static constexpr int kMaxOutputPairs = 256 * 1152;

    // Synthesis kernels. Arrays are 16-byte aligned and outputs lie apart
    // from inputs; each lane sums in the same order in every version, so all
    // versions agree bit for bit.
    struct Kernels {
        // The 32-point cosine transform a[m] = sum_k cos(m (2k+1) pi / 64) s[k],
        // m = 0..31, from the table `cos` (row k holds the 32 values for s[k]).
        void (*matrix)(const float* s, const float* cos, float* a);
        // The 32 outputs out[j] = sum_t win[32 t + j] v_t[32 (t & 1) + j] over
        // the 16 slots v_t of 64 values of one channel's ring, v_0 (the
        // newest) at `slot` (0..15).
        void (*window)(const float* ring, int slot, const float* win, float* out);
        // Rounds and saturates 32 left and 32 right values (any float) into 32
        // interleaved pairs.
        void (*toPcm)(const float* left, const float* right, std::int16_t* out);
    };
    // The plain kernels, then SSE2 and AVX2 where `cpuFlags`
    // (CpuFeatures::flags()) allows them.
    static void initKernels(Kernels& k, std::uint32_t cpuFlags);

    MpegAudioDecoder();
    ~MpegAudioDecoder();
    MpegAudioDecoder(const MpegAudioDecoder&) = delete;
    MpegAudioDecoder& operator=(const MpegAudioDecoder&) = delete;

    // Clears the sync state, the collected bytes and the synthesis rings, and
    // picks the kernels for this processor.
    void reset();
    // Decodes a payload; returns the bytes of Pcm16Stereo produced into
    // output() during this call. The rate of the last header seen goes into
    // `sampleRate`; the timing measurement runs (and clears `first`) at the
    // first header found while `first` is set. A frame whose fields run past
    // its end, or that holds a code no encoder writes (Layer I allocation 15,
    // scale factor 63, an all-ones sample code, a grouped code out of range),
    // is refused whole and gives no samples; the search goes on after it.
    int decode(const std::uint8_t* payload, int length, int& first, int& sampleRate);
    const Pcm16Stereo* output() const { return pcm_.data(); }

    // The hook the decoder session fills; null = no measurement.
    void setSyncMeter(AudioSyncMeter* meter) { meter_ = meter; }
    // Forces a kernel set (tests, benchmarks) until the next reset.
    void setKernels(const Kernels& k) { kernels_ = k; }

    // Frames decoded, walked (Layer III) and refused since reset (tests, traces).
    int framesDecoded() const { return framesDecoded_; }
    int framesSkipped() const { return framesSkipped_; }
    int framesRefused() const { return framesRefused_; }

    // Scan description: the first valid header of the payload as
    // "48000Hz Stereo" or "48000Hz Mono". False when there is none.
    static bool describe(std::string& text, const std::uint8_t* payload, int length);

private:
    bool decodeLayer1();
    bool decodeLayer2();
    void synthesize(int steps);

    Kernels kernels_{};
    AudioSyncMeter* meter_ = nullptr;

    std::uint32_t window_ = 0x88888888u;  // the last 4 bytes seen; never passes the check
    bool collecting_ = false;
    MpegAudioHeader header_;
    // The frame after its header; 8 spare bytes let the bit reader load 4
    // bytes at the last position.
    std::uint8_t frame_[kFrameBufferBytes + 8] = {};
    int have_ = 0;

    // One aligned block holding, as floats: per channel the ring of 16 slots of
    // 64 transform outputs, the transform table, the window, the dequantised
    // subband samples of one frame [channel][36][32], and per-step scratch.
    float* block_ = nullptr;
    float* ring_ = nullptr;      // [2][16 * 64]
    float* cos_ = nullptr;       // [32][32]
    float* win_ = nullptr;       // [512]
    float* samples_ = nullptr;   // [2][36][32]
    float* a_ = nullptr;         // [32] transform output
    float* out_ = nullptr;       // [2][32] window outputs
    int slot_ = 0;               // ring slot of the newest transform output

    std::vector<Pcm16Stereo> pcm_;  // output area of the current call
    int outPairs_ = 0;

    int framesDecoded_ = 0;
    int framesSkipped_ = 0;
    int framesRefused_ = 0;
};

}  // namespace qorva
