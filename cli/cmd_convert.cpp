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
#include <string>

#include "app/avi_output.h"
#include "app/convert_worker.h"
#include "app/damage_report.h"
#include "app/disc_plan.h"
#include "app/mpeg_output.h"
#include "app/output_files.h"
#include "app/source.h"
#include "app/title_open.h"
#include "app/unreadable_sectors.h"
#include "app/vcd_check.h"
#include "base/aligned.h"
#include "base/services.h"
#include "cli/cli.h"
#include "decoder/decoder_session.h"
#include "decoder/frame_pacing.h"
#include "encoder/mpeg_encoder_session.h"

namespace qorva {

namespace {

constexpr const char* kConvertHelp =
    "Usage: qorva convert SOURCE... -o FILE [--vcd | --svcd | --avi] [--clip HH:MM:SS-HH:MM:SS]...\n"
    "                     [--chapters LIST]... [--split none|650|700|730|790|MB]\n"
    "                     [--overlap SECONDS] [--fit NxMB] [--estimate [--json]] [--image]\n"
    "                     [--vts N] [--set KEY=VALUE]...\n"
    "       AVI options:  [--codec FOURCC|NAME] [--bitrate KBITS | --quality Q]\n"
    "                     [--2pass] [--audio none|wav|mp3|FORMAT]\n"
    "\n"
    "Converts a DVD title or MPEG program-stream files into a Video CD (MPEG-1),\n"
    "Super Video CD (MPEG-2) or AVI file, split into volumes when asked.\n"
    "\n"
    "SOURCE is a VIDEO_TS folder, a disc root holding one, a VTS_nn_0.IFO file,\n"
    "an ISO image, an optical device, or one or more VOB/MPEG files. The title\n"
    "is Pgc (0 = the first of the title set), the tracks AudioTrack and Subtitle.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE   the output file; further volumes are FILE_02.mpg ...\n"
    "  --vcd, --svcd       the output type with its standard settings (MpegStream,\n"
    "                      MuxRate, Vbv, VideoBitRate, Width, Height); without\n"
    "                      either, MpegStream and the stored settings are used.\n"
    "                      An NTSC source gets the NTSC form (VCD 352x240, SVCD\n"
    "                      480x480, film at 23.976 fps, on SVCD with Pulldown);\n"
    "                      a 4:3 source is fitted whole, a 16:9 one letterboxed,\n"
    "                      unless FrameRate, Width, Height, Pulldown or Ratio\n"
    "                      are set by --set or in the settings file\n"
    "  --clip FROM-TO      convert this part of the title (HH:MM:SS, MM:SS or\n"
    "                      seconds); several clips are merged into one output\n"
    "  --chapters LIST     one volume made of these chapters (3,4,7); repeat the\n"
    "                      option for more volumes\n"
    "  --split SIZE        a new volume every SIZE MB: 650, 700 (data CD), 730,\n"
    "                      790 (VCD), any other size, or none\n"
    "  --overlap SECONDS   each new volume repeats about SECONDS + 2 seconds\n"
    "  --fit NxMB          the video bit rate that fits the selection on N discs of\n"
    "                      MB each (SVCD; VCD's rate is fixed: it says how many\n"
    "                      discs it needs), split at the disc size\n"
    "  --estimate          print the expected size and volumes only (--json: as JSON)\n"
    "  --image             also write each volume's disc image (film.bin, film.cue)\n"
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
    "  --vts N             title set N (default: the one holding the longest title)\n"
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
    "For an output file that exists the question \"already exists, Overwrite ?\"\n"
    "is asked: --yes or --no answer it, else the terminal, else the answer is No.\n";

// HH:MM:SS, MM:SS or SS: whole seconds.
bool parseTime(const std::string& v, unsigned& seconds) {
    long long total = 0;
    std::size_t at = 0;
    int parts = 0;
    while (at <= v.size()) {
        const std::size_t colon = v.find(':', at);
        const std::string part = v.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        long long n = 0;
        if (part.empty() || !parseInt(part, n) || n < 0 || (parts > 0 && n > 59)) return false;
        total = total * 60 + n;
        if (++parts > 3 || total > 360000) return false;
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
    seconds = static_cast<unsigned>(total);
    return true;
}

// The command line as the worker's host: it draws the progress and asks the
// questions on the terminal, called from the worker's thread while the
// command's thread waits for the end.
class TerminalHost : public QueueHost {
public:
    TerminalHost(const OutputSession& output, bool quiet) : output_(output), quiet_(quiet) {}

    void progressStart(std::int64_t total) override {
        total_ = total;
        start_ = std::chrono::steady_clock::now();
        last_ = {};
        if (!quiet_) progressBegin("Converting");
    }
    void progress(std::int64_t done, int) override {
        done_ = done;
        const auto now = std::chrono::steady_clock::now();
        if (quiet_ || now - last_ < std::chrono::milliseconds(250)) return;
        last_ = now;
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
    void convertState(int state, const char*) override {
        if (state == 0 && !quiet_) progressEnd();
    }
    int messageBox(std::string_view text, std::string_view caption, unsigned style) override {
        if (!quiet_) progressEnd();
        return QueueHost::messageBox(text, caption, style);
    }
    std::int64_t framesDone() const { return done_; }

private:
    const OutputSession& output_;
    bool quiet_;
    std::int64_t total_ = 0, done_ = 0;
    std::chrono::steady_clock::time_point start_{}, last_{};
};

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
bool checkVolumes(std::ostream& os, const std::vector<MpegVolumeFigures>& volumes, bool svcd, bool image) {
    bool ok = true;
    for (const MpegVolumeFigures& v : volumes) {
        if (image) {
            const std::string stem = v.fileName.substr(0, v.fileName.rfind('.'));
            for (const char* ext : {".bin", ".cue"}) {
                std::error_code ec;
                const std::string name = (v.fileName.find('.') != std::string::npos ? stem : v.fileName) + ext;
                if (std::filesystem::exists(name, ec) &&
                    askUser(name + " already exists\nOverwrite ?", "Select Output", MB_YESNO | MB_ICONQUESTION) != IDYES)
                    return false;
            }
        }
        const DiscCheck c = image ? writeImage(v.fileName, svcd) : checkDisc(v.fileName, svcd);
        if (!c.toolsFound) {
            os << "Compliance: " << c.failure << "; the volumes were not checked\n";
            if (image) reportError("No disc image was written: " + c.failure);
            return !image;
        }
        os << v.fileName << ": ";
        if (c.conforming) os << "standard-conforming (vcdimager built a " << (svcd ? "SVCD" : "VCD 2.0") << " without a warning)\n";
        else os << "not standard-conforming" << (c.failure.empty() ? "" : ": " + c.failure) << '\n';
        for (const std::string& w : c.warnings) os << "  " << w << '\n';
        if (image) {
            if (c.failure.empty()) {
                os << "  image: " << c.bin << ", " << c.cue << '\n';
            } else {
                reportError("No disc image was written for " + v.fileName + ": " + c.failure);
                ok = false;
            }
        }
    }
    return ok;
}

bool givenByUser(const Cli& cli, std::string_view name) {
    for (const SettingInfo* s : cli.given)
        if (s->name == name) return true;
    return false;
}

// Stored in the settings file or given with --set.
bool setByUser(const Cli& cli, std::string_view name) {
    const SettingInfo* info = findSetting(name);
    return givenByUser(cli, name) || (info && cli.registry.read(info->hive, info->key).has_value());
}

// The AVI settings from the command line: the codec, its state blocks for
// one or two passes, the audio mode and format. 0, or the exit status.
int setUpAvi(Cli& cli, const std::string& outputPath, const std::string& codecName, int bitrate, int quality,
             bool twoPass, const std::string& audioChoice, AviAudio& audio) {
    OutputSettings& out = cli.settings.output;
    InputSettings& in = cli.settings.input;
    if (out.ExportYUV != 0 && out.ExportYUV != 1 && out.ExportYUV != 3)
        return usageError("convert", "ExportYUV must be 0 (RGB32), 1 (RGB24) or 3 (YUY2)");
    if (!codecName.empty()) {
        const auto codec = VideoCompressor::open(codecName);
        // An unknown FourCC goes through: the session says the codec is missing.
        const std::uint32_t handler = codec ? codec->info().fccHandler : fourccFromText(codecName);
        if (!handler) return usageError("convert", "--codec needs a FourCC or a name of qorva codecs, got '" + shown(codecName) + "'");
        out.AvifccType = static_cast<int>(kIcTypeVideo);
        out.AvifccHandler = static_cast<int>(handler);
    } else if (out.AvifccHandler == 0) {
        out.AvifccType = static_cast<int>(kIcTypeVideo);
        out.AvifccHandler = static_cast<int>(fourcc("FMP4"));
    }
    if (twoPass) out.Enable2Pass = 1;
    if (!codecName.empty() || bitrate > 0 || quality > 0 || twoPass) {
        // The state blocks of both passes from the stored first-pass block
        // (or the codec's defaults) and the options given.
        const auto codec = VideoCompressor::open(static_cast<std::uint32_t>(out.AvifccType),
                                                 static_cast<std::uint32_t>(out.AvifccHandler));
        CodecOptions o = codec ? codec->options() : CodecOptions{};
        if (const std::uint8_t* stored = out.AviVideoP1Settings.get())
            if (auto parsed = parseOptions({stored, alignedSizeOf(stored)})) o = *parsed;
        if (bitrate > 0) o.bitrate = bitrate, o.quality = 0;
        if (quality > 0) o.quality = quality, o.bitrate = 0;
        const std::string stats = outputPath + ".pass1.log";
        auto block = [](CodecOptions opts) {
            const auto bytes = serialiseOptions(opts);
            CodecStateBlock b(static_cast<std::uint8_t*>(alignedAlloc(bytes.size())));
            if (b) std::copy(bytes.begin(), bytes.end(), b.get());
            return b;
        };
        CodecOptions p1 = o, p2 = o;
        if (out.Enable2Pass == 1) {
            p1.pass = 1, p2.pass = 2;
            p1.statsFile = p2.statsFile = stats;
        } else {
            p1.pass = p2.pass = 0;
        }
        out.AviVideoP1Settings = block(p1);
        out.AviVideoP2Settings = block(p2);
    }
    if (!audioChoice.empty()) {
        if (audioChoice == "none") out.DoAviAudio = 0;
        else if (audioChoice == "wav") out.DoAviAudio = 1;
        else if (audioChoice == "mp3") out.DoAviAudio = 2;
        else out.DoAviAudio = 3;
    }
    if (!out.DoAviVideo && !out.DoAviAudio) return usageError("convert", "DoAviVideo and DoAviAudio are both 0: nothing to convert");
    audio.setAudioRate(in._48To44KHz == 2 || in._48To44KHz == 4 ? 48000 : 44100);
    const LameSettings& lame = cli.settings.lame;
    if (out.DoAviAudio == 2) {
        audio.bindMp3Library({}, false);
        audio.chooseAviAudio(2, lame.bitrate, lame.stereo, lame.quality, lame.lowpass, lame.highpass);
    } else if (out.DoAviAudio == 3) {
        std::string why;
        const std::string name = audioChoice.empty() || audioChoice == "mp3" ? std::string("pcm") : audioChoice;
        audio.chooseAviAudio(3, 0, 0, 0, 0, 0, [&](const WaveFormat& source) {
            return chooseAudioFormatByName(name, source, &why);
        });
        if (!audio.chosenFormat()) return usageError("convert", "--audio: " + why);
    }
    return 0;
}

void printAviSummary(const AviWriterSession& session, const ConvertJob& job, std::int64_t frames, double wall,
                     double cpu) {
    const double rate = kOutputFrameRates[outputRateIndex(job.input.FrameRate)];
    char line[512];
    std::uint64_t bytes = 0;
    for (const AviVolumeFigures& v : session.volumes()) {
        const double seconds = static_cast<double>(v.frames) / rate;
        std::snprintf(line, sizeof line, "%s: %.1f MB, %s (%.2f s), %lld pictures", v.fileName.c_str(),
                      static_cast<double>(v.bytes) / 1048576.0, clockText(seconds).c_str(), seconds,
                      static_cast<long long>(v.frames));
        std::cout << line << '\n';
        bytes += v.bytes;
    }
    if (session.volumes().empty()) return;
    const auto codec = VideoCompressor::open(static_cast<std::uint32_t>(job.output.AvifccType),
                                             static_cast<std::uint32_t>(job.output.AvifccHandler));
    std::cout << "Video: " << fourccText(static_cast<std::uint32_t>(job.output.AvifccHandler))
              << (codec ? " (" + codec->info().description + ")" : std::string()) << ", " << job.width << "x" << job.height
              << '\n';
    const double seconds = static_cast<double>(session.framesPut()) / rate;
    if (seconds > 0) {
        std::snprintf(line, sizeof line, "Average bit rate: file %.0f kbit/s", bytes * 8 / seconds / 1000);
        std::cout << line << '\n';
    }
    std::snprintf(line, sizeof line, "Speed: %.1f frames/s (%.2f s wall, %.2f s CPU)",
                  wall > 0 ? static_cast<double>(frames) / wall : 0.0, wall, cpu);
    std::cout << line << '\n';
}

// The first pass's statistics are of no use once the second has run.
void removeStatistics(const OutputSettings& out) {
    const std::uint8_t* b = out.AviVideoP1Settings.get();
    const auto o = b ? parseOptions({b, alignedSizeOf(b)}) : std::nullopt;
    if (!o || o->statsFile.empty()) return;
    for (const char* suffix : {"", ".mbtree", ".temp", ".mbtree.temp"}) std::remove((o->statsFile + suffix).c_str());
}

}  // namespace

int cmdConvert(Cli& cli, const std::vector<std::string>& args) {
    std::vector<std::string> inputs;
    std::string outputPath;
    int type = -1;  // --vcd 0, --svcd 1, --avi 2
    std::string codecName, audioChoice;
    int codecBitrate = -1, codecQuality = -1;
    bool twoPass = false;
    std::vector<ClipInfo> clips;
    std::vector<ChapterVolume> chapterVolumes;
    int splitMode = -1, splitVolume = 0, overlap = -1, vts = 0;
    int fitDiscs = 0, fitMegabytes = 0;
    bool estimateOnly = false, json = false, image = false;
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
            if (type >= 0 && type != t) return usageError("convert", "--vcd, --svcd and --avi contradict each other");
            type = t;
        } else if (is("--codec")) {
            if (!value("--codec", codecName) || codecName.empty())
                return usageError("convert", "--codec needs a FourCC or a name (see qorva codecs)");
        } else if (is("--bitrate") || is("--quality")) {
            const bool rate = is("--bitrate");
            long long n = 0;
            if (!value(rate ? "--bitrate" : "--quality", v) || !parseInt(v, n) || n < 1 || n > (rate ? 100000 : 100))
                return usageError("convert", rate ? "--bitrate needs kbit/s from 1 to 100000, got '" + shown(v) + "'"
                                                  : "--quality needs a number from 1 to 100, got '" + shown(v) + "'");
            (rate ? codecBitrate : codecQuality) = static_cast<int>(n);
        } else if (a == "--2pass") {
            twoPass = true;
        } else if (is("--audio")) {
            if (!value("--audio", audioChoice) || audioChoice.empty())
                return usageError("convert", "--audio needs none, wav, mp3 or an audio format (see qorva codecs)");
        } else if (is("--clip")) {
            ClipInfo c;
            const auto dash = value("--clip", v) ? v.find('-') : std::string::npos;
            if (dash == std::string::npos || !parseTime(v.substr(0, dash), c.startSeconds) ||
                !parseTime(v.substr(dash + 1), c.endSeconds) || c.endSeconds <= c.startSeconds)
                return usageError("convert", "--clip needs FROM-TO with FROM before TO (HH:MM:SS), got '" + shown(v) + "'");
            c.checked = 1;
            c.caption = v;
            clips.push_back(c);
        } else if (is("--chapters")) {
            ChapterVolume vol;
            bool ok = value("--chapters", v) && !v.empty();
            for (std::size_t at = 0; ok && at <= v.size();) {
                const std::size_t comma = v.find(',', at);
                long long n = 0;
                ok = parseInt(v.substr(at, comma == std::string::npos ? std::string::npos : comma - at), n) && n >= 1 &&
                     n <= 999;
                if (ok) vol.chapters.push_back(static_cast<int>(n));
                if (comma == std::string::npos) break;
                at = comma + 1;
            }
            if (!ok || vol.chapters.size() > 101)
                return usageError("convert", "--chapters needs up to 101 chapter numbers like 3,4,7, got '" + shown(v) + "'");
            chapterVolumes.push_back(vol);
        } else if (is("--split")) {
            long long mb = 0;
            if (!value("--split", v)) return usageError("convert", "--split needs a size in MB or none");
            if (v == "none" || v == "0") {
                splitMode = 0;
            } else if (parseInt(v, mb) && mb >= 1 && mb <= 1000000) {
                splitMode = mb == 730 ? 1 : mb == 790 ? 2 : mb == 650 ? 3 : mb == 700 ? 4 : 5;
                splitVolume = static_cast<int>(mb);
            } else {
                return usageError("convert", "--split needs a size in MB or none, got '" + shown(v) + "'");
            }
        } else if (is("--fit")) {
            long long n = 0, mb = 0;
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
        } else if (is("--overlap")) {
            long long s = 0;
            if (!value("--overlap", v) || !parseInt(v, s) || s < 0 || s > 3600)
                return usageError("convert", "--overlap needs seconds from 0 to 3600, got '" + shown(v) + "'");
            overlap = static_cast<int>(s);
        } else if (const int status = list.common("convert", inputs, vts)) {
            return status;
        }
    }
    if (inputs.empty()) return usageError("convert", "SOURCE is missing");
    if (outputPath.empty() && estimateOnly) outputPath = "estimate.mpg";  // named, never written
    if (outputPath.empty()) return usageError("convert", "-o FILE is missing");
    if (outputPath == "-") return usageError("convert", "the output must be a file, not standard output");
    if (!chapterVolumes.empty() && !clips.empty()) return usageError("convert", "--clip and --chapters cannot be combined");
    if (json && !estimateOnly) return usageError("convert", "--json goes with --estimate");
    if (fitDiscs && (!chapterVolumes.empty() || splitMode >= 0))
        return usageError("convert", "--fit chooses the split itself: it cannot be combined with --split or --chapters");
    const bool aviFlags = !codecName.empty() || codecBitrate > 0 || codecQuality > 0 || twoPass || !audioChoice.empty();
    if (aviFlags && type != 2 && !(type < 0 && cli.settings.output.MpegStream == 2))
        return usageError("convert", "--codec, --bitrate, --quality, --2pass and --audio are AVI options: add --avi");
    if (codecBitrate > 0 && codecQuality > 0) return usageError("convert", "--bitrate and --quality contradict each other");

