// The demultiplexer on arbitrary bytes taken as a program stream: video
// pictures decoded, MPEG audio, LPCM and subpictures of track 0 routed to
// their engines, up to 64 pictures.
#include <cstdint>
#include <span>

#include "audio/ac3_decoder.h"
#include "audio/audio_accumulator.h"
#include "audio/mpeg_audio_decoder.h"
#include "decoder/bit_reader.h"
#include "decoder/ps_reader.h"
#include "decoder/subpicture_decoder.h"
#include "decoder/video_decoder.h"

namespace {
struct Discard : qorva::FrameSink {
    void storeFrame(const qorva::DecodedFrame&) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qorva;
    MemorySource source(std::span<const std::uint8_t>(data, size));
    BitReader reader;
    reader.setSource(&source);
    reader.systemStream = true;
    PsReader ps(reader);
    MpegAudioDecoder mpegAudio;
    Ac3Decoder ac3;
    AudioAccumulator accumulator;
    SubpictureDecoder subpictures;
    subpictures.open(64, 64);
    PsReader::Engines engines;
    engines.mpegAudio = &mpegAudio;
    engines.ac3 = &ac3;
    engines.accumulator = &accumulator;
    engines.subpictures = &subpictures;
    ps.connect(engines);
    PsReader::Config config;
    config.selectedTrack = 0;
    config.subpictureStream = 0;
    config.conversion = kKeep48KHz;
    config.mode = size % 2 ? DecoderMode::VideoAndAudio : DecoderMode::Scanning;
    ps.configure(config);
    reader.init();
    VideoDecoder video(reader);
    video.selectKernels(1, 0);
    Discard sink;
    video.setSink(&sink);
    int pictures = 0;
    while (pictures < 64 && video.getHeader()) {
        if (!video.initialised() && !video.initSequence()) break;
        video.decodePicture();
        ++pictures;
    }
    return 0;
}
