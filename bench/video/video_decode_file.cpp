// Decodes an MPEG-1/MPEG-2 elementary or program stream and counts the
// pictures; the peer comparison times it. Usage: video_decode_file FILE [iDCT]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "decoder/bit_reader.h"
#include "decoder/ps_reader.h"
#include "decoder/video_decoder.h"
#include "platform/cpu_features.h"

using namespace qorva;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: video_decode_file FILE [iDCT]\n");
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    MemorySource source(bytes);
    BitReader reader;
    reader.setSource(&source);
    PsReader ps(reader);
    VideoDecoder video(reader);
    if (!video.selectKernels(argc > 2 ? std::atoi(argv[2]) : 0, CpuFeatures::flags())) return 1;
    reader.init();
    while (reader.status.value < DecoderStatus::kStopLimit) {
        reader.nextStartCode();
        const std::uint32_t code = reader.getBits32();
        if (code == 0x1BA) reader.systemStream = true;
        if (code == 0x1B3) {
            video.parseSequenceHeader();
            if (!video.initSequence()) return 1;
            break;
        }
    }
    source = MemorySource(bytes);
    reader.status.value = 0;
    reader.init();
    int pictures = 0;
    while (video.getHeader()) {
        video.decodePicture();
        ++pictures;
    }
    std::printf("%d pictures\n", pictures);
    return 0;
}
