#pragma once
// The settings records. Every field carries its registry value name; the
// defaults are the values a machine with an empty registry runs on.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace qorva {

struct InputSettings {
    int AudioTrack = 0;
    int Subtitle = 0;
    int _48To44KHz = 0;
    int UseASPI = 1;
    int FrameRate = 2;
    int SubOffset = 0;
    int Detect24Fps = 1;
    int Force24 = 0;
    double Volume = 3.0;
    int Pgc = 0;
    int Angle = 1;
    int iDCT = 0;
    int SubColor = 1;
    int OverLap = 0;
    int Shutdown = 0;
    int LumFilter = 0;
    int LumGain = 128;
    int LumOffset = 0;
    int AVSynch = 0;
    int Deinterlace = 3;
    int Dolby = 1;
    int BuffLoc = 0;
    int BuffSize = 10;
    std::string AC3File = "none.ac3";  // at most 255 characters
    int RenderMode = 1;
    // Folder of the hard-disk read-ahead file (HKEY_CURRENT_USER
    // Software\Rivo\Input_Setting\SaveDVDHD); empty means the system's
    // temporary folder.
    std::string SaveDVDHD;

    // Not settings: filled when a source is added and opened.
    std::string sourcePath;
    std::vector<std::string> sourceFiles;  // at most 20
    int audioStream = 0;       // stream number chosen at open
    int subpictureStream = 0;
    double durationSeconds = 0;
    int sourceWidth = 0;
    int sourceHeight = 0;
    int sourceChromaFormat = 0;
};

struct CropSettings {
    double x1 = 0.0;
    double y1 = 0.0;
    double x2 = 1.0;
    double y2 = 1.0;
};

// One volume of a custom-chapter split.
// The volume sizes of SplitMode 1..4 in MB (0: Infinite; 5 takes Volume, 6
// splits by chapters).
inline constexpr int kSplitModeMegabytes[5] = {0, 730, 790, 650, 700};
// The size a volume is split at for `SplitMode` and the custom `Volume`; 0 none.
inline double splitLimitMegabytes(int splitMode, int volume) {
    if (splitMode >= 1 && splitMode <= 4) return kSplitModeMegabytes[splitMode];
    return splitMode == 5 ? volume : 0;
}

struct ChapterVolume {
    std::vector<int> chapters;  // at most 101
};

// A codec state block, allocated with alignedAlloc so its length can be
// asked of the allocation table.
struct AlignedBlock {
    void operator()(void* p) const;
};
using CodecStateBlock = std::unique_ptr<std::uint8_t, AlignedBlock>;

struct OutputSettings {
    std::string LastOutput = "none.mpg";  // at most 255 characters
    int MpegStream = 0;
    int Width = 352;
    int Height = 288;
    int MaxFrames = 10000;
    int Cpu = 0;
    int VideoBitRate = 1150;
    int MaxVideoBitRate = 2600;
    int AudioBitRate = 11;
    int MotionSearch = 0;
    int RateControl = 0;
    int SplitMode = 5;
    int Volume = 730;
    int Ratio = 0;
    int VideoResize = 2;
    int Render = 25;
    int Threads = 0;  // threads of a conversion: 0 one per core, 1 all on the worker
    int PaddMin = 30;
    int PaddMax = 90;
    int OverWrite = 0;
    double MuxRate = 1.4;
    int Dct = 0;
    int Vbv = 20;
    int Plug = 0;
    int MultiPass = 0;
    int DoAviAudio = 2;
    int DoAviVideo = 1;
    int Pulldown = 0;
    int WideScreen = 0;  // SVCD: a 16:9 picture, flagged so, for a 16:9 source
    int ExportYUV = 1;
    int UseVcdWizard = 0;
    int QuantMat = 0;
    int Enable2Pass = 0;
    // 1: a conversion goes on from the volumes an earlier run of the same
    // job left whole, instead of starting again.
    int Resume = 0;
    std::string AviVideoC1 = "None";  // at most 127 characters
    int AvifccType = 0;
    int AvifccHandler = 0;
    CodecStateBlock AviVideoP1Settings;
    CodecStateBlock AviVideoP2Settings;

