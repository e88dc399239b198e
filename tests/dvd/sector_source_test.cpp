#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "dvd/ifo_parser.h"
#include "dvd/sector_source.h"
#include "dvd_test_util.h"

namespace qorva {
namespace {

using test::kIso;
using test::kVideoTs;

const std::vector<std::string> kVobs = {kVideoTs + "/VTS_01_1.VOB", kVideoTs + "/VTS_01_2.VOB"};

// The title set's VOB files as one address space.
std::vector<std::uint8_t> vobSet(const std::vector<std::string>& files) {
    std::vector<std::uint8_t> all;
    for (const auto& f : files) {
        auto d = test::readFile(f);
        all.insert(all.end(), d.begin(), d.end());
    }
    return all;
}

// The bytes a title should deliver: its cells in cell order (blanked ones skipped).
std::vector<std::uint8_t> cellBytes(const StreamTitle& t, const std::vector<std::uint8_t>& set) {
    std::vector<std::uint8_t> out;
    for (const StreamCell& c : t.cells) {
        if (c.blanked()) continue;
        out.insert(out.end(), set.begin() + static_cast<std::ptrdiff_t>(c.firstSector) * 2048,
                   set.begin() + (static_cast<std::ptrdiff_t>(c.lastSector) + 1) * 2048);
    }
    return out;
}

std::vector<std::uint8_t> readTitle(SectorSource& src, int* last = nullptr) {
    std::vector<std::uint8_t> out;
    std::uint8_t buf[4096];
    int n;
    while ((n = src.read(buf)) > 0) out.insert(out.end(), buf, buf + n);
    if (last) *last = n;
    return out;
}

StreamTable fixtureTable() {
    StreamTable t;
    EXPECT_TRUE(IfoParser().parse(kVideoTs + "/VTS_01_0.IFO", t));
    return t;
}

struct Mode {
    const char* name;
    ReadAheadPlace place;
    bool buffering;
    bool throughImage;
};

class WholeTitle : public ::testing::TestWithParam<Mode> {};

// The must-show: a whole title read through the sector source equals its
// cells' bytes in cell order, across the VOB file boundary, in every mode.
TEST_P(WholeTitle, EqualsCellsInOrder) {
    const Mode m = GetParam();
    test::Recorder rec(true);
    test::TempDir tmp;
    StreamTable table = fixtureTable();
    const auto set = vobSet(kVobs);
    for (int pgc : {0, 1}) {
        SCOPED_TRACE(pgc);
        SectorSourceParams p;
        p.files = kVobs;
        if (m.throughImage) p.files = {kIso + "/VIDEO_TS/VTS_01_1.VOB", kIso + "/VIDEO_TS/VTS_01_2.VOB"};
        p.directAccess = m.throughImage;
        p.title = pgc;
        p.readAheadMegabytes = 1;  // 512-sector stretches: title 0 (576 sectors) needs two
        p.readAheadPlace = m.place;
        p.readAheadFolder = tmp.path;
        SectorSource src;
        ASSERT_EQ(src.open(p, &table), 1);
        ASSERT_EQ(src.fileCount(), 2);
        // Title 0's second cell crosses from the first VOB file into the second.
        if (pgc == 0) {
            EXPECT_GT(src.fileSectors(0), table.titles[0].cells[1].firstSector);
            EXPECT_LT(src.fileSectors(0), table.titles[0].cells[1].lastSector);
        }
        EXPECT_EQ(src.currentSector(), table.titles[pgc].cells[0].firstSector);
        src.setBuffering(m.buffering);
        // The read-ahead file is created exclusively and unlinked at once:
        // nothing of it can be seen (or replaced) in the folder.
        DIR* d = ::opendir(tmp.path.c_str());
        int entries = 0;
        while (dirent* e = ::readdir(d)) entries += e->d_name[0] != '.';
        ::closedir(d);
        EXPECT_EQ(entries, 0);

        int last = 99;
        auto got = readTitle(src, &last);
        EXPECT_EQ(last, 0);
        auto want = cellBytes(table.titles[pgc], set);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
        EXPECT_NEAR(table.titles[pgc].totalSeconds, pgc == 0 ? 6.0 : 2.0, 0.05);
        EXPECT_EQ(src.currentSector(), table.titles[pgc].cells[0].firstSector + want.size() / 2048);
    }
    EXPECT_TRUE(rec.shown.empty());
    // Which refills ran: locate mode reads 16 sectors, buffered modes a stretch.
    int locate = 0, buffered = 0;
    for (const auto& t : rec.traceLines) {
        locate += t.rfind("Locate mode : Diff Lba = ", 0) == 0;
        const char* line = m.place == ReadAheadPlace::HardDisk ? "HDD  mode : Diff Lba = " : "RAM  mode : Diff Lba = ";
        buffered += t.rfind(line, 0) == 0;
    }
    if (m.buffering) {
        // Title 0 in two stretches, title 1 in one, and for each the refill
        // that finds the title's end.
        EXPECT_EQ(buffered, 2 + 1 + 2);
        EXPECT_EQ(locate, 0);
    } else {
        EXPECT_EQ(locate, (576 + 15) / 16 + (118 + 15) / 16 + 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, WholeTitle,
                         ::testing::Values(Mode{"Ram", ReadAheadPlace::Memory, true, false},
                                           Mode{"HardDisk", ReadAheadPlace::HardDisk, true, false},
                                           Mode{"Locate", ReadAheadPlace::Memory, false, false},
                                           Mode{"ImageRam", ReadAheadPlace::Memory, true, true},
                                           Mode{"ImageHardDisk", ReadAheadPlace::HardDisk, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Hand-made cell lists over the fixture's files.
StreamTable oneTitle(std::vector<StreamCell> cells) {
    StreamTable t;
    t.titles.resize(1);
    t.titles[0].cells = std::move(cells);
    return t;
}

StreamCell cell(std::uint32_t first, std::uint32_t last, std::uint8_t flag = 0x11, double secs = 1.0) {
    StreamCell c;
    c.firstSector = first;
    c.lastSector = last;
    c.vobId = 1;
    c.cellId = 1;
    c.flag = flag;
    c.seconds = secs;
    return c;
}

TEST(SectorSource, BackwardJumpAndAngles) {
    const auto set = vobSet(kVobs);
    for (ReadAheadPlace loc : {ReadAheadPlace::Memory, ReadAheadPlace::HardDisk}) {
        test::Recorder rec;
        // Backwards: 300..320 then 100..110, then across the file boundary.
        StreamTable t = oneTitle({cell(300, 320), cell(100, 110), cell(111, 290)});
        SectorSourceParams p;
        p.files = kVobs;
        p.readAheadPlace = loc;
        p.readAheadMegabytes = 1;
        SectorSource src;
        ASSERT_EQ(src.open(p, &t), 1);
        src.setBuffering(1);
        auto got = readTitle(src);
        EXPECT_TRUE(got == cellBytes(t.titles[0], set));
        ASSERT_EQ(process().warnings.size(), 1u);
        EXPECT_EQ(process().warnings[0], "Non consecutive block found: Jump to lba:100");
    }
    // Angle 2 of a three-angle block: the other angles are blanked and skipped.
    for (int angle : {1, 2, 3}) {
        StreamTable t = oneTitle({cell(0, 9), cell(10, 19, 0x31, 2), cell(20, 29, 0x32, 3), cell(30, 39, 0x33, 4),
                                  cell(40, 49)});
        SectorSourceParams p;
        p.files = kVobs;
        p.angle = angle;
        SectorSource src;
        ASSERT_EQ(src.open(p, &t), 1);
        const auto& c = t.titles[0].cells;
        for (int a = 1; a <= 3; ++a) EXPECT_EQ(c[static_cast<std::size_t>(a)].blanked(), a != angle);
        EXPECT_DOUBLE_EQ(t.titles[0].totalSeconds, 2.0 + 1 + angle);
        std::vector<std::uint8_t> want(30 * 2048);
        std::memcpy(&want[0], &set[0], 10 * 2048);
        std::memcpy(&want[10 * 2048], &set[static_cast<std::size_t>(10 * angle) * 2048], 10 * 2048);
        std::memcpy(&want[20 * 2048], &set[40 * 2048], 10 * 2048);
        EXPECT_TRUE(readTitle(src) == want) << angle;
    }
}

TEST(SectorSource, SeekReturnsToLocateMode) {
    test::Recorder rec(true);
    StreamTable table = fixtureTable();
    const auto set = vobSet(kVobs);
    SectorSourceParams p;
    p.files = kVobs;
    p.readAheadMegabytes = 1;
    SectorSource src;
    ASSERT_EQ(src.open(p, &table), 1);
    src.setBuffering(1);
    std::uint8_t buf[4096];
    ASSERT_EQ(src.read(buf), 4096);
    ASSERT_TRUE(src.seek(300));  // inside cell 2, in the second file
    EXPECT_EQ(src.openFileIndex(), 1);
    EXPECT_EQ(src.openFileOffset(), src.fileSectors(0));
    EXPECT_EQ(src.currentSector(), 300u);
    rec.traceLines.clear();
    ASSERT_EQ(src.read(buf), 4096);
    EXPECT_TRUE(std::equal(buf, buf + 4096, set.begin() + 300 * 2048));
    ASSERT_FALSE(rec.traceLines.empty());
    EXPECT_EQ(rec.traceLines.back().rfind("Locate mode", 0), 0u);
    auto rest = readTitle(src);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), set.begin() + 302 * 2048));
    EXPECT_EQ(rest.size(), (576u - 302) * 2048);
    EXPECT_FALSE(src.seek(694));  // beyond the files
    EXPECT_TRUE(src.seek(693));   // title set's last sector, outside title 0
    EXPECT_EQ(src.read(buf), 0);
}

TEST(SectorSource, ReopenStartsTheTitleAgain) {
    StreamTable table = fixtureTable();
    const auto want = cellBytes(table.titles[0], vobSet(kVobs));
    for (ReadAheadPlace loc : {ReadAheadPlace::Memory, ReadAheadPlace::HardDisk}) {
        SectorSourceParams p;
        p.files = kVobs;
        p.readAheadPlace = loc;
        p.readAheadMegabytes = 1;
        SectorSource src;
        ASSERT_EQ(src.open(p, &table), 1);
        src.setBuffering(1);
        std::uint8_t buf[4096];
        for (int i = 0; i < 100; ++i) ASSERT_EQ(src.read(buf), 4096);
        ASSERT_EQ(src.reopen(), 1);
        EXPECT_EQ(src.currentSector(), 0u);
        src.setBuffering(1);
        EXPECT_TRUE(readTitle(src) == want);
    }
}

TEST(SectorSource, ReadFailureSurfacesOnlyWhereTheDataEnds) {
    test::TempDir dir;
    const std::vector<std::string> files = {dir.path + "/VTS_01_1.VOB", dir.path + "/VTS_01_2.VOB"};
    for (std::size_t i = 0; i < 2; ++i) test::writeFile(files[i], test::readFile(kVobs[i]));
    StreamTable table = fixtureTable();
    const auto set = vobSet(kVobs);
    for (ReadAheadPlace loc : {ReadAheadPlace::Memory, ReadAheadPlace::HardDisk}) {
        test::Recorder rec;
        SectorSourceParams p;
        p.files = files;
        p.readAheadPlace = loc;
        p.readAheadMegabytes = 1;
        SectorSource src;
        ASSERT_EQ(src.open(p, &table), 1);
        const std::uint64_t first = src.fileSectors(0);
        src.setBuffering(1);
        // The second file loses all but 51 sectors after the open.
        ASSERT_EQ(::truncate(files[1].c_str(), 51 * 2048), 0);
        int last = 0;
        auto got = readTitle(src, &last);
        EXPECT_EQ(last, -1);
        EXPECT_EQ(src.failedSector(), first + 51);
        // Everything before the failed sector was delivered (in 4096-byte reads).
        EXPECT_EQ(got.size(), (first + 51) / 2 * 4096);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), set.begin()));
        EXPECT_FALSE(rec.shown.empty());
        // What failed in the user's words, with the file and the reason, then
        // the operation's own message.
        EXPECT_EQ(rec.shown[0].rfind("Cannot read \"", 0), 0u) << rec.shown[0];
        EXPECT_NE(rec.shown[0].find("shorter than when it was opened (fio_direct_read(winIO) failure)"), std::string::npos)
            << rec.shown[0];
        src.close();
        test::writeFile(files[1], test::readFile(kVobs[1]));
    }
}

// After a failed read only the unreadable run is passed: reading goes on at
// the first readable sector after it, in both read-ahead places, for runs of
// 1, 50 and 21 sectors (the last across the file boundary) and one at the
// end; every readable sector is delivered once, in order.
TEST(SectorSource, SkipUnreadablePassesOnlyTheRun) {
    const auto set = vobSet(kVobs);
    std::vector<std::uint8_t> want;
    for (std::uint32_t s = 0; s < set.size() / 2048; ++s) {
        bool bad = false;
        for (const SectorRange& r : test::kFixtureDamage) bad = bad || (s >= r.first && s <= r.last);
        if (!bad) want.insert(want.end(), set.begin() + s * 2048, set.begin() + (s + 1) * 2048);
    }
    for (ReadAheadPlace loc : {ReadAheadPlace::Memory, ReadAheadPlace::HardDisk}) {
        test::Recorder rec;
        test::InjectedFaults inj;
        inj.faults.add(kVobs[0], 3);
        inj.faults.add(kVobs[0], 100, 50);
        inj.faults.add(kVobs[0], 270, 7);
        inj.faults.add(kVobs[1], 0, 14);
        inj.faults.add(kVobs[1], 416);
        SectorSourceParams p;
        p.files = kVobs;
        p.readAheadPlace = loc;
        p.readAheadMegabytes = 1;
        SectorSource src;
        ASSERT_EQ(src.open(p, nullptr), 1);
        src.setBuffering(1);
        std::vector<std::uint8_t> got;
        std::vector<SectorRange> runs;
        std::uint8_t buf[4096];
        for (int n; (n = src.read(buf)) != 0;) {
            if (n > 0) {
                got.insert(got.end(), buf, buf + n);
                continue;
            }
            const std::uint32_t failed = src.failedSector();
            int failedReads = 0;
            const std::uint32_t resume = src.skipUnreadable(failedReads);
            ASSERT_GT(resume, failed);
            runs.push_back({failed, resume - 1});
        }
        EXPECT_EQ(runs, test::kFixtureDamage);
        EXPECT_TRUE(got == want) << got.size() / 2048 << " sectors delivered, " << want.size() / 2048 << " readable";
    }
}

TEST(SectorSource, OpenFailures) {
    StreamTable table = fixtureTable();
    {
        test::Recorder rec;
        SectorSourceParams p;
        p.files = {kVobs[0], kVideoTs + "/VTS_01_9.VOB"};
        SectorSource src;
        EXPECT_EQ(src.open(p, &table), 0);
        ASSERT_EQ(rec.shown.size(), 1u);
        EXPECT_EQ(rec.shown[0], errorText(50) + " \"" + kVideoTs + "/VTS_01_9.VOB\"");
    }
    {
        test::Recorder rec;
        SectorSourceParams p;
        p.files = kVobs;
        p.readAheadPlace = ReadAheadPlace::HardDisk;
        p.readAheadFolder = "/nonexistent/folder";
        SectorSource src;
        EXPECT_EQ(src.open(p, &table), 0);
        ASSERT_EQ(rec.shown.size(), 1u);
        EXPECT_EQ(rec.shown[0], errorText(54));
    }
    {
        test::Recorder rec;
        SectorSourceParams p;
        p.files = {kVobs[0]};  // the second VOB file is missing: title 1 lies beyond
        p.title = 1;
        SectorSource src;
        EXPECT_EQ(src.open(p, &table), 0);
        ASSERT_EQ(rec.shown.size(), 1u);
        EXPECT_NE(rec.shown[0].find("beyond"), std::string::npos);
    }
#ifndef __SANITIZE_ADDRESS__  // the sanitizer aborts on such a request instead of returning null
    {
        test::Recorder rec;
        SectorSourceParams p;
        p.files = kVobs;
        p.readAheadMegabytes = 1 << 30;  // 2^30 MiB cannot be allocated
        SectorSource src;
        EXPECT_EQ(src.open(p, &table), 0);
        ASSERT_EQ(rec.shown.size(), 1u);
        EXPECT_EQ(rec.shown[0], errorText(55));
    }
#endif
}

class RecordingProgress : public ProgressSink {
public:
    void begin(std::string_view t) override { texts.emplace_back(t); ++begins; }
    void step(std::string_view t, int percent) override {
        texts.emplace_back(t);
        percents.push_back(percent);
        if (stopAfter && percents.size() == stopAfter) process().stop.request();
    }
    void end() override { ++ends; }
    std::vector<std::string> texts;
    std::vector<int> percents;
    int begins = 0, ends = 0;
    std::size_t stopAfter = 0;
};

// Long fills show their progress; a stop ends the fill early. Sparse files
// keep this cheap (12000 sectors of zeros, 3 GiB beyond the start).
TEST(SectorSource, LongFillsShowProgressAndStop) {
    test::TempDir dir;
    const std::string path = dir.path + "/big.vob";
    const std::uint32_t start = (3u << 30) / 2048;  // beyond 2 GiB
    int fd = ::open(path.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, (static_cast<off_t>(start) + 12000) * 2048), 0);
    std::uint8_t mark[2048];
    std::memset(mark, 0x5A, sizeof mark);
    ASSERT_EQ(::pwrite(fd, mark, 2048, static_cast<off_t>(start) * 2048), 2048);
    ::close(fd);

