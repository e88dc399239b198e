#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/lang.h"
#include "platform/registry.h"
#include "test_support.h"

using namespace qorva;

namespace {

// Builds a language file from the built-in one, with an edit applied.
std::string builtin() { return std::string(builtinLanguage()); }

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
    return s;
}

Registry registryWithTranslation(const std::string& text) {
    Registry reg;
    reg.writeBinary(Hive::CurrentUser, kLanguageKey, std::vector<std::uint8_t>(text.begin(), text.end()));
    return reg;
}

}  // namespace

TEST(Language, BuiltinHoldsTwelveSectionsAndTheQuotedMessages) {
    test::PromptScope scope;
    ASSERT_TRUE(loadLanguage(Registry{}));
    EXPECT_TRUE(scope.prompt.shown.empty());
    EXPECT_EQ(langTitle(ERROR_SECTION), "Qorva Error");
    EXPECT_EQ(process().primary[ERROR_SECTION].count, 88);
    for (int s = 0; s < kLangSections; ++s) EXPECT_FALSE(langTitle(s).empty()) << kLangSectionNames[s];

    const std::pair<int, const char*> quoted[] = {
        {9, "Invalid output Dimension\r\nCannot initialise resize filter"},
        {33, "already exists\r\nOverwrite the file ?"},
        {40, "Lame internal error"},
        {45, "Cannot load nLame.dll"},
        {52, "Unable to parse as an IFO-File"},
        {53, "IFO parsing failed"},
        {63, "Sample not found or audio decoding error.\r\nIt happens sometimes at begining or end of movie\r\n"
             "Select continue will fill audio buffer with blank.\r\nContinue ?"},
        {64, "Please run the P4 release for IDCT P4"},
        {70, "MPEG2Dec: Too much sample.\r\nTry other frame rate or change 'Detect/Force 24 Hz' flag."},
        {73, "Buffering vob file in RAM"},
        {79, "Cannot output 48KHz wave file. (Use 44.1KHz conversion)"},
        {82, "Size splitting doesn't work in \"2 pass AVI\" mode. Nevertheless you can\r\nsplit by chapters."},
        {87, "Wrong settings block for AVI video codec.\r\nThis happens when you don't configure the video codec.\r\nContinue ?"},
    };
    for (auto [n, text] : quoted) EXPECT_EQ(errorText(n), text) << "message " << n;
    EXPECT_TRUE(errorText(80).ends_with("Do you want to continue without ASPI ? "));
    EXPECT_EQ(errorText(80).find("www"), std::string::npos);
    EXPECT_EQ(errorText(88), "");  // past the last message: empty, not a crash
    EXPECT_EQ(errorText(-1), "");
}

TEST(Language, TranslationReplacesTextByTextWithFallback) {
    test::PromptScope scope;
    // A translation whose separators carry other numbers, and that lacks the
    // text of message 40 (two separators in a row).
    std::string t = builtin();
    t = replaceAll(t, "@6\r\n", "@60\r\n");
    t = replaceAll(t, "Lame internal error\r\n", "");
    t = replaceAll(t, "Unable to read from", "Lecture impossible depuis");
    ASSERT_TRUE(loadLanguage(registryWithTranslation(t)));
    EXPECT_TRUE(scope.prompt.shown.empty());
    EXPECT_EQ(errorText(50), "Lecture impossible depuis");
    EXPECT_EQ(errorText(40), "Lame internal error");  // from the built-in table
    EXPECT_EQ(errorText(7), "Invalid frame rate");    // numbering by order, not by the separator text
    loadLanguage(Registry{});
}