    Settings& s = cli.settings;
    OutputSettings& out = s.output;
    InputSettings& in = s.input;
    if (type == 0 || type == 1) {
        // The presets of the output type, as the main window's menu sets them;
        // a value given with --set wins.
        struct Preset {
            const char* name;
            double vcd, svcd;
        };
        static constexpr Preset kPresets[] = {
            {"MpegStream", 0, 1}, {"MuxRate", 1.4, 5.6}, {"Vbv", 20, 112},
            {"VideoBitRate", 1150, 2376}, {"Width", 352, 480}, {"Height", 288, 576},
        };
        for (const Preset& p : kPresets) {
            if (givenByUser(cli, p.name)) continue;
            const double value = type == 0 ? p.vcd : p.svcd;
            const std::string_view n = p.name;
            if (n == "MpegStream") out.MpegStream = static_cast<int>(value);
            else if (n == "MuxRate") out.MuxRate = value;
            else if (n == "Vbv") out.Vbv = static_cast<int>(value);
            else if (n == "VideoBitRate") out.VideoBitRate = static_cast<int>(value);
            else if (n == "Width") out.Width = static_cast<int>(value);
            else out.Height = static_cast<int>(value);
        }
    }
    if (type == 2 && !givenByUser(cli, "MpegStream")) out.MpegStream = 2;
    if (out.MpegStream < 0 || out.MpegStream > 2) return usageError("convert", "MpegStream must be 0 (VCD), 1 (SVCD) or 2 (AVI)");
    const bool avi = out.MpegStream == 2;
    if (avi && (fitDiscs || estimateOnly || image))
        return usageError("convert", "--fit, --estimate and --image are VCD and SVCD options");
    AviAudio aviAudio;
    if (avi) {
        if (const int status = setUpAvi(cli, outputPath, codecName, codecBitrate, codecQuality, twoPass, audioChoice,
                                        aviAudio))
            return status;
        // An AVI is one file unless a split is asked for; two passes cannot split.
        if (splitMode < 0 && chapterVolumes.empty() && !setByUser(cli, "SplitMode")) out.SplitMode = 0;
    }
    if (!avi && (in._48To44KHz == 2 || in._48To44KHz == 4)) {
        reportError("VCD and SVCD sound is 44.1 kHz: set _48To44KHz to 0, 1 or 3 for this conversion");
        return 1;
    }
    if (!chapterVolumes.empty()) {
        out.SplitMode = 6;
        out.chapterVolumes = chapterVolumes;
    } else if (splitMode >= 0) {
        out.SplitMode = splitMode;
        if (splitMode == 5) out.Volume = splitVolume;
    } else if (out.SplitMode == 6) {
        // Chapter volumes come only from --chapters.
        out.SplitMode = 0;
    }
    if (overlap >= 0) in.OverLap = overlap;
    if (avi && out.DoAviVideo && out.Enable2Pass == 1 && out.SplitMode != 0)
        return usageError("convert", "two passes cannot split the output: use --split none");

