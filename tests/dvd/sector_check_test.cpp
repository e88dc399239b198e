// Damaged discs: injected unreadable sectors and the sector check.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "dvd/fio.h"
#include "dvd/sector_check.h"
#include "dvd/udf.h"
#include "platform/raw_disc.h"
#include "platform/sector_faults.h"
#include "tests/dvd/dvd_test_util.h"

namespace qorva {
namespace {

using test::InjectedFaults;
using test::kFixtureDamage;
using test::kIso;
using test::kVideoTs;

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
    EXPECT_EQ(fio.directRead(buf.data(), 1), -1);
    ASSERT_EQ(rec.shown.size(), 1u);
    // What failed in the user's words, with the file and the reason, then
    // the operation's own message.
    EXPECT_EQ(rec.shown[0].rfind("Cannot read \"", 0), 0u) << rec.shown[0];
    EXPECT_NE(rec.shown[0].find("Input/output error (fio_direct_read(winIO) failure)"), std::string::npos) << rec.shown[0];
    ASSERT_TRUE(fio.seekSector(8));
    EXPECT_EQ(fio.directRead(buf.data(), 8), 8);
    // Byte reads through the 32 KiB buffer fail too.
    ASSERT_TRUE(fio.seekSector(0));
    EXPECT_EQ(fio.read(buf.data(), 100), -1);
}

TEST(SectorCheck, AddRangeKeepsSortedDisjointRanges) {
    std::vector<SectorRange> r;
    for (std::uint32_t s : {9u, 5u, 7u, 6u, 20u, 8u, 19u}) addSectorRange(r, {s, s});
    EXPECT_EQ(r, (std::vector<SectorRange>{{5, 9}, {19, 20}}));
    addSectorRange(r, {0, 30});
    EXPECT_EQ(r, (std::vector<SectorRange>{{0, 30}}));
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
    EXPECT_EQ(check.unreadable, kFixtureDamage);
    EXPECT_FALSE(check.stopped);
}

}  // namespace
}  // namespace qorva
