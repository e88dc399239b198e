#include <gtest/gtest.h>

#include <cstring>

#include "base/aligned.h"
#include "base/services.h"
#include "base/settings.h"

using namespace qorva;

namespace {

const std::string kOut = "Software\\QorvaDVDRipper\\Output_Setting\\";
const std::string kIn = "Software\\QorvaDVDRipper\\Input_Setting\\";

}  // namespace

TEST(Settings, EmptyRegistryGivesEveryDefault) {
    process().stop.request();
    Settings s;
    s.input.AudioTrack = 5;
    loadAllSettings(Registry{}, s);
    // A Stop asked for before a run is the caller's to clear, never the loader's.
    EXPECT_TRUE(process().stop.requested());
    process().stop.clear();
    EXPECT_EQ(s.output.LastOutput, "none.mpg");
    EXPECT_EQ(s.input.AudioTrack, 0);
    EXPECT_DOUBLE_EQ(s.input.Volume, 3.0);
    EXPECT_EQ(s.input.AC3File, "none.ac3");
    EXPECT_EQ(s.output.VideoBitRate, 1150);
    EXPECT_DOUBLE_EQ(s.output.MuxRate, 1.4);
    EXPECT_EQ(s.output.AviVideoC1, "None");
    EXPECT_FALSE(s.output.AviVideoP1Settings);
    EXPECT_DOUBLE_EQ(s.output.crop.x2, 1.0);
    EXPECT_EQ(s.lame.lowpass, 19500);
    EXPECT_EQ(s.lame.highpass, -1);
    // Every listed setting reads back as its listed default.
    for (const auto& info : allSettings()) EXPECT_EQ(settingText(s, info), info.defaultText) << info.name;
}

TEST(Settings, LastOutputTakesTheExtensionOfTheOutputType) {
    struct Case { const char* stored; const char* type; const char* loaded; };
    const Case cases[] = {
        {"C:\\out\\movie.vob", "2", "C:\\out\\movie.avi"},
        {"C:\\out.dir\\movie", "2", "C:\\out.avi"},  // the cut is at the last "." of the whole path
        {"/home/u/film", "1", "/home/u/film.mpg"},
        {"clip.avi", "0", "clip.mpg"},
    };
    for (const auto& c : cases) {
        Registry r;
        r.writeText(Hive::LocalMachine, "Software\\QorvaDVDRipper\\LastOutput", c.stored);
        r.writeText(Hive::LocalMachine, kOut + "MpegStream", c.type);
        OutputSettings o;
        loadOutputSettings(r, o);
        EXPECT_EQ(o.LastOutput, c.loaded) << c.stored;
    }
}

TEST(Settings, NumbersAreReadAsDecimalText) {
    const std::pair<const char*, int> ints[] = {
        {"42", 42}, {"  -7", -7}, {"+3x", 3}, {"abc", 0}, {"", 0}, {"12.9", 12}, {"99999999999", 2147483647},
    };
    for (auto [t, v] : ints) EXPECT_EQ(registryInt(t), v) << t;
    const std::pair<const char*, double> reals[] = {
        {"2.5", 2.5}, {" -1e2", -100.0}, {".5", 0.5}, {"abc", 0.0}, {"0x10", 0.0}, {"inf", 0.0}, {"3.0volts", 3.0},
    };
    for (auto [t, v] : reals) EXPECT_DOUBLE_EQ(registryDouble(t), v) << t;

    Registry r;
    r.writeText(Hive::LocalMachine, kOut + "Width", "8");
    r.writeText(Hive::LocalMachine, kOut + "Height", "tall");
    r.writeText(Hive::LocalMachine, kIn + "Volume", "2.5");
    r.writeText(Hive::LocalMachine, kOut + "Ratio", "4");
    Settings s;
    loadAllSettings(r, s);
    EXPECT_EQ(s.output.Width, 352);   // out of its range: the default
    EXPECT_EQ(s.output.Height, 288);  // not a number: the default, not 0
    EXPECT_DOUBLE_EQ(s.input.Volume, 2.5);
    EXPECT_EQ(s.output.customCrop, 1);
}

TEST(Settings, TextsAreCutToTheirFieldAndOverlongValuesLeaveTheDefault) {
    Registry r;
    r.writeText(Hive::LocalMachine, kIn + "AC3File", std::string(300, 'a'));
    r.writeText(Hive::LocalMachine, kOut + "AviVideoC1", std::string(200, 'c'));
    r.writeText(Hive::LocalMachine, kOut + "VideoBitRate", std::string(600, '1'));  // longer than the read buffer
    r.writeText(Hive::LocalMachine, kOut + "Plug", "1");
    Settings s;
    loadAllSettings(r, s);
    EXPECT_EQ(s.input.AC3File, std::string(255, 'a'));
    EXPECT_EQ(s.output.AviVideoC1, std::string(127, 'c'));
    EXPECT_EQ(s.output.VideoBitRate, 1150);
    EXPECT_EQ(s.output.Plug, 0);  // forced off after loading
}

