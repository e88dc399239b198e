// The `qorva info --check` report of a damaged image and the damaged-disc
// report's ranges and time codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "app/damage_report.h"
#include "app/info_report.h"
#include "dvd/udf.h"
#include "platform/raw_disc.h"
#include "tests/dvd/dvd_test_util.h"

namespace qorva {
namespace {

using test::InjectedFaults;
using test::kFixtureDamage;
using test::kIso;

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
    for (const SectorRange& r : kFixtureDamage) {
        for (std::uint32_t s = r.first; s <= r.last; ++s)
            inj.faults.add(kIso, s < 277 ? lba1 + s : lba2 + (s - 277));
    }
    std::ostringstream out;
    ASSERT_TRUE(infoReport(out, {kIso}, 0, false, true, outcome));
    EXPECT_EQ(outcome, InfoCheck::Damaged);
    const std::string text = out.str();
    EXPECT_EQ(rangesListed(text), kFixtureDamage) << text;
    EXPECT_NE(text.find("4 unreadable ranges: 73 sectors, 149504 bytes, "), std::string::npos) << text;
    EXPECT_NE(text.find("  sectors 270-290 (21 sectors, 43008 bytes): VTS_01_1.VOB sectors 270-276, "
                        "VTS_01_2.VOB sectors 0-13; title 0 "),
              std::string::npos)
        << text;
    // The failure once for each damaged file, naming it.
    ASSERT_EQ(rec.shown.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(rec.shown[i].rfind("Cannot read \"", 0), 0u) << rec.shown[i];
        EXPECT_NE(rec.shown[i].find(i == 0 ? "VTS_01_1.VOB\"" : "VTS_01_2.VOB\""), std::string::npos) << rec.shown[i];
        EXPECT_NE(rec.shown[i].find("(fio_direct_read(aspi) failure)"), std::string::npos) << rec.shown[i];
    }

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
