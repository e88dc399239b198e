#pragma once
// The parameter block of the MPEG output, filled once per output by the
// output session and read by the video encoder, the Layer II encoder and the
// multiplexer; and the multiplexer settings of the two disc formats.
#include <array>
#include <cstdint>

namespace qorva {

// StreamKind values.
constexpr int kStreamVcd = 1;   // MPEG-1 video in an MPEG-1 system stream
constexpr int kStreamSvcd = 3;  // MPEG-2 video in an MPEG-2 program stream

// MPEG-1 Layer II bit rates in kbit/s by bitrate_index (11172-3 2.4.2.3);
// index 0 (free format) and 15 (forbidden) are not used by the encoder.
constexpr std::array<int, 15> kLayer2BitRatesKbps = {0,   32,  48,  56,  64,  80,  96, 112,
                                                     128, 160, 192, 224, 256, 320, 384};

// How the multiplexer lays out one of the two disc formats.
struct MuxConfig {
    int StreamKind = kStreamVcd;
    int sectorSize = 2324;        // one pack per 2324-byte Mode 2 Form 2 sector
    int packetsPerPack = 1;
    // STD / P-STD buffer fields: size in units of 1024 bytes (scale 1) or
    // 128 bytes (scale 0).
    int videoBufferScale = 1;
    int videoBufferSize = 46;
    int audioBufferScale = 0;
    int audioBufferSize = 32;
    int startDelaySectors = 30;   // SCR of the first pack, in sectors
    int videoDelayMs = 364;       // added to every video time stamp; 0 = derive from the first units
    int audioDelayMs = 364;
    int audioZeroBytes = 20;      // zero bytes after every audio packet
    bool bufferFieldEveryPacket = true;  // else only in the first packet of each stream
    int systemHeaderSectors = 2;  // 2: video only, then audio only; 1: both streams
    bool iPictureBeginsPacket = false;
    bool keepIPictureList = false;  // for the scan-offset pass
    double muxRateFactor = 1.014;   // 1 + MuxRate / 100

    static MuxConfig vcd(double muxRateFactor) {
        MuxConfig c;
        c.muxRateFactor = muxRateFactor;
        return c;
    }
    static MuxConfig svcd(double muxRateFactor) {
        MuxConfig c;
        c.StreamKind = kStreamSvcd;
        c.videoBufferSize = 230;
        c.startDelaySectors = 0;
        c.videoDelayMs = 180;
        c.audioDelayMs = 180;
        c.audioZeroBytes = 0;
        c.bufferFieldEveryPacket = false;
        c.systemHeaderSectors = 1;
        c.iPictureBeginsPacket = true;
        c.keepIPictureList = true;
        c.muxRateFactor = muxRateFactor;
        return c;
    }
    bool mpeg2() const { return StreamKind == kStreamSvcd; }
    int videoBufferBytes() const { return videoBufferSize * (videoBufferScale ? 1024 : 128); }
    int audioBufferBytes() const { return audioBufferSize * (audioBufferScale ? 1024 : 128); }
};

// Written only by the output session when it opens an output or a volume;
// every engine reads it. Fields named after syntax elements keep the
// standard's names.
struct EncoderParams {
    int StreamKind = kStreamVcd;
    int horizontal_size = 352;  // pixels, multiple of 16
    int vertical_size = 288;
    int maxFrames = 2147483647;  // frames accepted before the output refuses more
    int motionSearch = 0;        // MotionSearch: 0 normal .. 3 very high
    int rateControl = 0;         // RateControl: 0 Test Model, 1 adaptive
    int mmxKernels = 1;          // 1 when Cpu is 0, 1 or 2
    int dctMode = 0;             // Dct: 0 MMX, 1 SSE2, 2 floating point
    int quantMat = 0;            // 1: flat non-intra matrix, else the built-in one
    int audioBitRateIndex = 11;  // AudioBitRate, Layer II bitrate_index
    double bitRate = 1150000;     // bit/s
    double frameRate = 25;        // the frame rate argument as given (23.976 stays 23.976)
    int frame_rate_code = 3;
    int video_format = 1;
    int colour_primaries = 5;
    int transfer_characteristics = 5;
    int pulldown = 0;       // 1 when 3:2 pulldown is applied
    int threads = 0;        // motion-search threads of the video encoder; 0 = one per core

    // Per StreamKind.
    int aspect_ratio_information = 8;
    int vbv_buffer_size = 20;  // units of 16384 bits
    int constrained_parameters_flag = 1;
    int progressive_sequence = 1;
    int intra_dc_precision = 0;  // 0: 8 bits, 1: 9 bits
    int progressive_frame = 1;
    // top_field_first of every picture without pulldown: 1 for interlaced
    // pictures kept with the top field first, else 0.
    int top_field_first = 0;
    int fixedVbvDelay = 1;  // vbv_delay written as 0xFFFF
    int vbv_delay = 0;
    MuxConfig mux;

    // Built in, never changed by the session.
    int N = 15;  // pictures per GOP
    int M = 3;   // I/P distance
    int chroma_format = 1;  // 4:2:0
    int profile_and_level_indication = 0x48;  // Main profile, Main level
    int matrix_coefficients = 5;
    int sequenceDisplayExtension = 1;
    int audioSampleRate = 44100;

    bool mpeg2() const { return StreamKind == kStreamSvcd; }
    int audioBitRateKbps() const {
        return audioBitRateIndex > 0 && audioBitRateIndex < int(kLayer2BitRatesKbps.size())
                   ? kLayer2BitRatesKbps[audioBitRateIndex] : 0;
    }
};

}  // namespace qorva
