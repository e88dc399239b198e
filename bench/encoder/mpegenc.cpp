// mpegenc: encodes a YUV4MPEG2 file into an MPEG-1 (VCD) or MPEG-2 (SVCD)
// video elementary stream through the encoder the converter uses, driven as
// the output session drives it. For reference checks and the side-by-side
// benchmark; every encoder setting is an option.
//
//   mpegenc [options] IN.y4m OUT.m1v|OUT.m2v
//     --svcd            MPEG-2 SVCD (default VCD)
//     --bitrate KBIT    video bit rate (default 1150, SVCD 2376)
//     --vbv N           vbv_buffer_size (default 20, SVCD 112)
//     --search N        MotionSearch 0..3 (default 0)
//     --rc N            RateControl 0..1 (default 0)
//     --dct N           Dct 0..2 (default 0)
//     --cpu N           Cpu 0..3 (default 0; 3 plain kernels)
//     --quantmat N      QuantMat (default 0: built-in non-intra matrix)
//     --pulldown        3:2 pulldown (23.976 fps SVCD)
//     --threads N       motion-search threads (default 0: all cores)
//     --frames N        stop after N input frames
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "encoder/mpeg_video_encoder.h"
#include "stream/bitstream_buffer.h"
#include "stream/frame_ring.h"
#include "stream/units.h"

namespace {

using namespace qorva;

struct CountingSink : UnitSink {
    long units = 0;
    int pushVideoUnit(std::uint32_t, int, ClockValue, ClockValue) override {
        ++units;
        return 1;
    }
    int pushAudioUnit(std::uint32_t, ClockValue) override { return 1; }
};

struct Y4m {
    std::FILE* f = nullptr;
    int width = 0, height = 0, chroma = 1;
    double rate = 25;

