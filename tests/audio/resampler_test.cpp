#include "audio/resampler.h"

#include "audio/mpeg_audio_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

#include "audio_test_util.h"
#include "platform/cpu_features.h"

namespace qorva {
namespace {

std::vector<Pcm16Stereo> drain(AudioAccumulator& acc) {
    std::vector<Pcm16Stereo> out(acc.size() / 2);
    acc.take(acc.size(), reinterpret_cast<std::int16_t*>(out.data()));
    return out;
}

// Output j is centred on input position j * 160/147 and needs the input up
// to floor((N + 160 j) / 147); it is produced once that input lies in a
// completed half.
std::int64_t expectedOutputs(int N, std::int64_t inputPairs) {
    // Count j >= 0 with (N + 160 j) / 147 < inputPairs.
    std::int64_t count = 0;
    std::int64_t lo = 0, hi = inputPairs * 2 + 10;
    while (lo < hi) {  // first j that fails
        std::int64_t mid = (lo + hi) / 2;
        if ((N + 160 * mid) / 147 < inputPairs) lo = mid + 1; else hi = mid;
    }
    count = lo;
    return count;
}

TEST(Resampler, RoutingRules) {
    for (int mode : {0, 1, 2, 3}) {
        EXPECT_TRUE(needsResampling(48000, mode));
        EXPECT_FALSE(needsResampling(44100, mode));
        EXPECT_FALSE(needsResampling(32000, mode));
    }
    EXPECT_FALSE(needsResampling(48000, kKeep48KHz));
    EXPECT_EQ(outputSampleRate(0), 44100);
    EXPECT_EQ(outputSampleRate(1), 44100);
    EXPECT_EQ(outputSampleRate(3), 44100);
    EXPECT_EQ(outputSampleRate(4), 48000);
}

// The demultiplexer's routing: converter at 48 kHz unless mode 4, else the
// accumulator directly.
void route(Resampler& rs, AudioAccumulator& acc, int rate, int mode, const void* pcm, int bytes) {
    if (needsResampling(rate, mode))
        rs.push(bytes, pcm);
    else
        acc.append(bytes, pcm);
}

TEST(Resampler, UnconvertedAudioReachesTheAccumulatorBitExact) {
    // 44.1 kHz MPEG audio in every mode, and 48 kHz audio in mode 4.
    struct Case {
        const char* file;
        int mode;
    } cases[] = {{"l2_44k_joint_128.mp2", 0}, {"l2_44k_joint_128.mp2", 1}, {"l2_44k_joint_128.mp2", 3},
                 {"l2_44k_mono_128.mp2", 2}, {"l2_48k_stereo_224.mp2", 4}};
    for (const Case& c : cases) {
        auto stream = test::readFile(std::string(QORVA_FIXTURE_DIR "/audio/") + c.file);
        ASSERT_FALSE(stream.empty()) << c.file;
        MpegAudioDecoder dec;
        AudioAccumulator acc;
        Resampler rs(acc);
        ASSERT_TRUE(rs.init(c.mode));
        std::vector<std::int16_t> decoded, delivered;
        for (std::size_t pos = 0; pos < stream.size(); pos += 2048) {
            int first = 1, rate = 0;
            int n = static_cast<int>(std::min<std::size_t>(2048, stream.size() - pos));
            int bytes = dec.decode(stream.data() + pos, n, first, rate);
            const auto* p = reinterpret_cast<const std::int16_t*>(dec.output());
            decoded.insert(decoded.end(), p, p + bytes / 2);
            route(rs, acc, rate, c.mode, dec.output(), bytes);
            std::vector<std::int16_t> part(acc.size());
            acc.take(part.size(), part.data());
            delivered.insert(delivered.end(), part.begin(), part.end());
        }
        ASSERT_GT(decoded.size(), 0u);
        EXPECT_EQ(decoded, delivered) << c.file << " mode " << c.mode;
    }
}

TEST(Resampler, AccumulatorBoundsAndGate) {
    AudioAccumulator acc;
    std::vector<std::int16_t> block(AudioAccumulator::kCapacityValues / 2, 7);
    EXPECT_TRUE(acc.append(block.size() * 2, block.data()));
    EXPECT_TRUE(acc.append(block.size() * 2, block.data()));
    EXPECT_FALSE(acc.append(4, block.data()));  // full
    EXPECT_EQ(acc.size(), AudioAccumulator::kCapacityValues);
    // What was taken from the front makes room again, the rest kept in order.
    block[0] = 9;
    acc.clear();
    ASSERT_TRUE(acc.append(block.size() * 2, block.data()));
    ASSERT_TRUE(acc.append(block.size() * 2, block.data()));
    std::int16_t two[2];
    EXPECT_EQ(acc.take(2, two), 2u);
    EXPECT_EQ(two[0], 9);
    const std::int16_t more[2] = {5, 6};
    EXPECT_TRUE(acc.append(4, more));
    EXPECT_EQ(acc.data()[block.size() - 2], 9);
    EXPECT_EQ(acc.data()[acc.size() - 1], 6);
    acc.resize(10);
    EXPECT_EQ(acc.size(), 10u);
    acc.resize(14);
    EXPECT_EQ(acc.data()[13], 0);
    int asked = 0;
    acc.gate = [&](std::size_t values) { asked += static_cast<int>(values); return false; };
    EXPECT_FALSE(acc.appendSilence(3));
    EXPECT_EQ(asked, 6);
    EXPECT_EQ(acc.size(), 14u);
}

TEST(Resampler, EveryPolyphaseBranchHasUnitDcGain) {
    AudioAccumulator acc;
    Resampler rs(acc);
    for (int mode : {0, 1, 3}) {
        ASSERT_TRUE(rs.init(mode));
        const auto& h = rs.filter();
        const int N = Resampler::halfLength(mode);
        ASSERT_EQ(static_cast<int>(h.size()), N + 1);
        for (int p = 0; p < 147; ++p) {
            double sum = 0;
            for (int d = -N + p; d <= N; d += 147) sum += h[std::abs(d)];
            EXPECT_NEAR(sum, 1.0, 1e-5) << "mode " << mode << " phase " << p;
        }
    }
}

TEST(Resampler, ConstantInputConvertsExactly) {
    AudioAccumulator acc;
    Resampler rs(acc);
    for (int mode : {0, 1, 3}) {
        ASSERT_TRUE(rs.init(mode));
        std::vector<Pcm16Stereo> in(Resampler::kHalfPairs, Pcm16Stereo{10000, -10000});
        for (int i = 0; i < 4; ++i) rs.push(in.size() * 4, in.data());
        auto out = drain(acc);
        // Skip the outputs whose window reaches before the first input.
        int skip = Resampler::halfLength(mode) / 160 + 2;
        ASSERT_GT(out.size(), static_cast<std::size_t>(skip));
        for (std::size_t j = skip; j < out.size(); ++j) {
            ASSERT_EQ(out[j].left, 10000) << "mode " << mode << " output " << j;
            ASSERT_EQ(out[j].right, -10000) << "mode " << mode << " output " << j;
        }
    }
}

TEST(Resampler, OutputCountsOverWholeHalves) {
    AudioAccumulator acc;
    Resampler rs(acc);
    ASSERT_TRUE(rs.init(0));
    std::vector<Pcm16Stereo> in(3000, Pcm16Stereo{1, 1});
    std::int64_t pushed = 0, produced = 0;
    std::int64_t at5 = 0;
    // Pushes of an odd size; counts checked at every completed half.
    for (int halves = 1; halves <= 15;) {
        rs.push(in.size() * 4, in.data());
        pushed += static_cast<std::int64_t>(in.size());
        produced += static_cast<std::int64_t>(drain(acc).size());
        if (pushed >= halves * Resampler::kHalfPairs) {
            std::int64_t complete = pushed / Resampler::kHalfPairs * Resampler::kHalfPairs;
            ASSERT_EQ(produced, expectedOutputs(4095, complete)) << halves;
            if (halves == 5) at5 = produced;
            if (halves == 10) {
                EXPECT_EQ(produced - at5, 75264);  // 81920 x 44100 / 48000
            }
            if (halves == 15) {
                EXPECT_EQ(produced - at5, 2 * 75264);
            }
            halves = static_cast<int>(pushed / Resampler::kHalfPairs) + 1;
        }
    }
}

TEST(Resampler, PushEndingAtTheHalfRunsOneConversion) {
    AudioAccumulator acc;
    Resampler rs(acc);
    ASSERT_TRUE(rs.init(0));
    std::vector<Pcm16Stereo> in(Resampler::kHalfPairs - 100);
    rs.push(in.size() * 4, in.data());
    EXPECT_EQ(acc.size(), 0u);
    rs.push(100 * 4, in.data());
    EXPECT_EQ(rs.writeIndex(), Resampler::kHalfPairs);
    EXPECT_EQ(static_cast<std::int64_t>(acc.size() / 2), expectedOutputs(4095, Resampler::kHalfPairs));
    // A flush with nothing pending adds nothing.
    rs.flush();
    EXPECT_EQ(static_cast<std::int64_t>(acc.size() / 2), expectedOutputs(4095, Resampler::kHalfPairs));
}

TEST(Resampler, FlushPadsTheSecondHalfWithSilence) {
    std::mt19937 rng(11);
    std::vector<Pcm16Stereo> in(Resampler::kHalfPairs + 500);
    for (auto& p : in) p = {static_cast<std::int16_t>(rng() % 20000 - 10000), static_cast<std::int16_t>(rng() % 20000 - 10000)};
    AudioAccumulator a, b;
    Resampler ra(a), rb(b);
    ASSERT_TRUE(ra.init(1));
    ASSERT_TRUE(rb.init(1));
    ra.push(in.size() * 4, in.data());
    ra.flush();
    EXPECT_EQ(ra.writeIndex(), 0);
    std::vector<Pcm16Stereo> padded = in;
    padded.resize(2 * Resampler::kHalfPairs, Pcm16Stereo{0, 0});
    rb.push(padded.size() * 4, padded.data());
    auto oa = drain(a), ob = drain(b);
    ASSERT_EQ(oa.size(), ob.size());
    EXPECT_EQ(0, std::memcmp(oa.data(), ob.data(), oa.size() * 4));
    EXPECT_EQ(static_cast<std::int64_t>(oa.size()), expectedOutputs(12287, 2 * Resampler::kHalfPairs));
}

// A 48 kHz sweep converted against the same sweep rendered directly at
// 44.1 kHz. Output j sits at time j / 44100 exactly (the first output is
// centred on input 0).
double sweepSnr(int mode, double f1, double seconds) {
    const double f0 = 50;
    const double A = 0.9 * 32767;
    auto phase = [&](double t) { return 2 * std::numbers::pi * (f0 * t + (f1 - f0) * t * t / (2 * seconds)); };
    const int inPairs = static_cast<int>(48000 * seconds);
    std::vector<Pcm16Stereo> in(inPairs);
    for (int i = 0; i < inPairs; ++i) {
        double t = i / 48000.0;
        in[i].left = static_cast<std::int16_t>(std::lrint(A * std::sin(phase(t))));
        in[i].right = static_cast<std::int16_t>(std::lrint(A * std::cos(phase(t))));
    }
    AudioAccumulator acc;
    Resampler rs(acc);
    if (!rs.init(mode)) return 0;
    std::vector<Pcm16Stereo> out;
    for (int pos = 0; pos < inPairs; pos += 4000) {
        int n = std::min(4000, inPairs - pos);
        rs.push(n * 4, in.data() + pos);
        auto part = drain(acc);
        out.insert(out.end(), part.begin(), part.end());
    }
    // Leave out the edges, where the window reaches past the input.
    std::vector<double> ref, got;
    for (std::size_t j = 400; j + 400 < out.size(); ++j) {
        double t = j / 44100.0;
        ref.push_back(A * std::sin(phase(t)));
        got.push_back(out[j].left);
        ref.push_back(A * std::cos(phase(t)));
        got.push_back(out[j].right);
    }
    return test::snrDb(ref, got);
}

TEST(Resampler, SweepMatchesIdealRendering) {
    // Below each filter's passband edge the error is the 16-bit rounding of
    // input and output (two times 1/12 LSB squared: 94.2 dB at this level);
    // every mode reaches 94 dB, the threshold sits 2 dB below.
    struct Case {
        int mode;
        double f1;
        double minDb;
    } cases[] = {{0, 15000, 92}, {1, 18000, 92}, {3, 20000, 92}};
    for (const Case& c : cases) {
        double snr = sweepSnr(c.mode, c.f1, 3.0);
        std::printf("[ SNR      ] mode %d sweep 50 Hz..%.0f Hz: %.1f dB\n", c.mode, c.f1, snr);
        EXPECT_GT(snr, c.minDb) << "mode " << c.mode;
    }
}

TEST(Resampler, SimdAndPlainConvertBitExact) {
    std::uint32_t seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    std::vector<Pcm16Stereo> in(3 * Resampler::kHalfPairs + 77);
    for (auto& p : in) p = {static_cast<std::int16_t>(rng()), static_cast<std::int16_t>(rng())};
    // Full-scale square bursts drive the sums past the 16-bit range.
    for (std::size_t i = 20000; i < 24000; ++i) in[i] = ((i / 20) % 2) ? Pcm16Stereo{32767, -32768} : Pcm16Stereo{-32768, 32767};
    for (int mode : {0, 1, 3}) {
        AudioAccumulator a, b;
        Resampler plain(a), simd(b);
        ASSERT_TRUE(plain.init(mode));
        ASSERT_TRUE(simd.init(mode));
        Resampler::Kernels plainKernels, simdKernels;
        Resampler::initKernels(plainKernels, 0);
        Resampler::initKernels(simdKernels, CpuFeatures::flags());
        plain.setKernels(plainKernels);
        simd.setKernels(simdKernels);
        plain.push(in.size() * 4, in.data());
        simd.push(in.size() * 4, in.data());
        plain.flush();
        simd.flush();
        ASSERT_EQ(a.size(), b.size());
        EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * 2)) << "mode " << mode;
    }
}

}  // namespace
}  // namespace qorva
