#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/source.h"
#include "base/services.h"
#include "decoder/decoder_session.h"
#include "dvd/ifo_parser.h"

using namespace qorva;

namespace {

const std::string kDvd = QORVA_FIXTURE_DIR "/dvd";

struct Opened {
    DecoderSession session;
    DecoderOpenResult result;
    bool ok = false;
};

// Opens title `pgc` of the folder or image at `path` (title set `vts`).
void openDvd(Opened& o, const std::string& path, int vts, InputSettings s, DecoderMode mode) {
    auto src = resolveSource({path}, vts);
    ASSERT_TRUE(src);
    ASSERT_TRUE(IfoParser().parse(src->ifoPath, o.session.table()));
    o.session.setMode(mode);
    auto params = DecoderOpenParams::select(s, &o.session.table().titles.at(static_cast<std::size_t>(s.Pgc)), src->files);
    o.ok = o.session.open(params, o.result) == 1;
    o.session.setBuffering(1);
}

}  // namespace

TEST(SessionE2E, PalTitleHandsOutFramesAndAudio) {
    Opened o;
    InputSettings s;
    openDvd(o, kDvd + "/VIDEO_TS", 1, s, DecoderMode::VideoAndAudio);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.result.width, 720);
    EXPECT_EQ(o.result.height, 576);
    EXPECT_NEAR(o.result.frameRate, 25.0, 1e-9);
    int frames = 0;
    FrameDescriptor f;
    int w = 0, h = 0, values = 0;
    const std::int16_t* pcm = nullptr;
    while (o.session.nextFrame(f, w, h, pcm, values)) {
        EXPECT_EQ(values, 2 * 1764);
        EXPECT_EQ(f.frameNumber, frames) << "frame " << frames;
        ++frames;
    }
    EXPECT_EQ(o.session.endReason(), DecoderSession::End::EndOfTitle);
    EXPECT_NEAR(frames, 150, 2);
}

TEST(SessionE2E, SeekRestartsAtAnIPictureAndCloseIsFinal) {
    Opened o;
    InputSettings s;
    openDvd(o, kDvd + "/VIDEO_TS", 1, s, DecoderMode::VideoOnly);
    ASSERT_TRUE(o.ok);
    FrameDescriptor f;
    int w = 0, h = 0, values = 0;
    const std::int16_t* pcm = nullptr;
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(o.session.nextFrame(f, w, h, pcm, values));
    EXPECT_EQ(pcm, nullptr);
    const std::uint32_t middle = o.session.timeToSector(3.0);
    EXPECT_GT(middle, o.session.titleStartSector());
    ASSERT_EQ(o.session.seek(middle), 1);
    o.session.setBuffering(1);
    int after = 0;
    while (o.session.nextFrame(f, w, h, pcm, values)) {
        EXPECT_EQ(f.frameNumber, after);
        ++after;
    }
    // About three of the six seconds remain (the seek lands on the next GOP).
    EXPECT_GT(after, 50);
    EXPECT_LT(after, 100);
    EXPECT_FALSE(o.session.isOpen());
    EXPECT_EQ(o.session.nextFrame(f, w, h, pcm, values), 0);
}
