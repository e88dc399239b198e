// The video decoder on arbitrary bytes taken as an elementary stream: the
// sequence header search, then up to 64 pictures decoded with every kernel
// plain.
#include <cstdint>
#include <span>

#include "decoder/bit_reader.h"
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
