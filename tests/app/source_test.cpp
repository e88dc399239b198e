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

}  // namespace
}  // namespace qorva
