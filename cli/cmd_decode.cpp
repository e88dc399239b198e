// qorva decode: pulls frames from the decoder session as the conversion
// worker does and writes them as YUV4MPEG2 and WAV.
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>

#include "app/damage_report.h"
#include "app/media_writers.h"
#include "app/picture_fit.h"
#include "app/source.h"
#include "base/lang.h"
#include "base/services.h"
#include "cli/cli.h"
#include "decoder/decoder_session.h"
#include "decoder/frame_pacing.h"
#include "dvd/ifo_parser.h"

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
    "is Pgc (0 = the first of the title set), the tracks AudioTrack and Subtitle.\n"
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
    "  --vts N          title set N (default: the one holding the longest title)\n"
    "  --set KEY=VALUE  any setting for this run: FrameRate, AudioTrack, Subtitle,\n"
    "                   Deinterlace, LumFilter, Dolby, Input_Setting\\Volume,\n"
    "                   _48To44KHz (2 exports the AC3 track to AC3File) ...\n"
    "  --help           show this text\n"
    "\n"
    "Progress goes to stderr; at the end a summary: frames, duration, audio and\n"
    "the audio offset measured at the start, and on a damaged disc the sector\n"
    "ranges skipped after read errors with their bytes, playing time and time\n"
    "codes. Ctrl-C stops and leaves complete files.\n";

bool parseInt(const std::string& v, long long& out) {
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    return ec == std::errc() && end == v.data() + v.size();
}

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

std::string clock(double seconds) {
    const long s = seconds > 0 ? static_cast<long>(seconds) : 0;
    char t[32];
    std::snprintf(t, sizeof t, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    return t;
}

double cpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

}  // namespace

