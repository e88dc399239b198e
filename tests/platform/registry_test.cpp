#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/registry.h"

using namespace qorva;

namespace {

std::string writeFile(const std::string& name, const std::string& text) {
    std::string path = ::testing::TempDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST(Registry, ReadsTextAndBinaryValuesOfBothHives) {
    std::string path = writeFile("read.reg",
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\QorvaDVDRipper\\Output_Setting\\VideoBitRate]\r\n"
        "@=\"1150\"\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\QorvaDVDRipper\\Lame\\bitrate]\r\n"
        "@=\"say \\\"hi\\\" C:\\\\x\"\r\n"
        "\"Named\"=\"ignored\"\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\QorvaDVDRipper\\Output_Setting\\AviVideoP1Settings]\r\n"
        "@=hex:01,02,0a,\\\r\n  ff\r\n");
    Registry r;
    std::vector<std::string> problems;
    ASSERT_TRUE(r.load(path, [&](const std::string& p) { problems.push_back(p); }));
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(r.readText(Hive::LocalMachine, "software\\qorvadvdripper\\output_setting\\videobitrate"), "1150");
    EXPECT_EQ(r.readText(Hive::CurrentUser, "Software/QorvaDVDRipper/Lame/bitrate"), "say \"hi\" C:\\x");
    EXPECT_FALSE(r.read(Hive::LocalMachine, "Software\\QorvaDVDRipper\\Lame\\bitrate"));
    auto bin = r.read(Hive::LocalMachine, "Software\\QorvaDVDRipper\\Output_Setting\\AviVideoP1Settings");
    ASSERT_TRUE(bin);
    EXPECT_TRUE(bin->binary);
    EXPECT_EQ(bin->bytes, (std::vector<std::uint8_t>{1, 2, 10, 255}));
}

TEST(Registry, SaveThenLoadGivesTheSameValues) {
    Registry r;
    r.writeText(Hive::LocalMachine, "Software\\A\\B", "text with \"quotes\" and \\");
    std::vector<std::uint8_t> block(8000);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7);
    r.writeBinary(Hive::CurrentUser, "Software\\A\\Block", block);
    std::string path = ::testing::TempDir() + "/sub/dir/saved.reg";
    ASSERT_TRUE(r.save(path));
    std::string text = readFile(path);
    EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\n", 0), 0u);
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\A\\B]\n@=\"text with \\\"quotes\\\" and \\\\\"\n"), std::string::npos);
    Registry back;
    ASSERT_TRUE(back.load(path));
    EXPECT_EQ(back.readText(Hive::LocalMachine, "Software\\A\\B"), "text with \"quotes\" and \\");
    EXPECT_EQ(back.read(Hive::CurrentUser, "Software\\A\\Block")->bytes, block);
}

TEST(Registry, MalformedLinesAreReportedWithTheirLineAndSkipped) {
    std::string path = writeFile("bad.reg",
        "Windows Registry Editor Version 5.00\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\Software\\K1]\n"
        "@=\"unterminated\n"
        "[HKEY_LOCAL_MACHINE\\Software\\K2]\n"
        "@=\"2\"\n"
        "garbage here\n"
        "[HKEY_NOWHERE\\Software\\K3]\n"
        "@=\"3\"\n"
        "[HKEY_LOCAL_MACHINE\\Software\\K4]\n"
        "@=hex:zz\n");
    Registry r;
    std::vector<std::string> problems;
    r.load(path, [&](const std::string& p) { problems.push_back(p); });
    ASSERT_EQ(problems.size(), 4u);
    EXPECT_NE(problems[0].find("bad.reg:4:"), std::string::npos) << problems[0];
    EXPECT_NE(problems[1].find("bad.reg:7:"), std::string::npos) << problems[1];
    EXPECT_EQ(r.readText(Hive::LocalMachine, "Software\\K2"), "2");
    EXPECT_FALSE(r.read(Hive::LocalMachine, "Software\\K1"));
    EXPECT_FALSE(r.read(Hive::LocalMachine, "Software\\K4"));
}

TEST(Registry, HostileFilesAreSurvived) {
    std::string junk(200000, '\0');
    for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 2654435761u) >> 11);
    const std::string inputs[] = {
        junk,
        std::string(10 << 20, 'a'),
        "[" + std::string(1 << 20, 'x'),
        "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\X]\n@=hex:01,\\\n",
        std::string("\xff\xfe", 2) + std::string("[\0H\0", 4),  // UTF-16 fragment
    };
    for (const auto& in : inputs) {
        Registry r;
        int problems = 0;
        r.load(writeFile("hostile.reg", in), [&](const std::string&) { ++problems; });
        EXPECT_LE(problems, 6);  // the first five, then one line with the count
    }
}

TEST(Registry, ReadsUtf16ExportsAndMissingFiles) {
    std::string utf8 = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\K]\r\n@=\"1\"\r\n";
    std::string utf16 = "\xff\xfe";
    for (char c : utf8) { utf16 += c; utf16 += '\0'; }
    Registry r;
    ASSERT_TRUE(r.load(writeFile("utf16.reg", utf16)));
    EXPECT_EQ(r.readText(Hive::CurrentUser, "Software\\K"), "1");
    ASSERT_TRUE(r.load(::testing::TempDir() + "/does-not-exist.reg"));
    EXPECT_FALSE(r.read(Hive::CurrentUser, "Software\\K"));
}
