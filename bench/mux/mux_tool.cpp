// qorva_mux_tool vcd|svcd VIDEO AUDIO.mp2 OUT.mpg [FPS [VIDEO_KBPS]]
// Multiplexes an MPEG video and a Layer II elementary stream into a VCD or
// SVCD file, fed picture by picture as the output session feeds it, and
// prints the CPU seconds of the multiplexing alone (without reading and
// splitting the elementary streams, which the encoders do not need).
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "tests/mux/es_units.h"

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s vcd|svcd VIDEO AUDIO.mp2 OUT.mpg [FPS [VIDEO_KBPS]]\n", argv[0]);
        return 2;
    }
    const std::string kind = argv[1];
    const double fps = argc > 5 ? std::atof(argv[5]) : 25;
    const double kbps = argc > 6 ? std::atof(argv[6]) : 0;
    auto load = [](const char* name) {
        std::ifstream f(name, std::ios::binary | std::ios::ate);
        std::vector<std::uint8_t> bytes(f ? static_cast<std::size_t>(f.tellg()) : 0);
        f.seekg(0);
        f.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
        return bytes;
    };
    const auto video = qorva::test::splitVideo(load(argv[2]), fps);
    const auto audio = qorva::test::splitAudio(load(argv[3]), fps);
    const auto params = qorva::test::paramsFor(kind == "svcd" ? qorva::kStreamSvcd : qorva::kStreamVcd, fps, kbps);
    const std::clock_t start = std::clock();
    const auto run = qorva::test::muxStreams(params, video, audio, argv[4]);
    std::printf("%.4f\n", static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
    return run.pumpResult && run.finishResult ? 0 : 1;
}