    for (bool stop : {false, true}) {
        test::Recorder rec;
        RecordingProgress progress;
        progress.stopAfter = stop ? 2 : 0;
        process().progress = &progress;
        process().stop.clear();
        StreamTable t = oneTitle({cell(start, start + 11999)});
        SectorSourceParams p;
        p.files = {path};
        p.readAheadMegabytes = 24;  // 12288 sectors: the whole cell in one stretch
        SectorSource src;
        ASSERT_EQ(src.open(p, &t), 1);
        src.setBuffering(1);
        std::vector<std::uint8_t> got;
        if (stop) {
            // The stop ends the fill after two progress steps (2048 sectors).
            std::uint8_t buf[4096];
            int reads = 0;
            while (progress.begins == 1 || reads == 0) {
                if (src.read(buf) != 4096) break;
                if (reads++ == 0) got.assign(buf, buf + 4096);
                if (progress.begins > 1) break;
            }
            EXPECT_EQ(reads, 1024 + 1);  // the 1025th read needed a new fill
        } else {
            got = readTitle(src);
        }
        process().progress = nullptr;
        process().stop.clear();
        ASSERT_FALSE(got.empty());
        EXPECT_TRUE(std::equal(mark, mark + 2048, got.begin()));
        EXPECT_EQ(progress.texts.at(0), errorText(73));
        EXPECT_EQ(progress.texts.at(1), errorText(73) + " [2 MB]");
        if (!stop) {
            EXPECT_EQ(progress.begins, 1);
            EXPECT_EQ(progress.ends, 1);
            EXPECT_EQ(got.size(), 12000u * 2048);
            EXPECT_EQ(progress.percents.size(), 11u);
            EXPECT_EQ(progress.percents.back(), 11264 * 100 / 12288);
        }
    }
}

TEST(SectorSource, WithoutTitleReadsTheFilesWhole) {
    SectorSourceParams p;
    p.files = kVobs;
    SectorSource src;
    ASSERT_EQ(src.open(p, nullptr), 1);
    EXPECT_TRUE(readTitle(src) == vobSet(kVobs));
}

}  // namespace
}  // namespace qorva
