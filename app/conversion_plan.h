#pragma once
// The conversion planner: from an item's settings, what the user chose for
// this conversion and the opened title, the whole job -- output type and its
// presets, the NTSC or film form, the aspect handling, the working size, the
// split, the selection checked against the title, the output names -- or a
// refusal that names what is wrong and what is allowed. Both front ends build
// their conversions here and nowhere else, and every check that can be made
// before the first frame is made here, before any file is touched.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/black_bars.h"
#include "app/convert_worker.h"
#include "app/disc_plan.h"
#include "base/settings.h"

namespace qorva {

// What the planner needs to know of the opened title.
struct TitleFacts {
    const StreamTitle* title = nullptr;  // title Pgc of the table (its cells and streams); null: none
    int pgc = 0;                         // its number: the job converts the title opened
    std::string titleChoice;             // why this title, when the user chose none ("the main title (...)")
    double seconds = 0;                  // its playing time
    double frameRate = 0;                // of the coded pictures (24000/1001 for film)
    bool mpeg2 = false;
    int aspectRatioInformation = 0;      // of the sequence header (3 is 16:9 in MPEG-2)
    int width = 0, height = 0, chromaFormat = 1;
    // The first picture's fields: interlaced (progressive_frame 0), and then
    // which comes first.
    bool interlaced = false, topFieldFirst = false;
    std::vector<std::string> files;      // every file the source reads: no output may be one
};

// The AVI options of the command line (none of them: the item's settings).
struct AviChoices {
    std::string codec;     // FourCC or name
    int bitrate = -1;      // kbit/s
    int quality = -1;      // the codec's own scale (0 too: the codec says whether it takes it); -1 none
    bool twoPass = false;
    std::string audio;     // none, wav, mp3 or an audio format NAME[:KBPS]
    bool any() const { return !codec.empty() || bitrate > 0 || quality >= 0 || twoPass || !audio.empty(); }
};

struct PlanRequest {
    Settings settings;                 // the item's settings (the settings file with this run's values)
    std::set<std::string> given;       // the names the user gave for this conversion (--set, the wizard)
    std::set<std::string> stored;      // the names the settings file holds
    int type = -1;                     // 0 VCD, 1 SVCD, 2 AVI with the type's presets; -1 MpegStream as it is
    // The clip list: entry 0 "Convert All" and the user's clips, each checked
    // or not. Empty: the whole title.
    std::vector<ClipInfo> clips;
    std::vector<ChapterVolume> chapterVolumes;  // one output file each
    int splitMode = -1;                // -1: the settings'
    int splitMegabytes = 0;            // the size for splitMode 5
    int overlap = -1;                  // seconds; -1: the settings'
    int fitDiscs = 0, fitMegabytes = 0;
    AviChoices avi;
    std::string outputPath;
    // The black bars the title's pictures showed (--autocrop): where bars
    // were found, the custom crop that shows the picture at its own shape.
    std::optional<BlackBarsFound> blackBars;
};

struct ConversionPlan {
    ConvertJob job;
    bool avi = false;
    // Every name the conversion may write, the first volume first.
    std::vector<std::string> outputs;
    SizeEstimate estimate;        // VCD and SVCD
    bool titleHasSound = true;    // false: the sound is silence, once the user agrees
    std::string statisticsFile;   // two AVI passes: where the first leaves its statistics
    // What the planner chose where the user did not ("Ratio 3 = Full (16/9 or 4/3 input): a 4:3 source").
    std::vector<std::string> choices;
};

struct PlanResult {
    std::optional<ConversionPlan> plan;
    std::string refusal;  // when there is no plan: what is wrong and what is allowed
    bool usage = false;   // the refusal is about the request itself (a setting, an option), not the title
};

// The one validator of settings: every whole number against its range, and
// the combinations the engines cannot run. Empty when they are all right.
std::string checkSettings(const Settings& settings);

// The display aspect of the title's pictures, from its sequence header.
DisplayAspect sourceDisplayAspect(const TitleFacts& title);

// The custom crop (`Ratio` 4) that shows `area` of the title's pictures at
// its own shape in the output `out` describes (its type, Width and Height).
CropSettings cropForArea(const PictureArea& area, const TitleFacts& title, const OutputSettings& out);

// Plans the conversion of `title` as `request` asks.
PlanResult planConversion(const PlanRequest& request, const TitleFacts& title);

class OutputLock;

// The temporary file the first of two AVI passes leaves its statistics in.
std::string statisticsName(const std::string& output);

// Takes the outputs of the plan for this run: the lock of its first name
// (one writer per output) and away with the temporary files a killed run
// left. Empty, or why not.
std::string claimOutputs(const ConversionPlan& plan, OutputLock& lock);

// The questions that can be asked before the start, asked now: every output
// of the plan that exists ("... already exists. Overwrite it?") and a title without
// sound. True when the conversion may go on; the plan then overwrites
// without asking again. The files of `keep` (a resumed run's kept volumes)
// are not asked about.
bool confirmConversion(ConversionPlan& plan, const std::vector<std::string>& keep = {});

// "2 = 25 fps" style text for what the planner chose.
std::string choiceText(std::string_view name, int value);

}  // namespace qorva