    auto src = resolveSource(inputs, vts);
    if (!src) return 1;
    installUnreadableSectors(src->files);
    // The first volume and the names of the next ones may not be inputs.
    std::vector<std::string> outputs{outputPath};
    for (int v = 1; v < 100; ++v) outputs.push_back(volumeFileName(outputPath, v, ".mpg"));
    if (avi) {
        // The AVI session names its files from the name cut at its last ".",
        // with the WAV files beside them.
        const std::size_t dot = outputPath.rfind('.'), slash = outputPath.rfind('/');
        const std::string base =
            dot != std::string::npos && (slash == std::string::npos || dot > slash) ? outputPath.substr(0, dot) : outputPath;
        outputs = {base + ".avi", base + ".wav"};
        for (int v = 1; v < 100; ++v)
            for (const char* ext : {".avi", ".wav"}) outputs.push_back(volumeFileName(base + ext, v, ext));
    }
    if (!refuseOutputsOverInputs(outputs, sourceFiles(*src))) return 1;
    DecoderSession decoder;
    if (!loadTitleTable(decoder, *src, in)) return 1;
    DecoderOpenResult opened;
    if (!openTitle(decoder, src->files, in, DecoderMode::VideoAndAudio, opened)) return 1;
    const StreamTitle& title = decoder.table().titles[static_cast<std::size_t>(in.Pgc)];

