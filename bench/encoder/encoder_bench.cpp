// Encoder kernels, plain against vector code: SADs and squared errors per
// macroblock position, forward DCT blocks, the quantisation and coding of a
// macroblock, and the motion search of a whole 720x576 P picture at the
// smallest and the largest range. The speed-ups follow the runs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "encoder/block_coder.h"
#include "encoder/encoder_dsp.h"
#include "encoder/motion_estimation.h"
#include "mpegvideo/video_tables.h"
#include "platform/cpu_features.h"
#include "stream/bitstream_buffer.h"

namespace {

using namespace qorva;

constexpr int kW = 720, kH = 576;

// A smooth moving scene with noise, so the search behaves as on video.
std::vector<std::uint8_t> scene(double shift, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> p(kW * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            p[y * kW + x] = static_cast<std::uint8_t>(128 + 60 * std::sin(0.07 * (x - shift) + 0.03 * y) +
                                                      50 * std::cos(0.05 * y - 0.02 * (x - shift)) + rng() % 9);
    return p;
}

const std::vector<std::uint8_t>& refPicture() {
    static const auto p = scene(0, 1);
    return p;
}
const std::vector<std::uint8_t>& curPicture() {
    static const auto p = scene(5.5, 2);
    return p;
}

EncoderKernels kernelsFor(std::uint32_t flags) {
    EncoderKernels k;
    initEncoderKernels(k, flags);
    return k;
}

// 40 positions of one macroblock row per iteration.
void runSad(benchmark::State& state, std::uint32_t flags) {
    const EncoderKernels k = kernelsFor(flags);
    const std::uint8_t* cur = curPicture().data() + 64 * kW;
    const std::uint8_t* ref = refPicture().data() + 66 * kW;
    for (auto _ : state) {
        int s = 0;
        for (int x = 0; x < 40; ++x) s += k.sad(cur + 16 * x, ref + 16 * x + 3, kW, 16, 65536);
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations() * 40);
}

void runHalf(benchmark::State& state, std::uint32_t flags, bool squared) {
    const EncoderKernels k = kernelsFor(flags);
    const std::uint8_t* cur = curPicture().data() + 64 * kW;
    const std::uint8_t* ref = refPicture().data() + 66 * kW;
    const HalfDistFn f = squared ? k.sqErr[3] : k.sadHalf[3];
    for (auto _ : state) {
        int s = 0;
        for (int x = 0; x < 40; ++x) s += f(cur + 16 * x, ref + 16 * x + 3, kW, 16);
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations() * 40);
}

void runFdct(benchmark::State& state, std::uint32_t flags) {
    const EncoderKernels k = kernelsFor(flags);
    alignas(16) std::int16_t src[64], work[64];
    for (int i = 0; i < 64; ++i) src[i] = static_cast<std::int16_t>((i * 37) % 255 - 128);
    for (auto _ : state) {
        std::memcpy(work, src, sizeof work);
        k.fdct(work);
        benchmark::DoNotOptimize(work);
    }
    state.SetItemsProcessed(state.iterations());
}

void runFdctDouble(benchmark::State& state) {
    alignas(16) std::int16_t src[64];
    double out[64];
    for (int i = 0; i < 64; ++i) src[i] = static_cast<std::int16_t>((i * 37) % 255 - 128);
    for (auto _ : state) {
        fdctDouble(src, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

// Difference, transform, quantisation and the VLC of one intra macroblock.
void runCodeMacroblock(benchmark::State& state, std::uint32_t flags) {
    static const std::vector<std::uint8_t> flat(64, 16);
    BlockCoderConfig cfg;
    cfg.cpuFlags = flags;
    cfg.simd = flags != 0;
    cfg.intraMatrix = &kDefaultIntraMatrix[0][0];
    cfg.nonIntraMatrix = flat.data();
    BlockCoder coder;
    coder.open(cfg);
    std::vector<std::uint8_t> frame(kW * kH * 3 / 2);
    std::memcpy(frame.data(), curPicture().data(), kW * kH);
    for (std::size_t i = kW * kH; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(100 + i % 50);
    PlaneSet src{frame.data(), frame.data() + kW * kH, frame.data() + kW * kH * 5 / 4, kW, kH};
    alignas(16) std::int16_t blocks[6 * 64];
    MacroblockInfo mb;
    mb.mb_type = kMbIntra;
    mb.mquant = 8;
    mb.blocks = blocks;
    BitstreamBuffer out;
    out.open();
    int x = 0;
    for (auto _ : state) {
        if (out.byteCount() > 900000) {
            state.PauseTiming();
            out.open();
            state.ResumeTiming();
        }
        coder.resetDcPredictors();
        coder.codeMacroblock(16 * x, 256, src, src, mb);
        for (int b = 0; b < 6; ++b) coder.writeIntraBlock(out, blocks + 64 * b, b < 4 ? 0 : b - 3);
        x = (x + 1) % 45;
    }
    state.SetItemsProcessed(state.iterations());
}

// Motion search and decisions of a whole P picture.
void runSearch(benchmark::State& state, int quality, std::uint32_t flags) {
    MotionEstimator me;
    me.open(0, flags);
    const MotionData md = MotionData::make(quality, false);
    MotionPictures p;
    p.oldSource = p.oldRecon = refPicture().data();
    p.current = curPicture().data();
    p.width = kW;
    p.height = kH;
    std::vector<MacroblockInfo> mbs((kW / 16) * (kH / 16));
    for (auto _ : state) {
        me.estimatePicture(p, kPPicture, md.rows[0], mbs.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void registerAll() {
    const std::uint32_t all = CpuFeatures::flags();
    const bool sse2 = all & CPU_SSE2;
    const bool avx2 = sse2 && (all & CPU_AVX2) && (all & CPU_FMA);
    benchmark::RegisterBenchmark("sad/plain", runSad, 0u);
    if (sse2) benchmark::RegisterBenchmark("sad/sse2", runSad, std::uint32_t{CPU_SSE2});
    if (avx2) benchmark::RegisterBenchmark("sad/avx2", runSad, all);
    for (bool sq : {false, true}) {
        const std::string name = sq ? "sqerr_hv" : "sad_hv";
        benchmark::RegisterBenchmark((name + "/plain").c_str(), runHalf, 0u, sq);
        if (sse2) benchmark::RegisterBenchmark((name + "/sse2").c_str(), runHalf, std::uint32_t{CPU_SSE2}, sq);
        if (avx2) benchmark::RegisterBenchmark((name + "/avx2").c_str(), runHalf, all, sq);
    }
    benchmark::RegisterBenchmark("fdct/plain", runFdct, 0u);
    if (sse2) benchmark::RegisterBenchmark("fdct/sse2", runFdct, std::uint32_t{CPU_SSE2});
    if (avx2) benchmark::RegisterBenchmark("fdct/avx2", runFdct, all);
    benchmark::RegisterBenchmark("fdct_double_aan", runFdctDouble);
    benchmark::RegisterBenchmark("code_intra_macroblock/plain", runCodeMacroblock, 0u);
    if (sse2) benchmark::RegisterBenchmark("code_intra_macroblock/simd", runCodeMacroblock, all);
    for (int q : {0, 3}) {
        const std::string name = "search_720x576_p_q" + std::to_string(q);
        benchmark::RegisterBenchmark((name + "/plain").c_str(), runSearch, q, 0u)->Unit(benchmark::kMillisecond);
        if (sse2) benchmark::RegisterBenchmark((name + "/simd").c_str(), runSearch, q, all)->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    registerAll();
    qorva::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
