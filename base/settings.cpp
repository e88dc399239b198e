/*
 * Maps the stored settings of a Registry onto the InputSettings, OutputSettings, CropSettings and
 * LameSettings records, and back. Tables of FieldDesc pair each value name with a member pointer;
 * readField loads one value by its type, checking whole numbers against kRanges and keeping the
 * default, with a warning, when they fail. buildTable turns the same tables, a default Settings
 * and the ranges into the SettingInfo list that allSettings serves. findSetting resolves a user's
 * name against that list, settingText shows a value, and putSetting checks a value before writing
 * it as registry text.
 */
#include "base/settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <variant>

#include "base/aligned.h"
#include "base/services.h"

namespace qorva {

// Lets CodecStateBlock release its memory with alignedFree, matching the alignedAlloc calls that
// create blocks in this file.
void AlignedBlock::operator()(void* p) const { alignedFree(p); }

namespace {

// A null block copies to null; otherwise a new aligned block of the size alignedSizeOf reports
// receives the bytes, and a failed allocation yields a null block.
CodecStateBlock copyBlock(const CodecStateBlock& b) {
    if (!b) return {};
    std::size_t n = alignedSizeOf(b.get());
    auto* p = static_cast<std::uint8_t*>(alignedAlloc(n));
    if (p) std::memcpy(p, b.get(), n);
    return CodecStateBlock(p);
}

}  // namespace

// Copy construction delegates to assignment on a default-constructed object.
OutputSettings::OutputSettings(const OutputSettings& o) { *this = o; }

OutputSettings& OutputSettings::operator=(const OutputSettings& o) {
    if (this == &o) return *this;
    // Copy every plain field, then give the copy blocks of its own.
    CodecStateBlock p1 = copyBlock(o.AviVideoP1Settings), p2 = copyBlock(o.AviVideoP2Settings);
    LastOutput = o.LastOutput; MpegStream = o.MpegStream; Width = o.Width; Height = o.Height;
    MaxFrames = o.MaxFrames; Cpu = o.Cpu; VideoBitRate = o.VideoBitRate; MaxVideoBitRate = o.MaxVideoBitRate;
    AudioBitRate = o.AudioBitRate; MotionSearch = o.MotionSearch; SplitMode = o.SplitMode; Volume = o.Volume;
    RateControl = o.RateControl;
    Ratio = o.Ratio; VideoResize = o.VideoResize; Render = o.Render; Threads = o.Threads; PaddMin = o.PaddMin;
    PaddMax = o.PaddMax;
    OverWrite = o.OverWrite; MuxRate = o.MuxRate; Dct = o.Dct; Vbv = o.Vbv; Plug = o.Plug;
    MultiPass = o.MultiPass; DoAviAudio = o.DoAviAudio; DoAviVideo = o.DoAviVideo; Pulldown = o.Pulldown;
    WideScreen = o.WideScreen;
    ExportYUV = o.ExportYUV; UseVcdWizard = o.UseVcdWizard; QuantMat = o.QuantMat; Enable2Pass = o.Enable2Pass;
    Resume = o.Resume;
    AviVideoC1 = o.AviVideoC1; AvifccType = o.AvifccType; AvifccHandler = o.AvifccHandler;
    // The fresh copies are moved in, so each object owns its own blocks and the replaced ones are
    // freed; o keeps its blocks.
    AviVideoP1Settings = std::move(p1);
    AviVideoP2Settings = std::move(p2);
    crop = o.crop;
    chapterVolumes = o.chapterVolumes;
    customCrop = o.customCrop;
    fullFramePreview = o.fullFramePreview;
    return *this;
}

// Leading whitespace and one sign are skipped, digits run to the first non-digit and the rest is
// ignored, so "12abc" gives 12 and "" gives 0.
int registryInt(std::string_view t) {
    std::size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r' || t[i] == '\v' || t[i] == '\f')) ++i;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    long long v = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
        v = v * 10 + (t[i] - '0');
        // The magnitude stops at INT_MAX + 1 so that "-2147483648" still reaches INT_MIN, while
        // "99999999999" is clamped to INT_MAX below.
        if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;  // saturate
    }
    if (neg) v = -v;
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// The sign is handled here because from_chars takes none: "-.5" parses ".5" and gives -0.5.
// Trailing text is ignored, and an unparsable or out-of-range number gives 0.
double registryDouble(std::string_view t) {
    std::size_t i = 0;
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    // Only plain decimal text: no hexadecimal, no "inf" or "nan".
    if (i >= t.size() || !(std::isdigit(static_cast<unsigned char>(t[i])) || t[i] == '.')) return 0.0;
    double v = 0.0;
    // The general format accepts fixed and exponent forms, so "2.5e3" gives 2500.
    auto r = std::from_chars(t.data() + i, t.data() + t.size(), v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) return 0.0;
    if (r.ec != std::errc()) return 0.0;
    return neg ? -v : v;
}

namespace {

// Declared ahead because readField uses it; it is defined further down with the other text checks.
bool isInteger(std::string_view v);

using Field = std::variant<int*, double*, std::string*, CodecStateBlock*>;

// One stored value of a record R: its name under the record's key, the member it fills, and for
// texts the longest value kept.
template <class R>
struct FieldDesc {
    std::string_view name;
    std::variant<int R::*, double R::*, std::string R::*, CodecStateBlock R::*> member;
    std::size_t maxLength = 0;  // texts only
};

constexpr std::string_view kInputKey = "Software\\QorvaDVDRipper\\Input_Setting\\";
constexpr std::string_view kOutputKey = "Software\\QorvaDVDRipper\\Output_Setting\\";
constexpr std::string_view kCropKey = "Software\\QorvaDVDRipper\\Cropping_Setting\\";
constexpr std::string_view kLameKey = "Software\\QorvaDVDRipper\\Lame\\";
constexpr std::string_view kLastOutputKey = "Software\\QorvaDVDRipper\\LastOutput";
constexpr std::string_view kSaveDvdHdKey = "Software\\Rivo\\Input_Setting\\SaveDVDHD";

using IS = InputSettings;
using OS = OutputSettings;
using CS = CropSettings;
using LS = LameSettings;

// In the order the loaders read them.
const FieldDesc<IS> kInputFields[] = {
    {"AudioTrack", &IS::AudioTrack}, {"Subtitle", &IS::Subtitle}, {"_48To44KHz", &IS::_48To44KHz},
    {"UseASPI", &IS::UseASPI}, {"FrameRate", &IS::FrameRate}, {"SubOffset", &IS::SubOffset},
    {"Detect24Fps", &IS::Detect24Fps}, {"Force24", &IS::Force24}, {"Volume", &IS::Volume},
    {"Pgc", &IS::Pgc}, {"Angle", &IS::Angle}, {"iDCT", &IS::iDCT}, {"SubColor", &IS::SubColor},
    {"OverLap", &IS::OverLap}, {"Shutdown", &IS::Shutdown}, {"LumFilter", &IS::LumFilter},
    {"LumGain", &IS::LumGain}, {"LumOffset", &IS::LumOffset}, {"AVSynch", &IS::AVSynch},
    {"Deinterlace", &IS::Deinterlace}, {"Dolby", &IS::Dolby}, {"BuffLoc", &IS::BuffLoc},
    {"BuffSize", &IS::BuffSize}, {"AC3File", &IS::AC3File, 255}, {"RenderMode", &IS::RenderMode},
};

// loadOutputSettings reads the first two entries before the rest, so LastOutput and MpegStream
// must stay at the front.
const FieldDesc<OS> kOutputFields[] = {
    {"LastOutput", &OS::LastOutput, 255}, {"MpegStream", &OS::MpegStream}, {"Width", &OS::Width},
    {"Height", &OS::Height}, {"MaxFrames", &OS::MaxFrames}, {"Cpu", &OS::Cpu},
    {"VideoBitRate", &OS::VideoBitRate}, {"MaxVideoBitRate", &OS::MaxVideoBitRate},
    {"AudioBitRate", &OS::AudioBitRate}, {"MotionSearch", &OS::MotionSearch}, {"SplitMode", &OS::SplitMode},
    {"Volume", &OS::Volume}, {"Ratio", &OS::Ratio}, {"VideoResize", &OS::VideoResize}, {"Render", &OS::Render}, {"Threads", &OS::Threads},
    {"PaddMin", &OS::PaddMin}, {"PaddMax", &OS::PaddMax}, {"OverWrite", &OS::OverWrite},
    {"MuxRate", &OS::MuxRate}, {"Dct", &OS::Dct}, {"Vbv", &OS::Vbv}, {"Plug", &OS::Plug},
    {"MultiPass", &OS::MultiPass}, {"DoAviAudio", &OS::DoAviAudio}, {"DoAviVideo", &OS::DoAviVideo},
    {"Pulldown", &OS::Pulldown}, {"WideScreen", &OS::WideScreen}, {"ExportYUV", &OS::ExportYUV}, {"UseVcdWizard", &OS::UseVcdWizard},
    {"QuantMat", &OS::QuantMat}, {"Enable2Pass", &OS::Enable2Pass}, {"Resume", &OS::Resume},
    {"RateControl", &OS::RateControl},
};

// Read by loadAviCodecSettings, in this order.
const FieldDesc<OS> kCodecFields[] = {
    {"AviVideoC1", &OS::AviVideoC1, 127}, {"AvifccHandler", &OS::AvifccHandler},
    {"AvifccType", &OS::AvifccType}, {"AviVideoP1Settings", &OS::AviVideoP1Settings},
    {"AviVideoP2Settings", &OS::AviVideoP2Settings},
};

const FieldDesc<CS> kCropFields[] = {{"x1", &CS::x1}, {"y1", &CS::y1}, {"x2", &CS::x2}, {"y2", &CS::y2}};

const FieldDesc<LS> kLameFields[] = {
    {"bitrate", &LS::bitrate}, {"stereo", &LS::stereo}, {"quality", &LS::quality},
    {"lowpass", &LS::lowpass}, {"highpass", &LS::highpass},
};

// The whole-number settings and the values the engines understand, with
// their meanings where they are named. The one table of ranges: `settings
// set`, --set, the settings file loader, the wizard and the conversion
// planner all check against it.
struct Range {
    std::string_view record, name;
    int min, max;
    // labels[i] names the value min + i, as settingValueLabel reads them.
    std::vector<std::string_view> labels;
    std::string_view unit;
};

// Looked up by record and name together, so Output_Setting's Volume (1..1000000 MB) has a range
// while Input_Setting's Volume has none.
const Range kRanges[] = {
    {"Input_Setting", "FrameRate", 0, 4, {"23.976", "24", "25", "29.97", "30"}, "fps"},
    {"Input_Setting", "Deinterlace", 0, 4,
     {"none", "odd field", "even field", "interpolate", "adaptive (progressive pictures kept, interlaced interpolated)"},
     ""},
    {"Input_Setting", "_48To44KHz", 0, 4,
     {"48 to 44.1 kHz", "48 to 44.1 kHz high quality", "export the AC3 track", "44.1 kHz unconverted",
      "48 kHz unconverted"}, ""},
    {"Input_Setting", "AudioTrack", 0, 7, {}, ""},  // a DVD title has up to 8 audio streams
    {"Input_Setting", "Angle", 1, 9, {}, ""},
    {"Input_Setting", "Pgc", 0, 999, {}, ""},
    {"Input_Setting", "BuffLoc", 0, 1, {"memory", "hard disk"}, ""},
    {"Input_Setting", "OverLap", 0, 3600, {}, "s"},
    {"Output_Setting", "MpegStream", 0, 2, {"VCD (MPEG-1)", "SVCD (MPEG-2)", "AVI"}, ""},
    {"Output_Setting", "Width", 16, 4096, {}, "pixels"},
    {"Output_Setting", "Height", 16, 4096, {}, "lines"},
    // 9800 kbit/s is the most a DVD's video may have; more makes no sense here.
    {"Output_Setting", "VideoBitRate", 1, 9800, {}, "kbit/s"},
    {"Output_Setting", "MaxVideoBitRate", 1, 9800, {}, "kbit/s"},
    // The Layer II bit rate index (ISO/IEC 11172-3, 2.4.2.3): 0 is free format, 15 forbidden.
    {"Output_Setting", "AudioBitRate", 1, 14,
     {"32", "48", "56", "64", "80", "96", "112", "128", "160", "192", "224", "256", "320", "384"}, "kbit/s"},
    // vbv_buffer_size is a 10-bit field in units of 16 kbit.
    {"Output_Setting", "Vbv", 1, 1023, {}, "x 16 kbit"},
    {"Output_Setting", "Cpu", 0, 3, {"MMX", "3DNow!", "SSE2", "plain"}, ""},
    {"Output_Setting", "MotionSearch", 0, 3, {"Normal (Fast)", "Good", "High (Slow)", "Very High"}, ""},
    {"Output_Setting", "RateControl", 0, 1, {"standard", "adaptive"}, ""},
    {"Output_Setting", "Threads", 0, 64, {}, ""},
    {"Output_Setting", "SplitMode", 0, 6,
     {"Infinite", "730 MB", "790 MB", "650 MB", "700 MB", "custom size", "custom chapters"}, ""},
    {"Output_Setting", "Volume", 1, 1000000, {}, "MB"},
    {"Output_Setting", "Ratio", 0, 5,
     {"None (Letter Box 4/3)", "Medium (4/3)", "Pan Scan (4/3)", "Full (16/9 or 4/3 input)", "custom crop",
      "letterbox to the source's shape"}, ""},
    {"Output_Setting", "Dct", 0, 2, {"MMX", "SSE2", "floating point"}, ""},
    {"Output_Setting", "DoAviAudio", 0, 3, {"Disable", "Store to WAV", "Use Lame", "Use ACM"}, ""},
    {"Output_Setting", "DoAviVideo", 0, 1, {}, ""},
    {"Output_Setting", "Enable2Pass", 0, 1, {}, ""},
    {"Output_Setting", "Pulldown", 0, 1, {}, ""},
    {"Output_Setting", "WideScreen", 0, 1, {"4:3 picture", "16:9 picture (SVCD)"}, ""},
    {"Output_Setting", "Resume", 0, 1, {"start again", "go on from the whole volumes of an earlier run"}, ""},
};

// A linear search; null means the setting has no range and any whole number is taken.
const Range* rangeOf(std::string_view record, std::string_view name) {
    for (const Range& r : kRanges)
        if (r.record == record && r.name == name) return &r;
    return nullptr;
}

// The unit is shown only for unlabelled ranges: VideoBitRate gives "1..9800 kbit/s", while
// AudioBitRate, whose labels carry the rates, gives "1..14".
std::string rangeText(const Range& r) {
    std::string t = std::to_string(r.min) + ".." + std::to_string(r.max);
    if (!r.unit.empty() && r.labels.empty()) t += " " + std::string(r.unit);
    return t;
}

// LastOutput has its own key outside the Output_Setting folder, and any record not named here,
// such as "Rivo", maps to the SaveDVDHD key.
std::string keyOf(std::string_view record, std::string_view name) {
    if (record == "Input_Setting") return std::string(kInputKey) + std::string(name);
    if (record == "Output_Setting") return name == "LastOutput" ? std::string(kLastOutputKey) : std::string(kOutputKey) + std::string(name);
    if (record == "Cropping_Setting") return std::string(kCropKey) + std::string(name);
    if (record == "Lame") return std::string(kLameKey) + std::string(name);
    return std::string(kSaveDvdHdKey);
}

// Applies a registry value to one field; missing or over-long values leave the default.
template <class R>
void readField(const Registry& reg, Hive hive, std::string_view record, R& rec, const FieldDesc<R>& f,
               const SettingsWarning& warn = {}) {
    std::string key = keyOf(record, f.name);
    // Binary blocks go through readBinaryValue, always from the LocalMachine hive and without the
    // size limit; a missing value replaces the block with a null one.
    if (auto* m = std::get_if<CodecStateBlock R::*>(&f.member)) {
        rec.*(*m) = readBinaryValue(reg, key);
        return;
    }
    auto v = reg.read(hive, key);
    // A missing value, or one of kRegistryValueBuffer bytes or more, leaves the field as it was.
    if (!v || v->bytes.size() >= kRegistryValueBuffer) return;
    std::string_view text(reinterpret_cast<const char*>(v->bytes.data()), v->bytes.size());
    text = text.substr(0, text.find('\0'));  // the value is a C string: it ends at its first NUL
    std::visit(
        [&](auto m) {
            using M = decltype(m);
            if constexpr (std::is_same_v<M, int R::*>) {
                // A stored value the engines cannot use keeps the default, with a warning.
                const Range* r = rangeOf(record, f.name);
                const int v = registryInt(text);
                // A ranged field needs its whole text to be a 32-bit integer within bounds, so
                // "12abc", or "5" for MpegStream, is refused and the warning shows at most 24
                // characters of it. An unranged field takes registryInt's lenient reading.
                if (r && (!isInteger(text) || v < r->min || v > r->max)) {
                    if (warn)
                        warn(std::string(f.name) + " in the settings file is '" + std::string(text.substr(0, 24)) +
                             "', not " + rangeText(*r) + ": the default " + std::to_string(rec.*m) + " is used");
                    return;
                }
                rec.*m = v;
            }
            else if constexpr (std::is_same_v<M, double R::*>) rec.*m = registryDouble(text);
            else if constexpr (std::is_same_v<M, std::string R::*>) rec.*m = std::string(text.substr(0, f.maxLength));
        },
        f.member);
}

template <class R, std::size_t N>
void readFields(const Registry& reg, Hive hive, std::string_view record, R& rec, const FieldDesc<R> (&fields)[N],
                const SettingsWarning& warn = {}) {
    for (const auto& f : fields) readField(reg, hive, record, rec, f, warn);
}

template <class R>
SettingType typeOf(const FieldDesc<R>& f) {
    // The order of alternatives in FieldDesc::member decides this: int, double, text, then the
    // codec block.
    switch (f.member.index()) {
    case 0: return SettingType::Int;
    case 1: return SettingType::Double;
    case 2: return SettingType::Text;
    default: return SettingType::Binary;
    }
}

// Two lowercase hex digits per byte, separated by commas ("01,a0,ff"), the form hexList accepts
// back.
std::string hexBytes(const std::uint8_t* p, std::size_t n) {
    std::string out;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? ",%02x" : "%02x", p[i]);
        out += b;
    }
    return out;
}

