// Picture decoding speed on the 720x576 benchmark stream (made on first use
// by make_stream.sh into the build tree), one benchmark per iDCT setting.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decoder/bit_reader.h"
#include "decoder/video_decoder.h"
#include "platform/cpu_features.h"

namespace qorva {
namespace {

const std::vector<std::uint8_t>& stream() {
    static const std::vector<std::uint8_t> bytes = [] {
        const std::string path = QORVA_BENCH_STREAM;
        const std::string make = "sh " QORVA_SOURCE_DIR "/bench/video/make_stream.sh " + path;
        if (std::system(make.c_str()) != 0) return std::vector<std::uint8_t>{};
        std::ifstream f(path, std::ios::binary);
        return std::vector<std::uint8_t>{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }();
    return bytes;
}

void decodeStream(benchmark::State& state) {
    const auto& bytes = stream();
    if (bytes.empty()) {
        state.SkipWithError("no benchmark stream (ffmpeg missing?)");
        return;
    }
    std::int64_t pictures = 0;
    for (auto _ : state) {
        MemorySource source(bytes);
        BitReader reader;
        reader.setSource(&source);
        reader.init();
        VideoDecoder video(reader);
        video.selectKernels(static_cast<int>(state.range(0)), CpuFeatures::flags());
        while (video.getHeader()) {
            if (!video.initialised()) video.initSequence();
            video.decodePicture();
            ++pictures;
        }
    }
    state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
}
BENCHMARK(decodeStream)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qorva

BENCHMARK_MAIN();
