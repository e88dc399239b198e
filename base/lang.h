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
// The messages of ERROR_SECTION the program shows, by their number in the
// language file (the texts are the file's; a translation replaces them).
enum class Msg : int {
    SourceNotOpened = 1,  // Cannot open the source file
    OutputNotCreated = 2,  // Cannot create the output file
    OutOfMemory = 3,  // Not enough memory
    NoSource = 4,  // No source selected
    BadOutputSize = 9,  // Invalid output Dimension
    OutputNotWritten = 17,  // Cannot write to the output file
    AlreadyExists = 33,  // already exists / Overwrite the file ?
    AviNotOpened = 34,  // Cannot open AVI file ...
    LameNotStarted = 35,  // Failed to initialise Lame
    AudioCodecNotOpened = 36,  // Failed to open audio codec
    NoAudioCodec = 37,  // Audio codec not selected
    NoVideoCodec = 38,  // Video codec not selected
    LameFailed = 40,  // Lame internal error
    LameNotLoaded = 42,  // Lame library not loaded
    AviNotClosed = 44,  // Failed to close the AVI file
    LameLibraryMissing = 45,  // Cannot load nLame.dll
    WavNotWritten = 47,  // Cannot write to the WAV file
    ReadFailed = 50,  // Unable to read from
    InputNotOpened = 51,  // Unable to open for input
    NotAnIfo = 52,  // Unable to parse as an IFO-File
    IfoParseFailed = 53,  // IFO parsing failed
    TempNotOpened = 54,  // Cannot open temporary file
    TempNoMemory = 55,  // Cannot allocate memory for the temporary buffer
    TempNotWritten = 56,  // Cannot write to temporary file
    TempNotRead = 57,  // Cannot read from temporary file
    DiscNotRead = 58,  // Cannot read the disc
    AudioFormatUnsupported = 59,  // Audio format not supported
    NoSequenceHeader = 61,  // no sequence header found
    AudioMissingFillSilence = 63,  // Sample not found ... fill audio buffer with blank
    IdctNotAvailable = 64,  // Please run the P4 release for IDCT P4
    ExportOnlyAc3 = 65,  // Cannot export non AC3 track
    DecoderInitFailed = 66,  // Error during decoder initialisation
    DecoderReadFailed = 67,  // Error during reading input file
    DecoderSeekFailed = 68,  // Error during seeking input file
    TooManyFrames = 69,  // too much frames
    TooManySamples = 70,  // Too much sample
    Scanning = 71,  // Scanning
    No48kHzWav = 79,  // Cannot output 48KHz wave file
    NoDirectAccess = 80,  // Direct drive access is not available ...
    NoSplitWithTwoPasses = 82,  // Size splitting doesn't work in "2 pass AVI" mode
    VideoCodecNotStarted = 86,  // Failed to initialise video codec
    WrongCodecSettingsBlock = 87,  // Wrong settings block for AVI video codec
};

// Message n of ERROR_SECTION.
inline const std::string& errorText(int n) { return langText(ERROR_SECTION, n); }
inline const std::string& errorText(Msg m) { return errorText(static_cast<int>(m)); }

// The built-in language file as compiled in.
std::string_view builtinLanguage();

}  // namespace qorva