    // The NTSC form of the standard for NTSC material, and no bars on 4:3.
    const bool film = std::fabs(opened.frameRate - 24000.0 / 1001) < 0.01;
    const bool ntsc = film || std::fabs(opened.frameRate - 30000.0 / 1001) < 0.01;
    const int openedRate = in.FrameRate;
    if (ntsc && !avi) {
        if (!setByUser(cli, "FrameRate")) in.FrameRate = film ? 0 : 3;
        if (!givenByUser(cli, "Width")) out.Width = out.MpegStream == 0 ? 352 : 480;
        if (!givenByUser(cli, "Height")) out.Height = out.MpegStream == 0 ? 240 : 480;
        if (!setByUser(cli, "Pulldown")) out.Pulldown = film && out.MpegStream == 1 && in.FrameRate == 0 ? 1 : 0;
    } else if (ntsc && !setByUser(cli, "FrameRate")) {
        // An AVI keeps the film's own rate.
        in.FrameRate = film ? 0 : 3;
    }
    const bool wide = decoder.mpeg2() && opened.aspectRatioInformation == 3;
    if (!setByUser(cli, "Ratio")) out.Ratio = wide ? 0 : 3;
    // The decoder paces its frames to the output rate it was opened with.
    if (in.FrameRate != openedRate) {
        decoder.close();
        if (!openTitle(decoder, src->files, in, DecoderMode::VideoAndAudio, opened)) return 1;
    }

