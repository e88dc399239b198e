// The decoder session end to end on generated DVD titles and program
// streams, against ffmpeg's decode of the same files: picture order and
// PSNR, audio SNR, frame-rate conversion, samples per frame, A/V sync and
// the burnt-in subtitle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/decode_job.h"
#include "app/source.h"
#include "app/title_open.h"
#include "base/services.h"
#include "decoder/decoder_session.h"
#include "decoder/frame_pacing.h"
#include "dvd/ifo_parser.h"

using namespace qorva;

namespace {

const std::string kDvd = QORVA_FIXTURE_DIR "/dvd";
const std::string kStreams = QORVA_FIXTURE_DIR "/session";

struct Decoded {
    bool opened = false;
    DecoderOpenResult info;
    std::vector<std::vector<std::uint8_t>> luma;  // Y planes at the coded size
    std::vector<int> frameNumbers;
    std::vector<int> valuesPerFrame;
    std::vector<std::int16_t> pcm;
    DecoderSession::End end = DecoderSession::End::None;
    std::int64_t lead = 0;
};

// Decodes `inputs` (a DVD folder or image: title set 1; otherwise plain
// files, scanned) with `s`, at most `maxFrames` output frames.
Decoded decode(const std::vector<std::string>& inputs, InputSettings s, DecoderMode mode, int maxFrames = 100000) {
    Decoded d;
    auto src = resolveSource(inputs, 1);
    if (!src) return d;
    DecoderSession session;
    if (!loadTitleTable(session, *src, s) || !openTitle(session, src->files, s, mode, d.info)) return d;
    d.opened = true;
    FrameDescriptor f;
    int w = 0, h = 0, values = 0;
    const std::int16_t* pcm = nullptr;
    for (int i = 0; i < maxFrames && session.nextFrame(f, w, h, pcm, values); ++i) {
        if (mode != DecoderMode::AudioOnly) {
            d.luma.emplace_back(f.y, f.y + static_cast<std::size_t>(w) * h);
            d.frameNumbers.push_back(f.frameNumber);
        }
        d.valuesPerFrame.push_back(values);
        if (pcm) d.pcm.insert(d.pcm.end(), pcm, pcm + values);
    }
    d.end = session.endReason();
    d.lead = session.initialAudioLead();
    return d;
}

InputSettings plain() {
    InputSettings s;
    s.Deinterlace = 0;  // pictures as decoded, for the comparison with ffmpeg
    return s;
}

std::vector<std::uint8_t> run(const std::string& command) {
    std::vector<std::uint8_t> out;
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    std::uint8_t buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
    pclose(p);
    return out;
}

// ffmpeg's pictures of the first video stream (Y planes, display size).
std::vector<std::vector<std::uint8_t>> ffmpegLuma(const std::string& input, int w, int h) {
    auto raw = run("ffmpeg -hide_banner -loglevel error -nostdin -i '" + input +
                   "' -map 0:v:0 -vsync passthrough -f rawvideo -pix_fmt yuv420p -");
    const std::size_t frame = static_cast<std::size_t>(w) * h * 3 / 2;
    std::vector<std::vector<std::uint8_t>> out;
    for (std::size_t at = 0; at + frame <= raw.size(); at += frame)
        out.emplace_back(raw.begin() + static_cast<std::ptrdiff_t>(at),
                         raw.begin() + static_cast<std::ptrdiff_t>(at + static_cast<std::size_t>(w) * h));
    return out;
}

// ffmpeg's audio of stream `map` as 16-bit stereo at `rate`.
std::vector<std::int16_t> ffmpegPcm(const std::string& input, const std::string& map, int rate) {
    auto raw = run("ffmpeg -hide_banner -loglevel error -nostdin -i '" + input + "' -map " + map +
                   " -ac 2 -ar " + std::to_string(rate) + " -f s16le -");
    std::vector<std::int16_t> out(raw.size() / 2);
    std::memcpy(out.data(), raw.data(), out.size() * 2);
    return out;
}

// PSNR of the top-left w x h of a coded-size plane against a w x h plane.
double psnr(const std::vector<std::uint8_t>& ours, int codedW, const std::vector<std::uint8_t>& ref, int w, int h) {
    double se = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = double(ours[static_cast<std::size_t>(y) * codedW + x]) - ref[static_cast<std::size_t>(y) * w + x];
            se += d * d;
        }
    const double mse = se / (double(w) * h);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// For each of our frames, the ffmpeg picture it shows (searched a few
// pictures ahead of the last match) and the PSNR of that match.
struct Match {
    std::vector<int> index;
    double minPsnr = 99;
};
Match matchFrames(const Decoded& d, const std::vector<std::vector<std::uint8_t>>& ref, int w, int h) {
    Match m;
    int last = 0;
    for (const auto& f : d.luma) {
        int best = -1;
        double bestPsnr = -1;
        for (int k = last; k < std::min<int>(last + 4, static_cast<int>(ref.size())); ++k) {
            const double p = psnr(f, d.info.width, ref[static_cast<std::size_t>(k)], w, h);
            if (p > bestPsnr) {
                bestPsnr = p;
                best = k;
            }
        }
        if (best < 0) break;
        m.index.push_back(best);
        m.minPsnr = std::min(m.minPsnr, bestPsnr);
        last = best;
    }
    return m;
}

// SNR of `ours` against `ref` with the least-squares gain and the best lag
// within +-maxLag pairs (the decoders start at different points: ffmpeg keeps
// the decoder delay, we drop or insert by the measured offset). Coarse search
// on every eighth pair, then the full sum around the best lag.
double snrAt(const std::vector<std::int16_t>& ours, const std::vector<std::int16_t>& ref, int lag, int step) {
    const std::ptrdiff_t pairs = static_cast<std::ptrdiff_t>(std::min(ours.size(), ref.size()) / 2);
    // Skip the edges: silence inserted or dropped at the start, and the tails.
    const std::ptrdiff_t from = 4800, to = pairs - 4800;
    double oo = 0, rr = 0, orr = 0;
    for (std::ptrdiff_t i = from; i < to; i += step) {
        const std::ptrdiff_t j = i + lag;
        if (j < 0 || j >= pairs) continue;
        for (int c = 0; c < 2; ++c) {
            const double o = ours[static_cast<std::size_t>(2 * i + c)];
            const double r = ref[static_cast<std::size_t>(2 * j + c)];
            oo += o * o;
            rr += r * r;
            orr += o * r;
        }
    }
    if (rr == 0 || oo == 0) return -100;
    const double g = orr / rr;
    const double err = oo - 2 * g * orr + g * g * rr;
    return 10 * std::log10((g * g * rr) / std::max(err, 1e-9));
}

double audioSnr(std::vector<std::int16_t> ours, const std::vector<std::int16_t>& ref, int maxLag, int* lagOut = nullptr) {
    // The last output frames are filled with silence to the end of the
    // pictures; that padding is no part of the track being compared.
    while (ours.size() >= 2 && ours[ours.size() - 1] == 0 && ours[ours.size() - 2] == 0) ours.resize(ours.size() - 2);
    int coarse = 0;
    double best = -1000;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        const double v = snrAt(ours, ref, lag, 8);
        if (v > best) {
            best = v;
            coarse = lag;
        }
    }
    best = -1000;
    for (int lag = coarse - 2; lag <= coarse + 2; ++lag) {
        const double v = snrAt(ours, ref, lag, 1);
        if (v > best) {
            best = v;
            if (lagOut) *lagOut = lag;
        }
    }
    return best;
}

}  // namespace

