// Frames per second of the picture fit from a 720 x 576 picture, full
// geometry (the same work as a plain scale), per target size and filter,
// with the SIMD kernels and with the plain ones.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "app/picture_fit.h"
#include "platform/cpu_features.h"

namespace {

using namespace qorva;

struct Source {
    std::vector<std::uint8_t> plane[3];
    FitPictureIn in;
    Source(int w, int h) {
        std::mt19937 rng(1);
        for (int p = 0; p < 3; ++p) {
            int pw = p ? w / 2 : w, ph = p ? h / 2 : h;
            plane[p].resize(static_cast<std::size_t>(pw) * ph);
            for (int y = 0; y < ph; ++y)
                for (int x = 0; x < pw; ++x)
                    plane[p][static_cast<std::size_t>(y) * pw + x] = static_cast<std::uint8_t>(
                        128 + 60 * std::sin(x / 9.0 + p) * std::cos(y / 13.0) + (rng() & 15));
            in.plane[p] = {plane[p].data(), pw, ph, pw};
        }
    }
};

// Arguments: output width, output height, VideoResize, Ratio, SIMD (0 = plain kernels).
void BM_Fit(benchmark::State& state) {
    static const Source source(720, 576);
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    OutputSettings out;
    out.VideoResize = static_cast<int>(state.range(2));
    out.Ratio = static_cast<int>(state.range(3));
    PictureFit fit(state.range(4) ? CpuFeatures::flags() : 0);
    FitFrameBuffer frame;
    if (!fit.setup(720, 576, 1, w, h, out, InputSettings{}) || !frame.allocate(w, h, 1)) {
        state.SkipWithError("setup failed");
        return;
    }
    for (auto _ : state) {
        fit.fit(source.in, frame.picture());
        benchmark::DoNotOptimize(frame.picture().plane[0].data[w * h / 2]);
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void fitArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"w", "h", "filter", "ratio", "simd"});
    for (auto [w, h] : {std::pair{352, 288}, std::pair{480, 576}}) {
        for (int filter : {1, 2, 5}) b->Args({w, h, filter, 3, 1});
        for (int filter : {3, 6, 8, 12}) b->Args({w, h, filter, 3, 1});
        for (int filter : {2, 3, 6}) b->Args({w, h, filter, 3, 0});
        b->Args({w, h, 2, 0, 1});  // letterbox: fewer picture rows
    }
}
BENCHMARK(BM_Fit)->Apply(fitArgs)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