    ConvertJob job;
    job.output = out;
    job.input = in;
    job.outputName = outputPath;
    job.title = &title;
    job.titleSeconds = title.totalSeconds;
    job.sourceChroma = opened.chromaFormat;
    job.sourceWidth = opened.width;
    job.sourceHeight = opened.height;
    // The working size is the item's resolution, in whole macroblocks.
    job.width = out.Width / 16 * 16;
    job.height = out.Height / 16 * 16;
    if (job.width < 16 || job.height < 16 || job.width > 4096 || job.height > 4096)
        return usageError("convert", "Width and Height must be from 16 to 4096");
    ClipInfo all;
    all.caption = "Convert All";
    all.checked = clips.empty() ? 1 : 0;
    job.clips.push_back(all);
    job.clips.insert(job.clips.end(), clips.begin(), clips.end());

    if (fitDiscs) {
        const FitResult fit = fitOnDiscs(job, fitDiscs, fitMegabytes);
        if (!fit.videoKbps) {
            char text[300];
            if (out.MpegStream == 0)
                std::snprintf(text, sizeof text,
                              "The selection needs %d discs of %d MB as a VCD, whose video rate is fixed at 1150 "
                              "kbit/s: use --fit %dx%d, or --svcd to choose a lower rate",
                              fit.discsNeeded, fitMegabytes, fit.discsNeeded, fitMegabytes);
            else
                std::snprintf(text, sizeof text,
                              "The selection needs %d discs of %d MB even at the lowest SVCD video rate (300 kbit/s): "
                              "use --fit %dx%d",
                              fit.discsNeeded, fitMegabytes, fit.discsNeeded, fitMegabytes);
            reportError(text);
            return 1;
        }
        job.output.VideoBitRate = *fit.videoKbps;
        job.output.SplitMode = 5;
        job.output.Volume = fitMegabytes;
    }
    SizeEstimate estimate;
    if (!avi) {
        estimate = estimateMpegOutput(job);
        if (estimateOnly) {
            printEstimate(std::cout, estimate, job, json);
            return 0;
        }
        printEstimate(std::cout, estimate, job, false);
    }

