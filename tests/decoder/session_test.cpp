#include <gtest/gtest.h>

#include <vector>

#include "decoder/audio_sync.h"
#include "decoder/frame_pacing.h"

using namespace qorva;

namespace {

// Runs the output pacing over `frames` output frames for a steady input
// stream and returns, per output frame, which input picture it shows.
std::vector<int> pace(double rIn, double rOut, int frames) {
    std::vector<int> shown;
    int next = 0;      // first queued input picture
    int current = -1;  // picture handed out last
    for (int n = 0; n < frames; ++n) {
        switch (pickFrame(rIn, rOut, n, next / rIn)) {
        case FramePick::RepeatCurrent: break;
        case FramePick::TakeFirst: current = next++; break;
        case FramePick::DropFirst: current = ++next; ++next; break;
        }
        shown.push_back(current);
    }
    return shown;
}

}  // namespace

TEST(FramePacing, FilmWithPulldownTo2997RepeatsOneFrameInFive) {
    auto shown = pace(24000.0 / 1001, 30000.0 / 1001, 500);
    int repeats = 0;
    for (std::size_t i = 1; i < shown.size(); ++i) {
        repeats += shown[i] == shown[i - 1];
        EXPECT_LE(shown[i] - shown[i - 1], 1);
    }
    EXPECT_EQ(repeats, 100);
}

TEST(FramePacing, NtscTo25DropsAboutOneInSixNeverTwoInARow) {
    auto shown = pace(30000.0 / 1001, 25.0, 600);
    int drops = 0;
    for (std::size_t i = 1; i < shown.size(); ++i) {
        int step = shown[i] - shown[i - 1];
        ASSERT_GE(step, 1);
        ASSERT_LE(step, 2) << "two pictures dropped in a row at output frame " << i;
        drops += step == 2;
    }
    // 600 output frames at 25 fps cover 24 s, i.e. 719 pictures at 29.97.
    EXPECT_NEAR(shown.back(), 719, 2);
    EXPECT_NEAR(drops, 119, 2);
}

TEST(FramePacing, SamplesPerFrame) {
    // 25 fps: always B / 25.
    for (int n = 0; n < 100; ++n) EXPECT_EQ(samplesForFrame(2, 48000, n, 1920LL * n), 1920);
    EXPECT_EQ(samplesForFrame(2, 44100, 7, 0), 1764);
    // 29.97 at 44100: 1471 or 1472 pairs, and the total tracks the ideal.
    std::int64_t total = 0;
    for (int n = 0; n < 30000; ++n) {
        int s = samplesForFrame(3, 44100, n, total);
        ASSERT_TRUE(s == 1471 || s == 1472) << s;
        total += s;
    }
    EXPECT_NEAR(static_cast<double>(total), 30000 * 44100 * 1001.0 / 30000, 1.0);
    EXPECT_EQ(audioBaseRate(0), 44100);
    EXPECT_EQ(audioBaseRate(4), 48000);
    EXPECT_EQ(audioBaseRate(3), 44100);
}

TEST(AudioSync, FirstMeasurementAlignsTheStartWithSilence) {
    AudioSync s;
    s.arm(0, 1000);
    EXPECT_EQ(s.measure(48000, 0, 1100, 25.0, false, true), 4800 * 4);  // 100 ms late at 48 kHz
    EXPECT_FALSE(s.pending);
    EXPECT_EQ(s.measure(48000, 0, 5000, 25.0, false, true), 4800 * 4);  // not armed: unchanged
    // Armed again while the silence is still being inserted: kept whole.
    s.arm(0, 1000);
    EXPECT_EQ(s.measure(48000, 0, 5000, 25.0, false, true), 4800 * 4);
    EXPECT_FALSE(s.pending);
    s.sampleOffset = 0;  // the demultiplexer has applied it
    s.arm(0, 1000);
    EXPECT_EQ(s.measure(44100, 0, 1100, 25.0, false, false), 0);  // measured once: AVSynch's to correct
    AudioSync again;  // after a seek
    again.arm(0, 1000);
    EXPECT_EQ(again.measure(44100, 0, 1100, 25.0, false, false), 4400 * 4);  // 176 bytes a millisecond
    // The first measurement armed at a later I picture (a second one came
    // before the first audio payload) places the audio at that picture's
    // place: 12 pictures at 25 fps are 23040 pairs, 2000 of them produced.
    AudioSync later;
    later.arm(12, 1000);
    later.pairsProduced = 2000;
    EXPECT_EQ(later.measure(48000, 0, 1100, 25.0, false, true), (23040 - 2000 + 4800) * 4);
}

TEST(AudioSync, DriftIsCorrectedEveryFourthMeasurementBeyond1500Pairs) {
    AudioSync s;
    s.measured = true;  // the first measurement, at the open, placed the audio
    std::int64_t offsets[8];
    // Audio 2000 pairs short at each I picture; one measurement is nearer.
    const std::int64_t drift[8] = {2000, 1900, 2100, 2000, 1000, 1200, 1100, 1300};
    for (int i = 0; i < 8; ++i) {
        std::int64_t frame = 12 * (i + 1);
        s.arm(frame, 0);
        s.pairsProduced = frame * 1920 - drift[i];
        offsets[i] = s.measure(48000, 0, 0, 25.0, true, true);
        s.sampleOffset = 0;  // applied by the demultiplexer before the next I picture
    }
    EXPECT_EQ(offsets[0] + offsets[1] + offsets[2], 0);
    EXPECT_EQ(offsets[3], 1900 * 4);
    EXPECT_EQ(offsets[4] + offsets[5] + offsets[6], 0);
    EXPECT_EQ(offsets[7], 0);  // the smallest drift of four (1000) is within 1500
    // Without AVSynch nothing is corrected after the first measurement.
    AudioSync off;
    off.measured = true;
    off.arm(12, 0);
    EXPECT_EQ(off.measure(48000, 0, 0, 25.0, false, true), 0);
}