std::string formatDouble(double d) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

template <class R>
std::string textOf(const R& rec, const FieldDesc<R>& f) {
    return std::visit(
        [&](auto m) -> std::string {
            using M = decltype(m);
            if constexpr (std::is_same_v<M, int R::*>) return std::to_string(rec.*m);
            else if constexpr (std::is_same_v<M, double R::*>) return formatDouble(rec.*m);
            else if constexpr (std::is_same_v<M, std::string R::*>) return rec.*m;
            else {
                const CodecStateBlock& b = rec.*m;
                // A block shows as hex over the size alignedSizeOf reports; a null block shows as
                // empty.
                return b ? hexBytes(b.get(), alignedSizeOf(b.get())) : std::string();
            }
        },
        f.member);
}

template <class R, std::size_t N>
const FieldDesc<R>* findField(const FieldDesc<R> (&fields)[N], std::string_view name) {
    for (const auto& f : fields)
        if (f.name == name) return &f;
    return nullptr;
}

// The values shown come from a default-constructed Settings, not from anything loaded, and ranges
// are copied onto the matching entries afterwards.
std::vector<SettingInfo> buildTable() {
    std::vector<SettingInfo> t;
    Settings defaults;
    auto add = [&](std::string_view record, Hive hive, const auto& fields, const auto& rec) {
        for (const auto& f : fields)
            t.push_back({record, f.name, hive, keyOf(record, f.name), typeOf(f), textOf(rec, f), f.maxLength});
    };
    add("Input_Setting", Hive::LocalMachine, kInputFields, defaults.input);
    add("Output_Setting", Hive::LocalMachine, kOutputFields, defaults.output);
    add("Output_Setting", Hive::LocalMachine, kCodecFields, defaults.output);
    add("Cropping_Setting", Hive::LocalMachine, kCropFields, defaults.output.crop);
    add("Lame", Hive::CurrentUser, kLameFields, defaults.lame);
    // SaveDVDHD is a text of at most 255 characters under the current user and belongs to no field
    // table.
    t.push_back({"Rivo", "SaveDVDHD", Hive::CurrentUser, std::string(kSaveDvdHdKey), SettingType::Text, "", 255});
    for (const Range& r : kRanges)
        for (SettingInfo& i : t)
            if (i.record == r.record && i.name == r.name) {
                i.ranged = true;
                i.minValue = r.min;
                i.maxValue = r.max;
                i.labels = r.labels;
                i.unit = r.unit;
            }
    return t;
}

