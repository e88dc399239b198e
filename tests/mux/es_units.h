#pragma once
// Test side of the encoders: splits elementary streams made by another
// encoder into the units our encoders announce, and feeds them through a
// SystemMux the way the output session does, frame by frame.
#include <cstdint>
#include <string>
#include <vector>

#include "mux/system_mux.h"
#include "stream/encoder_params.h"

namespace qorva::test {

struct EsUnit {
    std::size_t offset = 0;  // in the stream bytes
    std::uint32_t length = 0;
    int type = kIPicture;    // video only
    double dts = 0, pts = 0; // 27 MHz ticks from the start of the file
};

struct ElementaryStream {
    std::vector<std::uint8_t> bytes;
    std::vector<EsUnit> units;
};

// A video elementary stream cut into pictures: each unit runs from the first
// sequence, GOP or picture header before its picture to the next such header;
// DTS = coding index x T, PTS = (display index + 1) x T, as the video encoder
// stamps them. Scan-information user data is kept in I pictures only, where
// the video encoder writes it.
ElementaryStream splitVideo(const std::vector<std::uint8_t>& es, double frameRate);
// A Layer II stream cut into frames, PTS = k x 1152 / 44100 s + one video
// frame period, as the Layer II encoder stamps them.
ElementaryStream splitAudio(const std::vector<std::uint8_t>& es, double frameRate);

struct MuxRun {
    int pumpResult = 1;
    int finishResult = 0;
    std::uint64_t bytesWritten = 0;
    MuxTiming timing;
    std::vector<std::uint32_t> iPictureSectors;
    unsigned videoUnderflows = 0, audioUnderflows = 0;
};

// Parameters of a VCD (1150 kbit/s) or SVCD (2200 kbit/s) output at 224 kbit/s audio.
EncoderParams paramsFor(int streamKind, double frameRate = 25, double videoKbps = 0);

// Interleaves the two streams into `outFile` the way the output session
// drives the engines: after each picture the audio frames whose samples have
// arrived, then a pump; at the end the rest of the audio and finish.
MuxRun muxStreams(const EncoderParams& params, const ElementaryStream& video, const ElementaryStream& audio,
                  const std::string& outFile);

}  // namespace qorva::test
