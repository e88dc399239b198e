// The conversion planner: what it chooses from the source (NTSC form, film,
// aspect) for each output type, what it leaves to the user's own values,
// and every refusal it makes before a file is touched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/conversion_plan.h"
#include "tests/base/test_support.h"
#include "tests/support/test_util.h"

namespace qorva {
namespace {

enum class Source { Pal, NtscVideo, NtscFilm };

// A 60 s title of three 20 s chapters with one audio track.
StreamTitle threeChapters(int audioTracks = 1) {
    StreamTitle t;
    t.cells = {{1000, 1999, 1, 1, kCellNoAngleBlock, 0, 20.0},
               {2000, 2999, 1, 2, kCellNoAngleBlock, 1, 20.0},
               {3000, 3999, 1, 3, kCellNoAngleBlock, 2, 20.0}};
    t.totalSeconds = 60;
    t.audioCount = audioTracks;
    return t;
}

TitleFacts facts(const StreamTitle& title, Source source, bool wide) {
    TitleFacts f;
    f.title = &title;
    f.seconds = title.totalSeconds;
    f.frameRate = source == Source::Pal ? 25.0 : source == Source::NtscVideo ? 30000.0 / 1001 : 24000.0 / 1001;
    f.mpeg2 = true;
    f.aspectRatioInformation = wide ? 3 : 2;
    f.width = 720;
    f.height = source == Source::Pal ? 576 : 480;
    return f;
}

// The outputs go to a folder that exists; nothing is written there.
const std::string& outputFolder() {
    static const test::ScratchDir dir;
    static const std::string path = dir.path.string();
    return path;
}

PlanRequest request(int type) {
    PlanRequest r;
    r.type = type;
    r.outputPath = outputFolder() + "/film.mpg";
    r.settings.output.SplitMode = 0;
    return r;
}

TEST(ConversionPlan, ChoosesTheFormAndAspectFromTheSource) {
    struct Case {
        Source source;
        int type;  // 0 VCD, 1 SVCD, 2 AVI
        bool wide;
        int frameRate, width, height, pulldown, ratio;
    };
    // The item's AVI size (352x288 by default) is the user's: only VCD and
    // SVCD take the NTSC picture size of their standard.
    const Case cases[] = {
        {Source::Pal, 0, false, 2, 352, 288, 0, 3},       {Source::Pal, 0, true, 2, 352, 288, 0, 5},
        {Source::Pal, 1, false, 2, 480, 576, 0, 3},       {Source::Pal, 1, true, 2, 480, 576, 0, 5},
        {Source::Pal, 2, false, 2, 352, 288, 0, 3},       {Source::Pal, 2, true, 2, 352, 288, 0, 5},
        {Source::NtscVideo, 0, false, 3, 352, 240, 0, 3}, {Source::NtscVideo, 0, true, 3, 352, 240, 0, 5},
        {Source::NtscVideo, 1, false, 3, 480, 480, 0, 3}, {Source::NtscVideo, 1, true, 3, 480, 480, 0, 5},
        {Source::NtscVideo, 2, false, 3, 352, 288, 0, 3}, {Source::NtscVideo, 2, true, 3, 352, 288, 0, 5},
        {Source::NtscFilm, 0, false, 0, 352, 240, 0, 3},  {Source::NtscFilm, 0, true, 0, 352, 240, 0, 5},
        {Source::NtscFilm, 1, false, 0, 480, 480, 1, 3},  {Source::NtscFilm, 1, true, 0, 480, 480, 1, 5},
        {Source::NtscFilm, 2, false, 0, 352, 288, 0, 3},  {Source::NtscFilm, 2, true, 0, 352, 288, 0, 5},
    };
    const StreamTitle title = threeChapters();
    for (const Case& c : cases) {
        SCOPED_TRACE("source " + std::to_string(int(c.source)) + " type " + std::to_string(c.type) +
                     (c.wide ? " 16:9" : " 4:3"));
        const PlanResult r = planConversion(request(c.type), facts(title, c.source, c.wide));
        ASSERT_TRUE(r.plan) << r.refusal;
        const ConvertJob& job = r.plan->job;
        EXPECT_EQ(job.output.MpegStream, c.type);
        EXPECT_EQ(job.input.FrameRate, c.frameRate);
        EXPECT_EQ(job.width, c.width);
        EXPECT_EQ(job.height, c.height);
        EXPECT_EQ(job.output.Pulldown, c.pulldown);
        EXPECT_EQ(job.output.Ratio, c.ratio);
        // Progressive pictures pass whole, interlaced ones are interpolated.
        EXPECT_EQ(job.input.Deinterlace, 4);
        // The aspects the letterbox fits between: VCD and SVCD show 4:3, an
        // AVI square samples.
        EXPECT_DOUBLE_EQ(job.aspect.source, c.wide ? 16.0 / 9 : 4.0 / 3);
        EXPECT_DOUBLE_EQ(job.aspect.output, c.type == 2 ? double(c.width) / c.height : 4.0 / 3);
        EXPECT_EQ(r.plan->avi, c.type == 2);
        if (c.type < 2) {
            EXPECT_EQ(job.output.VideoBitRate, c.type == 0 ? 1150 : 2376);
        }
        // The choice is named, for the wizard and --verbose.
        bool named = false;
        bool deinterlaceNamed = false;
        for (const std::string& s : r.plan->choices) {
            named = named || s.rfind("Ratio " + std::to_string(c.ratio), 0) == 0;
            deinterlaceNamed = deinterlaceNamed || s.rfind("Deinterlace 4", 0) == 0;
        }
        EXPECT_TRUE(named);
        EXPECT_TRUE(deinterlaceNamed);
    }
}

// The working picture's display aspect (what the AVI carries) and the
// field order an SVCD keeps.
TEST(ConversionPlan, DisplayAspectAndFieldOrder) {
    const StreamTitle title = threeChapters();
    struct Case {
        bool wide;
        int ratio;  // -1: the planner's choice
        double x1, x2;  // the crop's width for Ratio 4
        int num, den;
    };
    const Case cases[] = {
        {false, -1, 0, 1, 4, 3},  {true, -1, 0, 0, 0, 0},   // Full; a true letterbox keeps square samples
        {true, 0, 0, 1, 4, 3},                              // the letterbox into 4:3
        {true, 3, 0, 1, 16, 9},   {true, 2, 0, 1, 4, 3},    // 16:9 kept wide; pan and scan
        {true, 4, 0.125, 0.875, 4, 3}, {false, 4, 0, 0.5, 2, 3},  // crops: their share of the width
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.wide ? "16:9" : "4:3") + " Ratio " + std::to_string(c.ratio));
        PlanRequest r = request(2);
        if (c.ratio >= 0) {
            r.settings.output.Ratio = c.ratio;
            r.settings.output.crop = {c.x1, 0, c.x2, 1};
            r.given = {"Ratio"};
        }
        const PlanResult p = planConversion(r, facts(title, Source::Pal, c.wide));
        ASSERT_TRUE(p.plan) << p.refusal;
        EXPECT_EQ(p.plan->job.aspectNum, c.num);
        EXPECT_EQ(p.plan->job.aspectDen, c.den);
    }
    struct Fields {
        bool interlaced, top;
        int deinterlace;
        bool want;
    };
    for (const Fields f : {Fields{true, true, 0, true}, Fields{true, false, 0, false}, Fields{true, true, 3, false},
                           Fields{false, true, 0, false}}) {
        PlanRequest r = request(1);
        r.settings.input.Deinterlace = f.deinterlace;
        r.given = {"Deinterlace"};
        TitleFacts t = facts(title, Source::Pal, false);
        t.interlaced = f.interlaced;
        t.topFieldFirst = f.top;
        const PlanResult p = planConversion(r, t);
        ASSERT_TRUE(p.plan) << p.refusal;
        EXPECT_EQ(p.plan->job.topFieldFirst, f.want)
            << "interlaced " << f.interlaced << " top " << f.top << " Deinterlace " << f.deinterlace;
    }
}

