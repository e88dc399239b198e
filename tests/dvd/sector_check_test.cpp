// Damaged discs: injected unreadable sectors, the sector check and the
// `qorva info --check` report.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "app/damage_report.h"
#include "app/info_report.h"
#include "dvd/fio.h"
#include "dvd/sector_check.h"
#include "dvd/udf.h"
#include "platform/raw_disc.h"
#include "platform/sector_faults.h"
#include "dvd_test_util.h"

namespace qorva {
namespace {

using test::kIso;
using test::kVideoTs;

// Installs a fault list for the length of a test.
struct InjectedFaults {
    SectorFaults faults;
    InjectedFaults() { process().sectorFaults = &faults; }
    ~InjectedFaults() { process().sectorFaults = nullptr; }
};

TEST(SectorFaults, RangesMergeAndAnswerTheFirstBadSector) {
    SectorFaults f;
    f.add("a", 10, 5);   // 10-14
    f.add("a", 15, 1);   // touches: 10-15
    f.add("a", 30, 10);  // 30-39
    f.add("", 100);      // every medium
    EXPECT_EQ(f.firstUnreadable("a", 0, 10), -1);
    EXPECT_EQ(f.firstUnreadable("a", 0, 11), 10);
    EXPECT_EQ(f.firstUnreadable("a", 15, 1), 15);
    EXPECT_EQ(f.firstUnreadable("a", 16, 14), -1);
    EXPECT_EQ(f.firstUnreadable("a", 20, 100), 30);
    EXPECT_EQ(f.firstUnreadable("a", 35, 1), 35);
    EXPECT_EQ(f.firstUnreadable("b", 10, 5), -1);
    EXPECT_EQ(f.firstUnreadable("b", 99, 2), 100);
    EXPECT_EQ(f.firstUnreadable("a", 40, 100), 100);
    f.add("a", 5, 30);  // swallows 10-15 and joins 30-39
    EXPECT_EQ(f.firstUnreadable("a", 36, 1), 36);
    EXPECT_EQ(f.firstUnreadable("a", 4, 1), -1);
}

TEST(SectorFaults, RawDiscFailsTheWholeCommandAndFioShowsItsMessage) {
    test::Recorder rec;
    RawDisc disc;
    ASSERT_TRUE(disc.open(kIso));
    SectorFaults f;
    f.add(kIso, 20, 2);
    disc.setFaults(&f);
    std::vector<std::uint8_t> buf(16 * 2048);
    EXPECT_EQ(disc.read(0, 16, buf.data()), 16);
    EXPECT_EQ(disc.read(10, 16, buf.data()), -1);
    EXPECT_EQ(disc.read(22, 16, buf.data()), 16);
    disc.setFaults(nullptr);
    EXPECT_EQ(disc.read(10, 16, buf.data()), 16);

    InjectedFaults inj;
    inj.faults.add(kVideoTs + "/VTS_01_1.VOB", 7);
    Fio fio;
    ASSERT_TRUE(fio.open(kVideoTs + "/VTS_01_1.VOB", false));
    EXPECT_EQ(fio.directRead(buf.data(), 7), 7);
    EXPECT_EQ(fio.directRead(buf.data(), 1), -2);
    ASSERT_EQ(rec.shown.size(), 1u);
    EXPECT_EQ(rec.shown[0], "fio_direct_read(winIO) failure");
    fio.seekSector(8);
    EXPECT_EQ(fio.directRead(buf.data(), 8), 8);
    // Byte reads through the 32 KiB buffer fail too.
    fio.seekSector(0);
    EXPECT_EQ(fio.read(buf.data(), 100), -2);
}

TEST(SectorCheck, AddRangeKeepsSortedDisjointRanges) {
    std::vector<SectorRange> r;
    for (std::uint32_t s : {9u, 5u, 7u, 6u, 20u, 8u, 19u}) addSectorRange(r, {s, s});
    EXPECT_EQ(r, (std::vector<SectorRange>{{5, 9}, {19, 20}}));
    addSectorRange(r, {0, 30});
    EXPECT_EQ(r, (std::vector<SectorRange>{{0, 30}}));
}

// The VOB files of title set 1: 277 + 417 sectors; title 1 crosses the file boundary.
const std::vector<SectorRange> kDamage = {{3, 3}, {100, 149}, {270, 290}, {693, 693}};

std::vector<SectorRange> rangesListed(const std::string& report) {
    std::vector<SectorRange> r;
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        unsigned first = 0, last = 0;
        char paren = 0;
        if (std::sscanf(line.c_str(), "  sectors %u-%u %c", &first, &last, &paren) == 3 && paren == '(')
            r.push_back({first, last});
    }
    return r;
}

TEST(SectorCheck, FolderFindsExactlyTheInjectedSectors) {
    test::Recorder rec;
    InjectedFaults inj;
    const std::string vob1 = kVideoTs + "/VTS_01_1.VOB", vob2 = kVideoTs + "/VTS_01_2.VOB";
    inj.faults.add(vob1, 3);
    inj.faults.add(vob1, 100, 50);
    inj.faults.add(vob1, 270, 7);
    inj.faults.add(vob2, 0, 14);
    inj.faults.add(vob2, 416);
    SectorCheck check;
    ASSERT_TRUE(checkSectors({vob1, vob2}, false, check));
    EXPECT_EQ(check.sectorsRead, 694u);
    EXPECT_EQ(check.unreadable, kDamage);
    EXPECT_FALSE(check.stopped);
}

TEST(InfoCheck, ImageWithBadSectorsListsExactlyThoseRanges) {
    test::Recorder rec;
    // Where the two VOB files lie in the image.
    RawDisc disc;
    ASSERT_TRUE(disc.open(kIso));
    UdfReader udf(disc);
    auto vob1 = udf.find("VIDEO_TS/VTS_01_1.VOB"), vob2 = udf.find("VIDEO_TS/VTS_01_2.VOB");
    ASSERT_TRUE(vob1 && vob2);
    ASSERT_EQ(vob1->extents.size(), 1u);
    ASSERT_EQ(vob2->extents.size(), 1u);
    const std::uint32_t lba1 = vob1->extents[0].lba, lba2 = vob2->extents[0].lba;

    // A clean image first: the report without --check is unchanged by it.
    std::ostringstream plain, clean;
    InfoCheck outcome;
    ASSERT_TRUE(infoReport(plain, {kIso}, 0, false));
    ASSERT_TRUE(infoReport(clean, {kIso}, 0, false, true, outcome));
    EXPECT_EQ(outcome, InfoCheck::Clean);
    EXPECT_EQ(clean.str().substr(0, plain.str().size()), plain.str());
    EXPECT_NE(clean.str().find("\nSector check of title set 1: 694 sectors read\nNo unreadable sectors.\n"),
              std::string::npos)
        << clean.str();

    InjectedFaults inj;
    for (const SectorRange& r : kDamage) {
        for (std::uint32_t s = r.first; s <= r.last; ++s)
            inj.faults.add(kIso, s < 277 ? lba1 + s : lba2 + (s - 277));
    }
    std::ostringstream out;
    ASSERT_TRUE(infoReport(out, {kIso}, 0, false, true, outcome));
    EXPECT_EQ(outcome, InfoCheck::Damaged);
    const std::string text = out.str();
    EXPECT_EQ(rangesListed(text), kDamage) << text;
    EXPECT_NE(text.find("4 unreadable ranges: 73 sectors, 149504 bytes, "), std::string::npos) << text;
    EXPECT_NE(text.find("  sectors 270-290 (21 sectors, 43008 bytes): VTS_01_1.VOB sectors 270-276, "
                        "VTS_01_2.VOB sectors 0-13; title 0 "),
              std::string::npos)
        << text;
    EXPECT_EQ(rec.shown, std::vector<std::string>{"fio_direct_read(aspi) failure"});

    // JSON: the same ranges as the report's "check" member.
    std::ostringstream js;
    ASSERT_TRUE(infoReport(js, {kIso}, 0, true, true, outcome));
    EXPECT_NE(js.str().find("\"check\": {\"sectors\": 694, \"stopped\": false, \"unreadable\": [\n"
                            "    {\"first\": 3, \"last\": 3, \"sectors\": 1, \"bytes\": 2048, \"titles\": [{\"title\": 0, "),
              std::string::npos)
        << js.str();
    EXPECT_EQ(js.str().substr(js.str().size() - 5), "]}\n}\n");
}

TEST(DamageReport, TimeCodesFollowTheCellsLinearly) {
    StreamTable table;
    StreamTitle t;
    t.cells = {{0, 99, 1, 1, 0, 0, 4.0}, {100, 199, 1, 2, 0, 0, 2.0}, {300, 399, 1, 3, 0, 1, 10.0}};
    table.titles.push_back(t);
    auto spans = locateInTitles({50, 149}, table);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_DOUBLE_EQ(spans[0].start, 2.0);
    EXPECT_DOUBLE_EQ(spans[0].end, 5.0);
    EXPECT_DOUBLE_EQ(spans[0].seconds, 3.0);
    // A gap between cells costs no playing time.
    spans = locateInTitles({200, 299}, table);
    EXPECT_TRUE(spans.empty());
    spans = locateInTitles({190, 309}, table);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_NEAR(spans[0].seconds, 0.2 + 1.0, 1e-9);
    EXPECT_EQ(timeCode(3725.456), "01:02:05.46");
}

}  // namespace
}  // namespace qorva

namespace qorva {
namespace {

TEST(DamageReport, RangesAreCutAtTheEndOfTheFiles) {
    std::vector<CheckedFile> files = {{"/x/VTS_01_1.VOB", 100}, {"/x/VTS_01_2.VOB", 50}};
    StreamTable table;
    StreamTitle t;
    t.cells = {{0, 149, 1, 1, 0, 0, 15.0}};
    table.titles.push_back(t);
    std::ostringstream out;
    writeDamageReport(out, {{90, 109}, {140, 5000}, {6000, 7000}}, files, table, 0);
    EXPECT_EQ(out.str(),
              "2 unreadable ranges: 30 sectors, 61440 bytes, 3.00 s of playing time\n"
              "  sectors 90-109 (20 sectors, 40960 bytes): VTS_01_1.VOB sectors 90-99, VTS_01_2.VOB sectors 0-9; "
              "title 0 00:00:09.00-00:00:11.00 (2.00 s)\n"
              "  sectors 140-149 (10 sectors, 20480 bytes): VTS_01_2.VOB sectors 40-49; title 0 00:00:14.00-00:00:15.00 (1.00 s)\n");
}

}  // namespace
}  // namespace qorva
