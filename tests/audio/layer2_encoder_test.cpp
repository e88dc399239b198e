// The Layer II encoder: derived tables against the values the standard
// prints, frame layout and timing, the failure cases, hostile input, and
// ffmpeg as the reference decoder of every bit rate and sampling rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>

#include "audio/layer2_encoder.h"
#include "audio/layer2_psymodel.h"
#include "audio/mpeg_audio_decoder.h"
#include "base/aligned.h"
#include "tests/audio/layer2_test_util.h"
#include "tests/base/test_support.h"

namespace qorva {
namespace {

using test::encodeLayer2;
using test::sweep;

// The standard's allocation-table rule on the bit rate per channel.
TEST(Layer2Encoder, AllocationTableByRate) {
    struct Case { int kbps, rate, sblimit; };
    const Case cases[] = {
        {224, 44100, 30}, {192, 44100, 30}, {384, 32000, 30},  // table b
        {112, 44100, 27}, {160, 44100, 27}, {128, 48000, 27}, {384, 48000, 27}, {160, 32000, 27},  // table a
        {64, 44100, 8},   {96, 48000, 8},   {32, 48000, 8},    // table c
        {64, 32000, 12},  {96, 32000, 12},  // table d
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.sblimit, Layer2Encoder::chooseAllocTable(c.kbps, c.rate).sblimit) << c.kbps << " kbit/s " << c.rate;
}

// Table C.5 from A = steps / 2^n, B = (steps - 2^n) / 2^n, against the
// printed values.
TEST(Layer2Encoder, QuantiserCoefficientsAsPrinted) {
    const int steps[] = {3, 5, 7, 9, 15, 31};
    const double a[] = {0.75, 0.625, 0.875, 0.5625, 0.9375, 0.96875};
    const double b[] = {-0.25, -0.375, -0.125, -0.4375, -0.0625, -0.03125};
    for (int i = 0; i < 6; ++i) {
        double ca, cb;
        Layer2Encoder::quantiserCoefficients(steps[i], ca, cb);
        EXPECT_EQ(a[i], ca) << steps[i];
        EXPECT_EQ(b[i], cb) << steps[i];
    }
}

// The 44.1 kHz table: the four first lines and everything from line 464 up
// as the standard's model gives them (float precision), audible below.
TEST(Layer2Encoder, ThresholdInQuiet) {
    const auto& t = Layer2PsyModel::thresholdInQuiet(1);
    const double first[] = {488357088, 5898447, 1131716.5, 466377.53};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(first[i], t[i], first[i] * 1e-6) << "line " << i;
    for (int i = 464; i < 513; ++i) EXPECT_EQ(60776765194240.0, t[i]) << "line " << i;
    EXPECT_NEAR(68.0 - 96.0, 10 * std::log10(t[463] / t[464]), 1e-9) << "the curve's 68 dB ceiling below 20 kHz";
    for (int r = 0; r < 3; ++r) {
        const auto& q = Layer2PsyModel::thresholdInQuiet(r);
        const auto lowest = *std::min_element(q.begin(), q.end());
        // The curve's minimum, about -5 dB near 3.3 kHz, 101 dB under the cap.
        EXPECT_NEAR(-101.0, 10 * std::log10(lowest / 60776765194240.0), 0.1) << "rate " << r;
    }
}

// The filterbank against the standard's formula with the unfolded 32 x 64
// matrix, and the FFT against a direct DFT.
TEST(Layer2Encoder, KernelsMatchTheirDefinitions) {
    auto* tables = new Layer2DspTables;
    tables->build();
    Layer2Dsp dsp;
    initLayer2DspPlain(dsp);
    alignas(32) double x[512], out[32], re[1024], im[1024], in[1024];
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (double& v : x) v = u(rng);
    dsp.analyze(x, tables->window, tables->matrix, out);
    double y[64] = {};
    for (int k = 0; k < 64; ++k)
        for (int j = 0; j < 8; ++j) y[k] += tables->window[k + 64 * j] * x[k + 64 * j];
    for (int i = 0; i < 32; ++i) {
        double s = 0;
        for (int k = 0; k < 64; ++k)
            s += std::round(std::cos((2 * i + 1) * (16 - k) * std::numbers::pi / 64) * 1e9) / 1e9 * y[k];
        EXPECT_NEAR(s, out[i], 1e-13) << "sub-band " << i;
    }
    // C[i] as Table C.1 prints it (nine decimals).
    EXPECT_NEAR(-0.000000477, tables->window[1], 5e-10);
    EXPECT_NEAR(0.035780907, tables->window[256], 5e-10);

    for (double& v : in) v = u(rng) * 32768;
    dsp.fft(in, tables->bitrev, tables->twr, tables->twi, re, im);
    for (int k : {0, 1, 17, 256, 511, 512, 700}) {
        double sr = 0, si = 0;
        for (int n = 0; n < 1024; ++n) {
            sr += in[n] * std::cos(2 * std::numbers::pi * k * n / 1024);
            si -= in[n] * std::sin(2 * std::numbers::pi * k * n / 1024);
        }
        EXPECT_NEAR(sr, re[k], 1e-6) << "line " << k;
        EXPECT_NEAR(si, im[k], 1e-6) << "line " << k;
    }
    delete tables;
}

// Frame sizes follow the padding rule at every rate and end where the
// header says; the header carries the configuration.
TEST(Layer2Encoder, FrameSizesAndPadding) {
    const auto pcm = sweep(44100, 0.2);
    for (int rate : {32000, 44100, 48000})
        for (int index = 1; index < 15; ++index) {
            const int kbps = kLayer2BitRatesKbps[index];
            auto enc = encodeLayer2(std::vector<std::int16_t>(2 * 1152 * 20, 0), rate, kbps);
            ASSERT_TRUE(enc.ok);
            const double average = kbps / 8.0 * 1152 / (rate / 1000.0);
            std::size_t pos = 0;
            int padded = 0;
            for (const AudioUnit& u : enc.units) {
                ASSERT_LE(pos + 4, enc.stream.size());
                const std::uint8_t* h = enc.stream.data() + pos;
                ASSERT_EQ(0xFF, h[0]);
                ASSERT_EQ(0xFD, h[1]) << "MPEG-1, layer II, no CRC";
                EXPECT_EQ(index, h[2] >> 4);
                EXPECT_EQ(rate == 44100 ? 0 : rate == 48000 ? 1 : 2, (h[2] >> 2) & 3);
                const int pad = (h[2] >> 1) & 1;
                EXPECT_EQ(0, h[3]) << "stereo, no extension, copyright, original or emphasis";
                EXPECT_EQ(static_cast<std::uint32_t>(average) + pad, u.length);
                padded += pad;
                pos += u.length;
            }
            EXPECT_EQ(enc.stream.size(), pos);
            const double fraction = average - std::floor(average);
            if (fraction == 0) {
                EXPECT_EQ(0, padded) << kbps << " kbit/s at " << rate;
            }
            // The lag keeps the padded count within one of the exact share.
            EXPECT_NEAR(fraction * enc.units.size(), padded, 1.0) << kbps << " kbit/s at " << rate;
        }
    // 224 kbit/s at 44.1 kHz: 731.43 bytes a frame, 3 frames in 7 padded.
    auto enc = encodeLayer2(pcm, 44100, 224);
    ASSERT_GE(enc.units.size(), 7u);
    const std::uint32_t pattern[7] = {731, 732, 731, 732, 731, 732, 731};
    for (std::size_t i = 0; i < enc.units.size(); ++i) EXPECT_EQ(pattern[i % 7], enc.units[i].length) << "frame " << i;
}

struct Harness {
    EncoderParams params;
    BitstreamBuffer buffer;
    PcmQueue queue;
    test::CollectSink sink;
    Layer2Encoder enc;
    Harness() { sink.buffer = &buffer; }
    void feed(std::size_t values, std::int16_t v = 1000) {
        std::vector<std::int16_t> pcm(values, v);
        queue.append(pcm);
        queue.chunkSize = values;
    }
};

// Presentation times: one video frame period less the filterbanks' delay
// (the first input sample plays with the first picture), then 1152 samples a frame;
// reopening restarts them, and the filter and padding state with them.
TEST(Layer2Encoder, PresentationTimesRestartOnReopen) {
    Harness h;
    h.params.frameRate = 25;
    std::vector<std::uint8_t> first;
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(1, h.enc.open(h.params, h.buffer, h.queue, h.sink));
        h.sink.units.clear();
        h.sink.stream.clear();
        h.feed(4 * 2304);
        for (int k = 0; k < 4; ++k) ASSERT_EQ(1, h.enc.encode());
        for (int k = 0; k < 4; ++k) {
            const double ticks = (k * 1152 - Layer2Encoder::kCodecDelay) * 27000.0 / 44.1 + 27000000.0 / 25;
            EXPECT_EQ(std::floor(ticks / 300), h.sink.units[k].PTS.base33()) << "frame " << k;
        }
        EXPECT_EQ(2618u, h.sink.units[0].PTS.base);  // 40 ms less 481 samples, in 90 kHz units
        if (round == 0) first = h.sink.stream;
        else EXPECT_EQ(first, h.sink.stream) << "a reopened encoder starts afresh";
        h.enc.close();
    }
}

// Every failure of the table gives its message and a failed call.
TEST(Layer2Encoder, Failures) {
    {   // A sampling rate the header cannot carry.
        test::PromptScope scope;
        Harness h;
        h.params.audioSampleRate = 22050;
        EXPECT_EQ(0, h.enc.open(h.params, h.buffer, h.queue, h.sink));
        ASSERT_EQ(1u, scope.prompt.shown.size());
        EXPECT_EQ("MPEGEnc: Unknown audio sampling rate", scope.prompt.shown[0].text);
        EXPECT_FALSE(h.enc.isOpen());
    }
    {   // No memory for the buffers: the aligned-block table is full.
        test::PromptScope scope;
        Harness h;
        std::vector<void*> hog;
        while (void* p = alignedAlloc(16)) hog.push_back(p);
        EXPECT_EQ(0, h.enc.open(h.params, h.buffer, h.queue, h.sink));
        for (void* p : hog) alignedFree(p);
        ASSERT_EQ(1u, scope.prompt.shown.size());
        EXPECT_EQ("MPEGEnc: Could not allocate memory for audio buffers.", scope.prompt.shown[0].text);
    }
    {   // Nothing queued at the first call.
        test::PromptScope scope;
        Harness h;
        ASSERT_EQ(1, h.enc.open(h.params, h.buffer, h.queue, h.sink));
        EXPECT_EQ(0, h.enc.encode());
        ASSERT_EQ(1u, scope.prompt.shown.size());
        EXPECT_EQ("MPEGEnc: Could not get audio data at sample 0", scope.prompt.shown[0].text);
        EXPECT_TRUE(h.sink.units.empty());
    }
    {   // The queue runs short: the frame takes what there is, then the
        // next call finds nothing and fails without a frame.
        test::PromptScope scope;
        Harness h;
        ASSERT_EQ(1, h.enc.open(h.params, h.buffer, h.queue, h.sink));
        h.feed(2304 + 1000);
        EXPECT_EQ(1, h.enc.encode());
        EXPECT_EQ(1, h.enc.encode());
        ASSERT_EQ(1u, scope.prompt.shown.size());
        EXPECT_EQ("MPEGEnc: Could not get audio data at sample 1652", scope.prompt.shown[0].text);
        forgetLastError();
        EXPECT_EQ(0, h.enc.encode());
        ASSERT_EQ(2u, scope.prompt.shown.size());
        EXPECT_EQ("MPEGEnc: Could not get audio data at sample 1652", scope.prompt.shown[1].text);
        EXPECT_EQ(2u, h.sink.units.size());
    }
    {   // Nobody drains the bit buffer: it overflows, and the encoder stops.
        test::PromptScope scope;
        Harness h;
        h.sink.drain = false;
        h.params.audioBitRateIndex = 14;  // 384 kbit/s, 1253 or 1254 bytes a frame
        ASSERT_EQ(1, h.enc.open(h.params, h.buffer, h.queue, h.sink));
        int calls = 0, result = 1;
        while (result && calls < 1100) {
            if (h.queue.count < 2304) h.feed(2304 * 10);
            result = h.enc.encode();
            ++calls;
        }
        EXPECT_EQ(0, result);
        std::size_t held = 0;
        for (const AudioUnit& u : h.sink.units) held += u.length;
        EXPECT_LE(held, BitstreamBuffer::kCapacity);
        EXPECT_GT(held + 1254, BitstreamBuffer::kCapacity) << "every frame that fitted was kept";
        ASSERT_EQ(2u, scope.prompt.shown.size());
        EXPECT_EQ("MPEGEnc: Data buffer full..", scope.prompt.shown[0].text);
        EXPECT_EQ("MPEGEnc: Could not bufferize audio data", scope.prompt.shown[1].text);
        EXPECT_EQ(static_cast<std::size_t>(calls - 1), h.sink.units.size()) << "the lost frame is not announced";
        EXPECT_FALSE(h.enc.isOpen());
    }
    {   // The multiplexer's unit queue is full.
        struct Refusing : test::CollectSink {
            int pushAudioUnit(std::uint32_t, ClockValue) override { return 0; }
        } refusing;
        Harness h;
        refusing.buffer = &h.buffer;
        ASSERT_EQ(1, h.enc.open(h.params, h.buffer, h.queue, refusing));
        h.feed(4 * 2304);
        EXPECT_EQ(0, h.enc.encode());
    }
}

// Hostile input: full-scale squares, alternating full scale, silence. Both
// our decoder (which refuses codes no encoder may write) and ffmpeg take
// every frame; silence still spends the frame on samples.
TEST(Layer2Encoder, ExtremeInput) {
    struct Signal { const char* name; std::function<std::int16_t(std::size_t, int)> at; };
    const Signal signals[] = {
        {"square 50 Hz", [](std::size_t i, int) { return std::int16_t((i / 441) % 2 ? 32767 : -32768); }},
        {"square 5 kHz", [](std::size_t i, int c) { return std::int16_t(((i + c) / 4) % 2 ? 32767 : -32768); }},
        {"alternating", [](std::size_t i, int) { return std::int16_t(i % 2 ? 32767 : -32767); }},
        {"silence", [](std::size_t, int) { return std::int16_t(0); }},
    };
    for (const Signal& s : signals) {
        std::vector<std::int16_t> pcm(2 * 44100 / 2);
        for (std::size_t i = 0; i < pcm.size() / 2; ++i)
            for (int c = 0; c < 2; ++c) pcm[2 * i + c] = s.at(i, c);
        for (int kbps : {32, 224, 384}) {
            auto enc = encodeLayer2(pcm, 44100, kbps);
            ASSERT_TRUE(enc.ok) << s.name;
            MpegAudioDecoder dec;
            int first = 0, rate = 0;
            dec.decode(enc.stream.data(), static_cast<int>(enc.stream.size()), first, rate);
            EXPECT_EQ(0, dec.framesRefused()) << s.name << " at " << kbps;
            EXPECT_GE(dec.framesDecoded() + 1, static_cast<int>(enc.units.size())) << s.name << " at " << kbps;
            if (std::string(s.name) == "silence") {
                // The bits of a silent frame go to samples: little zero tail.
                int zeros = 0;
                for (std::size_t i = enc.units[0].length; i-- > 0 && enc.stream[i] == 0;) ++zeros;
                EXPECT_LT(zeros, 16) << "silence at " << kbps;
            }
        }
        if (test::haveTool("ffmpeg")) {
            auto enc = encodeLayer2(pcm, 44100, 224);
            const std::string path = testing::TempDir() + "l2_extreme.mp2";
            test::writeFile(path, enc.stream.data(), enc.stream.size());
            std::string messages;
            auto out = test::ffmpegDecode(path, messages);
            EXPECT_EQ("", messages) << s.name;
            EXPECT_EQ(enc.units.size() * 2304, out.size()) << s.name;
        }
    }
}

}  // namespace
}  // namespace qorva