TEST(ConversionPlan, TheUsersOwnValuesStand) {
    const StreamTitle title = threeChapters();
    // Given for this conversion: over the type's presets and the source's choices.
    PlanRequest r = request(1);
    r.settings.input.FrameRate = 2;
    r.settings.output.Ratio = 1;
    r.settings.output.Width = 352;
    r.settings.output.Height = 240;
    r.settings.output.VideoBitRate = 1800;
    r.settings.input.Deinterlace = 3;
    r.given = {"FrameRate", "Ratio", "Width", "Height", "VideoBitRate", "Deinterlace"};
    PlanResult p = planConversion(r, facts(title, Source::NtscFilm, true));
    ASSERT_TRUE(p.plan) << p.refusal;
    EXPECT_EQ(p.plan->job.input.FrameRate, 2);
    EXPECT_EQ(p.plan->job.output.Ratio, 1);
    EXPECT_EQ(p.plan->job.width, 352);
    EXPECT_EQ(p.plan->job.height, 240);
    EXPECT_EQ(p.plan->job.output.VideoBitRate, 1800);
    EXPECT_EQ(p.plan->job.input.Deinterlace, 3);
    EXPECT_TRUE(p.plan->choices.empty());

    // Kept in the settings file: the source does not override the aspect and
    // rate the user stored, but the type's presets still set the size.
    r.given.clear();
    r.stored = {"FrameRate", "Ratio", "Width", "Deinterlace"};
    p = planConversion(r, facts(title, Source::NtscFilm, true));
    ASSERT_TRUE(p.plan) << p.refusal;
    EXPECT_EQ(p.plan->job.input.FrameRate, 2);
    EXPECT_EQ(p.plan->job.input.Deinterlace, 3);
    EXPECT_EQ(p.plan->job.output.Ratio, 1);
    EXPECT_EQ(p.plan->job.width, 480);
    EXPECT_EQ(p.plan->job.output.VideoBitRate, 2376);

    // MPEG-1 codes the shape of a sample, not of the picture: code 3 is the
    // 16:9 shape of a 625-line picture, code 8 the 4:3 one, code 2 the
    // 16:9 shape of a 525-line picture; 0 says nothing (full picture).
    const struct {
        int code, height, ratio;
    } mpeg1Cases[] = {{3, 576, 5}, {8, 576, 3}, {2, 480, 5}, {12, 480, 3}, {0, 576, 3}};
    for (const auto& m : mpeg1Cases) {
        TitleFacts mpeg1 = facts(title, Source::Pal, false);
        mpeg1.mpeg2 = false;
        mpeg1.aspectRatioInformation = m.code;
        mpeg1.height = m.height;
        p = planConversion(request(0), mpeg1);
        ASSERT_TRUE(p.plan);
        EXPECT_EQ(p.plan->job.output.Ratio, m.ratio) << "MPEG-1 code " << m.code;
    }
}