// Case-insensitive equality, byte by byte through tolower.
bool ieq(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Levenshtein distance, ignoring case, kept in two rows of length b.size() + 1: "Widht" against
// "Width" gives 2, two substitutions.
std::size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) == std::tolower(static_cast<unsigned char>(b[j - 1]));
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (same ? 0 : 1)});
        }
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

std::string qualified(const SettingInfo& s) { return std::string(s.record) + "\\" + std::string(s.name); }

// True when another setting shares the name, ignoring case, as Volume does in Input_Setting and
// Output_Setting; suggestions then show the qualified name.
bool isDuplicateName(const SettingInfo& s) {
    int n = 0;
    for (const auto& o : allSettings()) n += ieq(o.name, s.name);
    return n > 1;
}

}  // namespace

// Copies the value's bytes into a fresh aligned block; null when the value is missing or the
// allocation fails.
CodecStateBlock readBinaryValue(const Registry& reg, std::string_view key) {
    auto v = reg.read(Hive::LocalMachine, key);
    if (!v) return {};
    // The registry file is read whole, so a block of any length arrives in
    // one piece; no second read with a larger buffer is needed.
    auto* p = static_cast<std::uint8_t*>(alignedAlloc(v->bytes.size()));
    if (!p) return {};
    if (!v->bytes.empty()) std::memcpy(p, v->bytes.data(), v->bytes.size());
    return CodecStateBlock(p);
}

