// SVCD scan offsets: the address encoding, the jump distance, and the pass
// over real multiplexed files, checked against the I-picture sectors the
// pack walker finds on its own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <fstream>

#include "base/services.h"
#include "mux/scan_offsets.h"
#include "tests/base/test_support.h"
#include "tests/mux/mux_test_util.h"

namespace qorva {
namespace {

using Bytes3 = std::array<std::uint8_t, 3>;

TEST(ScanOffsets, SectorAddressesInBcd) {
    const struct {
        std::uint32_t sector;
        Bytes3 bytes;
    } cases[] = {
        {0, {0x00, 0x80, 0x80}},
        {75, {0x00, 0x81, 0x80}},
        {4574, {0x01, 0x80, 0xF4}},       // 1 min 0 s 74
        {449999, {0x99, 0xD9, 0xF4}},     // 99 min 59 s 74, the last that fits
        {450000, {0xFF, 0xFF, 0xFF}},     // 100 minutes: no address
    };
    for (const auto& c : cases) EXPECT_EQ(scanOffsetBytes(c.sector), c.bytes) << c.sector;
}

TEST(ScanOffsets, JumpDistanceIsSevenSecondsOfGops) {
    EXPECT_EQ(scanJumpDistance(23.976, false), 12);
    EXPECT_EQ(scanJumpDistance(24, false), 12);
    EXPECT_EQ(scanJumpDistance(25, false), 12);
    EXPECT_EQ(scanJumpDistance(29.97, false), 14);
    EXPECT_EQ(scanJumpDistance(30, false), 14);
    EXPECT_EQ(scanJumpDistance(29.97, true), 12);  // 3:2 pulldown counts as 24
}

// The 12 offset bytes of every scan-information block in the file, in order.
std::vector<std::array<std::uint8_t, 12>> scanRecords(const std::vector<std::uint8_t>& f) {
    std::vector<std::array<std::uint8_t, 12>> out;
    for (std::size_t i = 0; i + 18 <= f.size(); ++i) {
        if (f[i] || f[i + 1] || f[i + 2] != 1 || f[i + 3] != 0xB2 || f[i + 4] != 0x10 || f[i + 5] != 0x0E) continue;
        std::array<std::uint8_t, 12> r;
        std::copy(f.begin() + static_cast<std::ptrdiff_t>(i + 6), f.begin() + static_cast<std::ptrdiff_t>(i + 18),
                  r.begin());
        out.push_back(r);
    }
    return out;
}

std::array<std::uint8_t, 12> expectedRecord(const std::vector<std::uint32_t>& s, int k, int n) {
    const int count = static_cast<int>(s.size());
    const Bytes3 none = {0xFF, 0xFF, 0xFF};
    const Bytes3 parts[4] = {k > 0 ? scanOffsetBytes(s[k - 1]) : none,
                             k + 1 < count ? scanOffsetBytes(s[k + 1]) : none,
                             scanOffsetBytes(s[std::max(k - n, 0)]), scanOffsetBytes(s[std::min(k + n, count - 1)])};
    std::array<std::uint8_t, 12> r;
    for (int i = 0; i < 12; ++i) r[i] = parts[i / 3][i % 3];
    return r;
}

struct Recorder : ProgressSink {
    std::vector<std::string> steps;
    int begun = 0, ended = 0;
    void begin(std::string_view) override { ++begun; }
    void step(std::string_view text, int) override { steps.emplace_back(text); }
    void end() override { ++ended; }
};

TEST(ScanOffsets, MultiplexedSvcdGetsTheWalkersISectors) {
    const struct {
        const char* video;
        double fps;
        int n;
    } cases[] = {{"svcd.m2v", 25, 12}, {"ntsc.m2v", 30000.0 / 1001, 14}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.video);
        test::ScratchDir dir;
        test::PromptScope prompts;
        Recorder progress;
        ProgressSink* saved = process().progress;
        process().progress = &progress;
        const auto& v = test::fixtureStream(c.video, c.fps);
        const auto& a = test::fixtureStream("audio.mp2", c.fps);
        const std::string out = dir.file("out.mpg");
        const test::MuxRun run = test::muxStreams(test::paramsFor(kStreamSvcd, c.fps), v, a, out);
        process().progress = saved;
        ASSERT_EQ(run.finishResult, 1);
        EXPECT_TRUE(prompts.prompt.shown.empty());
        const auto file = test::readFile(out);
        const auto walked = test::iPictureSectorsOf(test::walkPacks(file));
        const auto records = scanRecords(file);
        ASSERT_EQ(records.size(), walked.size());
        ASSERT_GE(walked.size(), 2u);
        for (int k = 0; k < static_cast<int>(walked.size()); ++k)
            EXPECT_EQ(records[k], expectedRecord(walked, k, c.n)) << "I picture " << k;
        EXPECT_EQ(progress.begun, 1);
        EXPECT_EQ(progress.ended, 1);
        ASSERT_FALSE(progress.steps.empty());
        EXPECT_EQ(progress.steps.front(), "Computing SVCD scan offsets :   0 %");
        EXPECT_EQ(progress.steps.back(), "Scan offset done");
    }
}

// A small file holding scan blocks (and decoys) at known places.
std::string writeBlocks(const test::ScratchDir& dir, int blocks, bool decoys) {
    std::vector<std::uint8_t> f(64, 0x55);
    for (int b = 0; b < blocks; ++b) {
        if (decoys) {  // same tag, wrong length; and a user data of another kind
            f.insert(f.end(), {0x00, 0x00, 0x01, 0xB2, 0x10, 0x0F, 1, 2, 3});
            f.insert(f.end(), {0x00, 0x00, 0x01, 0xB2, 0x11, 0x0E, 1, 2, 3});
        }
        f.insert(f.end(), {0x00, 0x00, 0x01, 0xB2, 0x10, 0x0E});
        f.insert(f.end(), {0x00, 0x80, 0x80, 0x00, 0x80, 0x80, 0x00, 0x80, 0x80, 0x00, 0x80, 0x80});
        f.insert(f.end(), 100, 0x55);
    }
    const std::string name = dir.file("blocks.mpg");
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
    return name;
}

int runPass(const std::string& name, const std::vector<std::uint32_t>& sectors, double fps = 25) {
    const int fd = ::open(name.c_str(), O_WRONLY);
    const int r = writeScanOffsets(fd, name, sectors, fps, false);
    ::close(fd);
    return r;
}

TEST(ScanOffsets, DecoysSkippedAndNeighboursFilled) {
    test::ScratchDir dir;
    test::PromptScope prompts;
    const std::string name = writeBlocks(dir, 100, true);
    std::vector<std::uint32_t> sectors;
    for (std::uint32_t k = 0; k < 100; ++k) sectors.push_back(10 + 30 * k);
    ASSERT_EQ(runPass(name, sectors), 1);
    EXPECT_TRUE(prompts.prompt.shown.empty());
    const auto records = scanRecords(test::readFile(name));
    ASSERT_EQ(records.size(), 100u);
    // k = 5 at 25 fps (n = 12): backward is entry 0, forward entry 17.
    EXPECT_EQ(records[5], expectedRecord(sectors, 5, 12));
    EXPECT_EQ(Bytes3({records[5][6], records[5][7], records[5][8]}), scanOffsetBytes(10));
    EXPECT_EQ(Bytes3({records[5][9], records[5][10], records[5][11]}), scanOffsetBytes(10 + 30 * 17));
    for (int k = 0; k < 100; ++k) EXPECT_EQ(records[k], expectedRecord(sectors, k, 12)) << k;
}

TEST(ScanOffsets, SingleIPictureHasNoNeighbours) {
    test::ScratchDir dir;
    const std::string name = writeBlocks(dir, 1, false);
    ASSERT_EQ(runPass(name, {4574}), 1);
    const auto records = scanRecords(test::readFile(name));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], (std::array<std::uint8_t, 12>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x80, 0xF4, 0x01,
                                                          0x80, 0xF4}));
}