TEST(ConversionPlan, BlackBarsFoundMakeTheCustomCrop) {
    const StreamTitle title = threeChapters();
    BlackBarsFound letterbox;
    letterbox.sourceWidth = 720, letterbox.sourceHeight = 576, letterbox.pictures = letterbox.lit = 32;
    letterbox.area = PictureArea{0, 72, 720, 506};
    PlanRequest r = request(0);
    r.blackBars = letterbox;
    // The settings file's Ratio gives way to --autocrop.
    r.stored = {"Ratio"};
    PlanResult p = planConversion(r, facts(title, Source::Pal, true));
    ASSERT_TRUE(p.plan) << p.refusal;
    const OutputSettings& out = p.plan->job.output;
    EXPECT_EQ(out.Ratio, 4);
    EXPECT_EQ(out.customCrop, 1);
    // 720 columns of 16:9 samples shown at 4:3 are 768 rows, centred on the picture.
    EXPECT_EQ(out.crop.x1, 0.0);
    EXPECT_EQ(out.crop.x2, 1.0);
    EXPECT_NEAR(out.crop.y1 * 576, -96.5, 1e-9);
    EXPECT_NEAR(out.crop.y2 * 576, 671.5, 1e-9);
    EXPECT_EQ(p.plan->job.aspectNum * 3, p.plan->job.aspectDen * 4);
    EXPECT_NE(p.plan->choices.front().find("Ratio 4"), std::string::npos);

    // No bars, or nothing bright enough: the planner's own choice.
    BlackBarsFound none = letterbox;
    none.area = PictureArea{0, 0, 720, 576};
    r.blackBars = none;
    r.stored.clear();
    p = planConversion(r, facts(title, Source::Pal, true));
    ASSERT_TRUE(p.plan);
    EXPECT_EQ(p.plan->job.output.Ratio, 5);
    none.area.reset();
    r.blackBars = none;
    p = planConversion(r, facts(title, Source::Pal, false));
    ASSERT_TRUE(p.plan);
    EXPECT_EQ(p.plan->job.output.Ratio, 3);

    // A Ratio given for this conversion contradicts it.
    r.blackBars = letterbox;
    r.given = {"Ratio"};
    p = planConversion(r, facts(title, Source::Pal, true));
    EXPECT_FALSE(p.plan);
    EXPECT_TRUE(p.usage);
    EXPECT_NE(p.refusal.find("--autocrop sets Ratio 4"), std::string::npos) << p.refusal;
}

