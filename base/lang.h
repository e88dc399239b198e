#pragma once
// The language file: twelve sections of numbered lines, the last one holding
// the numbered error messages every engine shows. A built-in default is
// compiled into the program; a translation stored in the registry replaces
// it text by text (what it lacks comes from the default).
#include <array>
#include <string>
#include <string_view>

namespace qorva {

class Registry;

enum LangSectionIndex : int {
    MENU_SECTION = 0,
    CONTROL_SECTION,
    INPUTSETTING_CONTROL_SECTION,
    INPUTSETTING_HELP_SECTION,
    OUTPUTSETTING_CONTROL_SECTION,
    OUTPUTSETTING_HELP_SECTION,
    SPLITDLG_CONTROL_SECTION,
    SPLITDLG_HELP_SECTION,
    TIMEDLG_CONTROL_SECTION,
    LAMEDLG_CONTROL_SECTION,
    NORMALIZEDLG_CONTROL_SECTION,
    ERROR_SECTION,
    kLangSections
};

extern const std::array<std::string_view, kLangSections> kLangSectionNames;

// 12 sections x 102 entries: entry 0 the title, 1..100 the lines, and the
// line count kept apart rather than as entry 101.
struct LangSection {
    std::string title;
    std::array<std::string, 100> lines;
    int count = 0;
};
using LangTable = std::array<LangSection, kLangSections>;

// Parses a language file. On success fills `out` and returns an empty
// string; otherwise returns the message naming the first missing section
// ("Failed to parse lang file [CONTROL_SECTION]") and leaves `out` alone.
std::string parseLanguage(std::string_view text, LangTable& out);

// The key under HKEY_CURRENT_USER that holds a translation.
inline constexpr std::string_view kLanguageKey = "Software\\QorvaDVD2VCD\\lang";

// Start-up loading: built-in file into the primary table, copied to the
// fallback table, then the registry translation (if any) over the primary.
bool loadLanguage(const Registry& registry, std::string_view key = kLanguageKey);
// Reads up to 65536 bytes of `path` and stores them as the key's binary
// default value. The caller saves the registry.
bool importLanguageFile(const std::string& path, Registry& registry, std::string_view key = kLanguageKey);

// Entry n + 1 of a section (message n of ERROR_SECTION), from the fallback
// table when the primary one has it empty; an empty text when neither has it.
const std::string& langText(int section, int n);
const std::string& langTitle(int section);
// Message n of ERROR_SECTION.
inline const std::string& errorText(int n) { return langText(ERROR_SECTION, n); }

// The built-in language file as compiled in.
std::string_view builtinLanguage();

}  // namespace qorva