void loadInputSettings(const Registry& reg, InputSettings& s, const SettingsWarning& warn) {
    // Starting from the defaults means a value that is not stored keeps its default.
    s = InputSettings{};
    readFields(reg, Hive::LocalMachine, "Input_Setting", s, kInputFields, warn);
    // SaveDVDHD comes from the current user's hive and is cut at its first NUL and at 255
    // characters; an over-long stored value is ignored.
    if (auto v = reg.readText(Hive::CurrentUser, kSaveDvdHdKey); v && v->size() < kRegistryValueBuffer)
        s.SaveDVDHD = v->substr(0, std::min(v->find('\0'), std::size_t{255}));
}

void loadOutputSettings(const Registry& reg, OutputSettings& s, const SettingsWarning& warn) {
    s = OutputSettings{};
    // LastOutput, MpegStream, then the extension follows the output type.
    s.LastOutput = "none";
    readField(reg, Hive::LocalMachine, "Output_Setting", s, kOutputFields[0], warn);
    readField(reg, Hive::LocalMachine, "Output_Setting", s, kOutputFields[1], warn);
    // Whatever extension LastOutput had is replaced by the one MpegStream calls for: "film.avi"
    // with MpegStream 0 becomes "film.mpg", and with nothing stored the name is "none.mpg".
    if (auto dot = s.LastOutput.rfind('.'); dot != std::string::npos) s.LastOutput.erase(dot);
    s.LastOutput += s.MpegStream == 2 ? ".avi" : ".mpg";
    for (std::size_t i = 2; i < std::size(kOutputFields); ++i)
        readField(reg, Hive::LocalMachine, "Output_Setting", s, kOutputFields[i], warn);
    // Width and Height end at least 16, whatever the stored or default values were.
    s.Width = std::max(s.Width, 16);
    s.Height = std::max(s.Height, 16);
    // Crop values have no range and are read without the warning callback.
    readFields(reg, Hive::LocalMachine, "Cropping_Setting", s.crop, kCropFields);
    s.chapterVolumes.clear();
    // Ratio 4 is the "custom crop" entry of kRanges; neither flag is stored, both are derived
    // here.
    s.customCrop = s.Ratio == 4 ? 1 : 0;
    s.fullFramePreview = 0;
}

