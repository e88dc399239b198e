// qorva convert: parses the arguments, opens the title, makes the conversion
// job the main window would make (type presets, the NTSC form, clips,
// chapters, split), runs the conversion worker with this thread as its host,
// draws the progress and prints the summary.
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>

#include "app/clip_list.h"
#include "app/conversion_run.h"
#include "app/damage_report.h"
#include "app/vcd_check.h"
#include "base/output_file.h"
#include "base/services.h"
#include "cli/cli.h"

namespace qorva {

namespace {

// Runs one conversion from the command line. parseConvertOptions turns the words into a
// ConvertOptions, and planRequest adds the settings to it to make a PlanRequest. cmdConvert then
// opens the source, plans, prints the estimate, chooses the AVI audio, claims the outputs and
// settles resume before any frame is made. The conversion runs on a worker thread while this
// thread serves TerminalHost, which draws a throttled progress line and ends it before any
// question. After the join, printSummary, the damage report, the size comparison and checkVolumes
// report on what was written.
constexpr const char* kConvertHelp =
    "Usage: qorva convert SOURCE... -o FILE [--vcd | --svcd | --avi] [--clip FROM-TO]...\n"
    "                     [--chapters LIST]... [--split none|650|700|730|790|MB]\n"
    "                     [--overlap SECONDS] [--fit NxMB] [--estimate [--json]] [--image]\n"
    "                     [--autocrop] [--resume] [--vts N] [--set KEY=VALUE]...\n"
    "       AVI options:  [--codec FOURCC|NAME] [--bitrate KBITS | --quality Q]\n"
    "                     [--2pass] [--audio none|wav|mp3|FORMAT]\n"
    "\n"
    "Converts a DVD title or MPEG program-stream files into a Video CD (MPEG-1),\n"
    "Super Video CD (MPEG-2) or AVI file, split into volumes when asked.\n"
    "\n"
    "SOURCE is a VIDEO_TS folder, a disc root holding one, a VTS_nn_0.IFO file,\n"
    "an ISO image, an optical device, or one or more VOB/MPEG files. The title\n"
    "is Pgc, and without it the main title (the longest whose cells play in\n"
    "order: see qorva info); the tracks are AudioTrack and Subtitle.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE   the output file; further volumes are FILE_02.mpg ...\n"
    "  --vcd, --svcd       the output type with its standard settings (MpegStream,\n"
    "                      MuxRate, Vbv, VideoBitRate, Width, Height); without\n"
    "                      either, MpegStream and the stored settings are used.\n"
    "                      An NTSC source gets the NTSC form (VCD 352x240, SVCD\n"
    "                      480x480, film at 23.976 fps, on SVCD with Pulldown);\n"
    "                      a 4:3 source is fitted whole, a 16:9 one letterboxed\n"
    "                      to its own shape (Ratio 5), progressive pictures kept\n"
    "                      whole and interlaced ones interpolated (Deinterlace 4),\n"
    "                      unless FrameRate, Width, Height, Pulldown, Ratio or\n"
    "                      Deinterlace are set by --set or in the settings file\n"
    "  --clip FROM-TO      convert this part of the title (HH:MM:SS, MM:SS or\n"
    "                      seconds, with a fraction if wanted: 0:05.5-0:12,\n"
    "                      10.5-12.25); as many pictures as the length holds at\n"
    "                      the output rate; several clips are merged into one output\n"
    "  --chapters LIST     one volume made of these chapters (3,4,7 or 1-3,7);\n"
    "                      repeat the option for more volumes\n"
    "  --split SIZE        a new volume every SIZE MB: 650, 700 (data CD), 730,\n"
    "                      790 (VCD), any other size, or none\n"
    "  --overlap SECONDS   each new volume repeats about SECONDS + 2 seconds\n"
    "  --fit NxMB          the video bit rate that fits the selection on N discs of\n"
    "                      MB each (SVCD; VCD's rate is fixed: it says how many\n"
    "                      discs it needs), split at the disc size\n"
    "  --estimate          print the expected size and volumes only (--json: as JSON)\n"
    "  --image             also write each volume's disc image (film.bin, film.cue)\n"
    "  --autocrop          find the black bars in the title's pictures (32 spread\n"
    "                      over it) and crop them away (Ratio 4 with the crop the\n"
    "                      bars leave): the picture keeps its own shape, with\n"
    "                      black rows (or the source's side bars) where its shape\n"
    "                      differs from the output's; prints what it found\n"
    "  --resume            go on with a conversion that was stopped or killed: the\n"
    "                      volumes it completed are checked and kept, and the\n"
    "                      conversion goes on from the next volume (Resume 1)\n"
    "  --avi               an AVI file (MpegStream 2) at Width x Height, the\n"
    "                      picture given to the codec as ExportYUV says (0 RGB32,\n"
    "                      1 RGB24, 3 YUY2); not split unless --split is given\n"
    "  --codec C           the video compressor by FourCC or name (qorva codecs\n"
    "                      lists them; default FMP4, MPEG-4 part 2)\n"
    "  --bitrate KBITS     the codec's target bit rate in kbit/s\n"
    "  --quality Q         the codec's constant quality instead (its own scale:\n"
    "                      quantiser 1-31, H.264 CRF 1-51)\n"
    "  --2pass             two passes of the codec: the first without sound\n"
    "  --audio A           none, wav (a WAV file beside the AVI), mp3 (the MP3\n"
    "                      library; Lame settings) or an audio format NAME[:KBPS]\n"
    "                      of qorva codecs (ac3:192, layer2:224, pcm)\n"
    "  --vts N             title set N (default: the one holding the main title)\n"
    "  --set KEY=VALUE     any setting for this run (VideoBitRate, AudioBitRate,\n"
    "                      MotionSearch, Deinterlace, Ratio, Render ...)\n"
    "  --help              show this text\n"
    "\n"
    "Before the first frame the expected size is printed. After the conversion\n"
    "vcdimager (vcdxgen, vcdxbuild) checks every volume: the summary says whether\n"
    "it is standard-conforming and quotes its warnings.\n"
    "\n"
    "Progress goes to stderr; at the end a summary: every volume with its size,\n"
    "duration and pictures, the audio, and the average bit rates. Ctrl-C stops:\n"
    "the file written so far is complete and plays (status 130).\n"
    "\n"
    "For an output file that exists the question \"FILE already exists. Overwrite it?\"\n"
    "is asked: --yes or --no answer it, else the terminal, else the answer is No.\n";

// The command line as the worker's host: it draws the progress and asks the
// questions on the terminal, called from the worker's thread while the
// command's thread waits for the end.
class TerminalHost : public QueueHost {
public:
    // With quiet set, no gauge is drawn at all. The output session is read for the volume number
    // and the megabytes written each time a line is drawn, so it must outlive the host.
    TerminalHost(const OutputSession& output, bool quiet) : output_(output), quiet_(quiet) {}

