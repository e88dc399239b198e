// The Layer II encoder's kernels at every level the processor has, and
// whole frames through the engine.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "audio/layer2_dsp.h"
#include "audio/layer2_encoder.h"
#include "platform/cpu_features.h"
#include "stream/bitstream_buffer.h"
#include "stream/encoder_params.h"
#include "stream/pcm_queue.h"
#include "stream/units.h"

using namespace qorva;

namespace {

struct Data {
    Layer2DspTables tables;
    alignas(32) double x[1024], out[32], re[1024], im[1024];
    Data() {
        tables.build();
        std::mt19937 rng(1);
        std::uniform_real_distribution<double> u(-1, 1);
        for (double& v : x) v = u(rng);
    }
};

Layer2Dsp kernelsFor(int level) {
    Layer2Dsp k;
    initLayer2Dsp(k, level == 0 ? 0 : level == 1 ? CPU_SSE2 : CPU_SSE2 | CPU_AVX2 | CPU_FMA);
    return k;
}

bool available(benchmark::State& state, int level) {
    const std::uint32_t have = CpuFeatures::detected();
    if ((level >= 1 && !(have & CPU_SSE2)) || (level == 2 && !((have & CPU_AVX2) && (have & CPU_FMA)))) {
        state.SkipWithError("not available on this processor");
        return false;
    }
    return true;
}

// Argument: 0 plain, 1 SSE2, 2 AVX2.
void BM_Layer2Analyze(benchmark::State& state) {
    if (!available(state, static_cast<int>(state.range(0)))) return;
    static Data d;
    const Layer2Dsp k = kernelsFor(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        k.analyze(d.x, d.tables.window, d.tables.matrix, d.out);
        benchmark::DoNotOptimize(d.out);
    }
}
BENCHMARK(BM_Layer2Analyze)->Arg(0)->Arg(1)->Arg(2);

void BM_Layer2Fft(benchmark::State& state) {
    if (!available(state, static_cast<int>(state.range(0)))) return;
    static Data d;
    const Layer2Dsp k = kernelsFor(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        k.fft(d.x, d.tables.bitrev, d.tables.twr, d.tables.twi, d.re, d.im);
        benchmark::DoNotOptimize(d.re);
    }
}
BENCHMARK(BM_Layer2Fft)->Arg(0)->Arg(1)->Arg(2);

struct DropSink : UnitSink {
    BitstreamBuffer* buffer = nullptr;
    int pushVideoUnit(std::uint32_t, int, ClockValue, ClockValue) override { return 1; }
    int pushAudioUnit(std::uint32_t length, ClockValue) override {
        buffer->removeFront(length);
        return 1;
    }
};

// One 224 kbit/s frame of a tone mixture with noise, kernels for this processor.
void BM_Layer2EncodeFrame(benchmark::State& state) {
    EncoderParams params;
    BitstreamBuffer buffer;
    PcmQueue queue;
    DropSink sink;
    sink.buffer = &buffer;
    Layer2Encoder enc;
    enc.open(params, buffer, queue, sink);
    std::vector<std::int16_t> pcm(2304 * 8);
    std::mt19937 rng(2);
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<std::int16_t>(8000 * std::sin(0.05 * i) + 3000 * std::sin(0.31 * i) + int(rng() % 2000) - 1000);
    for (auto _ : state) {
        if (queue.count <= 2304) {
            queue.append(pcm);
            queue.chunkSize = pcm.size();
        }
        benchmark::DoNotOptimize(enc.encode());
    }
    enc.close();
    buffer.close();
}
BENCHMARK(BM_Layer2EncodeFrame);

}  // namespace

BENCHMARK_MAIN();
