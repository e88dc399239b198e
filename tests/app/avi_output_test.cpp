// The AVI output type's passes: the pass count, the sound of each pass and
// what the decoder decodes.
#include <gtest/gtest.h>

#include "app/avi_output.h"

namespace qorva::test {
namespace {

TEST(AviOutput, PassesSoundAndStateBlocks) {
    struct Case {
        int video, twoPass, audio;
        int passes;
        int audioPass0, audioPass1;
    };
    const Case cases[] = {
        {1, 0, 2, 1, 2, 2},  // one pass carries the sound
        {1, 1, 2, 2, 0, 2},  // the first of two passes has none
        {1, 1, 1, 2, 0, 1},
        {0, 1, 2, 1, 2, 2},  // no video, no second pass
    };
    for (const Case& c : cases) {
        ConvertJob job;
        job.output.DoAviVideo = c.video;
        job.output.Enable2Pass = c.twoPass;
        job.output.DoAviAudio = c.audio;
        AviAudio audio;
        AviWriterSession session(audio);
        AviOutput out(session, job);
        EXPECT_EQ(out.passCount(), c.passes);
        EXPECT_EQ(out.audioMode(c.passes, 0), c.audioPass0);
        if (c.passes == 2) {
            EXPECT_EQ(out.audioMode(2, 1), c.audioPass1);
        }
        EXPECT_EQ(out.decoderMode(0), c.video ? DecoderMode::VideoAndAudio : DecoderMode::AudioOnly);
        EXPECT_STREQ(out.volumeExtension(), ".avi");
    }
}

}  // namespace
}  // namespace qorva::test
