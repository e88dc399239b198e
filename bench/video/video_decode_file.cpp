// Decodes an MPEG-1/MPEG-2 elementary or program stream and counts the
// pictures; the peer comparison times it. Usage: video_decode_file FILE [iDCT]
#include <cstdio>
#include <cstdlib>

#include "decoder/bit_reader.h"
#include "decoder/ps_reader.h"
#include "decoder/video_decoder.h"
#include "platform/cpu_features.h"

using namespace qorva;

namespace {

// Reads the file 4096 bytes at a time, as the sector reader hands them over.
class FileSource : public ReadSource {
public:
    explicit FileSource(const char* path) : f_(std::fopen(path, "rb")) {}
    ~FileSource() override {
        if (f_) std::fclose(f_);
    }
    bool ok() const { return f_ != nullptr; }
    void rewind() { std::rewind(f_); }
    int read(std::uint8_t* dst, int size) override {
        const std::size_t n = std::fread(dst, 1, static_cast<std::size_t>(size), f_);
        return n == 0 && std::ferror(f_) ? -1 : static_cast<int>(n);
    }

private:
    std::FILE* f_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: video_decode_file FILE [iDCT]\n");
        return 2;
    }
    FileSource source(argv[1]);
    if (!source.ok()) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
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
    source.rewind();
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
