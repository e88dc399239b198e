// The AVI audio encoders: WAV files, MP3 through the outside library, and
// the audio-format layer, each judged by ffmpeg as the reference decoder.
#include <gtest/gtest.h>

#include <cstring>

#include "avi/avi_audio.h"
#include "base/lang.h"
#include "tests/avi/avi_audio_test_util.h"

namespace qorva {
namespace {

using test::CollectStream;

using PromptScope = test::LangPromptScope;

bool shown(const test::RecordingPrompt& p, const std::string& text) {
    for (const auto& s : p.shown)
        if (s.text == text) return true;
    return false;
}

// ---------------------------------------------------------------- records

TEST(AviAudioRecords, Mp3StreamFormatAndDialogPreselection) {
    const auto f = mp3StreamFormat(192, 44100);
    const auto b = f.bytes();
    ASSERT_EQ(b.size(), 30u);
    const std::uint8_t expected[30] = {0x55, 0, 2, 0, 0x44, 0xAC, 0, 0, 0xC0, 0x5D, 0, 0, 1, 0, 0, 0, 12, 0,
                                       1, 0, 2, 0, 0, 0, 0xDB, 0x02, 1, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(b.data(), expected, 30));
    EXPECT_EQ(mp3StreamFormat(100, 48000).nAvgBytesPerSec, 12000u);  // 100 div 8 = 12
    EXPECT_EQ(mp3StreamFormat(100, 48000).nSamplesPerSec, 48000u);
    EXPECT_EQ(kLameDialogBitrates[lameDialogPreselect(100)], 112);
    EXPECT_EQ(kLameDialogBitrates[lameDialogPreselect(192)], 192);
    EXPECT_EQ(kLameDialogBitrates[lameDialogPreselect(10)], 80);
    EXPECT_EQ(lameDialogPreselect(321), -1);
}

TEST(AviAudioRecords, ExpectedBlocksRule) {
    WaveFormat f;
    f.nAvgBytesPerSec = 4000;
    f.nBlockAlign = 1;
    EXPECT_EQ(expectedBlocks(1764, 44100, f), 160);
    f.nAvgBytesPerSec = 44251;  // IMA ADPCM: 2048-byte blocks, 21 whole blocks a second
    f.nBlockAlign = 2048;
    EXPECT_EQ(expectedBlocks(44100, 44100, f), 21);
    EXPECT_EQ(expectedBlocks(0, 44100, f), 0);
}

TEST(AviAudioSettings, ChoiceFlagRateAndSharedFormatPlace) {
    PromptScope scope;
    AviAudio audio;
    EXPECT_EQ(audio.currentLameSettings().bitrate, 192);
    audio.setAudioRate(48000);
    EXPECT_EQ(audio.audioRate(), 48000);
    audio.setAudioRate(32000);
    EXPECT_EQ(audio.audioRate(), 44100);

    audio.chooseAviAudio(2, 128, 1, 5, 16000, 100);
    EXPECT_TRUE(audio.choiceMade());
    const LameSettings s = audio.currentLameSettings();
    EXPECT_EQ((std::vector<int>{s.bitrate, s.stereo, s.quality, s.lowpass, s.highpass}),
              (std::vector<int>{128, 1, 5, 16000, 100}));

    audio.chooseAviAudio(3, 0, 0, 0, 0, 0, [](const WaveFormat& src) { return chooseAudioFormatByName("pcm", src); });
    ASSERT_TRUE(audio.chosenFormat());
    EXPECT_EQ(audio.streamFormat()->wFormatTag, kTagPcm);
    // The MP3 settings survive an ACM choice.
    EXPECT_EQ(audio.currentLameSettings().bitrate, 128);

    audio.chooseAviAudio(1, 0, 0, 0, 0, 0);
    EXPECT_FALSE(audio.choiceMade());
    EXPECT_FALSE(audio.chosenFormat());
}

// "Use ACM" with the choice cancelled leaves no format; mode 3 then fails
// with message 37, and a named format that is not offered cancels too.
TEST(AviAudioSettings, CancelledChoiceFailsModeThreeWithMessage37) {
    PromptScope scope;
    AviAudio audio;
    audio.chooseAviAudio(3, 0, 0, 0, 0, 0, [](const WaveFormat&) { return std::optional<AudioChoice>{}; });
    EXPECT_FALSE(audio.choiceMade());
    EXPECT_EQ(audio.openOutput(AviAudioMode::Acm), 0);
    EXPECT_TRUE(shown(scope.prompt, errorText(37)));

    std::string why;
    EXPECT_FALSE(chooseAudioFormatByName("vorbis", pcmSourceFormat(44100), &why));
    EXPECT_NE(why.find("pcm"), std::string::npos) << why;
    EXPECT_FALSE(chooseAudioFormatByName("ac3:100", pcmSourceFormat(44100), &why));
    EXPECT_FALSE(chooseAudioFormatByName("layer2:abc", pcmSourceFormat(44100), &why));
    EXPECT_FALSE(chooseAudioFormatByName("layer2", pcmSourceFormat(22050), &why));
}

// ---------------------------------------------------------------- WAV

TEST(AviAudioWav, HeaderAppendsSizesAndReferenceDecode) {
    PromptScope scope;
    AviAudio audio;
    const std::string path = test::tempPath("out.wav");
    ASSERT_EQ(audio.openOutput(AviAudioMode::Wav, path), 1);
    const auto input = test::testSignal(30000, 44100);
    ASSERT_EQ(test::feed(audio, input, nullptr), 1);
    // An odd count leaves its lone value out and keeps the channels in step.
    const std::int16_t odd[3] = {100, -100, 7};
    ASSERT_EQ(audio.putFrame(odd, nullptr), 1);
    EXPECT_EQ(audio.audioBytes(), std::int64_t(input.size() + 2) * 2);
    audio.closeOutput(nullptr);

    const auto file = test::readFile(path);
    ASSERT_EQ(file.size(), 44 + (input.size() + 2) * 2);
    const auto header = WavFile::headerTemplate();
    auto patched = header;
    const std::uint32_t data = static_cast<std::uint32_t>(file.size() - 44);
    std::memcpy(&patched[40], &data, 4);
    const std::uint32_t riff = data + 36;
    std::memcpy(&patched[4], &riff, 4);
    EXPECT_EQ(0, std::memcmp(file.data(), patched.data(), 44));

    const auto d = test::ffmpegDecode(path);
    EXPECT_EQ(d.messages, "");
    ASSERT_EQ(d.pcm.size(), input.size() + 2);
    EXPECT_TRUE(std::equal(input.begin(), input.end(), d.pcm.begin()));
    std::remove(path.c_str());
}

TEST(AviAudioWav, RefusesA48kHzRateWithMessage79) {
    PromptScope scope;
    AviAudio audio;
    audio.setAudioRate(48000);
    const std::string path = test::tempPath("refused.wav");
    EXPECT_EQ(audio.openOutput(AviAudioMode::Wav, path), 0);
    EXPECT_TRUE(shown(scope.prompt, errorText(79)));
    EXPECT_FALSE(audio.wav().isOpen());
    // Later volumes skip the check.
    EXPECT_EQ(audio.openOutput(AviAudioMode::Wav, path, false), 1);
    audio.closeOutput(nullptr);
    std::remove(path.c_str());
}

// ---------------------------------------------------------------- MP3

TEST(AviAudioMp3, MissingLibraryGivesMessage45ThenMessage42) {
    PromptScope scope;
    AviAudio audio;
    EXPECT_FALSE(audio.bindMp3Library(test::tempPath("no-such-folder")));
    EXPECT_TRUE(shown(scope.prompt, errorText(45)));
    EXPECT_FALSE(audio.mp3Library().bound("nlame_new"));
    EXPECT_EQ(audio.openOutput(AviAudioMode::Mp3), 0);
    EXPECT_TRUE(shown(scope.prompt, errorText(42)));
    // Quietly, as the command line binds it: message 45 waits until an MP3
    // output is asked for, and comes once.
    scope.prompt.shown.clear();
    forgetLastError();
    EXPECT_FALSE(audio.bindMp3Library(test::tempPath("no-such-folder"), false));
    EXPECT_TRUE(scope.prompt.shown.empty());
    EXPECT_EQ(audio.openOutput(AviAudioMode::Mp3), 0);
    ASSERT_EQ(scope.prompt.shown.size(), 2u);
    EXPECT_EQ(scope.prompt.shown[0].text, errorText(45));
    EXPECT_EQ(scope.prompt.shown[1].text, errorText(42));
    forgetLastError();
    EXPECT_EQ(audio.openOutput(AviAudioMode::Mp3), 0);
    ASSERT_EQ(scope.prompt.shown.size(), 3u);
    EXPECT_EQ(scope.prompt.shown[2].text, errorText(42));
}

TEST(AviAudioMp3, BindingAndRefusedSettingsGiveMessage35) {
    PromptScope scope;
    AviAudio audio;
    ASSERT_TRUE(audio.bindMp3Library()) << "libmp3lame.so.0 is needed (make deps)";
    for (const char* e : {"nlame_lame_version_get", "nlame_new", "nlame_delete", "nlame_var_set_int",
                          "nlame_init_params", "nlame_encode_buffer", "nlame_encode_flush", "nlame_callback_set"})
        EXPECT_TRUE(audio.mp3Library().bound(e)) << e;
    EXPECT_FALSE(audio.mp3Library().bound("nlame_var_get_int"));
    EXPECT_EQ(audio.mp3Library().varSetInt(nullptr, 0, 192), -1);

    audio.chooseAviAudio(2, 192, 0, 3, 19500, -1);
    ASSERT_EQ(audio.openOutput(AviAudioMode::Mp3), 1);
    ASSERT_TRUE(audio.streamFormat());
    EXPECT_EQ(audio.streamFormat()->nAvgBytesPerSec, 24000u);
    audio.closeOutput(nullptr);

    // A channel mode the library does not have is refused.
    audio.chooseAviAudio(2, 192, 7, 3, 19500, -1);
    EXPECT_EQ(audio.openOutput(AviAudioMode::Mp3), 0);
    EXPECT_TRUE(shown(scope.prompt, errorText(35)));
}

// ---------------------------------------------------------------- formats

// A converter that takes whole 6000-byte blocks only, as a block codec does.
class BlockConverter : public AudioConverter {
public:
    long convert(std::span<const std::uint8_t> source, std::vector<std::uint8_t>& out) override {
        const std::size_t n = source.size() / 6000 * 6000;
        out.insert(out.end(), source.begin(), source.begin() + static_cast<std::ptrdiff_t>(n));
        return static_cast<long>(n);
    }
    int flush(std::vector<std::uint8_t>&) override { return 1; }
    std::size_t destinationSize(std::size_t n) const override { return n; }
};
std::unique_ptr<AudioConverter> makeBlockConverter(const WaveFormat&, const WaveFormat&) {
    return std::make_unique<BlockConverter>();
}

// Bytes the converter left are asked about; on Yes they go first into the
// next frame, so nothing is lost; on No the put fails.
TEST(AviAudioFormats, UnconsumedBytesAreCarriedWhenTheUserContinues) {
    PromptScope scope;
    AviAudio audio;
    audio.setConverterFactory(makeBlockConverter);
    audio.chooseAviAudio(3, 0, 0, 0, 0, 0, [](const WaveFormat& s) { return chooseAudioFormatByName("pcm", s); });
    const auto input = test::testSignal(30000, 44100);
    scope.prompt.answer = IDYES;
    CollectStream stream;
    ASSERT_EQ(audio.openOutput(AviAudioMode::Acm), 1);
    ASSERT_EQ(test::feed(audio, input, &stream), 1);
    EXPECT_FALSE(scope.prompt.shown.empty());
    EXPECT_EQ(scope.prompt.shown[0].text, "Audio codec lost data\nContinue ?");
    EXPECT_EQ(scope.prompt.shown[0].caption, "Error");
    const std::size_t carried = audio.carriedBytes();
    EXPECT_EQ(stream.bytes.size() + carried, input.size() * 2);
    EXPECT_TRUE(std::equal(stream.bytes.begin(), stream.bytes.end(),
                           reinterpret_cast<const std::uint8_t*>(input.data())));
    audio.closeOutput(&stream);

    scope.prompt.answer = IDNO;
    ASSERT_EQ(audio.openOutput(AviAudioMode::Acm), 1);
    EXPECT_EQ(audio.putFrame(std::span(input).first(3528), &stream), 0);
    audio.closeOutput(nullptr);
}

// Empty frames and odd counts reach every encoder: no message box, no
// crash, and the lone value is left out so the channels stay in step.
TEST(AviAudioFormats, EmptyFramesAndOddCountsInEveryMode) {
    PromptScope scope;
    AviAudio audio;
    ASSERT_TRUE(audio.bindMp3Library());
    audio.chooseAviAudio(3, 0, 0, 0, 0, 0, [](const WaveFormat& s) { return chooseAudioFormatByName("pcm", s); });
    const std::int16_t odd[5] = {1, 2, 3, 4, 5};
    CollectStream pcm;
    ASSERT_EQ(audio.openOutput(AviAudioMode::Acm), 1);
    EXPECT_EQ(audio.putFrame({}, &pcm), 1);
    EXPECT_EQ(audio.putFrame(odd, &pcm), 1);
    EXPECT_EQ(audio.putFrame(odd, &pcm), 1);
    EXPECT_EQ(audio.closeOutput(&pcm), 1);
    const std::vector<std::uint8_t> expected = {1, 0, 2, 0, 3, 0, 4, 0, 1, 0, 2, 0, 3, 0, 4, 0};
    EXPECT_EQ(pcm.bytes, expected);

    CollectStream mp3;
    ASSERT_EQ(audio.openOutput(AviAudioMode::Mp3), 1);
    EXPECT_EQ(audio.putFrame({}, &mp3), 1);
    EXPECT_EQ(audio.putFrame(odd, &mp3), 1);
    EXPECT_EQ(audio.putFrame(std::span(odd).first(1), &mp3), 1);
    EXPECT_EQ(audio.closeOutput(&mp3), 1);
    EXPECT_GT(mp3.bytes.size(), 0u);  // the flush writes the frame the few samples fall in
    EXPECT_TRUE(scope.prompt.shown.empty());
}

TEST(AviAudioFormats, ConversionThatCannotStartGivesItsTwoMessages) {
    PromptScope scope;
    AviAudio audio;
    audio.chooseAviAudio(3, 0, 0, 0, 0, 0,
                         [](const WaveFormat& s) { return chooseAudioFormatByName("layer2:192", s); });
    ASSERT_TRUE(audio.chosenFormat());
    audio.setAudioRate(48000);  // the choice was made for 44100 Hz
    EXPECT_EQ(audio.openOutput(AviAudioMode::Acm), 0);
    ASSERT_EQ(scope.prompt.shown.size(), 2u);
    EXPECT_EQ(scope.prompt.shown[0].text, "Error initializing audio stream compression.");
    EXPECT_EQ(scope.prompt.shown[1].text, errorText(36));
}

}  // namespace
}  // namespace qorva