TEST(ConversionPlan, RefusesWhatCannotBeConvertedBeforeAnyFile) {
    const StreamTitle title = threeChapters();
    struct Case {
        const char* what;
        std::function<void(PlanRequest&)> change;
        const char* message;
        bool usage;
    };
    auto clip = [](unsigned from, unsigned to) {
        ClipInfo c;
        c.startSeconds = from;
        c.endSeconds = to;
        c.checked = 1;
        return c;
    };
    const Case cases[] = {
        {"a chapter the title does not have", [](PlanRequest& r) { r.chapterVolumes = {{{1, 4}}}; },
         "chapter 4 does not exist: the title has 3 chapters", false},
        {"a clip past the end",
         [&](PlanRequest& r) { r.clips = {ClipInfo{}, clip(100, 110)}; },
         "the clip starts at 1:40, after the end of the title at 1:00", false},
        {"VideoBitRate 0", [](PlanRequest& r) { r.settings.output.VideoBitRate = 0; r.given = {"VideoBitRate"}; },
         "VideoBitRate must be 1..9800 kbit/s, not 0", true},
        {"AudioBitRate 999", [](PlanRequest& r) { r.settings.output.AudioBitRate = 999; },
         "AudioBitRate must be 1..14, not 999", true},
        {"Width 0", [](PlanRequest& r) { r.settings.output.Width = 0; r.given = {"Width"}; },
         "Width must be 16..4096 pixels, not 0", true},
        {"48 kHz on a VCD", [](PlanRequest& r) { r.settings.input._48To44KHz = 4; },
         "VCD and SVCD sound is 44.1 kHz", true},
        {"AVI options without --avi", [](PlanRequest& r) { r.avi.codec = "MJPG"; },
         "are AVI options: add --avi", true},
        {"two passes split", [](PlanRequest& r) {
             r.type = 2;
             r.avi.twoPass = true;
             r.splitMode = 1;
         }, "two passes cannot split the output", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlanRequest r = request(0);
        c.change(r);
        const PlanResult p = planConversion(r, facts(title, Source::Pal, false));
        EXPECT_FALSE(p.plan);
        EXPECT_NE(p.refusal.find(c.message), std::string::npos) << p.refusal;
        EXPECT_EQ(p.usage, c.usage);
    }
}

TEST(ConversionPlan, ATitleWithoutSoundIsAQuestionBeforeTheStart) {
    test::PromptScope prompts;
    const StreamTitle silent = threeChapters(0);
    PlanResult p = planConversion(request(0), facts(silent, Source::Pal, false));
    ASSERT_TRUE(p.plan);
    EXPECT_FALSE(p.plan->titleHasSound);
    EXPECT_FALSE(confirmConversion(*p.plan));  // the safe answer is No
    ASSERT_FALSE(prompts.prompt.shown.empty());
    EXPECT_EQ(prompts.prompt.shown.back().text, "The title has no audio: convert it with silence in its place?");
    // An AVI without sound needs none.
    PlanRequest avi = request(2);
    avi.avi.audio = "none";
    p = planConversion(avi, facts(silent, Source::Pal, false));
    ASSERT_TRUE(p.plan);
    EXPECT_TRUE(p.plan->titleHasSound);
}

TEST(ConversionPlan, NamesEveryOutputOfTheSet) {
    const StreamTitle title = threeChapters();
    PlanRequest r = request(0);
    r.splitMode = 1;
    PlanResult p = planConversion(r, facts(title, Source::Pal, false));
    ASSERT_TRUE(p.plan);
    ASSERT_GE(p.plan->outputs.size(), 3u);
    EXPECT_EQ(p.plan->outputs[0], outputFolder() + "/film.mpg");
    EXPECT_EQ(p.plan->outputs[1], outputFolder() + "/film_02.mpg");
    // The name given is the name written, for an AVI too; its WAV goes beside it.
    r = request(2);
    r.avi.audio = "wav";
    p = planConversion(r, facts(title, Source::Pal, false));
    ASSERT_TRUE(p.plan);
    EXPECT_EQ(p.plan->job.outputName, outputFolder() + "/film.mpg");
    ASSERT_GE(p.plan->outputs.size(), 4u);
    EXPECT_EQ(p.plan->outputs[0], outputFolder() + "/film.mpg");
    EXPECT_EQ(p.plan->outputs[1], outputFolder() + "/film.wav");
    EXPECT_EQ(p.plan->outputs[2], outputFolder() + "/film_02.mpg");
    // A folder that does not exist is refused before anything is written.
    r.outputPath = outputFolder() + "/no/such/film.mpg";
    p = planConversion(r, facts(title, Source::Pal, false));
    EXPECT_FALSE(p.plan);
    EXPECT_NE(p.refusal.find("does not exist"), std::string::npos) << p.refusal;
}

}  // namespace
}  // namespace qorva