TEST(Settings, CodecStateBlocksAreReadWholeAndCopiedWithTheRecord) {
    std::vector<std::uint8_t> block(8000);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
    Registry r;
    r.writeBinary(Hive::LocalMachine, kOut + "AviVideoP1Settings", block);
    OutputSettings o;
    loadAviCodecSettings(r, o);
    ASSERT_TRUE(o.AviVideoP1Settings);
    EXPECT_FALSE(o.AviVideoP2Settings);
    ASSERT_EQ(alignedSizeOf(o.AviVideoP1Settings.get()), 8000u);
    EXPECT_EQ(std::memcmp(o.AviVideoP1Settings.get(), block.data(), 8000), 0);

    OutputSettings copy = o;  // a list item's own copy
    ASSERT_TRUE(copy.AviVideoP1Settings);
    EXPECT_NE(copy.AviVideoP1Settings.get(), o.AviVideoP1Settings.get());
    EXPECT_EQ(std::memcmp(copy.AviVideoP1Settings.get(), block.data(), 8000), 0);
}

TEST(Settings, NamesAreFoundQualifiedAndCloseMatchesSuggested) {
    std::string error;
    ASSERT_TRUE(findSetting("videobitrate"));
    EXPECT_EQ(findSetting("Input_Setting\\Volume")->record, "Input_Setting");
    EXPECT_EQ(findSetting("Output_Setting/Volume")->record, "Output_Setting");
    EXPECT_EQ(findSetting("Volume", &error), nullptr);
    EXPECT_NE(error.find("Input_Setting\\Volume"), std::string::npos);
    EXPECT_EQ(findSetting("VideoBitRat", &error), nullptr);
    EXPECT_NE(error.find("VideoBitRate"), std::string::npos);
    EXPECT_EQ(findSetting("zzzzzzzz", &error), nullptr);
    EXPECT_EQ(error.find("did you mean"), std::string::npos);
}

TEST(Settings, PutSettingRefusesValuesTheLoaderWouldMisread) {
    Registry r;
    const auto& rate = *findSetting("VideoBitRate");
    EXPECT_EQ(putSetting(r, rate, "2000"), "");
    EXPECT_EQ(r.readText(Hive::LocalMachine, kOut + "VideoBitRate"), "2000");
    EXPECT_NE(putSetting(r, rate, "fast"), "");
    EXPECT_NE(putSetting(r, rate, "99999999999"), "");
    EXPECT_EQ(putSetting(r, *findSetting("MuxRate"), "5.6"), "");
    EXPECT_NE(putSetting(r, *findSetting("MuxRate"), "lots"), "");
    EXPECT_NE(putSetting(r, *findSetting("AC3File"), std::string(256, 'x')), "");
    EXPECT_EQ(putSetting(r, *findSetting("AviVideoP2Settings"), "01,a0,ff"), "");
    EXPECT_EQ(r.read(Hive::LocalMachine, kOut + "AviVideoP2Settings")->bytes, (std::vector<std::uint8_t>{1, 0xa0, 0xff}));
    EXPECT_NE(putSetting(r, *findSetting("AviVideoP2Settings"), "xyz"), "");
    EXPECT_EQ(putSetting(r, *findSetting("bitrate"), "256"), "");
    EXPECT_EQ(r.readText(Hive::CurrentUser, "Software\\QorvaDVDRipper\\Lame\\bitrate"), "256");
}

// A stored whole number outside its range, or not a number at all, keeps the
// default with a warning naming the value and the range.
TEST(Settings, StoredValuesOutsideTheirRangeKeepTheDefault) {
    Registry reg;
    reg.writeText(Hive::LocalMachine, kOut + "AudioBitRate", "999");
    reg.writeText(Hive::LocalMachine, kOut + "VideoBitRate", "0");
    reg.writeText(Hive::LocalMachine, kOut + "Width", "fast");
    reg.writeText(Hive::LocalMachine, kIn + "FrameRate", "7");
    reg.writeText(Hive::LocalMachine, kOut + "Height", "480");  // in range: taken
    std::vector<std::string> warnings;
    Settings s;
    loadAllSettings(reg, s, [&](const std::string& w) { warnings.push_back(w); });
    EXPECT_EQ(s.output.AudioBitRate, 11);
    EXPECT_EQ(s.output.VideoBitRate, 1150);
    EXPECT_EQ(s.output.Width, 352);
    EXPECT_EQ(s.input.FrameRate, 2);
    EXPECT_EQ(s.output.Height, 480);
    ASSERT_EQ(warnings.size(), 4u);
    std::string all;
    for (const auto& w : warnings) all += w + "\n";
    EXPECT_NE(all.find("AudioBitRate in the settings file is '999', not 1..14: the default 11 is used"), std::string::npos)
        << all;
    EXPECT_NE(all.find("VideoBitRate in the settings file is '0', not 1..9800 kbit/s"), std::string::npos) << all;
    EXPECT_NE(all.find("Width in the settings file is 'fast'"), std::string::npos) << all;
}