// The record is not reset first, so every other output field keeps what it had and only the codec
// fields are replaced.
void loadAviCodecSettings(const Registry& reg, OutputSettings& s) {
    readFields(reg, Hive::LocalMachine, "Output_Setting", s, kCodecFields);
}

void loadLameSettings(const Registry& reg, LameSettings& s) {
    s = LameSettings{};
    readFields(reg, Hive::CurrentUser, "Lame", s, kLameFields);
}

// Input and output are loaded with warnings for refused values; the codec and Lame values are read
// without them.
void loadAllSettings(const Registry& reg, Settings& s, const SettingsWarning& warn) {
    loadInputSettings(reg, s.input, warn);
    loadOutputSettings(reg, s.output, warn);
    loadAviCodecSettings(reg, s.output);
    s.output.Plug = 0;  // external encoder plug-ins do not exist here
    loadLameSettings(reg, s.lame);
}

// Built once on first use; a function-local static is initialised once even when several threads
// call together, and the entries live to the end of the program.
const std::vector<SettingInfo>& allSettings() {
    static const std::vector<SettingInfo> table = buildTable();
    return table;
}

// A name matches case-insensitively as "Record\Name" (with '/' also accepted), as the bare name,
// or as the full registry key, and only a single match is returned. With several matches the error
// lists their qualified names, so "Volume" lists both Volume settings; with none it lists near
// names.
const SettingInfo* findSetting(std::string_view name, std::string* error) {
    std::string n(name);
    std::replace(n.begin(), n.end(), '/', '\\');
    const auto& all = allSettings();
    std::vector<const SettingInfo*> hits;
    for (const auto& s : all)
        if (ieq(n, qualified(s)) || ieq(n, s.name) || ieq(n, s.key)) hits.push_back(&s);
    if (hits.size() == 1) return hits[0];
    if (error) {
        std::vector<std::string> close;
        if (hits.size() > 1) {
            for (auto* h : hits) close.push_back(qualified(*h));
            *error = "setting name '" + n + "' is ambiguous; say which: ";
        } else {
            for (const auto& s : all) {
                std::string shown = isDuplicateName(s) ? qualified(s) : std::string(s.name);
                std::string lower = n, sname(s.name);
                std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
                std::transform(sname.begin(), sname.end(), sname.begin(), ::tolower);
                // A name is suggested when within max(2, length / 4) edits, or when a typed text
                // of three or more characters occurs in it: "bit" suggests VideoBitRate and
                // bitrate, among others.
                if (editDistance(n, s.name) <= std::max<std::size_t>(2, n.size() / 4) ||
                    (lower.size() >= 3 && sname.find(lower) != std::string::npos))
                    close.push_back(shown);
            }
            *error = "unknown setting '" + n + "'";
            if (!close.empty()) *error += "; did you mean: ";
        }
        // With no near names the message ends after "unknown setting '...'".
        for (std::size_t i = 0; i < close.size(); ++i) *error += (i ? ", " : "") + close[i];
    }
    return nullptr;
}

