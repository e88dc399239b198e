// qorva decode: parses the arguments, runs the decode job (app/decode_job.h)
// with the pictures to YUV4MPEG2 and the audio to WAV, and prints its summary.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

#include "app/damage_report.h"
#include "app/decode_job.h"
#include "app/engines.h"
#include "app/media_writers.h"
#include "app/output_files.h"
#include "app/source.h"
#include "app/title_open.h"
#include "app/unreadable_sectors.h"
#include "base/services.h"
#include "cli/cli.h"

namespace qorva {

namespace {

constexpr const char* kDecodeHelp =
    "Usage: qorva decode SOURCE... [--y4m FILE] [--wav FILE] [--frames N] [--start SECONDS]\n"
    "                    [--size WxH] [--vts N] [--set KEY=VALUE]...\n"
    "\n"
    "Decodes a DVD title or MPEG program-stream files as a conversion does: the\n"
    "pictures at the output frame rate (FrameRate) with exactly the audio that\n"
    "belongs to each, after deinterlacing, luminance filter and subtitle.\n"
    "\n"
    "SOURCE is a VIDEO_TS folder, a disc root holding one, a VTS_nn_0.IFO file,\n"
    "an ISO image, an optical device, or one or more VOB/MPEG files. The title\n"
    "is Pgc, and without it the main title (the longest whose cells play in\n"
    "order: see qorva info); the tracks are AudioTrack and Subtitle.\n"
    "\n"
    "Options:\n"
    "  --y4m FILE       write the pictures as YUV4MPEG2 (- for stdout)\n"
    "  --wav FILE       write the audio as 16-bit stereo WAV\n"
    "                   (only --y4m: video only; only --wav: audio only;\n"
    "                   neither: both decoded, nothing kept, for timing)\n"
    "  --frames N       stop after N output frames\n"
    "  --start SECONDS  start at this playing time (to the next I picture)\n"
    "  --size WxH       fit the pictures to W x H (even numbers) with the\n"
    "                   output settings' aspect conversion, crop and resize\n"
    "  --vts N          title set N (default: the one holding the main title)\n"
    "  --set KEY=VALUE  any setting for this run: FrameRate, AudioTrack, Subtitle,\n"
    "                   Deinterlace, LumFilter, Dolby, Input_Setting\\Volume,\n"
    "                   _48To44KHz (2 exports the AC3 track to AC3File) ...\n"
    "  --help           show this text\n"
    "\n"
    "Progress goes to stderr; at the end a summary: frames, duration, audio and\n"
    "the audio offset measured at the start, and on a damaged disc the sector\n"
    "ranges skipped after read errors with their bytes, playing time and time\n"
    "codes. Ctrl-C stops and leaves complete files.\n"
    "\n"
    "An output that is one of the source's files is refused. For an output file\n"
    "that exists the question \"FILE already exists. Overwrite it?\" is asked:\n"
    "--yes or --no answer it, else the terminal, else the answer is No (status 1).\n";

bool parseSize(const std::string& v, int& w, int& h) {
    const auto x = v.find_first_of("xX");
    if (x == std::string::npos) return false;
    long long a = 0, b = 0;
    if (!parseInt(v.substr(0, x), a) || !parseInt(v.substr(x + 1), b)) return false;
    if (a < 8 || b < 8 || a > 4096 || b > 4096) return false;
    w = static_cast<int>(a);
    h = static_cast<int>(b);
    return true;
}

// The live progress line on stderr.
class ProgressLine : public DecodeObserver {
public:
    void started() override { progressBegin("Decoding"); }
    void progress(const DecodeProgress& p) override {
        char text[160];
        std::snprintf(text, sizeof text, "Decoding: frame %lld, %.1f fps, %s left", static_cast<long long>(p.frames),
                      p.framesPerSecond, clockText(p.secondsLeft).c_str());
        progressStep(text, p.percent);
    }
    void finished() override { progressEnd(); }
};

}  // namespace

int cmdDecode(Cli& cli, const std::vector<std::string>& args) {
    std::vector<std::string> inputs;
    std::string y4mPath, wavPath;
    long long maxFrames = -1;
    double startSeconds = -1;
    int fitW = 0, fitH = 0, vts = 0;
    ArgList list(args);
    while (list.next()) {
        const std::string& a = list.word();
        auto is = [&](const char* opt) { return list.is(opt); };
        auto value = [&](const char* opt, std::string& out) { return list.value(opt, out); };
        std::string v;
        if (a == "--help" || a == "-h") {
            std::cout << kDecodeHelp;
            return 0;
        } else if (is("--y4m")) {
            if (!value("--y4m", y4mPath) || y4mPath.empty()) return usageError("decode", "--y4m needs a file name");
        } else if (is("--wav")) {
            if (!value("--wav", wavPath) || wavPath.empty()) return usageError("decode", "--wav needs a file name");
        } else if (is("--frames")) {
            if (!value("--frames", v) || !parseInt(v, maxFrames) || maxFrames < 0)
                return usageError("decode", "--frames needs a number of frames, got '" + shown(v) + "'");
        } else if (is("--start")) {
            char* end = nullptr;
            if (value("--start", v)) startSeconds = std::strtod(v.c_str(), &end);
            if (v.empty() || !end || *end || !(startSeconds >= 0) || !std::isfinite(startSeconds))
                return usageError("decode", "--start needs a time in seconds, got '" + shown(v) + "'");
        } else if (is("--size")) {
            if (!value("--size", v) || !parseSize(v, fitW, fitH))
                return usageError("decode", "--size needs WxH from 8x8 to 4096x4096, got '" + shown(v) + "'");
        } else if (const int status = list.common("decode", inputs, vts)) {
            return status;
        }
    }
    if (inputs.empty()) return usageError("decode", "SOURCE is missing");
    if (fitW && !y4mPath.empty() && (fitW % 2 || fitH % 2))
        return usageError("decode", "--size needs even W and H for 4:2:0 YUV4MPEG2");
    if (y4mPath == "-" && wavPath == "-") return usageError("decode", "only one of --y4m and --wav can go to stdout");

    // The pictures a conversion is given: where the user did not choose, its
    // planner keeps progressive pictures whole.
    if (!userChose(cli, "Deinterlace")) cli.settings.input.Deinterlace = 4;
    const InputSettings& in = cli.settings.input;
    auto src = resolveSource(inputs, vts);
    if (!src) return 1;
    if (!userChose(cli, "Pgc")) takeMainTitle(cli.settings.input, *src, kChooseTitleOnCommandLine);
    installUnreadableSectors(src->files);
    // Before anything is opened for writing: no output may destroy an input,
    // and an existing file is replaced only when the user agrees.
    std::vector<std::string> outputs{y4mPath, wavPath};
    if (in._48To44KHz == 2 && !in.AC3File.empty()) outputs.push_back(in.AC3File);
    if (!refuseOutputsOverInputs(outputs, sourceFiles(*src))) return 1;
    if (!confirmOverwrites({y4mPath, wavPath})) return 1;
    Engines engines;
    DecoderSession& session = engines.decoder();
    if (!loadTitleTable(session, *src, in)) return 1;

    DecodePlan plan;
    plan.keepPictures = !y4mPath.empty();
    plan.keepAudio = !wavPath.empty();
    plan.maxFrames = maxFrames;
    plan.startSeconds = startSeconds;
    plan.fitWidth = fitW;
    plan.fitHeight = fitH;
    MediaFileConsumer files(y4mPath, wavPath);
    ProgressLine progress;
    const DecodeResult r =
        runDecodeJob(session, src->files, cli.settings, plan, files, cli.quiet ? nullptr : &progress);
    if (!r.opened) return 1;

    // The summary is the command's result: on stdout unless a file goes there.
    std::ostream& os = (y4mPath == "-" || wavPath == "-") ? std::cerr : std::cout;
    char line[256];
    const double outRate = kOutputFrameRates[r.rateIndex];
    std::snprintf(line, sizeof line, "Decoded %lld frames at %s fps (%s), from %.3f fps %dx%d %s",
                  static_cast<long long>(r.frames), kOutputFrameRateLabels[r.rateIndex],
                  clockText(static_cast<double>(r.frames) / outRate).c_str(),
                  r.input.frameRate, r.input.width, r.input.height, r.mpeg2 ? "MPEG-2" : "MPEG-1");
    os << line << '\n';
    if (r.mode != DecoderMode::VideoOnly) {
        std::snprintf(line, sizeof line, "Audio: %s, %llu sample pairs at %d Hz (%.3f s)", r.audioName.c_str(),
                      static_cast<unsigned long long>(r.audioValues / 2), r.sampleRate,
                      static_cast<double>(r.audioValues / 2) / r.sampleRate);
        os << line << '\n';
        if (r.audioMeasured) {
            const double ms = 1000.0 * static_cast<double>(r.initialAudioLead) / r.sampleRate;
            std::snprintf(line, sizeof line, "A/V sync: audio starts %+.1f ms from the first picture (%+lld sample pairs %s)",
                          ms, static_cast<long long>(r.initialAudioLead),
                          r.initialAudioLead >= 0 ? "of silence put before it" : "dropped");
        } else {
            std::snprintf(line, sizeof line,
                          "A/V sync: no audio time stamp met; the sound starts with the first picture as it came");
        }
        os << line << '\n';
    }
    std::snprintf(line, sizeof line, "Speed: %.1f frames/s (%.2f s wall, %.2f s CPU)",
                  r.wallSeconds > 0 ? r.frames / r.wallSeconds : 0.0, r.wallSeconds, r.cpuSeconds);
    os << line << '\n';
    reportRunDamage(os, engines.decoder(), src->files, in, "decoded");
    return r.failed ? 1 : 0;
}

}  // namespace qorva