    // Resets the counters for a new selection. The gauge is begun only when not quiet, and begun_
    // records this so that convertState ends only a gauge that was started.
    void progressStart(std::int64_t total) override {
        total_ = total;
        start_ = std::chrono::steady_clock::now();
        last_ = {};
        drawnDone_ = done_ = 0;
        begun_ = !quiet_;
        if (begun_) progressBegin("Converting");
    }
    // The count is stored on every call, even a throttled one, so that convertState can draw the
    // final count later.
    void progress(std::int64_t done, int) override {
        done_ = done;
        const auto now = std::chrono::steady_clock::now();
        // The last frame always: the line ends on the whole count.
        if (quiet_ || (now - last_ < std::chrono::milliseconds(250) && done < total_)) return;
        draw(now);
    }
    // State 0 ends the gauge once; later calls find begun_ false and return.
    void convertState(int state, const char*) override {
        // Custom chapters start no gauge: nothing to end.
        if (state != 0 || !begun_) return;
        begun_ = false;
        // A selection that ended before its count (the end of the input, a
        // stop) ends on the frames it made.
        if (drawnDone_ != done_) draw(std::chrono::steady_clock::now());
        progressEnd();
    }
    // The progress line is ended first, so the question starts on its own line and not inside the
    // gauge.
    int messageBox(std::string_view text, std::string_view caption, unsigned style) override {
        if (!quiet_) progressEnd();
        return QueueHost::messageBox(text, caption, style);
    }
    std::int64_t framesDone() const { return done_; }

private:
    // Draws one line from done_ and the time since progressStart. For example, 450 of 900 frames
    // after 30 s gives 15.0 fps, 50 percent and (900-450)/15 = 30 s left. The percent is capped at
    // 100, and the time left is 0 until a rate is known or once the count is reached.
    void draw(std::chrono::steady_clock::time_point now) {
        const std::int64_t done = done_;
        last_ = now;
        drawnDone_ = done;
        const double secs = std::chrono::duration<double>(now - start_).count();
        const double fps = secs > 0 ? done / secs : 0;
        const int percent = total_ > 0 ? static_cast<int>(std::min<std::int64_t>(100, done * 100 / total_)) : 0;
        char text[200];
        std::snprintf(text, sizeof text, "Converting: frame %lld/%lld, %.1f fps, %s left, volume %d %.1f MB",
                      static_cast<long long>(done), static_cast<long long>(total_), fps,
                      clockText(fps > 0 && total_ > done ? (total_ - done) / fps : 0).c_str(), output_.volumeNumber(),
                      output_.writtenMegabytes());
        progressStep(text, percent);
    }

