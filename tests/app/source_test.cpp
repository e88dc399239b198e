#include <gtest/gtest.h>

#include <sstream>

#include "app/info_report.h"
#include "app/source.h"
#include "tests/dvd/dvd_test_util.h"

namespace qorva {
namespace {

using test::kDvd;
using test::kIso;
using test::kVideoTs;

// The report from "Title set N (...)" on, without that line (it names the path).
std::string titlesPart(const std::string& report) {
    std::size_t at = report.find("\nTitle set ");
    if (at == std::string::npos) return {};
    std::size_t nl = report.find('\n', at + 1);
    return report.substr(nl);
}

std::string info(const std::vector<std::string>& in, int vts = 0, bool json = false) {
    std::ostringstream out;
    EXPECT_TRUE(infoReport(out, in, vts, json));
    return out.str();
}

// The must-show: the same titles from the folder, the disc root, the ISO
// image and the IFO file, with title texts and audio names as they should be.
TEST(Source, SameTitlesFromFolderImageAndIfo) {
    test::Recorder rec;
    const std::string folder = info({kVideoTs});
    const std::string titles = titlesPart(folder);
    ASSERT_FALSE(titles.empty());
    EXPECT_NE(titles.find("Title 0: [00] Length:00:00:06"), std::string::npos);
    EXPECT_NE(titles.find("Title 1: [01] Length:00:00:02"), std::string::npos);
    EXPECT_NE(titles.find("0: English AC3 6ch (0x80)"), std::string::npos);
    EXPECT_NE(titles.find("1: Deutsch AC3 2ch (0x81)"), std::string::npos);
    EXPECT_NE(titles.find("[1] English (0x20)"), std::string::npos);
    EXPECT_NE(folder.find("  * VTS 1: 2 title(s)"), std::string::npos);
    EXPECT_EQ(titlesPart(info({kDvd})), titles);
    EXPECT_EQ(titlesPart(info({kIso})), titles);
    EXPECT_EQ(titlesPart(info({kVideoTs + "/VTS_01_0.IFO"})), titles);
    EXPECT_EQ(titlesPart(info({kIso + "/VIDEO_TS/VTS_01_0.IFO"})), titles);
    EXPECT_TRUE(rec.shown.empty());

    // JSON carries the same.
    const std::string json = info({kIso}, 0, true);
    EXPECT_NE(json.find("\"text\": \"[00] Length:00:00:06\""), std::string::npos);
    EXPECT_NE(json.find("{\"track\": 0, \"name\": \"English AC3 6ch (0x80)\", \"format\": 0, \"stream\": 0}"), std::string::npos);
    EXPECT_EQ(json.front(), '{');
}

TEST(Source, Resolution) {
    test::Recorder rec;
    // Longest title wins; --vts picks another.
    for (const std::string& in : {kDvd, kVideoTs, kIso}) {
        SCOPED_TRACE(in);
        auto s = resolveSource({in});
        ASSERT_TRUE(s);
        ASSERT_EQ(s->titleSets.size(), 2u);
        EXPECT_EQ(s->chosenSet()->vts, 1);
        EXPECT_EQ(s->files.size(), 2u);
        auto two = resolveSource({in}, 2);
        ASSERT_TRUE(two);
        EXPECT_EQ(two->chosenSet()->vts, 2);
        EXPECT_EQ(two->files.size(), 1u);
        EXPECT_EQ(two->ifoPath.substr(two->ifoPath.size() - 12), "VTS_02_0.IFO");
    }
    EXPECT_EQ(resolveSource({kIso})->kind, SourceKind::DiscImage);
    EXPECT_EQ(resolveSource({kIso})->files[1], kIso + "/VIDEO_TS/VTS_01_2.VOB");
    auto ifo = resolveSource({kVideoTs + "/VTS_02_0.IFO"});
    ASSERT_TRUE(ifo);
    EXPECT_EQ(ifo->kind, SourceKind::IfoFile);
    EXPECT_EQ(ifo->files, std::vector<std::string>{kVideoTs + "/VTS_02_1.VOB"});
    // Plain program-stream files.
    auto vobs = resolveSource({kVideoTs + "/VTS_02_1.VOB"});
    ASSERT_TRUE(vobs);
    EXPECT_EQ(vobs->kind, SourceKind::ProgramStreams);
    EXPECT_TRUE(vobs->ifoPath.empty());
    auto two = resolveSource({kVideoTs + "/VTS_01_1.VOB", kVideoTs + "/VTS_01_2.VOB"});
    ASSERT_TRUE(two);
    EXPECT_EQ(two->files.size(), 2u);
    EXPECT_TRUE(rec.shown.empty());

    // Failures show one message.
    for (auto [in, vts] : {std::pair<std::string, int>{kDvd, 5}, {kDvd + "/nope", 0}, {kDvd + "/work", 0}}) {
        SCOPED_TRACE(in);
        test::Recorder r;
        EXPECT_FALSE(resolveSource({in}, vts));
        EXPECT_EQ(r.shown.size(), 1u);
    }
}

const std::string kDecoys = QORVA_FIXTURE_DIR "/decoy_dvd";

// The must-show: the main title chosen on each test disc, decoys included
// (see tests/fixtures/decoy_dvd.sh), and what a run without Pgc opens.
TEST(Source, MainTitleOnDecoyDiscs) {
    struct Case {
        std::string source;
        int vts;  // asked for; 0 none
        int chosenVts, title;
        std::string why, warning;
    };
    const std::vector<Case> cases = {
        // A shorter title comes first in the film's set.
        {kDecoys + "/plain", 0, 2, 1, "the longest title", ""},
        {kDecoys + "/scrambled/VIDEO_TS", 0, 2, 3, "its cells play in order",
         "3 titles of 0:00:08; chose title set 2 title 3 (its cells play in order)"},
        {kDecoys + "/many/VIDEO_TS", 0, 2, 57, "its cells play in order",
         "98 titles of 0:00:07 to 0:00:08; chose title set 2 title 57 (its cells play in order)"},
        {kDecoys + "/many/VIDEO_TS/VTS_02_0.IFO", 0, 2, 57, "its cells play in order",
         "98 titles of 0:00:07 to 0:00:08; chose title set 2 title 57 (its cells play in order)"},
        // Title set 1 holds the longest title, a claim its sectors cannot hold.
        {kDecoys + "/overlong", 0, 2, 1, "its cells play in order",
         "chose title set 2 title 1 of 0:00:08 (its cells play in order), not the longer title set 1 title 1 "
         "(its playing time of 1:52:10 does not fit its 41 sectors)"},
        {kDecoys + "/overlong", 1, 1, 0, "the longest title whose playing time fits its sectors",
         "chose title set 1 title 0 of 0:00:02 (the longest title whose playing time fits its sectors), not the "
         "longer title set 1 title 1 (its playing time of 1:52:10 does not fit its 41 sectors)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " --vts " + std::to_string(c.vts));
        test::Recorder rec;
        auto s = resolveSource({c.source}, c.vts);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->chosenSet()->vts, c.chosenVts);
        EXPECT_EQ(s->main.set, s->chosen);
        EXPECT_EQ(s->main.title, c.title);
        EXPECT_EQ(s->main.why, c.why);
        EXPECT_EQ(s->main.warning, c.warning);
        // A run without a title opens the main one and says why when it was close.
        InputSettings in;
        in.Pgc = 5;
        takeMainTitle(in, *s, "HINT");
        EXPECT_EQ(in.Pgc, c.title);
        if (c.warning.empty()) EXPECT_TRUE(rec.shown.empty());
        else EXPECT_EQ(rec.shown, std::vector<std::string>{c.warning + "; HINT"});
    }
    // Plain program-stream files have no main title: Pgc stays.
    auto vob = resolveSource({kDecoys + "/plain/VIDEO_TS/VTS_02_1.VOB"});
    ASSERT_TRUE(vob);
    InputSettings in;
    in.Pgc = 0;
    takeMainTitle(in, *vob, "HINT");
    EXPECT_EQ(in.Pgc, 0);
    EXPECT_FALSE(vob->main.found());
}

TEST(Source, InfoMarksTheMainTitle) {
    test::Recorder rec;
    const std::string text = info({kDecoys + "/scrambled"});
    EXPECT_NE(text.find("Main title: title set 2 title 3, 0:00:08 (its cells play in order)\n"
                        "  Warning: 3 titles of 0:00:08; chose title set 2 title 3 (its cells play in order)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Title 3: [03] Length:00:00:08 (main title: its cells play in order)\n"), std::string::npos);
    EXPECT_NE(text.find("Title 1: [01] Length:00:00:08\n  Duration: 00:00:08.00, chapters: 1, cells: 4\n"
                        "  Doubtful: its cells jump back 2 times\n"),
              std::string::npos);
    EXPECT_EQ(text.find("(main title:"), text.rfind("(main title:"));  // one title only

    const std::string json = info({kDecoys + "/overlong"}, 0, true);
    EXPECT_NE(json.find("\"mainTitle\": {\"vts\": 2, \"title\": 1, \"why\": \"its cells play in order\", "
                        "\"warning\": \"chose title set 2 title 1 of 0:00:08"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"index\": 1, \"text\": \"[01] Length:00:00:08\", \"seconds\": 8.000, \"chapters\": 4, "
                        "\"main\": true, \"jumpsBack\": 0, \"sectors\": 331, \"fitsSectors\": true"),
              std::string::npos);
    EXPECT_NE(json.find("\"main\": false, \"jumpsBack\": 1"), std::string::npos);
    EXPECT_NE(info({kDvd + "/VIDEO_TS/VTS_01_1.VOB"}, 0, true).find("\"mainTitle\": null"), std::string::npos);
    EXPECT_TRUE(rec.shown.empty());
}

}  // namespace
}  // namespace qorva