// Picture order and PSNR against ffmpeg, for each kind of stream. The
// tolerance: both decoders follow the standard's IDCT accuracy, so pictures
// agree to well above 35 dB; a wrong picture (testsrc's counter moves every
// frame) falls far below it.
struct VideoCase {
    const char* name;
    std::vector<std::string> inputs;
    int frameRate;   // FrameRate setting
    int displayW, displayH;
    int expectedFrames;
};

class SessionVideo : public ::testing::TestWithParam<VideoCase> {};

TEST_P(SessionVideo, MatchesFfmpegPictureForPicture) {
    const VideoCase& c = GetParam();
    InputSettings s = plain();
    s.FrameRate = c.frameRate;
    Decoded d = decode(c.inputs, s, DecoderMode::VideoOnly);
    ASSERT_TRUE(d.opened);
    EXPECT_EQ(d.end, DecoderSession::End::EndOfTitle);
    EXPECT_NEAR(static_cast<int>(d.luma.size()), c.expectedFrames, 1);
    auto ref = ffmpegLuma(c.inputs.size() == 1 ? c.inputs[0] : "concat:" + c.inputs[0] + "|" + c.inputs[1], c.displayW,
                          c.displayH);
    ASSERT_FALSE(ref.empty());
    // Same rate: picture n is ffmpeg's picture n.
    ASSERT_EQ(d.luma.size(), ref.size());
    Match m;
    for (std::size_t i = 0; i < ref.size(); ++i) {
        const double p = psnr(d.luma[i], d.info.width, ref[i], c.displayW, c.displayH);
        EXPECT_GT(p, 35.0) << c.name << " frame " << i;
        m.minPsnr = std::min(m.minPsnr, p);
    }
    std::printf("[ %s ] %zu frames, min PSNR %.2f dB\n", c.name, d.luma.size(), m.minPsnr);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, SessionVideo,
    ::testing::Values(VideoCase{"pal_dvd", {kDvd + "/VIDEO_TS/VTS_01_1.VOB", kDvd + "/VIDEO_TS/VTS_01_2.VOB"}, 2, 720, 576, 200},
                      VideoCase{"ntsc_2997", {kStreams + "/ntsc.vob"}, 3, 352, 240, 90},
                      VideoCase{"film_coded", {kStreams + "/film.mpg"}, 0, 352, 480, 72},
                      VideoCase{"lpcm", {kStreams + "/lpcm.vob"}, 2, 352, 288, 50},
                      VideoCase{"layer2", {kStreams + "/mp2.mpg"}, 2, 352, 288, 50},
                      VideoCase{"vcd_mpeg1", {kStreams + "/vcd.mpg"}, 2, 352, 288, 50}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SessionRates, NtscTo25DropsAboutOneInSixNeverTwoInARow) {
    InputSettings s = plain();
    s.FrameRate = 2;
    Decoded d = decode({kStreams + "/ntsc.vob"}, s, DecoderMode::VideoOnly);
    ASSERT_TRUE(d.opened);
    auto ref = ffmpegLuma(kStreams + "/ntsc.vob", 352, 240);
    Match m = matchFrames(d, ref, 352, 240);
    ASSERT_GT(m.index.size(), 70u);
    EXPECT_GT(m.minPsnr, 35.0);
    int drops = 0;
    for (std::size_t i = 1; i < m.index.size(); ++i) {
        const int step = m.index[i] - m.index[i - 1];
        ASSERT_GE(step, 1) << "at output frame " << i;
        ASSERT_LE(step, 2) << "two pictures dropped in a row at output frame " << i;
        drops += step == 2;
    }
    // 3 s: 90 pictures become 75 frames, 15 dropped.
    EXPECT_NEAR(drops, static_cast<int>(m.index.size()) / 5, 2);
}

TEST(SessionRates, FilmWithSoftPulldownTo2997RepeatsOneInFive) {
    InputSettings s = plain();
    s.FrameRate = 3;
    Decoded d = decode({kStreams + "/film.mpg"}, s, DecoderMode::VideoOnly);
    ASSERT_TRUE(d.opened);
    EXPECT_NEAR(d.info.frameRate, 24000.0 / 1001, 1e-9) << "24 fps detection";
    auto ref = ffmpegLuma(kStreams + "/film.mpg", 352, 480);
    ASSERT_EQ(ref.size(), 72u);
    Match m = matchFrames(d, ref, 352, 480);
    ASSERT_EQ(m.index.size(), d.luma.size());
    EXPECT_GT(m.minPsnr, 35.0);
    EXPECT_NEAR(static_cast<int>(d.luma.size()), 90, 1);
    int repeats = 0;
    for (std::size_t i = 1; i < m.index.size(); ++i) {
        const int step = m.index[i] - m.index[i - 1];
        ASSERT_LE(step, 1);
        repeats += step == 0;
        // Never a picture three times (exact ties of the two rates may move a
        // repeat by one frame, so the spacing is 4 to 6).
        if (i >= 2) {
            ASSERT_FALSE(m.index[i] == m.index[i - 1] && m.index[i - 1] == m.index[i - 2]) << "at " << i;
        }
    }
    EXPECT_NEAR(repeats, 18, 1);
}

TEST(SessionAudio, SamplesPerFrame) {
    // 25 fps keeping 48 kHz: exactly 1920 pairs a frame; at 44.1 kHz 1764.
    InputSettings s = plain();
    s._48To44KHz = 4;
    Decoded d = decode({kStreams + "/lpcm.vob"}, s, DecoderMode::VideoAndAudio);
    ASSERT_TRUE(d.opened);
    ASSERT_GE(d.valuesPerFrame.size(), 49u);
    for (int v : d.valuesPerFrame) ASSERT_EQ(v, 2 * 1920);
    // 29.97 at 44.1 kHz: 1471 or 1472 pairs, the total on the ideal count.
    InputSettings n = plain();
    n.FrameRate = 3;
    Decoded e = decode({kStreams + "/ntsc.vob"}, n, DecoderMode::AudioOnly);
    ASSERT_TRUE(e.opened);
    long long total = 0;
    for (std::size_t i = 0; i < e.valuesPerFrame.size(); ++i) {
        const int pairs = e.valuesPerFrame[i] / 2;
        ASSERT_TRUE(pairs == 1471 || pairs == 1472) << pairs;
        total += pairs;
        ASSERT_LE(std::llabs(total - std::llround((i + 1) * 44100 * 1001 / 30000.0)), 1);
    }
}

// Audio SNR against ffmpeg's decode of the same track (stereo tracks, so
// ffmpeg's downmix is no factor; our gain is the Volume setting, fitted
// away). 48 kHz kept: the decoders alone; converted: with our 44.1 kHz filter
// against ffmpeg's resampler.
struct AudioCase {
    const char* name;
    std::string input;
    int track;        // AudioTrack
    std::string map;  // ffmpeg's stream
    int mode;         // _48To44KHz
    int rate;
    double minSnr;
};
class SessionAudio : public ::testing::TestWithParam<AudioCase> {};

TEST_P(SessionAudio, MatchesFfmpeg) {
    const AudioCase& c = GetParam();
    InputSettings s = plain();
    s.AudioTrack = c.track;
    s._48To44KHz = c.mode;
    Decoded d = decode({c.input}, s, DecoderMode::AudioOnly);
    ASSERT_TRUE(d.opened);
    auto ref = ffmpegPcm(c.input, c.map, c.rate);
    ASSERT_GT(ref.size(), 48000u);
    int lag = 0;
    const double snr = audioSnr(d.pcm, ref, 1000, &lag);
    std::printf("[ %s ] SNR %.1f dB at lag %d pairs\n", c.name, snr, lag);
    EXPECT_GT(snr, c.minSnr);
}

INSTANTIATE_TEST_SUITE_P(
    Tracks, SessionAudio,
    ::testing::Values(AudioCase{"ac3_track0_48k", kStreams + "/ntsc.vob", 0, "0:a:0", 4, 48000, 40},
                      AudioCase{"ac3_track1_48k", kStreams + "/ntsc.vob", 1, "0:a:1", 4, 48000, 40},
                      AudioCase{"ac3_track1_44k", kStreams + "/ntsc.vob", 1, "0:a:1", 0, 44100, 30},
                      AudioCase{"lpcm_48k", kStreams + "/lpcm.vob", 0, "0:a:0", 4, 48000, 60},
                      AudioCase{"layer2_44k", kStreams + "/mp2.mpg", 0, "0:a:0", 0, 44100, 60},
                      AudioCase{"vcd_layer2_44k", kStreams + "/vcd.mpg", 0, "0:a:0", 0, 44100, 60}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SessionSync, FlashesAndBeepsStayWithinOneFrame) {
    InputSettings s = plain();
    s._48To44KHz = 4;
    Decoded d = decode({kStreams + "/avsync.vob"}, s, DecoderMode::VideoAndAudio);
    ASSERT_TRUE(d.opened);
    std::vector<int> flashes;
    for (std::size_t i = 0; i < d.luma.size(); ++i) {
        long sum = 0;
        for (std::size_t k = 0; k < d.luma[i].size(); k += 97) sum += d.luma[i][k];
        if (sum / static_cast<long>(d.luma[i].size() / 97 + 1) > 128) flashes.push_back(static_cast<int>(i));
    }
    std::vector<double> beeps;
    const std::size_t pairs = d.pcm.size() / 2;
    for (std::size_t i = 0; i < pairs; ++i) {
        if (std::abs(d.pcm[2 * i]) > 2000 && (beeps.empty() || i / 48000.0 - beeps.back() > 0.5)) beeps.push_back(i / 48000.0);
    }
    ASSERT_EQ(flashes.size(), 3u);
    ASSERT_EQ(beeps.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        const double picture = flashes[static_cast<std::size_t>(k)] / 25.0;
        std::printf("flash %d at %.3f s, beep at %.3f s\n", k, picture, beeps[static_cast<std::size_t>(k)]);
        EXPECT_NEAR(beeps[static_cast<std::size_t>(k)], picture, 0.040);
    }
}

// Flash frames (mean luma above 200) and beep onsets (the first of a run of
// loud samples, 0.5 s after the last) of a decoded marked title, in seconds
// of the output.
struct Marks {
    std::vector<double> flashes, beeps;
};
Marks findMarks(const Decoded& d, int rate) {
    Marks m;
    for (std::size_t i = 0; i < d.luma.size(); ++i) {
        long sum = 0;
        for (std::size_t k = 0; k < d.luma[i].size(); k += 97) sum += d.luma[i][k];
        if (sum / static_cast<long>(d.luma[i].size() / 97 + 1) > 200) m.flashes.push_back(static_cast<double>(i) / 25.0);
    }
    for (std::size_t i = 0; i < d.pcm.size() / 2; ++i) {
        const double t = static_cast<double>(i) / rate;
        if (std::abs(d.pcm[2 * i]) > 2000 && (m.beeps.empty() || t - m.beeps.back() > 0.5)) m.beeps.push_back(t);
    }
    return m;
}

// Time stamps that start again inside the input: eight copies of an 8 s
// marked title joined with cat (a flash and a beep at k + 0.48 s), the same
// with a system clock that runs on (only the stamps restart), and a DVD
// title whose second VOB restarts its clock. Every flash keeps its beep
// within 40 ms (one frame at 25 fps) through every join, for each audio format.
struct JoinCase {
    const char* name;
    std::string input;
    int seconds;
};
class SessionJoins : public ::testing::TestWithParam<JoinCase> {};

TEST_P(SessionJoins, FlashAndBeepStayTogether) {
    const JoinCase& c = GetParam();
    InputSettings s = plain();
    s._48To44KHz = 4;
    Decoded d = decode({c.input}, s, DecoderMode::VideoAndAudio);
    ASSERT_TRUE(d.opened);
    const Marks m = findMarks(d, 48000);
    ASSERT_EQ(m.flashes.size(), static_cast<std::size_t>(c.seconds));
    ASSERT_EQ(m.beeps.size(), static_cast<std::size_t>(c.seconds));
    std::string line;
    for (std::size_t k = 0; k < m.flashes.size(); ++k) {
        const double lag = m.beeps[k] - m.flashes[k];
        char text[16];
        std::snprintf(text, sizeof text, " %+.0f", lag * 1000);
        line += text;
        EXPECT_NEAR(m.flashes[k], static_cast<double>(k) + 0.48, 0.001) << "second " << k;
        EXPECT_NEAR(lag, 0.0, 0.040) << "second " << k;
    }
    std::printf("%s: beep - flash (ms) at each second:%s\n", c.name, line.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Sync, SessionJoins,
    ::testing::Values(JoinCase{"joined_ac3", kStreams + "/joined_ac3.mpg", 64},
                      JoinCase{"joined_lpcm", kStreams + "/joined_lpcm.mpg", 64},
                      JoinCase{"joined_mp2", kStreams + "/joined_mp2.mpg", 64},
                      JoinCase{"stamps_restart_ac3", kStreams + "/stamps_ac3.mpg", 64},
                      JoinCase{"dvd_two_vobs", kStreams + "/twovob/VIDEO_TS", 16}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SessionSync, LateAudioGetsSilenceBeforeIt) {
    // ffmpeg's muxer starts the AC3 a few ms off the first picture; the lead
    // measured at the first I picture is what is inserted or dropped.
    InputSettings s = plain();
    s._48To44KHz = 4;
    Decoded d = decode({kStreams + "/avsync.vob"}, s, DecoderMode::VideoAndAudio, 10);
    ASSERT_TRUE(d.opened);
    EXPECT_LT(std::llabs(d.lead), 48000 / 10);
}

// The frames of `with` that show the subtitle box (x 40-311, lines 200-239)
// against `without`, the same title decoded with no subtitle selected; a
// change outside the box fails the test.
std::vector<int> subtitleFrames(const Decoded& with, const Decoded& without) {
    EXPECT_EQ(with.luma.size(), without.luma.size());
    const int w = with.info.width;
    std::vector<int> shown;
    for (std::size_t i = 0; i < std::min(with.luma.size(), without.luma.size()); ++i) {
        int inside = 0, outside = 0;
        for (int y = 0; y < 288; ++y)
            for (int x = 0; x < 352; ++x) {
                const std::size_t k = static_cast<std::size_t>(y) * w + x;
                const bool box = y >= 200 && y < 240 && x >= 40 && x < 312;
                (box ? inside : outside) += with.luma[i][k] != without.luma[i][k];
            }
        EXPECT_EQ(outside, 0) << "frame " << i;
        if (inside > 272 * 40 / 2) shown.push_back(static_cast<int>(i));
    }
    return shown;
}

TEST(SessionSubtitle, BurntInAtTheTimesSpumuxWasGiven) {
    // spumux: the subtitle from 1.0 s to 2.0 s, a box at x 40-311, lines 200-239.
    InputSettings with = plain(), without = plain();
    with.Subtitle = 1;
    Decoded a = decode({kStreams + "/sub.vob"}, with, DecoderMode::VideoOnly);
    Decoded b = decode({kStreams + "/sub.vob"}, without, DecoderMode::VideoOnly);
    ASSERT_TRUE(a.opened);
    ASSERT_TRUE(b.opened);
    const std::vector<int> shown = subtitleFrames(a, b);
    ASSERT_FALSE(shown.empty());
    // From 1.0 s (frame 25) until 2.0 s plus the 0.3 s the display keeps it
    // (frame 57), though its packet comes 0.6 s of pictures after frame 25.
    std::printf("subtitle on frames %d..%d\n", shown.front(), shown.back());
    EXPECT_NEAR(shown.front(), 25, 1);
    EXPECT_NEAR(shown.back() / 25.0, 2.3, 0.161);
    EXPECT_EQ(shown.back() - shown.front() + 1, static_cast<int>(shown.size())) << "shown without gaps";
}

TEST(SessionSubtitle, ShownFromItsOwnTimeThoughItsPacketComesLate) {
    // spumux events 1.0-3.5 s and 7.0-9.5 s; each unit's packet lies about
    // 0.8 s of pictures after the first picture it belongs to. Each is shown
    // from its start to its end plus the 0.3 s the display keeps it: frames
    // 25-95 and 175-245 at 25 fps, each edge within one frame. Two copies
    // joined (the clock restarts at frame 275) show them again 275 later.
    // Events back to back (1.0-2.0 s, 2.0-3.0 s) show without a gap.
    struct Case {
        const char* file;
        std::vector<std::pair<int, int>> runs;
    };
    const Case cases[] = {
        {"/subs.vob", {{25, 95}, {175, 245}}},
        {"/subs2.vob", {{25, 95}, {175, 245}, {300, 370}, {450, 520}}},
        {"/subs3.vob", {{25, 82}}},
    };
    for (const Case& c : cases) {
        for (const DecoderMode mode : {DecoderMode::VideoOnly, DecoderMode::VideoAndAudio}) {
            InputSettings with = plain(), without = plain();
            with.Subtitle = 1;
            Decoded a = decode({kStreams + c.file}, with, mode);
            Decoded b = decode({kStreams + c.file}, without, mode);
            ASSERT_TRUE(a.opened);
            ASSERT_TRUE(b.opened);
            ASSERT_EQ(a.luma.size(), b.luma.size());
            EXPECT_EQ(a.pcm, b.pcm) << "the sound does not change with the subtitle";
            std::vector<std::pair<int, int>> runs;
            for (const int f : subtitleFrames(a, b)) {
                if (runs.empty() || f != runs.back().second + 1) runs.emplace_back(f, f);
                else runs.back().second = f;
            }
            for (const auto& [first, last] : runs) std::printf("%s: subtitle on frames %d..%d\n", c.file + 1, first, last);
            ASSERT_EQ(runs.size(), c.runs.size()) << c.file;
            for (std::size_t k = 0; k < runs.size(); ++k) {
                EXPECT_NEAR(runs[k].first, c.runs[k].first, 1) << c.file;
                EXPECT_NEAR(runs[k].second, c.runs[k].second, 1) << c.file;
            }
        }
    }
}

TEST(SessionSources, IsoImageDecodesAsItsFolder) {
    InputSettings s;
    Decoded folder = decode({kDvd + "/VIDEO_TS"}, s, DecoderMode::VideoAndAudio);
    Decoded image = decode({kDvd + "/dvd.iso"}, s, DecoderMode::VideoAndAudio);
    ASSERT_TRUE(folder.opened);
    ASSERT_TRUE(image.opened);
    EXPECT_EQ(folder.luma.size(), 150u);
    EXPECT_EQ(folder.luma, image.luma);
    EXPECT_EQ(folder.pcm, image.pcm);
}

TEST(SessionSources, SeekRestartsAtAnIPictureAndEndIsFinal) {
    auto src = resolveSource({kDvd + "/VIDEO_TS"}, 1);
    ASSERT_TRUE(src);
    DecoderSession session;
    ASSERT_TRUE(IfoParser().parse(src->ifoPath, session.table()));
    session.setMode(DecoderMode::VideoOnly);
    InputSettings s;
    DecoderOpenResult r;
    ASSERT_EQ(session.open(decoderOpenParams(s, &session.table().titles[0], src->files), r), 1);
    FrameDescriptor f, peeked;
    int w = 0, h = 0, values = 0;
    const std::int16_t* pcm = nullptr;
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(session.nextFrame(f, w, h, pcm, values));
    EXPECT_EQ(pcm, nullptr);
    const std::uint32_t middle = session.timeToSector(3.0);
    EXPECT_GT(middle, session.titleStartSector());
    ASSERT_EQ(session.seek(middle), 1);
    session.setBuffering(1);
    EXPECT_GE(session.currentTime(), 2);
    int after = 0;
    while (true) {
        const bool queued = session.peekFrame(peeked, w, h);
        if (!session.nextFrame(f, w, h, pcm, values)) break;
        if (queued) {
            EXPECT_EQ(peeked.frameNumber, f.frameNumber);
        }
        EXPECT_EQ(f.frameNumber, after);
        ++after;
    }
    EXPECT_GT(after, 50);
    EXPECT_LT(after, 100);
    EXPECT_FALSE(session.isOpen());
    EXPECT_EQ(session.nextFrame(f, w, h, pcm, values), 0);
    // The start again, after a reopen.
    ASSERT_EQ(session.open(decoderOpenParams(s, &session.table().titles[0], src->files), r), 1);
    ASSERT_EQ(session.seek(session.titleStartSector()), 1);
    ASSERT_TRUE(session.nextFrame(f, w, h, pcm, values));
    EXPECT_EQ(f.frameNumber, 0);
}

TEST(SessionSources, StopThenReopenDecodesFromTheStart) {
    auto src = resolveSource({kDvd + "/VIDEO_TS"}, 1);
    ASSERT_TRUE(src);
    DecoderSession session;
    ASSERT_TRUE(IfoParser().parse(src->ifoPath, session.table()));
    session.setMode(DecoderMode::VideoAndAudio);
    DecoderOpenResult r;
    ASSERT_EQ(session.open(decoderOpenParams(InputSettings{}, &session.table().titles[0], src->files), r), 1);
    FrameDescriptor f;
    int w = 0, h = 0, values = 0;
    const std::int16_t* pcm = nullptr;
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(session.nextFrame(f, w, h, pcm, values));
    // The run's own Stop button: nothing process-wide is touched.
    StopToken stop;
    {
        RunScope run({&stop, nullptr, nullptr});
        stop.request();
        while (session.nextFrame(f, w, h, pcm, values)) {
        }
    }
    EXPECT_EQ(session.endReason(), DecoderSession::End::Stopped);
    EXPECT_FALSE(process().stop.requested());
    ASSERT_EQ(session.reopen(), 1);
    ASSERT_EQ(session.seek(session.titleStartSector()), 1);
    int frames = 0;
    while (session.nextFrame(f, w, h, pcm, values)) {
        ASSERT_EQ(f.frameNumber, frames);
        ++frames;
    }
    EXPECT_EQ(frames, 150);
}

TEST(SessionAudio, ExportedAc3TrackIsWrittenAndTheTitleEnds) {
    const std::string out = std::string(::testing::TempDir()) + "/export.ac3";
    std::remove(out.c_str());
    InputSettings s = plain();
    s._48To44KHz = 2;
    s.AC3File = out;
    s.AudioTrack = 1;
    Decoded d = decode({kStreams + "/ntsc.vob"}, s, DecoderMode::AudioOnly);
    ASSERT_TRUE(d.opened);
    EXPECT_EQ(d.end, DecoderSession::End::EndOfTitle);
    EXPECT_NEAR(static_cast<int>(d.valuesPerFrame.size()), 75, 2);
    for (auto v : d.pcm) ASSERT_EQ(v, 0);  // no PCM from an exported track: silence
    // The file is track 1 (880 Hz) as ffmpeg decodes it.
    auto ours = ffmpegPcm(out, "0:a:0", 48000);
    auto ref = ffmpegPcm(kStreams + "/ntsc.vob", "0:a:1", 48000);
    ASSERT_GT(ours.size(), 48000u * 2 * 2);
    EXPECT_GT(audioSnr(ours, ref, 2000), 60.0);
}

TEST(SessionScan, NamesStreamsAndBuildsOneCellPerFile) {
    DecoderSession session;
    InputSettings s;
    ASSERT_EQ(session.scanFiles({kStreams + "/ntsc.vob"}, scanParams(s)), 1);
    ASSERT_EQ(session.table().titles.size(), 1u);
    const StreamTitle& n = session.table().titles[0];
    EXPECT_EQ(n.scanned, 1);
    EXPECT_EQ(n.text, "[00] Length  00:00:03");
    EXPECT_EQ(n.audioNames[0], "[00] AC3 audio");
    EXPECT_EQ(n.audioNames[1], "[01] AC3 audio");
    EXPECT_EQ(n.audioFormats[1], 0);
    EXPECT_EQ(n.audioStreams[1], 1);
    EXPECT_EQ(n.audioNames[2], "[02] Free channel");
    EXPECT_EQ(n.audioCount, 8);
    EXPECT_EQ(n.scannedAudio, 0b11);  // the two AC3 streams met
    EXPECT_EQ(n.subpictureCount, 32);
    EXPECT_EQ(n.subpictureNames[0], "[00] Free channel");
    EXPECT_EQ(n.palette[0].Y, 0);
    EXPECT_EQ(n.palette[1].Y, 255);

    // Two files of one rate: one cell each, back to back; the first file's
    // stream names win a slot.
    ASSERT_EQ(session.scanFiles({kStreams + "/lpcm.vob", kStreams + "/sub.vob"}, scanParams(s)), 1);
    const StreamTitle& t = session.table().titles.at(0);
    ASSERT_EQ(t.cells.size(), 2u);
    EXPECT_EQ(t.cells[0].seconds, 2);
    EXPECT_EQ(t.cells[1].seconds, 4);
    EXPECT_EQ(t.cells[0].vobId, 1);
    EXPECT_EQ(t.cells[1].vobId, 2);
    EXPECT_EQ(t.cells[1].firstSector, t.cells[0].lastSector + 1);
    EXPECT_EQ(t.text, "[00] Length  00:00:06");
    EXPECT_EQ(t.audioNames[0], "[00] LPCM audio");
    EXPECT_EQ(t.audioFormats[0], 4);
    EXPECT_EQ(t.subpictureNames[0], "[00] subtitle");
}

TEST(SessionScan, FileWithoutSequenceHeaderFails) {
    const std::string path = std::string(::testing::TempDir()) + "/noseq.mpg";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::vector<std::uint8_t> junk(8192, 0x47);
    std::fwrite(junk.data(), 1, junk.size(), f);
    std::fclose(f);
    DecoderSession session;
    process().lastError.clear();
    EXPECT_EQ(session.scanFiles({path}, scanParams(InputSettings{})), 0);
    EXPECT_TRUE(session.table().titles.empty());
    EXPECT_NE(process().lastError.find(errorText(61).substr(0, 20)), std::string::npos) << process().lastError;
}

namespace {
// Answers every question with `answer` and counts them.
class CountingPrompt : public UserPrompt {
public:
    explicit CountingPrompt(int answer) : answer_(answer) {}
    int show(std::string_view text, std::string_view, unsigned) override {
        ++asked;
        last = std::string(text);
        return answer_;
    }
    int asked = 0;
    std::string last;

private:
    int answer_;
};
}  // namespace

TEST(SessionLimits, PicturesPilingUpWithoutAudioAskOnce) {
    // Video and audio from a stream without audio: the queue reaches 49 and
    // message 63 asks. No stops the decode; Yes pads the audio with silence
    // so the frames flow, and is not asked again.
    const std::string file = kStreams + "/noaudio.vob";
    for (int answer : {IDNO, IDYES}) {
        CountingPrompt prompt(answer);
        UserPrompt* saved = process().prompt;
        process().prompt = &prompt;
        Decoded d = decode({file}, plain(), DecoderMode::VideoAndAudio);
        process().prompt = saved;
        ASSERT_TRUE(d.opened);
        EXPECT_EQ(prompt.asked, 1);
        EXPECT_NE(prompt.last.find(errorText(63).substr(0, 20)), std::string::npos);
        if (answer == IDNO) {
            EXPECT_EQ(d.end, DecoderSession::End::Stopped);
            EXPECT_TRUE(d.luma.empty());
        } else {
            EXPECT_EQ(d.end, DecoderSession::End::EndOfTitle);
            EXPECT_EQ(d.luma.size(), 75u);
            for (std::size_t i = 0; i < d.luma.size(); ++i) ASSERT_EQ(d.frameNumbers[i], static_cast<int>(i));
            for (int v : d.valuesPerFrame) ASSERT_EQ(v, 2 * 1764);
        }
    }
}

TEST(SessionOpen, RefusedSettingsShowTheirMessage) {
    auto src = resolveSource({kDvd + "/VIDEO_TS"}, 1);
    ASSERT_TRUE(src);
    DecoderSession session;
    ASSERT_TRUE(IfoParser().parse(src->ifoPath, session.table()));
    DecoderOpenResult r;
    InputSettings s;
    s.iDCT = 3;
    process().lastError.clear();
    EXPECT_EQ(session.open(decoderOpenParams(s, &session.table().titles[0], src->files), r), 0);
    EXPECT_EQ(process().lastError, errorText(64).substr(0, 255));
    // AC3 export of a track that is not AC3.
    InputSettings e;
    e._48To44KHz = 2;
    auto p = decoderOpenParams(e, &session.table().titles[0], src->files);
    p.audioFormat = 4;
    process().lastError.clear();
    EXPECT_EQ(session.open(p, r), 0);
    EXPECT_EQ(process().lastError, errorText(65).substr(0, 255));
}

// The decode job between the session and a consumer: what it hands on per
// plan, and a consumer that fails mid-way stops the run and is still finished.
namespace {
struct Recording : FrameConsumer {
    DecodeFormat format;
    int begun = 0, finished = 0, frames = 0, failAt = -1;
    std::size_t values = 0;
    bool pictures = true, audio = true;  // every frame had them
    bool begin(const DecodeFormat& f) override {
        format = f;
        ++begun;
        return true;
    }
    bool consume(const DecodedOutputFrame& f) override {
        if (frames == failAt) return false;
        ++frames;
        pictures = pictures && f.plane[0] && f.plane[1] && f.plane[2];
        audio = audio && f.pcm && f.pcmValues > 0;
        values += static_cast<std::size_t>(f.pcmValues);
        return true;
    }
    bool finish() override {
        ++finished;
        return true;
    }
};
}  // namespace

TEST(DecodeJob, HandsOnWhatThePlanKeeps) {
    auto src = resolveSource({kDvd + "/VIDEO_TS"}, 1);
    ASSERT_TRUE(src);
    Settings settings;
    struct Case {
        bool pictures, audio;
        int fitW, fitH;
    };
    for (const Case c : {Case{true, false, 352, 288}, Case{false, true, 0, 0}, Case{true, true, 0, 0}}) {
        SCOPED_TRACE(std::to_string(c.pictures) + std::to_string(c.audio));
        DecoderSession session;
        ASSERT_TRUE(loadTitleTable(session, *src, settings.input));
        DecodePlan plan;
        plan.keepPictures = c.pictures;
        plan.keepAudio = c.audio;
        plan.maxFrames = 12;
        plan.fitWidth = c.fitW;
        plan.fitHeight = c.fitH;
        Recording out;
        const DecodeResult r = runDecodeJob(session, src->files, settings, plan, out);
        ASSERT_TRUE(r.opened);
        EXPECT_FALSE(r.failed);
        EXPECT_EQ(r.mode, plan.mode());
        EXPECT_EQ(r.frames, 12);
        EXPECT_EQ(out.frames, 12);
        EXPECT_EQ(out.begun, 1);
        EXPECT_EQ(out.finished, 1);
        EXPECT_EQ(out.format.width, c.fitW ? c.fitW : r.input.width);
        EXPECT_EQ(out.format.height, c.fitH ? c.fitH : r.input.height);
        EXPECT_EQ(out.pictures, c.pictures);
        EXPECT_EQ(out.audio, c.audio);
        if (c.audio) {
            EXPECT_EQ(out.values, r.audioValues);
        }
    }
}

TEST(DecodeJob, ConsumerFailureStopsTheRun) {
    auto src = resolveSource({kDvd + "/VIDEO_TS"}, 1);
    ASSERT_TRUE(src);
    Settings settings;
    DecoderSession session;
    ASSERT_TRUE(loadTitleTable(session, *src, settings.input));
    DecodePlan plan;
    plan.keepAudio = false;
    Recording out;
    out.failAt = 5;
    const DecodeResult r = runDecodeJob(session, src->files, settings, plan, out);
    EXPECT_TRUE(r.opened);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.frames, 5);
    EXPECT_EQ(out.finished, 1);
    // A title that does not exist fails before the consumer begins.
    settings.input.Pgc = 9;
    Recording none;
    EXPECT_FALSE(runDecodeJob(session, src->files, settings, plan, none).opened);
    EXPECT_EQ(none.begun, 0);
}
