// Outputs judged by independent tools: vcdimager must build a VCD 2.0 and
// an SVCD disc image from them without a warning, ffprobe must identify one
// video and one MPEG audio stream, and ffmpeg must decode every picture and
// audio frame without a message.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "mux/scan_offsets.h"
#include "tests/base/test_support.h"
#include "tests/mux/mux_test_util.h"

namespace qorva {
namespace {

using test::Ran;
// Runs a shell command through the test support helper; the returned Ran holds the exit status and
// the captured output that each test checks.
Ran run(const std::string& command) { return test::runCommand(command); }

// The shell's "command -v" exits with status 0 only when it finds the named program, so a zero
// status means the tool can be run.
bool haveTool(const char* name) { return run(std::string("command -v ") + name).status == 0; }

// One acceptance case: its display name, the stream kind given to paramsFor and compared in the
// probe test, the video fixture, its frame rate, and the disc type passed to vcdxgen with -t.
struct Case {
    const char* name;
    int kind;
    const char* video;
    double frameRate;
    const char* vcdxgenType;
};
// Makes gtest print a case by its name rather than by its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class MuxAcceptance : public ::testing::TestWithParam<Case> {
protected:
    // Skips the case when any outside tool is missing. Otherwise it muxes the video fixture with
    // the shared audio fixture into out.mpg and records how many pictures and audio frames went
    // in, so that decoded counts can be compared with them.
    void SetUp() override {
        for (const char* tool : {"vcdxgen", "vcdxbuild", "ffprobe", "ffmpeg"})
            if (!haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
        const Case& c = GetParam();
        test::PromptScope prompts;
        out = dir.file("out.mpg");
        const auto& v = test::fixtureStream(c.video, c.frameRate);
        const auto& a = test::fixtureStream("audio.mp2", c.frameRate);
        result = test::muxStreams(test::paramsFor(c.kind, c.frameRate), v, a, out);
        // A fatal failure in SetUp stops the test body from running, so no test works on a failed
        // or partial mux.
        ASSERT_EQ(result.finishResult, 1);
        // The message, and so front(), is only evaluated when the assertion fails, which is when
        // shown is not empty.
        ASSERT_TRUE(prompts.prompt.shown.empty()) << prompts.prompt.shown.front().text;
        pictures = v.units.size();
        audioFrames = a.units.size();
    }
    test::ScratchDir dir;
    std::string out;
    test::MuxRun result;
    std::size_t pictures = 0, audioFrames = 0;
};

TEST_P(MuxAcceptance, DiscImageBuildsWithoutWarnings) {
    const Case& c = GetParam();
    const std::string xml = dir.file("disc.xml");
    // Run from the scratch directory, so disc.cue and disc.bin land beside disc.xml. A "++ WARN"
    // line fails the test even when the exit status is 0.
    Ran gen = run("cd '" + dir.path.string() + "' && vcdxgen -t " + c.vcdxgenType + " -o '" + xml + "' '" + out + "'");
    ASSERT_EQ(gen.status, 0) << gen.output;
    EXPECT_EQ(gen.output.find("++ WARN"), std::string::npos) << gen.output;
    Ran build = run("cd '" + dir.path.string() + "' && vcdxbuild -c disc.cue -b disc.bin '" + xml + "'");
    ASSERT_EQ(build.status, 0) << build.output;
    EXPECT_EQ(build.output.find("++ WARN"), std::string::npos) << build.output;
    EXPECT_TRUE(std::filesystem::exists(dir.file("disc.bin")));
}

TEST_P(MuxAcceptance, FfprobeIdentifiesAndFfmpegDecodesEverything) {
    const Case& c = GetParam();
    // With no keys and no section prefix, each stream prints as codec name and type joined by '|'
    // (for example "mp2|audio"), and the format name prints on its own line.
    Ran probe = run("ffprobe -v error -show_entries stream=codec_type,codec_name -show_entries format=format_name -of "
                    "compact=p=0:nk=1 '" + out + "'");
    ASSERT_EQ(probe.status, 0) << probe.output;
    EXPECT_NE(probe.output.find(c.kind == kStreamVcd ? "mpeg1video|video" : "mpeg2video|video"), std::string::npos)
        << probe.output;
    EXPECT_NE(probe.output.find("mp2|audio"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("mpeg"), std::string::npos) << probe.output;
    // Counts non-overlapping matches; exactly one "|video" and one "|audio" means the file holds
    // one stream of each kind.
    auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = probe.output.find(what, at)) != std::string::npos; at += what.size()) ++n;
        return n;
    };
    EXPECT_EQ(count("|video"), 1u) << probe.output;
    EXPECT_EQ(count("|audio"), 1u) << probe.output;

    // Every picture and every audio frame decodes, with no message at all.
    Ran decode = run("ffmpeg -nostdin -v error -i '" + out + "' -map 0:v -f framecrc -");
    EXPECT_EQ(decode.status, 0);
    std::size_t frames = 0, errors = 0;
    std::istringstream lines(decode.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("0,", 0) == 0) ++frames;
        else ++errors;
    }
    EXPECT_EQ(errors, 0u) << decode.output.substr(0, 2000);
    EXPECT_EQ(frames, pictures);
    // Copying without decoding counts the audio packets; the separate null-output run then decodes
    // them and must print nothing.
    Ran audio = run("ffmpeg -nostdin -v error -i '" + out + "' -map 0:a -c copy -f framecrc -");
    std::size_t audioPackets = 0;
    std::istringstream alines(audio.output);
    for (std::string line; std::getline(alines, line);) {
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("0,", 0) == 0) ++audioPackets;
        else ADD_FAILURE() << line;
    }
    Ran audioDecode = run("ffmpeg -nostdin -v error -i '" + out + "' -map 0:a -f null -");
    EXPECT_EQ(audioDecode.status, 0);
    EXPECT_TRUE(audioDecode.output.empty()) << audioDecode.output;
    EXPECT_EQ(audioPackets, audioFrames);
}

