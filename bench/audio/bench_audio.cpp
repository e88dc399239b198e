// Micro-benchmarks of the audio hot paths, plain and SIMD side by side.
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "audio/audio_accumulator.h"
#include "audio/mpeg_audio_decoder.h"
#include "audio/resampler.h"
#include "base/aligned.h"
#include "platform/cpu_features.h"

using namespace qorva;

namespace {

std::uint32_t levelFlags(int level) {
    return level == 0 ? 0u : level == 1 ? kSimdLevelSse2 : (kSimdLevelSse2 | kSimdLevelAvx2);
}
bool levelAvailable(int level) {
    std::uint32_t want = levelFlags(level);
    return (CpuFeatures::detected() & want) == want;
}

// One second of 48 kHz stereo noise through the converter; reported as
// seconds of audio per second.
void BM_Resample(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    const int level = static_cast<int>(state.range(1));
    if (!levelAvailable(level)) {
        state.SkipWithError("instruction set not available");
        return;
    }
    std::vector<Pcm16Stereo> in(48000);
    std::mt19937 rng(1);
    for (auto& p : in) p = {static_cast<std::int16_t>(rng() % 30000 - 15000), static_cast<std::int16_t>(rng() % 30000 - 15000)};
    AudioAccumulator acc;
    Resampler rs(acc);
    rs.init(mode);
    Resampler::Kernels kernels;
    Resampler::initKernels(kernels, levelFlags(level));
    rs.setKernels(kernels);
    for (auto _ : state) {
        for (int i = 0; i < 48000; i += 4000) {
            rs.push(4000 * 4, in.data() + i);
            acc.clear();
        }
    }
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Resample)->ArgsProduct({{0, 1, 3}, {0, 1, 2}})->ArgNames({"mode", "simd"});

// Layer II 224 kbit/s 48 kHz stereo (the fixture of the tests) in 2048-byte
// payloads; reported in times real time.
void BM_DecodeLayer2(benchmark::State& state) {
    const int level = static_cast<int>(state.range(0));
    if (!levelAvailable(level)) {
        state.SkipWithError("instruction set not available");
        return;
    }
    std::ifstream f(QORVA_FIXTURE_DIR "/audio/l2_48k_stereo_224.mp2", std::ios::binary);
    std::vector<std::uint8_t> data(std::istreambuf_iterator<char>(f), {});
    if (data.empty()) {
        state.SkipWithError("run the tests first: the fixture l2_48k_stereo_224.mp2 is missing");
        return;
    }
    MpegAudioDecoder dec;
    MpegAudioDecoder::Kernels kernels;
    MpegAudioDecoder::initKernels(kernels, levelFlags(level));
    std::int64_t pairs = 0;
    for (auto _ : state) {
        dec.reset();
        dec.setKernels(kernels);
        int rate = 0;
        for (std::size_t pos = 0; pos < data.size(); pos += 2048) {
            int first = 1;
            int n = static_cast<int>(std::min<std::size_t>(2048, data.size() - pos));
            pairs += dec.decode(data.data() + pos, n, first, rate) / 4;
        }
    }
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(pairs) / 48000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeLayer2)->Arg(0)->Arg(1)->Arg(2)->ArgName("simd");

}  // namespace

BENCHMARK_MAIN();