// Returns the current value in the form the SettingInfo table uses for defaults; an Output_Setting
// name is sought among the main fields, then the codec fields, and any other record gives
// SaveDVDHD.
std::string settingText(const Settings& s, const SettingInfo& info) {
    auto find = [&](const auto& fields, const auto& rec) -> std::string {
        if (auto* f = findField(fields, info.name)) return textOf(rec, *f);
        return {};
    };
    if (info.record == "Input_Setting") return find(kInputFields, s.input);
    if (info.record == "Output_Setting")
        return findField(kOutputFields, info.name) ? find(kOutputFields, s.output) : find(kCodecFields, s.output);
    if (info.record == "Cropping_Setting") return find(kCropFields, s.output.crop);
    if (info.record == "Lame") return find(kLameFields, s.lame);
    return s.input.SaveDVDHD;
}

namespace {

// A whole number that fits the registry's integer (32 bits).
bool isInteger(std::string_view v) {
    // from_chars accepts a leading '-' but not '+', so a '+' is dropped first; spaces or trailing
    // text fail, and the value must fit 32 bits: "+7" passes, " 7" and "2147483648" do not.
    if (!v.empty() && v[0] == '+') v.remove_prefix(1);
    long long n = 0;
    auto r = std::from_chars(v.data(), v.data() + v.size(), n);
    return !v.empty() && r.ec == std::errc() && r.ptr == v.data() + v.size() && n >= INT_MIN && n <= INT_MAX;
}

// The sign is checked here and the text must then start with a digit or '.', which keeps out "inf"
// and "nan"; the whole text must parse, so "1e3" passes and "1.5x" does not.
bool isDecimal(std::string_view v) {
    std::size_t i = (!v.empty() && (v[0] == '+' || v[0] == '-')) ? 1 : 0;
    if (i >= v.size() || !(std::isdigit(static_cast<unsigned char>(v[i])) || v[i] == '.')) return false;
    double d;
    auto r = std::from_chars(v.data() + i, v.data() + v.size(), d, std::chars_format::general);
    return r.ec == std::errc() && r.ptr == v.data() + v.size();
}

// Tokens of one or two hex digits, separated by any run of commas and spaces: "1, a0,ff" gives 01
// a0 ff, "abc" fails because a third digit follows without a separator, and empty text gives no
// bytes.
std::optional<std::vector<std::uint8_t>> hexList(std::string_view value) {
    std::vector<std::uint8_t> bytes;
    std::size_t i = 0;
    while (i < value.size()) {
        while (i < value.size() && (value[i] == ',' || value[i] == ' ')) ++i;
        if (i >= value.size()) break;
        std::size_t j = i;
        while (j < value.size() && std::isxdigit(static_cast<unsigned char>(value[j])) && j - i < 2) ++j;
        if (j == i || (j < value.size() && value[j] != ',' && value[j] != ' ')) return std::nullopt;
        unsigned b = 0;
        // The digits were checked above, so this parse succeeds and b is at most 0xff.
        std::from_chars(value.data() + i, value.data() + j, b, 16);
        bytes.push_back(static_cast<std::uint8_t>(b));
        i = j;
    }
    return bytes;
}

}  // namespace