    const OutputSession& output_;
    bool quiet_;
    bool begun_ = false;
    // drawnDone_ is the count last drawn; at the end it is compared with done_ so the final count
    // is drawn only when it is not already on screen.
    std::int64_t total_ = 0, done_ = 0, drawnDone_ = 0;
    // last_ is reset to the clock's epoch at each start, so the first progress call of a selection
    // is not held back by the 250 ms limit.
    std::chrono::steady_clock::time_point start_{}, last_{};
};

// Writes the planned size either as one JSON object with the bytes of each volume or as one
// sentence in MB (bytes / 1048576). The stream is named SVCD when MpegStream is 1 and VCD
// otherwise, and the split size is added only when the plan has a positive limit.
void printEstimate(std::ostream& os, const SizeEstimate& e, const ConvertJob& job, bool json) {
    char line[256];
    if (json) {
        os << "{\"seconds\": " << e.seconds << ", \"bytes\": " << e.bytes << ", \"volumes\": " << e.volumes
           << ", \"videoKbps\": " << job.output.VideoBitRate << ", \"volumeBytes\": [";
        for (std::size_t k = 0; k < e.volumeBytes.size(); ++k) os << (k ? ", " : "") << e.volumeBytes[k];
        os << "]}\n";
        return;
    }
    std::snprintf(line, sizeof line, "Estimate: %.1f MB in %d volume%s for %s of %s at %d kbit/s video", 
                  static_cast<double>(e.bytes) / 1048576.0, e.volumes, e.volumes == 1 ? "" : "s",
                  clockText(e.seconds).c_str(), job.output.MpegStream == 1 ? "SVCD" : "VCD", job.output.VideoBitRate);
    os << line;
    if (e.limitMegabytes > 0) os << ", split at " << e.limitMegabytes << " MB";
    os << '\n';
}

// The compliance report (and the disc images when asked): false when an
// image was asked for and could not be written.
bool checkVolumes(std::ostream& os, const std::vector<VolumeWritten>& volumes, const ConvertJob& job, bool image) {
    const bool svcd = job.output.MpegStream == 1;
    // vcdimager takes any size at any rate: the pictures are judged here.
    const std::string size = sizeAgainstRate(job.output.Width, job.output.Height, job.input.FrameRate, svcd);
    bool ok = true;
    for (const VolumeWritten& v : volumes) {
        if (image) {
            // Image names drop the last extension: film.mpg gives film.bin and film.cue, while a
            // name with no dot is used whole as the stem.
            const std::string stem = v.fileName.substr(0, v.fileName.rfind('.'));
            for (const char* ext : {".bin", ".cue"}) {
                std::error_code ec;
                const std::string name = (v.fileName.find('.') != std::string::npos ? stem : v.fileName) + ext;
                // An existing image file is overwritten only on a Yes. Any other answer returns
                // false at once, so no image is written for this volume or any later one.
                if (std::filesystem::exists(name, ec) &&
                    askUser(name + " already exists. Overwrite it?", "Select Output", MB_YESNO | MB_ICONQUESTION) != IDYES)
                    return false;
            }
        }
        // With --image the disc image is written and checked in one step; otherwise the volume is
        // only checked.
        const DiscCheck c = image ? writeImage(v.fileName, svcd) : checkDisc(v.fileName, svcd);
        if (!c.toolsFound) {
            os << "Compliance: " << c.failure << "; the volumes were not checked\n";
            if (image) reportError("No disc image was written: " + c.failure);
            // Without the tools no volume is checked. A plain report still counts as success, but
            // a requested image that cannot be made is a failure.
            return !image;
        }
        os << v.fileName << ": ";
        // A volume is called standard-conforming only when vcdimager raised nothing and
        // sizeAgainstRate found the picture size right for the rate. A clean vcdimager run with a
        // size complaint still prints that complaint.
        if (c.conforming && size.empty())
            os << "standard-conforming (vcdimager built a " << (svcd ? "SVCD" : "VCD 2.0") << " without a warning)\n";
        else if (c.conforming)
            os << "not standard-conforming: " << size << " (vcdimager built a disc without a warning)\n";
        else
            os << "not standard-conforming" << (c.failure.empty() ? "" : ": " + c.failure) << '\n';
        for (const std::string& w : c.warnings) os << "  " << w << '\n';
        if (image) {
            if (c.failure.empty()) {
                os << "  image: " << c.bin << ", " << c.cue << '\n';
            } else {
                // An image failure is reported and turns the result false, but the remaining
                // volumes are still checked.
                reportError("No disc image was written for " + v.fileName + ": " + c.failure);
                ok = false;
            }
        }
    }
    return ok;
}

// The names the settings file holds: the planner leaves them as they are
// where it would otherwise choose from the source.
std::set<std::string> storedSettings(const Cli& cli) {
    // Each setting whose key the registry can read counts as stored, and it is recorded under its
    // setting name, the same names as the given set.
    std::set<std::string> names;
    for (const SettingInfo& s : allSettings())
        if (cli.registry.read(s.hive, s.key)) names.insert(std::string(s.name));
    return names;
}

// Every volume is listed first; when there is none, nothing else is printed. Bit rates are
// bytes*8/seconds/1000, so 100,000,000 bytes over 800 s is 1000 kbit/s. AVI output prints the
// video description and the file rate only, while MPEG output prints the audio line and the video,
// audio and file rates.
void printSummary(std::ostream& os, const RunFigures& f, bool avi) {
    char line[512];
    std::uint64_t bytes = 0;
    for (const VolumeWritten& v : f.volumes) {
        std::snprintf(line, sizeof line, "%s: %.1f MB, %s (%.2f s), %lld pictures", v.fileName.c_str(),
                      static_cast<double>(v.bytes) / 1048576.0, clockText(v.seconds).c_str(), v.seconds,
                      static_cast<long long>(v.pictures));
        os << line << '\n';
        bytes += v.bytes;
    }
    if (f.volumes.empty()) return;
    if (avi) {
        os << "Video: " << f.video << '\n';
        if (f.seconds > 0) {
            std::snprintf(line, sizeof line, "Average bit rate: file %.0f kbit/s", bytes * 8 / f.seconds / 1000);
            os << line << '\n';
        }
    } else {
        std::snprintf(line, sizeof line, "Audio: MPEG-1 Layer II, 44100 Hz stereo, %.2f s", f.audioSeconds);
        os << line << '\n';
        if (f.seconds > 0) {
            std::snprintf(line, sizeof line, "Average bit rates: video %.0f kbit/s, audio %.0f kbit/s, file %.0f kbit/s",
                          f.videoBytes * 8 / f.seconds / 1000, f.audioBytes * 8 / f.seconds / 1000,
                          bytes * 8 / f.seconds / 1000);
            os << line << '\n';
        }
    }
    // Speed is printed as 0 when no wall time was measured, to avoid dividing by zero.
    std::snprintf(line, sizeof line, "Speed: %.1f frames/s (%.2f s wall, %.2f s CPU)",
                  f.wallSeconds > 0 ? static_cast<double>(f.frames) / f.wallSeconds : 0.0, f.wallSeconds,
                  f.cpuSeconds);
    os << line << '\n';
}

// What the command line says of one conversion.
struct ConvertOptions {
    std::vector<std::string> inputs;
    std::string outputPath;
    int type = -1;  // --vcd 0, --svcd 1, --avi 2
    std::string codecName, audioChoice;
    // -1 means the option was not given on the command line.
    int codecBitrate = -1, codecQuality = -1;
    bool twoPass = false;
    std::vector<ClipInfo> clips;
    std::vector<ChapterVolume> chapterVolumes;
    // splitMode and overlap are -1 when not given. splitMode 0 means none, and 1 to 5 are the
    // modes --split maps its size to; splitVolume holds that size in MB.
    int splitMode = -1, splitVolume = 0, overlap = -1, vts = 0;
    // Both stay 0 unless --fit was given.
    int fitDiscs = 0, fitMegabytes = 0;
    bool estimateOnly = false, json = false, image = false, resume = false;
    bool autocrop = false;
};

// -1 when the words make a conversion, else the exit status (0 after --help).
int parseConvertOptions(const std::vector<std::string>& args, ConvertOptions& o) {
    // This binding names every member in declaration order, as do the bindings in planRequest and
    // cmdConvert. A member added to ConvertOptions must be added to all three, since a structured
    // binding needs exactly one name per member.
    auto& [inputs, outputPath, type, codecName, audioChoice, codecBitrate, codecQuality, twoPass, clips,
           chapterVolumes, splitMode, splitVolume, overlap, vts, fitDiscs, fitMegabytes, estimateOnly, json, image,
           resume, autocrop] = o;
    ArgList list(args);
    while (list.next()) {
        const std::string& a = list.word();
        auto is = [&](const char* opt) { return list.is(opt); };
        auto value = [&](const char* opt, std::string& out) { return list.value(opt, out); };
        std::string v;
        if (a == "--help" || a == "-h") {
            std::cout << kConvertHelp;
            return 0;
        } else if (a == "-o" || is("--output")) {
            if (!value(a == "-o" ? "-o" : "--output", outputPath) || outputPath.empty())
                return usageError("convert", "-o needs a file name");
        } else if (a == "--vcd" || a == "--svcd" || a == "--avi") {
            const int t = a == "--vcd" ? 0 : a == "--svcd" ? 1 : 2;
            // Repeating the same type is accepted; two different types are a usage error.
            if (type >= 0 && type != t) return usageError("convert", "--vcd, --svcd and --avi contradict each other");
            type = t;
        } else if (is("--codec")) {
            if (!value("--codec", codecName) || codecName.empty())
                return usageError("convert", "--codec needs a FourCC or a name (see qorva codecs)");
        } else if (is("--bitrate")) {
            long long n = 0;
            if (!value("--bitrate", v) || !parseInt(v, n) || n < 1 || n > 100000)
                return usageError("convert", "--bitrate needs kbit/s from 1 to 100000, got '" + shown(v) + "'");
            codecBitrate = static_cast<int>(n);
        } else if (is("--quality")) {
            // The range is the codec's: the planner checks it against the one chosen.
            long long n = 0;
            // Only the broad range 0..1000 is checked here.
            if (!value("--quality", v) || !parseInt(v, n) || n < 0 || n > 1000)
                return usageError("convert", "--quality needs a whole number on the codec's own scale (MPEG-4 and "
                                             "MJPEG quantiser 1..31, H.264 CRF 1..51; qorva codecs), got '" +
                                                 shown(v) + "'");
            codecQuality = static_cast<int>(n);
        } else if (a == "--2pass") {
            twoPass = true;
        } else if (is("--audio")) {
            if (!value("--audio", audioChoice) || audioChoice.empty())
                return usageError("convert", "--audio needs none, wav, mp3 or an audio format (see qorva codecs)");
        } else if (is("--clip")) {
            ClipInfo c;
            // A --clip without a value finds no dash and so ends in the usage error. The first
            // dash splits the text: 0:05.5-0:12 gives 5.5 to 12 seconds, and an end that is not
            // after the start is refused.
            const auto dash = value("--clip", v) ? v.find('-') : std::string::npos;
            const auto from = dash == std::string::npos ? std::nullopt : parseClockSeconds(v.substr(0, dash));
            const auto to = dash == std::string::npos ? std::nullopt : parseClockSeconds(v.substr(dash + 1));
            if (from) c.startSeconds = *from;
            if (to) c.endSeconds = *to;
            if (!from || !to || c.endSeconds <= c.startSeconds)
                return usageError("convert", "--clip needs FROM-TO with FROM before TO (HH:MM:SS, MM:SS or seconds, "
                                             "each with a fraction if wanted: 10.5-12.25), got '" + shown(v) + "'");
            // The clip is marked as checked and captioned with its own command-line text.
            c.checked = 1;
            c.caption = v;
            clips.push_back(c);
        } else if (is("--chapters")) {
            // Chapter numbers and ranges: 3,4,7 or 1-3,7.
            ChapterVolume vol;
            bool ok = value("--chapters", v) && !v.empty();
            // Items are split at commas, and each is N or N-M: 1-3,7 gives chapters 1, 2, 3 and 7.
            // Each item must start at 1 or more, end at 999 or less and not run backwards. The
            // size test keeps the whole list to at most 101 chapters.
            for (std::size_t at = 0; ok && at <= v.size();) {
                const std::size_t comma = v.find(',', at);
                const std::string item = v.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
                const std::size_t dash = item.find('-');
                long long first = 0, last = 0;
                ok = parseInt(item.substr(0, dash), first) &&
                     (dash == std::string::npos ? (last = first, true) : parseInt(item.substr(dash + 1), last)) &&
                     first >= 1 && last >= first && last <= 999 && vol.chapters.size() + (last - first) < 101;
                for (long long n = first; ok && n <= last; ++n) vol.chapters.push_back(static_cast<int>(n));
                if (comma == std::string::npos) break;
                at = comma + 1;
            }
            if (!ok)
                return usageError("convert", "--chapters needs up to 101 chapter numbers or ranges like 3,4,7 or 1-3, got '" +
                                                 shown(v) + "'");
            chapterVolumes.push_back(vol);
        } else if (is("--split")) {
            long long mb = 0;
            if (!value("--split", v)) return usageError("convert", "--split needs a size in MB or none");
            if (v == "none" || v == "0") {
                splitMode = 0;
            } else if (parseInt(v, mb) && mb >= 1 && mb <= 1000000) {
                // 730 and 790 map to modes 1 and 2, 650 and 700 to modes 3 and 4, and any other
                // size to mode 5.
                splitMode = mb == 730 ? 1 : mb == 790 ? 2 : mb == 650 ? 3 : mb == 700 ? 4 : 5;
                splitVolume = static_cast<int>(mb);
            } else {
                return usageError("convert", "--split needs a size in MB or none, got '" + shown(v) + "'");
            }
        } else if (is("--fit")) {
            long long n = 0, mb = 0;
            // The separator is x or X: 2x800 asks for 2 discs of 800 MB each. The counts are
            // checked against 1..99 discs and 1..100000 MB.
            const auto x = value("--fit", v) ? v.find_first_of("xX") : std::string::npos;
            if (x == std::string::npos || !parseInt(v.substr(0, x), n) || !parseInt(v.substr(x + 1), mb) || n < 1 ||
                n > 99 || mb < 1 || mb > 100000)
                return usageError("convert", "--fit needs DISCSxMB like 1x700 or 2x800, got '" + shown(v) + "'");
            fitDiscs = static_cast<int>(n);
            fitMegabytes = static_cast<int>(mb);
        } else if (a == "--estimate") {
            estimateOnly = true;
        } else if (a == "--json") {
            json = true;
        } else if (a == "--image") {
            image = true;
        } else if (a == "--autocrop") {
            autocrop = true;
        } else if (a == "--resume") {
            resume = true;
        } else if (is("--overlap")) {
            long long s = 0;
            if (!value("--overlap", v) || !parseInt(v, s) || s < 0 || s > 3600)
                return usageError("convert", "--overlap needs seconds from 0 to 3600, got '" + shown(v) + "'");
            overlap = static_cast<int>(s);
        } else if (const int status = list.common("convert", inputs, vts)) {
            return status;
        }
    }
    // The checks below run only after every word is read, so the order of the options does not
    // change their outcome.
    if (inputs.empty()) return usageError("convert", "SOURCE is missing");
    if (outputPath.empty() && estimateOnly) outputPath = "estimate.mpg";  // named, never written
    if (outputPath.empty()) return usageError("convert", "-o FILE is missing");
    if (outputPath == "-") return usageError("convert", "the output must be a file, not standard output");
    if (!chapterVolumes.empty() && !clips.empty()) return usageError("convert", "--clip and --chapters cannot be combined");
    if (!chapterVolumes.empty() && splitMode >= 0)
        return usageError("convert", "--chapters makes one file of each list: --split cannot be combined with it");
    if (json && !estimateOnly) return usageError("convert", "--json goes with --estimate");
    if (resume && estimateOnly) return usageError("convert", "--resume converts: it cannot go with --estimate");
    if (type == 2 && (estimateOnly || image)) return usageError("convert", "--estimate and --image are VCD and SVCD options");
    return -1;
}

PlanRequest planRequest(const Cli& cli, const ConvertOptions& o) {
    const auto& [inputs, outputPath, type, codecName, audioChoice, codecBitrate, codecQuality, twoPass, clips,
                 chapterVolumes, splitMode, splitVolume, overlap, vts, fitDiscs, fitMegabytes, estimateOnly, json,
                 image, resume, autocrop] = o;
    PlanRequest request;
    request.settings = cli.settings;
    // --resume sets Resume in the request's copy of the settings; cli.settings itself is
    // unchanged.
    if (resume) request.settings.output.Resume = 1;
    for (const SettingInfo* s : cli.given) request.given.insert(std::string(s->name));
    // The names given for this run and the names stored in the settings file reach the planner as
    // two separate sets.
    request.stored = storedSettings(cli);
    request.type = type;
    // When clips are given, a "Convert All" entry is put first and the clips follow it in
    // command-line order.
    if (!clips.empty()) {
        ClipInfo all;
        all.caption = "Convert All";
        request.clips.push_back(all);
        request.clips.insert(request.clips.end(), clips.begin(), clips.end());
    }
    request.chapterVolumes = chapterVolumes;
    request.splitMode = splitMode;
    request.splitMegabytes = splitVolume;
    request.overlap = overlap;
    request.fitDiscs = fitDiscs;
    request.fitMegabytes = fitMegabytes;
    request.avi = {codecName, codecBitrate, codecQuality, twoPass, audioChoice};
    request.outputPath = outputPath;
    return request;
}

}  // namespace

int cmdConvert(Cli& cli, const std::vector<std::string>& args) {
    ConvertOptions o;
    // A status of -1 from parsing means convert. 0 after --help, or any error status, is returned
    // at once.
    if (const int status = parseConvertOptions(args, o); status >= 0) return status;
    const auto& [inputs, outputPath, type, codecName, audioChoice, codecBitrate, codecQuality, twoPass, clips,
                 chapterVolumes, splitMode, splitVolume, overlap, vts, fitDiscs, fitMegabytes, estimateOnly, json,
                 image, resume, autocrop] = o;
    PlanRequest request = planRequest(cli, o);
    // The settings and options alone, before the source is opened.
    if (const std::string why = checkSettings(request.settings); !why.empty()) return usageError("convert", why);

    Engines engines;
    ConversionSource source(engines.decoder());
    // When the user set Pgc, no title-choosing text is passed to the source; otherwise it gets
    // kChooseTitleOnCommandLine.
    const auto howToChooseTitle =
        userChose(cli, "Pgc") ? std::nullopt : std::optional<std::string_view>(kChooseTitleOnCommandLine);
    if (!source.open(inputs, vts, cli.settings.input, howToChooseTitle)) return 1;
    if (autocrop) {
        // Black bars are found before planning so that the plan can use them. The crop itself is
        // printed after planning, and only when the plan chose Ratio 4.
        request.blackBars = findBlackBars(engines.decoder(), source.facts());
        std::cout << "Black bars: " << blackBarsText(*request.blackBars, sourceDisplayAspect(source.facts()).value())
                  << '\n';
    }
    PlanResult planned = planConversion(request, source.facts());
    // A refusal flagged as a usage problem becomes a usage error. Any other failure prints its
    // refusal, if there is one, and returns 1.
    if (!planned.plan) {
        if (planned.usage) return usageError("convert", planned.refusal);
        if (!planned.refusal.empty()) reportError(planned.refusal);
        return 1;
    }
    ConversionPlan& plan = *planned.plan;
    if (autocrop && plan.job.output.Ratio == 4) std::cout << "Crop: " << cropText(plan.job.output.crop) << " (Ratio 4)\n";
    if (cli.verbose)
        for (const std::string& c : plan.choices) traceLine("chosen: " + c);
    // Only VCD and SVCD output gets an estimate; with --estimate the command ends here before any
    // output is claimed.
    if (!plan.avi) {
        if (estimateOnly) {
            printEstimate(std::cout, plan.estimate, plan.job, json);
            return 0;
        }
        printEstimate(std::cout, plan.estimate, plan.job, false);
    }
    // The AVI audio is chosen from --audio and the Lame settings before any output is claimed, so
    // a bad choice ends as a usage error with nothing locked.
    if (const std::string why = chooseAviAudio(engines.aviAudio(), plan, cli.settings.lame, audioChoice);
        !why.empty())
        return usageError("convert", why);
    // One writer per output, then every question before the first file is
    // touched, and none after.
    OutputLock lock;
    // claimOutputs takes the outputs under the lock, which is held until cmdConvert returns.
    if (const std::string why = claimOutputs(plan, lock); !why.empty()) {
        reportError(why);
        return 1;
    }
    // Resume planning may refuse, print a note, or find the run already complete. In that last
    // case the command ends with 0 and nothing is converted.
    ResumePoint point = planResume(plan, source.facts());
    if (!point.refusal.empty()) {
        reportError(point.refusal);
        return 1;
    }
    if (!point.note.empty()) std::cout << point.note << '\n';
    if (point.state.complete) return 0;
    // The confirmation is given the volumes that resume keeps. A No, or a failed prepare, ends the
    // command with 1.
    if (!confirmConversion(plan, point.keep)) return 1;
    if (!source.prepare(plan)) return 1;
    // The resume state is moved into the run, so point.state is not used after this line.
    ConversionRun confirmed(engines, plan, std::move(point.state));
    // Ctrl-C while the title was opened or a question was asked.
    if (process().stop.requested()) return 1;

    // From here this thread serves the worker inside host.run, and join then waits for the
    // worker's thread to finish.
    TerminalHost host(confirmed.output(), cli.quiet);
    ConvertState state;
    state.decoderOpen = 1;
    confirmed.start(host, state);
    host.run();
    confirmed.join();
    const RunFigures figures = confirmed.figures();
    printSummary(std::cout, figures, plan.avi);
    // A stop is reported by whether any volume was completed: the last complete volume holds the
    // pictures written and plays.
    const bool stopped = process().stop.requested();
    if (stopped && !figures.volumes.empty()) {
        const VolumeWritten& last = figures.volumes.back();
        std::cout << "Stopped: " << last.fileName << " holds " << last.pictures << " pictures and plays\n";
    } else if (stopped) {
        std::cout << "Stopped before a volume was complete: nothing was written\n";
    }
    // Files left from an earlier, longer set are removed only after a run that neither stopped nor
    // failed.
    if (!stopped && !confirmed.failed())
        for (const std::string& old : removeOlderSet(plan, figures, confirmed.startTime()))
            std::cout << "Removed " << old << ", left from an earlier run with more volumes\n";
    if (!confirmed.resumeFailure().empty())
        std::cout << "Warning: " << confirmed.resumeFailure() << ": this run cannot be resumed\n";
    reportRunDamage(std::cout, engines.decoder(), source.resolved().files, plan.job.input, "converted");
    // AVI output ends here: its status depends only on failure, with no size comparison and no
    // disc check.
    if (plan.avi) return confirmed.failed() ? 1 : 0;
    if (!figures.volumes.empty()) {
        std::uint64_t written = 0;
        for (const VolumeWritten& v : figures.volumes) written += v.bytes;
        char line[256];
        // The difference is estimate divided by written, minus 1: 700 MB estimated against 680 MB
        // written prints +2.9 %. When nothing was written, it prints 0.
        std::snprintf(line, sizeof line, "Size: estimated %.1f MB in %d volume%s, written %.1f MB in %zu (%+.1f %%)",
                      static_cast<double>(plan.estimate.bytes) / 1048576.0, plan.estimate.volumes,
                      plan.estimate.volumes == 1 ? "" : "s", static_cast<double>(written) / 1048576.0,
                      figures.volumes.size(),
                      written ? 100.0 * (static_cast<double>(plan.estimate.bytes) / static_cast<double>(written) - 1)
                              : 0.0);
        std::cout << line << '\n';
    }
    // A failed run returns 1 and a stopped run returns 0, both without checking the volumes;
    // otherwise the status is the result of checkVolumes.
    if (confirmed.failed() || process().stop.requested()) return confirmed.failed() ? 1 : 0;
    return checkVolumes(std::cout, figures.volumes, plan.job, image) ? 0 : 1;
}

}  // namespace qorva
