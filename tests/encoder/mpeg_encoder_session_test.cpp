// The MPEG output session: its checks and questions in order, every frame and
// every sound value put reaching the file, volumes that each play alone, and
// a stop that leaves a complete file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "encoder/mpeg_encoder_session.h"
#include "platform/cpu_features.h"
#include "tests/base/test_support.h"
#include "tests/support/test_util.h"

namespace qorva {
namespace {

// A moving gradient with a square, so that every picture differs.
struct Source {
    int w, h;
    std::vector<std::uint8_t> y, u, v;
    std::vector<std::int16_t> pcm;
    Source(int width, int height, int pcmValues) : w(width), h(height) {
        y.resize(std::size_t(w) * h);
        u.assign(std::size_t(w) * h / 4, 128);
        v.assign(std::size_t(w) * h / 4, 128);
        pcm.resize(std::size_t(pcmValues));
    }
    void frame(int n) {
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                const bool square = std::abs(c - (40 + 4 * n)) < 24 && std::abs(r - h / 2) < 24;
                y[std::size_t(r) * w + c] = static_cast<std::uint8_t>(square ? 235 : 16 + (c + r + 2 * n) % 200);
            }
        for (std::size_t k = 0; k < pcm.size(); ++k)
            pcm[k] = static_cast<std::int16_t>(8000 * std::sin(0.06 * double(k / 2 + n * pcm.size() / 2)));
    }
};

MpegOutputArgs vcdArgs(const std::string& file) {
    MpegOutputArgs a;
    a.fileName = file;
    a.OverWrite = 1;
    a.Cpu = 0;
    return a;
}

// Pictures ffprobe counts in the file.
int probeFrames(const std::string& file) {
    return std::atoi(test::runCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                      "stream=nb_read_frames -of csv=p=0 '" + file + "'")
                         .output.c_str());
}

// ffmpeg decodes the file without a message.
void decodesCleanly(const std::string& file) {
    const test::Ran r = test::runCommand("ffmpeg -v error -nostdin -i '" + file + "' -f null -");
    EXPECT_EQ(r.status, 0) << file;
    EXPECT_EQ(r.output, "") << file;
}

struct OpenCase {
    const char* name;
    std::function<void(MpegOutputArgs&)> change;
    int result;
    const char* message;  // the first text shown; "" none
    int frameRateCode;    // 0: not checked
};

TEST(MpegEncoderSession, OpenChecksTheSettingsInOrder) {
    test::ScratchDir dir;
    const OpenCase cases[] = {
        {"25 fps", [](MpegOutputArgs&) {}, 1, "", 3},
        {"23.976 fps", [](MpegOutputArgs& a) { a.frameRate = 24000.0 / 1001; }, 1, "", 1},
        {"24.005 fps", [](MpegOutputArgs& a) { a.frameRate = 24.005; }, 1, "", 2},
        {"29.97 fps", [](MpegOutputArgs& a) { a.frameRate = 30000.0 / 1001; }, 1, "", 4},
        {"26 fps", [](MpegOutputArgs& a) { a.frameRate = 26; }, 0, "MPEGEnc: Invalid frame rate.", 0},
        {"width 360", [](MpegOutputArgs& a) { a.width = 360; }, 0, "MPEGEnc: Invalid dimension (must be multiple of 16)", 0},
        {"chroma before size",
         [](MpegOutputArgs& a) {
             a.width = 360;
             a.sourceChroma = 2;
         },
         0, "MPEGEnc: Invalid chroma format (Only 444 or 420 allowed)", 0},
        {"P4 mode", [](MpegOutputArgs& a) { a.Cpu = 2; }, 0, "MPEGEnc: Execute P4 release of Rivo", 0},
        {"plain mode", [](MpegOutputArgs& a) { a.Cpu = 3; }, 1, "", 3},
        {"pulldown at 25 fps", [](MpegOutputArgs& a) { a.Pulldown = 1; }, 1,
         "MPEGEnc: Pulldown 3:2 cannot be performed, check frame rate.", 3},
        {"VBV 40 on VCD, No", [](MpegOutputArgs& a) { a.Vbv = 40; }, 0,
         "20 is recommended for vbv buffer size when encoding MPEG1 VCD.\nWatch out for vbv underflow ! Continue ?", 0},
        {"VBV 20 on SVCD, No",
         [](MpegOutputArgs& a) {
             a.MpegStream = 1;
             a.width = 480;
             a.height = 576;
         },
         0, "112 is recommended for vbv buffer size when encoding MPEG2 SVCD.\nWatch out for vbv underflow ! Continue ?", 0},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::PromptScope prompts;
        prompts.prompt.answer = IDNO;
        MpegEncoderSession s;
        MpegOutputArgs a = vcdArgs(dir.file("out.mpg"));
        c.change(a);
        EXPECT_EQ(s.open(a), c.result);
        EXPECT_EQ(s.isOpen(), c.result == 1);
        const std::string first = prompts.prompt.shown.empty() ? "" : prompts.prompt.shown.front().text;
        EXPECT_EQ(first, c.message);
        if (c.frameRateCode) {
            EXPECT_EQ(s.params().frame_rate_code, c.frameRateCode);
        }
        s.close();
    }
    // 3DNow! is asked for and missing on every processor made since 2010.
    if (!(CpuFeatures::processorMask() & 0x80)) {
        test::PromptScope prompts;
        MpegEncoderSession s;
        MpegOutputArgs a = vcdArgs(dir.file("out.mpg"));
        a.Cpu = 1;
        EXPECT_EQ(s.open(a), 0);
        ASSERT_FALSE(prompts.prompt.shown.empty());
        EXPECT_EQ(prompts.prompt.shown.front().text, "MPEGEnc: No AMD with 3DNow support dettected");
    }
}