namespace {

// A value as it is shown back in a message: a long one is cut short.
std::string echoed(std::string_view value) {
    constexpr std::size_t kShown = 24;
    return value.size() <= kShown ? std::string(value) : std::string(value.substr(0, kShown)) + "...";
}

}  // namespace

// Labels start at minValue: AudioBitRate "8" gives index 7 and "8 = 128 kbit/s". Non-integers,
// unlabelled settings and values outside the labels come back unchanged.
std::string settingValueLabel(const SettingInfo& info, const std::string& value) {
    if (info.type != SettingType::Int || info.labels.empty() || !isInteger(value)) return value;
    const long long i = static_cast<long long>(registryInt(value)) - info.minValue;
    if (i < 0 || i >= static_cast<long long>(info.labels.size())) return value;
    std::string label = value + " = " + std::string(info.labels[static_cast<std::size_t>(i)]);
    if (!info.unit.empty()) label += " " + std::string(info.unit);
    return label;
}

// Checks value against the setting's type and range before writing it; returns empty on success,
// else a message naming the setting.
std::string putSetting(Registry& reg, const SettingInfo& info, std::string_view value) {
    std::string name(info.name);
    // The registry file holds one value a line: a line break would be read
    // back as a broken line.
    if (value.find_first_of("\r\n") != std::string_view::npos) return name + " cannot hold a line break";
    switch (info.type) {
    case SettingType::Binary: {
        auto bytes = hexList(value);
        if (!bytes) return name + " takes hex bytes such as 01,a0,ff";
        reg.writeBinary(info.hive, info.key, *bytes);
        return {};
    }
    case SettingType::Int:
        // Even an unranged whole number must fit 32 bits.
        if (!isInteger(value))
            return name + " takes a whole number, not '" + echoed(value) + "'";
        if (info.ranged) {
            const int v = registryInt(value);
            if (v < info.minValue || v > info.maxValue) {
                std::string why = name + " takes " + std::to_string(info.minValue) + " to " +
                                  std::to_string(info.maxValue) + ", not '" + echoed(value) + "'";
                if (!info.labels.empty()) {
                    why += " (";
                    // The refusal lists every allowed value with its label, for MpegStream "0 =
                    // VCD (MPEG-1), 1 = SVCD (MPEG-2), 2 = AVI".
                    for (int i = info.minValue; i <= info.maxValue; ++i)
                        why += (i > info.minValue ? ", " : "") + settingValueLabel(info, std::to_string(i));
                    why += ")";
                }
                return why;
            }
        }
        break;
    case SettingType::Double:
        if (!isDecimal(value)) return name + " takes a decimal number, not '" + echoed(value) + "'";
        break;
    case SettingType::Text:
        // Over-long text is refused here, while loading cuts it to maxLength.
        if (value.size() > info.maxLength)
            return name + " takes at most " + std::to_string(info.maxLength) + " characters";
        break;
    }
    // Int, Double and Text values are stored as the text given: "+5" is written as "+5", which
    // readField and registryInt read back as 5.
    reg.writeText(info.hive, info.key, value);
    return {};
}

}  // namespace qorva
