// Reference checks of the AVI audio encoders: every MP3 setting and every
// offered audio format, decoded by ffmpeg and compared with the input.
#include <gtest/gtest.h>

#include <cstring>

#include "avi/avi_audio.h"
#include "base/lang.h"
#include "tests/avi/avi_audio_test_util.h"

namespace qorva {
namespace {

using test::CollectStream;
using PromptScope = test::LangPromptScope;

struct Mp3Case {
    const char* name;
    LameSettings s;
    int rate;
};

int headerMode(const std::vector<std::uint8_t>& mp3) {
    for (std::size_t i = 0; i + 3 < mp3.size(); ++i)
        if (mp3[i] == 0xFF && (mp3[i + 1] & 0xE0) == 0xE0) return mp3[i + 3] >> 6;
    return -1;
}

// Each setting changed from the defaults in turn: the stream decodes
// without a message, at the bit rate, mode and rate asked, with the codec's
// delay taken off, and after the flush it holds the whole input.
TEST(AviAudioMp3, SettingsReferenceDecodeAndFlush) {
    PromptScope scope;
    AviAudio audio;
    ASSERT_TRUE(audio.bindMp3Library());
    const Mp3Case cases[] = {
        {"defaults", {}, 44100},
        {"bitrate128", {128, 0, 3, 19500, -1}, 44100},
        {"bitrate320", {320, 0, 3, 19500, -1}, 44100},
        {"joint", {192, 1, 3, 19500, -1}, 44100},
        {"quality8", {192, 0, 8, 19500, -1}, 44100},
        {"quality1", {192, 0, 1, 19500, -1}, 44100},
        {"lowpassOff", {192, 0, 3, -1, -1}, 44100},
        {"lowpass8k", {192, 0, 3, 8000, -1}, 44100},
        {"highpass200", {192, 0, 3, 19500, 200}, 44100},
        {"rate48k", {}, 48000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        audio.setAudioRate(c.rate);
        audio.chooseAviAudio(2, c.s.bitrate, c.s.stereo, c.s.quality, c.s.lowpass, c.s.highpass);
        const auto input = test::testSignal(c.rate, c.rate);  // one second
        CollectStream stream;
        ASSERT_EQ(audio.openOutput(AviAudioMode::Mp3), 1);
        ASSERT_EQ(test::feed(audio, input, &stream), 1);
        const std::size_t beforeFlush = stream.bytes.size();
        ASSERT_EQ(audio.closeOutput(&stream), 1);
        EXPECT_GT(stream.bytes.size(), beforeFlush) << "the flush wrote nothing";
        EXPECT_EQ(stream.samples, static_cast<long>(stream.bytes.size()));  // n bytes as n samples
        EXPECT_EQ(audio.audioPosition(), static_cast<long>(stream.bytes.size()));

        const std::string path = test::tempPath(std::string(c.name) + ".mp3");
        test::writeBytes(path, stream.bytes);
        const auto d = test::ffmpegDecode(path);
        EXPECT_EQ(d.messages, "");
        EXPECT_EQ(test::probeField(path, "sample_rate"), std::to_string(c.rate));
        EXPECT_EQ(test::probeField(path, "bit_rate"), std::to_string(c.s.bitrate * 1000));
        EXPECT_EQ(headerMode(stream.bytes), c.s.stereo == 1 ? 1 : 0);  // 00 stereo, 01 joint stereo
        const long pairs = static_cast<long>(input.size() / 2), got = static_cast<long>(d.pcm.size() / 2);
        // The encoder's and decoder's delay is taken off at the start: the
        // sound keeps its time (its first pairs give way to the priming).
        int delay = -1;
        const double snr = test::bestSnr(input, d.pcm, 2400, &delay, 1152);
        EXPECT_LE(delay, 1);
        EXPECT_GE(got, pairs + delay);                 // the whole input
        EXPECT_LT(got, pairs + delay + 2 * 1152);      // and at most the flush's padding
        std::printf("%-12s %6.1f dB, delay %d, %ld pairs decoded for %ld\n", c.name, snr, delay, got, pairs);
        // Band-limited cases lose the noise above their cut-off; the tones stay.
        EXPECT_GT(snr, c.s.lowpass == 8000 || c.s.highpass == 200 ? 10.0 : 15.0);

        // Without the flush the stream ends short of the input: the mend matters.
        const std::string cut = test::tempPath(std::string(c.name) + "_noflush.mp3");
        test::writeBytes(cut, std::vector<std::uint8_t>(stream.bytes.begin(), stream.bytes.begin() + beforeFlush));
        EXPECT_LT(static_cast<long>(test::ffmpegDecode(cut).pcm.size() / 2), pairs + delay);
        std::remove(path.c_str());
        std::remove(cut.c_str());
    }
    EXPECT_TRUE(scope.prompt.shown.empty());
}


struct FormatLimit {
    const char* name;
    double minSnr;  // dB against the input, after the codec's delay
    int delay;      // the codec's delay: pairs the output leaves out at its start, so the sound keeps its time
    int frame;      // samples per coded frame or block
};
// The limits their kinds allow on two tones with noise: PCM exact; the
// perceptual coders keep the tones but shape the noise; ADPCM keeps about
// four bits of step size.
constexpr FormatLimit kLimits[] = {
    {"pcm", 200, 0, 1}, {"layer2", 25, 481, 1152}, {"ac3", 25, 256, 1536}, {"mp2", 25, 481, 1152},
    {"adpcm_ima", 30, 0, 1017}, {"adpcm_ms", 30, 0, 1012},  // 1024-byte stereo blocks
};

TEST(AviAudioFormats, EveryOfferedFormatRoundTripsThroughFfmpeg) {
    PromptScope scope;
    const auto offered = audioFormats();
    ASSERT_GE(offered.size(), 2u);  // PCM and our Layer II need nothing of the machine
    for (const AudioFormatDescriptor* f : offered) {
        for (int rate : {44100, 48000}) {
            SCOPED_TRACE(std::string(f->name) + " at " + std::to_string(rate));
            AviAudio audio;
            audio.setAudioRate(rate);
            audio.chooseAviAudio(3, 0, 0, 0, 0, 0,
                                 [&](const WaveFormat& src) { return chooseAudioFormatByName(f->name, src); });
            ASSERT_TRUE(audio.chosenFormat());
            const WaveFormat record = audio.chosenFormat()->record;
            const auto input = test::testSignal(rate, rate);
            CollectStream stream;
            ASSERT_EQ(audio.openOutput(AviAudioMode::Acm), 1);
            ASSERT_EQ(test::feed(audio, input, &stream), 1);
            ASSERT_EQ(audio.closeOutput(&stream), 1);

            const std::string path = test::tempPath(std::string(f->name) + ".wav");
            test::writeRiffWave(path, record, stream.bytes);
            const auto d = test::ffmpegDecode(path);
            EXPECT_EQ(d.messages, "");
            EXPECT_EQ(test::probeField(path, "sample_rate"), std::to_string(rate));
            const long pairs = static_cast<long>(input.size() / 2), got = static_cast<long>(d.pcm.size() / 2);
            const FormatLimit* limit = nullptr;
            for (const auto& l : kLimits)
                if (std::string(l.name) == f->name) limit = &l;
            ASSERT_TRUE(limit);
            // Every input pair at its own time: the codec's delay is taken
            // off at the start (its first pairs give way to the codec's
            // priming), with at most one frame of padding at the end.
            EXPECT_GE(got, pairs);
            EXPECT_LE(got, pairs + limit->frame);
            int delay = -1;
            const double snr = test::bestSnr(input, d.pcm, limit->delay + 64, &delay, limit->delay);
            EXPECT_EQ(delay, 0);
            std::printf("%-10s %5d Hz: %6.1f dB, delay %d, %ld pairs for %ld, %zu bytes\n", f->name, rate, snr, delay,
                        got, pairs, stream.bytes.size());
            EXPECT_GE(snr, limit->minSnr);
            // The blocks written follow the expected-blocks rule frame by frame.
            EXPECT_EQ(stream.samples, audio.audioPosition());
            std::remove(path.c_str());
        }
    }
    EXPECT_TRUE(scope.prompt.shown.empty());
}

}  // namespace
}  // namespace qorva