TEST(ScanOffsets, FailuresShowTheirMessage) {
    test::ScratchDir dir;
    {
        // Fewer blocks than I pictures: the ones found are written, then the message.
        test::PromptScope prompts;
        const std::string name = writeBlocks(dir, 3, false);
        EXPECT_EQ(runPass(name, {1, 2, 3, 4, 5}), 0);
        ASSERT_EQ(prompts.prompt.shown.size(), 1u);
        EXPECT_EQ(prompts.prompt.shown[0].text, "Could not find User Data at I-frame 3 in file " + name + ".");
        EXPECT_EQ(scanRecords(test::readFile(name))[2], expectedRecord({1, 2, 3, 4, 5}, 2, 12));
    }
    {
        test::PromptScope prompts;
        const std::string name = dir.file("gone.mpg");
        EXPECT_EQ(writeScanOffsets(-1, name, std::vector<std::uint32_t>{1}, 25, false), 0);
        ASSERT_EQ(prompts.prompt.shown.size(), 1u);
        EXPECT_EQ(prompts.prompt.shown[0].text, "MPEGEnc: Unable to open file " + name + " for reading.");
    }
    {
        // The write handle is not writable.
        test::PromptScope prompts;
        const std::string name = writeBlocks(dir, 2, false);
        const int fd = ::open(name.c_str(), O_RDONLY);
        EXPECT_EQ(writeScanOffsets(fd, name, std::vector<std::uint32_t>{1, 2}, 25, false), 0);
        ::close(fd);
        ASSERT_EQ(prompts.prompt.shown.size(), 1u);
        EXPECT_EQ(prompts.prompt.shown[0].text, "Unable to write to program file " + name + ".");
    }
}

}  // namespace
}  // namespace qorva