    // Ctrl-C while the title was opened: the worker would clear it.
    if (process().stop.readAbortRequested.load()) return 1;
    MpegEncoderSession session;
    AviWriterSession aviSession(aviAudio);
    std::unique_ptr<OutputSession> outputType;
    if (avi) outputType = std::make_unique<AviOutput>(aviSession, job);
    else outputType = std::make_unique<MpegOutput>(session, job);
    OutputSession& output = *outputType;
    TerminalHost host(output, cli.quiet);
    ConvertState state;
    state.decoderOpen = 1;
    ConvertWorker worker(decoder, host, state);
    const auto wall0 = std::chrono::steady_clock::now();
    const std::clock_t cpu0 = std::clock();
    worker.start(job, output);
    host.run();
    worker.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;

    if (avi) {
        printAviSummary(aviSession, job, worker.framesDone(), wall, cpu);
        reportDamage(std::cout, decoder, src->files, in, "converted");
        removeStatistics(job.output);
        return worker.failed() ? 1 : 0;
    }
    const auto& volumes = session.volumes();
    std::uint64_t videoBytes = 0, audioBytes = 0, fileBytes = 0;
    double seconds = 0, audioSeconds = 0;
    char line[512];
    for (const MpegVolumeFigures& v : volumes) {
        std::snprintf(line, sizeof line, "%s: %.1f MB, %s (%.2f s), %lld pictures", v.fileName.c_str(),
                      static_cast<double>(v.bytes) / 1048576.0, clockText(v.seconds).c_str(), v.seconds,
                      static_cast<long long>(v.pictures));
        std::cout << line << '\n';
        videoBytes += v.videoBytes;
        audioBytes += v.audioBytes;
        fileBytes += v.bytes;
        seconds += v.seconds;
        audioSeconds += static_cast<double>(v.audioFrames) * Layer2Encoder::kFrameSamples / 44100.0;
    }
    if (!volumes.empty()) {
        std::snprintf(line, sizeof line, "Audio: MPEG-1 Layer II, 44100 Hz stereo, %.2f s", audioSeconds);
        std::cout << line << '\n';
        if (seconds > 0) {
            std::snprintf(line, sizeof line, "Average bit rates: video %.0f kbit/s, audio %.0f kbit/s, file %.0f kbit/s",
                          videoBytes * 8 / seconds / 1000, audioBytes * 8 / seconds / 1000,
                          fileBytes * 8 / seconds / 1000);
            std::cout << line << '\n';
        }
        std::snprintf(line, sizeof line, "Speed: %.1f frames/s (%.2f s wall, %.2f s CPU)",
                      wall > 0 ? static_cast<double>(worker.framesDone()) / wall : 0.0, wall, cpu);
        std::cout << line << '\n';
    }
    reportDamage(std::cout, decoder, src->files, in, "converted");
    if (!volumes.empty()) {
        std::snprintf(line, sizeof line, "Size: estimated %.1f MB in %d volume%s, written %.1f MB in %zu (%+.1f %%)",
                      static_cast<double>(estimate.bytes) / 1048576.0, estimate.volumes, estimate.volumes == 1 ? "" : "s",
                      static_cast<double>(fileBytes) / 1048576.0, volumes.size(),
                      fileBytes ? 100.0 * (static_cast<double>(estimate.bytes) / static_cast<double>(fileBytes) - 1) : 0.0);
        std::cout << line << '\n';
    }
    if (worker.failed() || process().stop.readAbortRequested.load()) return worker.failed() ? 1 : 0;
    return checkVolumes(std::cout, volumes, out.MpegStream == 1, image) ? 0 : 1;
}

}  // namespace qorva