TEST(Language, MissingSectionKeepsTheTableAndNamesTheSection) {
    struct Case { std::string cut; std::string message; };
    const Case cases[] = {
        {"#*SPLITDLG_HELP_SECTION*", "Failed to parse lang file [SPLITDLG_HELP_SECTION]"},
        {"#*CONTROL_SECTION*", "Failed to parse lang file [CONTROL_SECTION]"},
        {"#*MENU_SECTION*", "Failed to parse lang file [MENU_SECTION]\r\nTry to load an other language file"},
        {"#*ERROR_SECTION*", "Failed to parse lang file [ERROR_SECTION]"},
    };
    for (const auto& c : cases) {
        test::PromptScope scope;
        std::string t = replaceAll(builtin(), "Unable to read from", "changed");
        t = replaceAll(t, c.cut, "#*GONE*");
        EXPECT_FALSE(loadLanguage(registryWithTranslation(t)));
        ASSERT_EQ(scope.prompt.shown.size(), 1u);
        EXPECT_EQ(scope.prompt.shown[0].text, c.message);
        EXPECT_EQ(scope.prompt.shown[0].caption, "Error");
        EXPECT_EQ(errorText(50), "Unable to read from");  // built-in texts stay
    }
    loadLanguage(Registry{});
}

TEST(Language, SectionsAndHelpTexts) {
    LangTable t;
    ASSERT_EQ(parseLanguage(builtin(), t), "");
    EXPECT_EQ(t[INPUTSETTING_HELP_SECTION].count, 1);
    EXPECT_TRUE(t[INPUTSETTING_HELP_SECTION].lines[0].ends_with("\r\n"));
    EXPECT_EQ(t[MENU_SECTION].lines[0], "&File");

    // A section of 150 lines keeps the first 100.
    std::string many = "#*MENU_SECTION*\r\nMenu\r\n";
    for (int i = 0; i < 150; ++i) many += "line " + std::to_string(i) + "\r\n";
    std::string b = builtin();
    b = many + b.substr(b.find("#*CONTROL_SECTION*"));
    ASSERT_EQ(parseLanguage(b, t), "");
    EXPECT_EQ(t[MENU_SECTION].count, 100);
    EXPECT_EQ(t[MENU_SECTION].lines[99], "line 99");

    // Lines ending in a bare LF (a file edited on Linux) read the same.
    ASSERT_EQ(parseLanguage(replaceAll(builtin(), "\r\n", "\n"), t), "");
    EXPECT_EQ(t[ERROR_SECTION].lines[33], "already exists\r\nOverwrite the file ?");
}

TEST(Language, HostileFilesGiveAMessageAndNoCrash) {
    std::string junk(70000, '\0');
    for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::string inputs[] = {
        junk,
        std::string(10 << 20, 'x'),                                 // 10 MB of one line
        "#*MENU_SECTION*",                                          // unterminated header
        "#*MENU_SECTION*\r\nMenu\r\nline",                           // unterminated section
        builtin().substr(0, builtin().size() / 8),                  // cut before its last sections
        "",
    };
    for (const auto& in : inputs) {
        LangTable t;
        EXPECT_NE(parseLanguage(in, t), "") << in.substr(0, 40);
    }
    // Cut inside ERROR_SECTION: every section is there; the missing messages
    // come from the built-in table.
    LangTable cut;
    std::string b0 = builtin();
    ASSERT_EQ(parseLanguage(b0.substr(0, b0.find("@50")), cut), "");
    EXPECT_EQ(cut[ERROR_SECTION].count, 50);
    // A section with nothing after its header line: no title, refused cleanly.
    LangTable t;
    std::string b = builtin();
    EXPECT_NE(parseLanguage(b.substr(0, b.find("#*ERROR_SECTION*") + 16), t), "");
}

TEST(Language, ImportStoresTheFileInTheRegistry) {
    test::PromptScope scope;
    std::string path = ::testing::TempDir() + "/import.lang";
    std::string t = replaceAll(builtin(), "Scanning", "Analyse");
    std::ofstream(path, std::ios::binary) << t;
    Registry reg;
    ASSERT_TRUE(importLanguageFile(path, reg));
    ASSERT_TRUE(loadLanguage(reg));
    EXPECT_EQ(errorText(71), "Analyse");

    EXPECT_FALSE(importLanguageFile(path + ".missing", reg));
    ASSERT_EQ(scope.prompt.shown.size(), 1u);
    EXPECT_EQ(scope.prompt.shown[0].text, "Failed to load lang file");
    loadLanguage(Registry{});
}