    bool open(const char* path) {
        f = std::fopen(path, "rb");
        if (!f) return false;
        char line[512];
        if (!std::fgets(line, sizeof line, f) || std::strncmp(line, "YUV4MPEG2 ", 10) != 0) return false;
        for (char* tok = std::strtok(line + 10, " \n"); tok; tok = std::strtok(nullptr, " \n")) {
            if (tok[0] == 'W') width = std::atoi(tok + 1);
            if (tok[0] == 'H') height = std::atoi(tok + 1);
            if (tok[0] == 'F') {
                long num = 25, den = 1;
                std::sscanf(tok + 1, "%ld:%ld", &num, &den);
                rate = double(num) / double(den);
            }
            if (tok[0] == 'C') chroma = std::strncmp(tok + 1, "444", 3) == 0 ? 3 : 1;
        }
        return width > 0 && height > 0;
    }
    std::size_t frameBytes() const {
        const std::size_t l = std::size_t(width) * height;
        return chroma == 3 ? 3 * l : l * 3 / 2;
    }
    bool read(std::vector<std::uint8_t>& frame) {
        char line[128];
        if (!std::fgets(line, sizeof line, f) || std::strncmp(line, "FRAME", 5) != 0) return false;
        frame.resize(frameBytes());
        return std::fread(frame.data(), 1, frame.size(), f) == frame.size();
    }
};

int frameRateCode(double rate) {
    const double rates[5] = {24000.0 / 1001, 24, 25, 30000.0 / 1001, 30};
    for (int k = 0; k < 5; ++k)
        if (std::fabs(rate - rates[k]) < 0.01) return k + 1;
    return 0;
}

int usage() {
    std::fprintf(stderr, "usage: mpegenc [--svcd] [--bitrate KBIT] [--vbv N] [--search N] [--rc N] [--dct N] [--cpu N] "
                         "[--quantmat N] [--pulldown] [--threads N] [--frames N] IN.y4m OUT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool svcd = false, pulldown = false;
    int bitrate = 0, vbv = 0, search = 0, rateControl = 0, dct = 0, cpu = 0, quantMat = 0, threads = 0;
    long maxFrames = -1;
    std::vector<const char*> files;
    for (int a = 1; a < argc; ++a) {
        const std::string o = argv[a];
        auto value = [&]() { return a + 1 < argc ? std::atoi(argv[++a]) : 0; };
        if (o == "--svcd") svcd = true;
        else if (o == "--pulldown") pulldown = true;
        else if (o == "--bitrate") bitrate = value();
        else if (o == "--vbv") vbv = value();
        else if (o == "--search") search = value();
        else if (o == "--rc") rateControl = value();
        else if (o == "--dct") dct = value();
        else if (o == "--cpu") cpu = value();
        else if (o == "--quantmat") quantMat = value();
        else if (o == "--threads") threads = value();
        else if (o == "--frames") maxFrames = value();
        else if (o.rfind("--", 0) == 0) return usage();
        else files.push_back(argv[a]);
    }
    if (files.size() != 2) return usage();
    Y4m in;
    if (!in.open(files[0])) {
        std::fprintf(stderr, "mpegenc: %s is no YUV4MPEG2 file\n", files[0]);
        return 1;
    }
    const int rateCode = frameRateCode(in.rate);
    if (!rateCode) {
        std::fprintf(stderr, "mpegenc: frame rate %.3f is none of 23.976, 24, 25, 29.97, 30\n", in.rate);
        return 1;
    }

    // The parameter block as the output session fills it.
    EncoderParams p;
    p.StreamKind = svcd ? kStreamSvcd : kStreamVcd;
    p.horizontal_size = in.width;
    p.vertical_size = in.height;
    p.motionSearch = search;
    p.rateControl = rateControl;
    p.mmxKernels = cpu == 3 ? 0 : 1;
    p.dctMode = dct;
    p.quantMat = quantMat;
    p.bitRate = 1000.0 * (bitrate ? bitrate : svcd ? 2376 : 1150);
    p.frameRate = in.rate;
    p.frame_rate_code = rateCode;
    if (rateCode != 3) {
        p.video_format = 2;
        p.colour_primaries = p.transfer_characteristics = 4;
    }
    p.pulldown = pulldown && MpegVideoEncoder::pulldownPossible(p) ? 1 : 0;
    if (pulldown && !p.pulldown) std::fprintf(stderr, "mpegenc: pulldown needs SVCD at 23.976 fps; coded without it\n");
    p.threads = threads;
    p.vbv_buffer_size = vbv ? vbv : svcd ? 112 : 20;
    if (svcd) {
        p.aspect_ratio_information = 2;
        p.constrained_parameters_flag = 0;
        p.progressive_sequence = 0;
        p.intra_dc_precision = 1;
        p.progressive_frame = 0;
        p.fixedVbvDelay = 0;
    }

    std::FILE* outFile = std::fopen(files[1], "wb");
    if (!outFile) {
        std::fprintf(stderr, "mpegenc: cannot write %s\n", files[1]);
        return 1;
    }
    BitstreamBuffer out;
    FrameRing ring;
    CountingSink sink;
    MpegVideoEncoder enc;
    if (!enc.open(p, out, ring, sink, in.chroma)) return 1;
    auto drain = [&]() {
        const auto held = out.held();
        std::fwrite(held.data(), 1, held.size(), outFile);
        out.removeFront(held.size());
    };

    const auto wall0 = std::chrono::steady_clock::now();
    const std::clock_t cpu0 = std::clock();
    std::vector<std::uint8_t> frame;
    const std::size_t luma = std::size_t(in.width) * in.height;
    const std::size_t chroma = in.chroma == 3 ? luma : luma / 4;
    long n = 0;
    for (; (maxFrames < 0 || n < maxFrames) && in.read(frame); ++n) {
        ring.store(frame.data(), frame.data() + luma, frame.data() + luma + chroma);
        // Frame 0 at once, then M = 3 pictures whenever frame 3k has arrived.
        const int pictures = n == 0 ? 1 : n % 3 == 0 ? 3 : 0;
        for (int k = 0; k < pictures; ++k)
            if (!enc.encodePicture()) return 1;
        drain();
    }
    // The frames after the last complete group, as the output session codes
    // them at the end of a volume.
    if (!enc.encodeRemaining()) return 1;
    enc.close();
    out.flush();
    drain();
    const double cpuSeconds = double(std::clock() - cpu0) / CLOCKS_PER_SEC;
    const double wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const long bytes = std::ftell(outFile);
    std::fclose(outFile);
    const double duration = double(sink.units) / in.rate;
    std::printf("%ld frames in, %ld pictures coded, %ld bytes, %.1f kbit/s; cpu %.3f s, wall %.3f s (%.1f fps)\n", n,
                sink.units, bytes, duration > 0 ? bytes * 8 / duration / 1000 : 0.0, cpuSeconds, wallSeconds,
                wallSeconds > 0 ? sink.units / wallSeconds : 0.0);
    return 0;
}