int cmdDecode(Cli& cli, const std::vector<std::string>& args) {
    std::vector<std::string> inputs;
    std::string y4mPath, wavPath;
    long long maxFrames = -1;
    double startSeconds = -1;
    int fitW = 0, fitH = 0, vts = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](const char* opt, std::string& out) -> bool {
            const std::string o = opt;
            if (a == o) {
                if (i + 1 >= args.size()) return false;
                out = args[++i];
                return true;
            }
            out = a.substr(o.size() + 1);
            return true;
        };
        auto is = [&](const char* opt) {
            const std::string o = opt;
            return a == o || a.rfind(o + "=", 0) == 0;
        };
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
                return usageError("decode", "--frames needs a number of frames, got '" + v + "'");
        } else if (is("--start")) {
            char* end = nullptr;
            if (value("--start", v)) startSeconds = std::strtod(v.c_str(), &end);
            if (v.empty() || !end || *end || !(startSeconds >= 0) || !std::isfinite(startSeconds))
                return usageError("decode", "--start needs a time in seconds, got '" + v + "'");
        } else if (is("--size")) {
            if (!value("--size", v) || !parseSize(v, fitW, fitH))
                return usageError("decode", "--size needs WxH from 8x8 to 4096x4096, got '" + v + "'");
        } else if (is("--vts")) {
            long long n = 0;
            if (!value("--vts", v) || !parseInt(v, n) || n < 1 || n > 99)
                return usageError("decode", "--vts needs a title set number from 1 to 99, got '" + v + "'");
            vts = static_cast<int>(n);
        } else if (a.size() > 1 && a[0] == '-' && a != "--") {
            return usageError("decode", "unknown option '" + a + "'");
        } else if (a != "--") {
            inputs.push_back(a);
        }
    }
    if (inputs.empty()) return usageError("decode", "SOURCE is missing");
    if (fitW && !y4mPath.empty() && (fitW % 2 || fitH % 2))
        return usageError("decode", "--size needs even W and H for 4:2:0 YUV4MPEG2");
    if (y4mPath == "-" && wavPath == "-") return usageError("decode", "only one of --y4m and --wav can go to stdout");

    InputSettings in = cli.settings.input;
    auto src = resolveSource(inputs, vts);
    if (!src) return 1;

    DecoderSession session;
    if (!src->ifoPath.empty()) {
        if (!IfoParser().parse(src->ifoPath, session.table())) return 1;
    } else if (!session.scanFiles(src->files, in)) {
        return 1;
    }
    const auto& titles = session.table().titles;
    if (in.Pgc < 0 || static_cast<std::size_t>(in.Pgc) >= titles.size()) {
        reportError("Title " + std::to_string(in.Pgc) + " does not exist; the title set has " +
                    std::to_string(titles.size()) + " title(s) (Pgc 0 to " + std::to_string(int(titles.size()) - 1) + ")");
        return 1;
    }
    const StreamTitle& title = titles[static_cast<std::size_t>(in.Pgc)];

    const bool video = !y4mPath.empty(), audio = !wavPath.empty();
    const DecoderMode mode = video == audio ? DecoderMode::VideoAndAudio
                                            : (video ? DecoderMode::VideoOnly : DecoderMode::AudioOnly);
    session.setMode(mode);
    DecoderOpenParams params = DecoderOpenParams::select(in, &title, src->files);
    DecoderOpenResult opened;
    if (!session.open(params, opened)) return 1;
    session.setBuffering(1);
    if (startSeconds > 0 && title.totalSeconds > 0 && startSeconds >= title.totalSeconds) {
        char text[160];
        std::snprintf(text, sizeof text, "The start time %.2f s lies beyond the title's %.2f s", startSeconds,
                      title.totalSeconds);
        reportError(text);
        return 1;
    }
    if (startSeconds > 0) {
        if (!session.seek(session.timeToSector(startSeconds))) return 1;
        session.setBuffering(1);
    }

    const int rateIndex = outputRateIndex(in.FrameRate);
    const double outRate = kOutputFrameRates[rateIndex];
    Y4mWriter y4m;
    WavWriter wav;
    PictureFit fit;
    FitFrameBuffer work;
    int outW = opened.width, outH = opened.height;
    if (fitW) {
        if (!work.allocate(fitW, fitH, opened.chromaFormat)) {
            reportError(errorText(3));
            return 1;
        }
        if (!fit.setup(opened.width, opened.height, opened.chromaFormat, fitW, fitH, cli.settings.output, in)) return 1;
        outW = fitW;
        outH = fitH;
    }
    if (video) {
        if (opened.chromaFormat != 1) {
            reportError("YUV4MPEG2 output is written for 4:2:0 pictures only");
            return 1;
        }
        if (!y4m.open(y4mPath, outW, outH, kOutputFrameRateFraction[rateIndex][0], kOutputFrameRateFraction[rateIndex][1],
                      in.Deinterlace == 0)) {
            reportError("Cannot create \"" + y4mPath + "\"");
            return 1;
        }
    }
    if (audio && !wav.open(wavPath, session.audioSampleRate())) {
        reportError("Cannot create \"" + wavPath + "\"");
        return 1;
    }

    double remaining = title.totalSeconds - (startSeconds > 0 ? startSeconds : 0);
    long long expected = static_cast<long long>(std::max(0.0, remaining) * outRate);
    if (maxFrames >= 0 && (expected == 0 || maxFrames < expected)) expected = maxFrames;

    if (!cli.quiet) progressBegin("Decoding");
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = cpuSeconds();
    auto lastDraw = wall0;
    long long frames = 0;
    std::uint64_t audioValues = 0;
    bool failed = false;
    FrameDescriptor f;
    int w = 0, h = 0, values = 0;
    const std::int16_t* pcm = nullptr;
    while ((maxFrames < 0 || frames < maxFrames) && !process().stop.readAbortRequested.load()) {
        if (!session.nextFrame(f, w, h, pcm, values)) {
            // An error, or a question answered No (the decoder stopped itself):
            // both fail the command; Ctrl-C is reported as 130 by the caller.
            const auto why = session.endReason();
            failed = why == DecoderSession::End::Error ||
                     (why == DecoderSession::End::Stopped && !process().stop.readAbortRequested.load());
            break;
        }
        if (video) {
            bool ok;
            if (fitW) {
                const int cw = chromaWidth(w, opened.chromaFormat), ch = chromaHeight(h, opened.chromaFormat);
                FitPictureIn pin;
                pin.plane[0] = {f.y, w, h, w};
                pin.plane[1] = {f.u, cw, ch, cw};
                pin.plane[2] = {f.v, cw, ch, cw};
                if (!fit.fit(pin, work.picture())) {
                    failed = true;
                    break;
                }
                ok = y4m.write(work.picture().plane[0].data, work.picture().plane[1].data, work.picture().plane[2].data);
            } else {
                ok = y4m.write(f.y, f.u, f.v);
            }
            if (!ok) {
                reportError("Cannot write \"" + y4mPath + "\"");
                failed = true;
                break;
            }
        }
        if (audio && values > 0) {
            if (!wav.write(pcm, static_cast<std::size_t>(values))) {
                reportError("Cannot write \"" + wavPath + "\"");
                failed = true;
                break;
            }
        }
        audioValues += static_cast<std::uint64_t>(values);
        ++frames;
        const auto now = std::chrono::steady_clock::now();
        if (!cli.quiet && now - lastDraw >= std::chrono::milliseconds(250)) {
            lastDraw = now;
            const double secs = std::chrono::duration<double>(now - wall0).count();
            const double fps = secs > 0 ? frames / secs : 0;
            char text[160];
            const long long left = expected > frames ? expected - frames : 0;
            std::snprintf(text, sizeof text, "Decoding: frame %lld, %.1f fps, %s left", frames, fps,
                          clock(fps > 0 ? left / fps : 0).c_str());
            progressStep(text, expected > 0 ? static_cast<int>(std::min<long long>(100, frames * 100 / expected)) : 0);
        }
    }
    if (!cli.quiet) progressEnd();
    const bool closedY4m = !video || y4m.close();
    const bool closedWav = !audio || wav.close();
    if (!closedY4m || !closedWav) {
        reportError("Cannot finish the output files");
        failed = true;
    }

    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = cpuSeconds() - cpu0;
    {
        // The summary is the command's result: on stdout unless a file goes there.
        std::ostream& os = (y4mPath == "-" || wavPath == "-") ? std::cerr : std::cout;
        char line[256];
        std::snprintf(line, sizeof line, "Decoded %lld frames at %s fps (%s), from %.3f fps %dx%d %s", frames,
                      kOutputFrameRateLabels[rateIndex], clock(frames / outRate).c_str(), opened.frameRate,
                      opened.width, opened.height, session.mpeg2() ? "MPEG-2" : "MPEG-1");
        os << line << '\n';
        if (mode != DecoderMode::VideoOnly) {
            const int track = in.AudioTrack;
            const std::string name = track >= 0 && track < title.audioCount ? title.audioNames[static_cast<std::size_t>(track)] : "none";
            std::snprintf(line, sizeof line, "Audio: %s, %llu sample pairs at %d Hz (%.3f s)", name.c_str(),
                          static_cast<unsigned long long>(audioValues / 2), session.audioSampleRate(),
                          static_cast<double>(audioValues / 2) / session.audioSampleRate());
            os << line << '\n';
            if (session.audioMeasured()) {
                const double ms = 1000.0 * static_cast<double>(session.initialAudioLead()) / session.audioSampleRate();
                std::snprintf(line, sizeof line, "A/V sync: audio starts %+.1f ms from the first picture (%+lld sample pairs %s)",
                              ms, static_cast<long long>(session.initialAudioLead()),
                              session.initialAudioLead() >= 0 ? "of silence put before it" : "dropped");
            } else {
                std::snprintf(line, sizeof line, "A/V sync: no audio time stamp met");
            }
            os << line << '\n';
        }
        std::snprintf(line, sizeof line, "Speed: %.1f frames/s (%.2f s wall, %.2f s CPU)", wall > 0 ? frames / wall : 0.0,
                      wall, cpu);
        os << line << '\n';
        if (!session.skippedSectors().empty()) {
            // A damaged disc: where the read errors made the decoder skip, and what it cost.
            os << "Damaged disc: read errors made the decoder skip\n";
            writeDamageReport(os, session.skippedSectors(), describeFiles(src->files, in.UseASPI != 0),
                              session.table(), in.Pgc, "skipped");
        }
    }
    return failed ? 1 : 0;
}

}  // namespace qorva