    CropSettings crop;

    // Not loaded.
    std::vector<ChapterVolume> chapterVolumes;
    int customCrop = 0;        // 1 when Ratio is 4
    int fullFramePreview = 0;

    OutputSettings() = default;
    OutputSettings(const OutputSettings& o);
    OutputSettings& operator=(const OutputSettings& o);
    OutputSettings(OutputSettings&&) = default;
    OutputSettings& operator=(OutputSettings&&) = default;
};

struct LameSettings {
    int bitrate = 192;
    int stereo = 0;
    int quality = 3;
    int lowpass = 19500;
    int highpass = -1;
};

// Registry text to numbers the way the loader reads them: leading blanks, a
// sign, then digits up to the first other character; not a number gives 0.
int registryInt(std::string_view text);
double registryDouble(std::string_view text);

// Longest value text the loader accepts; a longer one leaves the default.
inline constexpr std::size_t kRegistryValueBuffer = 512;

// Where the loaders say that a stored value was out of its range (or not a
// number) and the default was kept instead.
using SettingsWarning = std::function<void(const std::string&)>;

void loadInputSettings(const Registry& reg, InputSettings& s, const SettingsWarning& warn = {});
void loadOutputSettings(const Registry& reg, OutputSettings& s, const SettingsWarning& warn = {});
void loadAviCodecSettings(const Registry& reg, OutputSettings& s);
// The default value of a key under HKEY_LOCAL_MACHINE as an aligned block,
// or none when the key is missing. Its length is alignedSizeOf(block).
CodecStateBlock readBinaryValue(const Registry& reg, std::string_view key);
void loadLameSettings(const Registry& reg, LameSettings& s);

// All settings of one run: the template records and the process-wide MP3 values.
struct Settings {
    InputSettings input;
    OutputSettings output;
    LameSettings lame;
};
// The start-up order: input, output, AVI codec, Plug = 0, Lame.
void loadAllSettings(const Registry& reg, Settings& s, const SettingsWarning& warn = {});

// ---- name-based access, shared by --set, `qorva settings` and the GUI ----

enum class SettingType { Int, Double, Text, Binary };

struct SettingInfo {
    std::string_view record;  // "Input_Setting", "Output_Setting", "Cropping_Setting", "Lame", "Rivo"
    std::string_view name;    // registry value name
    Hive hive;
    std::string key;          // full key path under the hive
    SettingType type;
    std::string defaultText;  // registry text of the default
    std::size_t maxLength;    // texts: longest value kept
    // Whole numbers: the values the engines understand (a stored value
    // outside is still loaded as it is; `set` and --set refuse it).
    bool ranged = false;
    int minValue = 0, maxValue = 0;
    std::vector<std::string_view> labels;  // the meaning of minValue, minValue + 1 ...; may be empty
    std::string_view unit;                 // what the labels name ("fps")
};

// "2 = 25 fps" for a setting with named values, else the number alone.
std::string settingValueLabel(const SettingInfo& info, const std::string& value);

const std::vector<SettingInfo>& allSettings();

// Finds a setting by name: "VideoBitRate", or qualified by its record where
// the name is in two ("Input_Setting\Volume", "Output_Setting/Volume").
// Names compare without regard to case. On failure returns null and fills
// `error` with a message that lists the close matches.
const SettingInfo* findSetting(std::string_view name, std::string* error = nullptr);

// The registry text of a setting as loaded into `s` (binary blocks as
// comma-separated hex bytes, as in a registry export).
std::string settingText(const Settings& s, const SettingInfo& info);

// Puts a value into the registry the way `qorva settings set` and --set do:
// numbers and texts as text, binary blocks from hex bytes. Values that the
// loader would misread (a number that is not one, a text longer than its
// field) are refused: returns an empty string, or why the value was refused.
std::string putSetting(Registry& reg, const SettingInfo& info, std::string_view value);

}  // namespace qorva