TEST(MpegEncoderSession, OverwriteQuestionAnsweredNoLeavesTheFileAlone) {
    test::ScratchDir dir;
    const std::string file = dir.file("out.mpg");
    std::ofstream(file) << "keep me";
    test::PromptScope prompts;
    prompts.prompt.answer = IDNO;
    MpegEncoderSession s;
    MpegOutputArgs a = vcdArgs(file);
    a.OverWrite = 0;
    EXPECT_EQ(s.open(a), 0);
    ASSERT_EQ(prompts.prompt.shown.size(), 1u);
    EXPECT_EQ(prompts.prompt.shown[0].text, file + " already exists\nOverwrite ?");
    EXPECT_EQ(prompts.prompt.shown[0].caption, "Select Output");
    EXPECT_EQ(test::readText(file), "keep me");
}

// Every frame put is coded, and the sound lasts as long as the pictures:
// 8 and 10 frames at 25 fps, with 1764 sample pairs each.
TEST(MpegEncoderSession, EveryFrameAndEverySampleReachTheFile) {
    test::ScratchDir dir;
    for (int svcd = 0; svcd < 2; ++svcd)
        for (int frames : {8, 10, 13}) {
            SCOPED_TRACE(std::string(svcd ? "SVCD " : "VCD ") + std::to_string(frames) + " frames");
            test::PromptScope prompts;
            MpegEncoderSession s;
            MpegOutputArgs a = vcdArgs(dir.file("out.mpg"));
            if (svcd) {
                a.MpegStream = 1;
                a.Vbv = 112;
                a.VideoBitRate = 2376;
                a.muxRateFactor = 1.056;
            }
            ASSERT_EQ(s.open(a), 1);
            Source src(352, 288, 2 * 1764);
            for (int n = 0; n < frames; ++n) {
                src.frame(n);
                ASSERT_EQ(s.putFrame(src.y.data(), src.u.data(), src.v.data(), src.pcm.data(), int(src.pcm.size())), 1);
            }
            s.close();
            EXPECT_TRUE(prompts.prompt.shown.empty()) << prompts.prompt.shown.front().text;
            ASSERT_EQ(s.volumes().size(), 1u);
            EXPECT_EQ(s.volumes()[0].pictures, frames);
            // The last Layer II frame is completed with silence.
            EXPECT_EQ(s.volumes()[0].audioFrames, (frames * 1764 + 1151) / 1152);
            EXPECT_EQ(probeFrames(a.fileName), frames);
            decodesCleanly(a.fileName);
        }
}

