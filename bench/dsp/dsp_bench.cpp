// Decoder kernels, plain against vector code: inverse DCT blocks per
// second, prediction and block-store samples per second, the frame
// post-processing rows. After the runs, the speed-up of each vector kernel
// over its plain twin is printed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "decoder/pixel_formats.h"
#include "decoder/post_process.h"
#include "mpegvideo/block_store.h"
#include "mpegvideo/idct.h"
#include "mpegvideo/motion_comp.h"
#include "platform/cpu_features.h"

namespace {

using namespace qorva;

// Blocks shaped like decoded ones: a DC term and a few low-frequency
// coefficients, the rest zero.
std::vector<std::int16_t> makeBlocks(int count) {
    std::mt19937 rng(1234);
    std::vector<std::int16_t> b(64 * count, 0);
    for (int i = 0; i < count; ++i) {
        b[64 * i] = static_cast<std::int16_t>(rng() % 2048);
        const int n = 1 + rng() % 12;
        for (int k = 0; k < n; ++k) b[64 * i + rng() % 28] = static_cast<std::int16_t>(static_cast<int>(rng() % 200) - 100);
    }
    return b;
}

// The fixed-point transform of the table at level `flags`, or the setting's
// transform for the plain-only settings 1 and 2.
void runIdct(benchmark::State& state, std::uint32_t flags, int iDCT) {
    IdctKernels k;
    initIdctKernels(k, flags);
    const IdctFn f = selectIdct(k, iDCT);
    const int count = 256;
    const auto src = makeBlocks(count);
    alignas(64) std::int16_t work[64];
    std::size_t i = 0;
    for (auto _ : state) {
        std::memcpy(work, &src[64 * (i++ % count)], sizeof work);
        f(work);
        benchmark::DoNotOptimize(work);
    }
    state.SetItemsProcessed(state.iterations());
}

struct Planes {
    static constexpr int kStride = 768, kRows = 64;
    std::vector<std::uint8_t> ref, dst;
    Planes() : ref(kStride * kRows), dst(kStride * kRows) {
        std::mt19937 rng(99);
        for (auto& v : ref) v = rng() & 255;
        for (auto& v : dst) v = rng() & 255;
    }
};

PredictionKernels kernelsFor(PredictionFamily fam, std::uint32_t flags) {
    PredictionKernels k;
    initPredictionKernels(k, fam, flags);
    return k;
}

// One macroblock's worth of work per iteration: 16 rows at 40 positions.
void runPredict(benchmark::State& state, PredictionFamily fam, std::uint32_t flags, int avg, int wide, int half) {
    Planes p;
    const PredictFn f = kernelsFor(fam, flags).fn[avg][wide][half];
    const int width = wide ? 16 : 8, rows = wide ? 16 : 8;
    for (auto _ : state) {
        for (int x = 0; x < 40; ++x) f(p.dst.data() + 16 * x, p.ref.data() + 16 * x + 1, Planes::kStride, rows);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 40 * width * rows);
}

void runAddBlocks(benchmark::State& state, bool simd, bool nonIntra) {
    BlockKernels k;
    initBlockKernels(k, simd ? CpuFeatures::flags() : 0);
    const auto blocks = makeBlocks(6);
    std::vector<std::uint8_t> y(16 * 720), u(8 * 360), v(8 * 360);
    for (auto _ : state) {
        for (int mb = 0; mb < 45; ++mb) {
            BlockTarget t{y.data() + 16 * mb, u.data() + 8 * mb, v.data() + 8 * mb, 720, 360};
            addBlocks(k, t, blocks.data(), 6, 1, false, nonIntra);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 45 * 6);
}

void runLumFilter(benchmark::State& state, bool simd) {
    PostProcessKernels k;
    initPostProcessKernels(k, simd ? CpuFeatures::flags() : 0);
    std::vector<std::uint8_t> y(720 * 576, 100);
    for (auto _ : state) {
        k.lumFilter(y.data(), y.size(), 128, 0);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * y.size());
}

void runAverageLines(benchmark::State& state, bool simd) {
    PostProcessKernels k;
    initPostProcessKernels(k, simd ? CpuFeatures::flags() : 0);
    std::vector<std::uint8_t> a(720 * 288, 10), b(720 * 288, 200), d(720 * 288);
    for (auto _ : state) {
        k.averageLines(d.data(), a.data(), b.data(), d.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * d.size());
}

void runRgb32(benchmark::State& state) {
    std::vector<std::uint8_t> y(720 * 576, 100), u(360 * 288, 90), v(360 * 288, 160), out(720 * 576 * 4);
    for (auto _ : state) {
        convertToRgb32(y.data(), u.data(), v.data(), 720, 576, out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void registerAll() {
    constexpr std::uint32_t kSse2 = kSimdLevelSse2, kAvx2 = kSimdLevelSse2 | kSimdLevelAvx2;
    const bool sse2 = hasSimdLevel(CpuFeatures::flags(), kSse2);
    const bool avx2 = hasSimdLevel(CpuFeatures::flags(), kAvx2);
    benchmark::RegisterBenchmark("idct_fixed/plain", runIdct, 0u, 0);
    if (sse2) benchmark::RegisterBenchmark("idct_fixed/sse2", runIdct, kSse2, 0);
    if (avx2) benchmark::RegisterBenchmark("idct_fixed/avx2", runIdct, kAvx2, 0);
    benchmark::RegisterBenchmark("idct_reference", runIdct, 0u, 1);
    benchmark::RegisterBenchmark("idct_fast_float", runIdct, 0u, 2);

    struct K {
        const char* name;
        int avg, wide, half;
    };
    const K kernels[] = {{"put16_full", 0, 1, 0}, {"put16_h", 0, 1, 1}, {"put16_v", 0, 1, 2}, {"put16_hv", 0, 1, 3},
                         {"avg16_hv", 1, 1, 3},   {"put8_hv", 0, 0, 3}, {"avg8_h", 1, 0, 1}};
    for (PredictionFamily fam : {PredictionFamily::Exact, PredictionFamily::ByteAverage}) {
        const std::string prefix = fam == PredictionFamily::Exact ? "predict_exact_" : "predict_byteavg_";
        for (const K& k : kernels) {
            benchmark::RegisterBenchmark((prefix + k.name + "/plain").c_str(), runPredict, fam, 0u, k.avg, k.wide, k.half);
            if (sse2)
                benchmark::RegisterBenchmark((prefix + k.name + "/sse2").c_str(), runPredict, fam, kSse2, k.avg,
                                             k.wide, k.half);
            if (avx2 && k.wide && k.half == 3 && fam == PredictionFamily::Exact)
                benchmark::RegisterBenchmark((prefix + k.name + "/avx2").c_str(), runPredict, fam, kAvx2, k.avg,
                                             k.wide, k.half);
        }
    }
    for (bool nonIntra : {false, true}) {
        const std::string name = nonIntra ? "add_blocks_nonintra" : "add_blocks_intra";
        benchmark::RegisterBenchmark((name + "/plain").c_str(), runAddBlocks, false, nonIntra);
        if (sse2) benchmark::RegisterBenchmark((name + "/sse2").c_str(), runAddBlocks, true, nonIntra);
    }
    benchmark::RegisterBenchmark("lum_filter/plain", runLumFilter, false);
    if (sse2) benchmark::RegisterBenchmark("lum_filter/sse2", runLumFilter, true);
    benchmark::RegisterBenchmark("average_lines/plain", runAverageLines, false);
    if (sse2) benchmark::RegisterBenchmark("average_lines/sse2", runAverageLines, true);
    benchmark::RegisterBenchmark("rgb32_720x576", runRgb32);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    registerAll();
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
