// AC3 decoder micro-benchmarks: whole-stream decoding of a 5.1 448 kbit/s
// stream to stereo (in times real time), and the kernels level by level.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "audio/ac3_decoder.h"
#include "audio/ac3_dsp.h"
#include "platform/cpu_features.h"

namespace {

// A 5.1 448 kbit/s stream of 10 s made once with ffmpeg's encoder.
const std::vector<std::uint8_t>& stream51() {
    static std::vector<std::uint8_t> data = [] {
        // Made once into the build tree (a fixed name in a shared folder is
        // not ours to take).
        const std::string path = QORVA_BUILD_DIR "/bench/ac3/bench_51.ac3";
        std::ifstream probe(path, std::ios::binary);
        if (!probe) {
            std::string cmd =
                "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                "\"aevalsrc=0.3*sin(2*PI*440*t)+0.1*sin(2*PI*5000*t)|0.3*sin(2*PI*660*t)|"
                "0.3*sin(2*PI*330*t)|0.2*sin(2*PI*60*t)|0.2*random(0)|0.2*random(1):s=48000:d=10:c=5.1\" "
                "-c:a ac3 -b:a 448k " + path;
            if (std::system(cmd.c_str()) != 0) return std::vector<std::uint8_t>{};
        }
        std::ifstream f(path, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
    }();
    return data;
}

void decodeStream(benchmark::State& state, bool dolby, std::uint32_t mask) {
    const auto& s = stream51();
    if (s.empty()) {
        state.SkipWithError("ffmpeg could not make the stream");
        return;
    }
    qorva::CpuFeatures::setMask(mask);
    qorva::Ac3Decoder dec;
    qorva::CpuFeatures::setMask(~0u);
    dec.configure(1.0, dolby);
    std::vector<qorva::Pcm16Stereo> area(qorva::Ac3Decoder::kOutputAreaBytes / 4);
    std::size_t pairs = 0;
    for (auto _ : state) {
        dec.reset();
        int first = 1;
        for (std::size_t i = 0; i < s.size(); i += 2016) {
            std::size_t n = std::min<std::size_t>(2016, s.size() - i);
            pairs += dec.decode({s.data() + i, n}, first, area) / 4;
        }
        benchmark::DoNotOptimize(area.data());
    }
    // Seconds of audio per second of CPU.
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(pairs) / 48000.0, benchmark::Counter::kIsRate);
}

void BM_Decode51_DolbyOff(benchmark::State& st) { decodeStream(st, false, ~0u); }
void BM_Decode51_DolbyOn(benchmark::State& st) { decodeStream(st, true, ~0u); }
void BM_Decode51_Plain(benchmark::State& st) { decodeStream(st, true, 0u); }
BENCHMARK(BM_Decode51_DolbyOff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode51_DolbyOn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode51_Plain)->Unit(benchmark::kMillisecond);

void imdct(benchmark::State& state, std::uint32_t levelFlags) {
    if (!qorva::hasSimdLevel(qorva::CpuFeatures::detected(), levelFlags)) {
        state.SkipWithError("instruction set not available");
        return;
    }
    qorva::Ac3Dsp dsp;
    qorva::initAc3Dsp(dsp, levelFlags);
    qorva::Ac3TransformTables t;
    t.build();
    alignas(32) double coef[256], out[512], re[128], im[128];
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-1, 1);
    for (double& c : coef) c = u(rng);
    for (auto _ : state) {
        qorva::ac3Imdct512(dsp, t, coef, out, re, im);
        benchmark::DoNotOptimize(out);
    }
}
void BM_Imdct512_Plain(benchmark::State& st) { imdct(st, 0); }
void BM_Imdct512_Sse2(benchmark::State& st) { imdct(st, qorva::kSimdLevelSse2); }
void BM_Imdct512_Avx2(benchmark::State& st) { imdct(st, qorva::kSimdLevelSse2 | qorva::kSimdLevelAvx2); }
BENCHMARK(BM_Imdct512_Plain);
BENCHMARK(BM_Imdct512_Sse2);
BENCHMARK(BM_Imdct512_Avx2);

}  // namespace

BENCHMARK_MAIN();