TEST(MpegEncoderSession, VolumesAreNamedInTurnAndEachPlaysAlone) {
    test::ScratchDir dir;
    test::PromptScope prompts;
    MpegEncoderSession s;
    ASSERT_EQ(s.open(vcdArgs(dir.file("film.mpg"))), 1);
    Source src(352, 288, 2 * 1764);
    const int perVolume[] = {5, 7, 3};
    int n = 0;
    for (int v = 0; v < 3; ++v) {
        if (v > 0) {
            ASSERT_EQ(s.nextVolume(), 1);
            // A new volume holds no picture yet, only the delay of its time stamps.
            EXPECT_LT(s.writtenMegabytes(), 0.1);
        }
        for (int k = 0; k < perVolume[v]; ++k, ++n) {
            src.frame(n);
            ASSERT_EQ(s.putFrame(src.y.data(), src.u.data(), src.v.data(), src.pcm.data(), int(src.pcm.size())), 1);
        }
    }
    s.close();
    EXPECT_EQ(s.framesPut(), 15);
    const char* names[] = {"film.mpg", "film_02.mpg", "film_03.mpg"};
    ASSERT_EQ(s.volumes().size(), 3u);
    for (int v = 0; v < 3; ++v) {
        EXPECT_EQ(s.volumes()[v].fileName, dir.file(names[v]));
        EXPECT_EQ(s.volumes()[v].pictures, perVolume[v]);
        EXPECT_EQ(probeFrames(dir.file(names[v])), perVolume[v]);
        decodesCleanly(dir.file(names[v]));
    }
}

TEST(MpegEncoderSession, DecliningTheNextVolumesFileClosesEverything) {
    test::ScratchDir dir;
    std::ofstream(dir.file("out_02.mpg")) << "keep me";
    test::PromptScope prompts;
    prompts.prompt.answer = IDNO;
    MpegEncoderSession s;
    MpegOutputArgs a = vcdArgs(dir.file("out.mpg"));
    a.OverWrite = 0;
    ASSERT_EQ(s.open(a), 1);
    Source src(352, 288, 2 * 1764);
    src.frame(0);
    ASSERT_EQ(s.putFrame(src.y.data(), src.u.data(), src.v.data(), src.pcm.data(), int(src.pcm.size())), 1);
    EXPECT_EQ(s.nextVolume(), 0);
    EXPECT_FALSE(s.isOpen());
    EXPECT_EQ(test::readText(dir.file("out_02.mpg")), "keep me");
    decodesCleanly(dir.file("out.mpg"));
}

TEST(MpegEncoderSession, AStopOrRunawaySoundEndsWithACompleteFile) {
    test::ScratchDir dir;
    Source src(352, 288, 2 * 1764);
    {
        test::PromptScope prompts;
        MpegEncoderSession s;
        ASSERT_EQ(s.open(vcdArgs(dir.file("stop.mpg"))), 1);
        int result = 1;
        for (int n = 0; n < 20 && result; ++n) {
            if (n == 11) process().stop.request();
            src.frame(n);
            result = s.putFrame(src.y.data(), src.u.data(), src.v.data(), src.pcm.data(), int(src.pcm.size()));
        }
        process().stop.clear();
        EXPECT_EQ(result, 0);
        EXPECT_FALSE(s.isOpen());
        EXPECT_TRUE(prompts.prompt.shown.empty());
        // Frames 0 .. 9 were coded in groups (frames 0, 3, 6, 9), the stop
        // comes between pictures of the next group.
        EXPECT_EQ(s.volumes().at(0).pictures, 10);
        decodesCleanly(dir.file("stop.mpg"));
    }
    {
        test::PromptScope prompts;
        MpegEncoderSession s;
        ASSERT_EQ(s.open(vcdArgs(dir.file("audio.mpg"))), 1);
        std::vector<std::int16_t> tooMuch(MpegEncoderSession::kMaxQueuedValues + 2);
        src.frame(0);
        EXPECT_EQ(s.putFrame(src.y.data(), src.u.data(), src.v.data(), tooMuch.data(), int(tooMuch.size())), 0);
        EXPECT_FALSE(s.isOpen());
        ASSERT_FALSE(prompts.prompt.shown.empty());
        EXPECT_EQ(prompts.prompt.shown.back().text, "MPEGEnc: Too much audio samples.");
    }
}

}  // namespace
}  // namespace qorva