// The sector addresses in every scan-information block of a byte run.
std::vector<std::array<std::int64_t, 4>> scanAddresses(const std::vector<std::uint8_t>& f) {
    auto bcd = [](int b) { return (b >> 4) * 10 + (b & 15); };
    std::vector<std::array<std::int64_t, 4>> out;
    for (std::size_t i = 0; i + 18 <= f.size(); ++i) {
        if (f[i] || f[i + 1] || f[i + 2] != 1 || f[i + 3] != 0xB2 || f[i + 4] != 0x10 || f[i + 5] != 0x0E) continue;
        std::array<std::int64_t, 4> r;
        for (int k = 0; k < 4; ++k) {
            const std::uint8_t* b = &f[i + 6 + 3 * std::size_t(k)];
            r[k] = b[0] == 0xFF ? -1 : bcd(b[0]) * 4500 + bcd(b[1] & 0x7F) * 75 + bcd(b[2] & 0x7F);
        }
        out.push_back(r);
    }
    return out;
}

class SvcdAcceptance : public MuxAcceptance {};

TEST_P(SvcdAcceptance, ScanOffsetsAgreeWithVcdimagersOwn) {
    // vcdimager computes the scan information itself for the copy it puts
    // on the disc. Given our file with the placeholders put back, the four
    // addresses it writes must equal ours (both count sectors from the start
    // of the track). The fixtures are short, so backward and forward reach
    // the first and last I picture.
    auto blank = test::readFile(out);
    // Puts the placeholder bytes 00 80 80 back into all four addresses of every block, so that
    // vcdimager has to compute each address itself.
    for (std::size_t i = 0; i + 18 <= blank.size(); ++i) {
        if (blank[i] || blank[i + 1] || blank[i + 2] != 1 || blank[i + 3] != 0xB2 || blank[i + 4] != 0x10 ||
            blank[i + 5] != 0x0E)
            continue;
        for (int k = 0; k < 4; ++k) {
            blank[i + 6 + 3 * std::size_t(k)] = 0x00;
            blank[i + 7 + 3 * std::size_t(k)] = 0x80;
            blank[i + 8 + 3 * std::size_t(k)] = 0x80;
        }
    }
    const std::string copy = dir.file("blank.mpg");
    // The temporary stream closes at the end of this statement, which flushes the file before
    // vcdxgen reads it.
    std::ofstream(copy, std::ios::binary).write(reinterpret_cast<const char*>(blank.data()), std::streamsize(blank.size()));
    const std::string xml = dir.file("disc.xml");
    Ran gen = run("cd '" + dir.path.string() + "' && vcdxgen -t svcd --update-scan-offsets -o '" + xml + "' '" + copy +
                  "' && vcdxbuild -c disc.cue -b disc.bin '" + xml + "'");
    ASSERT_EQ(gen.status, 0) << gen.output;
    // Mode 2 Form 2 sectors of 2352 bytes: 24 bytes of sync, header and
    // subheader, then 2324 bytes of user data.
    const auto image = test::readFile(dir.file("disc.bin"));
    // Joining only the user data of each sector rebuilds the file's byte run, so a block that
    // crosses a sector boundary is still found.
    std::vector<std::uint8_t> data;
    for (std::size_t s = 0; s + 2352 <= image.size(); s += 2352)
        data.insert(data.end(), image.begin() + std::ptrdiff_t(s + 24), image.begin() + std::ptrdiff_t(s + 24 + 2324));
    const auto theirs = scanAddresses(data);
    const auto ours = scanAddresses(test::readFile(out));
    ASSERT_EQ(theirs.size(), ours.size());
    // Requiring at least two blocks keeps the comparison from passing on files that have no scan
    // information.
    ASSERT_GE(ours.size(), 2u);
    for (std::size_t k = 0; k < ours.size(); ++k) {
        EXPECT_EQ(theirs[k][0], ours[k][0]) << "previous of I picture " << k;
        EXPECT_EQ(theirs[k][1], ours[k][1]) << "next of I picture " << k;
        EXPECT_EQ(theirs[k][2], ours[k][2]) << "backward of I picture " << k;
        EXPECT_EQ(theirs[k][3], ours[k][3]) << "forward of I picture " << k;
    }
}

// A PAL-rate case and an NTSC case at 30000/1001, about 29.97 frames per second.
const Case kSvcdCases[] = {{"Svcd", kStreamSvcd, "svcd.m2v", 25, "svcd"},
                           {"SvcdNtsc", kStreamSvcd, "ntsc.m2v", 30000.0 / 1001, "svcd"}};
// Names each instantiated test after its Case.
auto caseName = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Vcd, MuxAcceptance, ::testing::Values(Case{"Vcd", kStreamVcd, "vcd.m1v", 25, "vcd2"}), caseName);
INSTANTIATE_TEST_SUITE_P(Svcd, MuxAcceptance, ::testing::ValuesIn(kSvcdCases), caseName);
// The scan-offset comparison is instantiated only with the SVCD cases.
INSTANTIATE_TEST_SUITE_P(, SvcdAcceptance, ::testing::ValuesIn(kSvcdCases), caseName);

}  // namespace
}  // namespace qorva
