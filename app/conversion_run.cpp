/*
 * Opens a title for conversion, gathers the facts the planner needs, and runs a planned conversion
 * on a worker thread. ConversionSource::open resolves the source and opens the title; prepare
 * reopens the decoder only when the plan's rate or deinterlace differ from what was opened.
 * ConversionRun wraps an AVI or MPEG output in a ResumableOutput, times the run between start and
 * join, and closes the resumable output once. figures then reports the resumed run's kept volumes
 * first, followed by this run's volumes.
 */
#include "app/conversion_run.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "app/avi_output.h"
#include "app/mpeg_output.h"
#include "app/output_files.h"
#include "app/title_open.h"
#include "app/unreadable_sectors.h"
#include "audio/layer2_encoder.h"
#include "avi/audio_formats.h"
#include "avi/video_compressors.h"
#include "base/aligned.h"
#include "base/volume_name.h"
#include "decoder/frame_pacing.h"

namespace qorva {

// A Pgc outside the title table leaves title null, pgc 0 and seconds 0; the picture facts still
// come from the opened stream, and interlaced is the inverse of progressiveFrame.
TitleFacts titleFacts(const DecoderSession& decoder, const DecoderOpenResult& opened, const InputSettings& input,
                      std::vector<std::string> files) {
    TitleFacts f;
    const auto& titles = decoder.table().titles;
    if (input.Pgc >= 0 && static_cast<std::size_t>(input.Pgc) < titles.size()) {
        f.title = &titles[static_cast<std::size_t>(input.Pgc)];
        f.pgc = input.Pgc;
        f.seconds = f.title->totalSeconds;
    }
    f.frameRate = opened.frameRate;
    f.mpeg2 = decoder.mpeg2();
    f.aspectRatioInformation = opened.aspectRatioInformation;
    f.width = opened.width;
    f.height = opened.height;
    f.chromaFormat = opened.chromaFormat;
    f.interlaced = !opened.progressiveFrame;
    f.topFieldFirst = opened.topFieldFirst;
    f.files = std::move(files);
    return f;
}

// Any step that fails returns false. `in` is a copy so that taking the main title can change its
// Pgc without touching the caller's settings.
bool ConversionSource::open(const std::vector<std::string>& inputs, int vts, const InputSettings& input,
                            std::optional<std::string_view> howToChooseTitle) {
    source_ = resolveSource(inputs, vts);
    if (!source_) return false;
    installUnreadableSectors(source_->files);
    InputSettings in = input;
    // The main title is taken only when the caller says how to choose one, and titleChoice is set
    // only in that case.
    const bool mainTitle = howToChooseTitle && takeMainTitle(in, *source_, *howToChooseTitle);
    if (!loadTitleTable(decoder_, *source_, in)) return false;
    DecoderOpenResult opened;
    if (!openTitle(decoder_, source_->files, in, DecoderMode::VideoAndAudio, opened)) return false;
    // opened_ records the settings the decoder really opened with; prepare compares against them.
    opened_ = in;
    facts_ = titleFacts(decoder_, opened, in, sourceFiles(*source_));
    if (mainTitle) facts_.titleChoice = "the main title (" + source_->main.why + ")";
    return true;
}

bool ConversionSource::prepare(const ConversionPlan& plan) {
    // This is set before the early return so that the silence choice applies whether or not the
    // decoder is reopened.
    decoder_.agreeToSilence(!plan.titleHasSound);
    // The decoder takes the output rate and the deinterlace filter at its
    // opening: a plan that chose others opens it again.
    if (plan.job.input.FrameRate == opened_.FrameRate && plan.job.input.Deinterlace == opened_.Deinterlace)
        return true;
    // The decoder is closed first and then opened with the plan's input. On success opened_
    // follows, so a second prepare with the same plan does not reopen.
    decoder_.close();
    DecoderOpenResult opened;
    if (!openTitle(decoder_, source_->files, plan.job.input, DecoderMode::VideoAndAudio, opened)) return false;
    opened_ = plan.job.input;
    return true;
}

namespace {

std::int64_t nowMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// std::clock measures the process's CPU time, so time spent on other threads counts too.
double cpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// The first pass's statistics are of no use once the second has run.
void removeStatistics(const OutputSettings& out) {
    // The statistics name comes from the first pass's options blob. With no blob, no parse, or an
    // empty name, nothing is removed; otherwise the file and its three suffixed companions are
    // removed.
    const std::uint8_t* b = out.AviVideoP1Settings.get();
    const auto o = b ? parseOptions({b, alignedSizeOf(b)}) : std::nullopt;
    if (!o || o->statsFile.empty()) return;
    for (const char* suffix : {"", ".mbtree", ".temp", ".mbtree.temp"}) std::remove((o->statsFile + suffix).c_str());
}

}  // namespace

// This deletes the outputs left by a previous set: regular files, not written by this run, last
// written before `started`. It returns the names it removed.
std::vector<std::string> removeOlderSet(const ConversionPlan& plan, const RunFigures& written,
                                        std::filesystem::file_time_type started) {
    std::vector<std::string> removed;
    for (const std::string& name : plan.outputs) {
        // A volume written, or the WAV beside an AVI volume, is this run's.
        const std::string stem = splitExtension(name).stem;
        bool ours = false;
        for (const VolumeWritten& v : written.volumes)
            ours = ours || v.fileName == name || (plan.avi && splitExtension(v.fileName).stem == stem);
        // Only what was there before this run started is of an older set.
        std::error_code ec;
        if (ours || !std::filesystem::is_regular_file(name, ec)) continue;
        // If the time cannot be read, ec is set and the file is left alone.
        if (std::filesystem::last_write_time(name, ec) >= started || ec) continue;
        if (std::filesystem::remove(name, ec)) removed.push_back(name);
    }
    return removed;
}

// The fingerprint covers the job and every source file. Without Resume, the point is fresh and
// carries only the fingerprint.
ResumePoint planResume(const ConversionPlan& plan, const TitleFacts& title) {
    const std::uint64_t job = jobFingerprint(plan.job, title.files);
    if (plan.job.output.Resume) return findResumePoint(plan.job.outputName, job);
    ResumePoint point;
    point.state.job = job;
    return point;
}

ConversionRun::ConversionRun(Engines& engines, const ConversionPlan& plan, ResumeState resume)
    : engines_(engines), plan_(plan) {
    if (plan_.avi) output_ = std::make_unique<AviOutput>(engines_.avi(), plan_.job);
    else output_ = std::make_unique<MpegOutput>(engines_.mpeg(), plan_.job);
    resumable_ = std::make_unique<ResumableOutput>(*output_, plan_.job.outputName, std::move(resume));
}

// Joining here keeps the worker from outliving the run it uses.
ConversionRun::~ConversionRun() { join(); }

// This returns empty when the output is not AVI or the choice succeeds; otherwise it returns
// "--audio: " and the reason. The rate is 48000 when _48To44KHz is 2 or 4 and 44100 otherwise.
// DoAviAudio 2 takes MP3 from the lame settings, 3 picks a format by name, and any other value
// sets only the rate.
std::string chooseAviAudio(AviAudio& audio, const ConversionPlan& plan, const LameSettings& lame,
                           const std::string& choice) {
    if (!plan.avi) return {};
    const InputSettings& in = plan.job.input;
    const OutputSettings& out = plan.job.output;
    audio.setAudioRate(in._48To44KHz == 2 || in._48To44KHz == 4 ? 48000 : 44100);
    if (out.DoAviAudio == 2) {
        audio.bindMp3Library({}, false);
        audio.chooseAviAudio(2, lame.bitrate, lame.stereo, lame.quality, lame.lowpass, lame.highpass);
    } else if (out.DoAviAudio == 3) {
        std::string why;
        // An empty choice or "mp3" falls back to the "pcm" format name.
        const std::string name = choice.empty() || choice == "mp3" ? std::string("pcm") : choice;
        audio.chooseAviAudio(3, 0, 0, 0, 0, 0, [&](const WaveFormat& source) {
            return chooseAudioFormatByName(name, source, &why);
        });
        if (!audio.chosenFormat()) return "--audio: " + why;
    }
    return {};
}

bool ConversionRun::start(ConvertHost& host, ConvertState& state) {
    // This file-clock time is the cutoff removeOlderSet uses to tell older files from this run's.
    started_ = std::filesystem::file_time_type::clock::now();
    worker_ = std::make_unique<ConvertWorker>(engines_.decoder(), host, state);
    wall0_ = nowMicroseconds();
    cpu0_ = cpuSeconds();
    return worker_->start(plan_.job, *resumable_);
}

void ConversionRun::join() {
    if (!worker_) return;
    worker_->join();
    // wall0_ is cleared so the timing, statistics removal and finish happen once even if join is
    // called again.
    if (wall0_) {
        wall_ = static_cast<double>(nowMicroseconds() - wall0_) / 1e6;
        cpu_ = cpuSeconds() - cpu0_;
        wall0_ = 0;
        if (plan_.avi) removeStatistics(plan_.job.output);
        // The resumable output is told the run succeeded only when the worker did not fail and no
        // stop was asked for.
        resumeFailure_ = resumable_->finish(!worker_->failed() && !stopRequested());
    }
}

bool ConversionRun::failed() const { return worker_ && worker_->failed(); }

RunFigures ConversionRun::figures() const {
    RunFigures f;
    f.frames = worker_ ? worker_->framesDone() : 0;
    f.wallSeconds = wall_;
    f.cpuSeconds = cpu_;
    const ConvertJob& job = plan_.job;
    const double rate = kOutputFrameRates[outputRateIndex(job.input.FrameRate)];
    // The kept volumes' pictures are the frames put into each.
    const std::string folder = job.outputName.substr(0, job.outputName.rfind('/') + 1);
    const std::vector<KeptVolume>& kept = resumable_->kept();
    for (std::size_t k = 0; k < kept.size(); ++k) {
        // A kept volume's pictures start where the previous one ended only if that one switched.
        // For example, ends of 1500 (switched) and 2700 give 1200 pictures, which is 48 s at a
        // rate of 25.
        const std::int64_t from = k > 0 && kept[k - 1].switched ? kept[k - 1].framesEnd : 0;
        const FileMark& m = kept[k].files.front();
        const std::int64_t pictures = kept[k].framesEnd - from;
        f.volumes.push_back({folder + m.name, m.bytes, static_cast<double>(pictures) / rate, pictures});
        f.seconds += static_cast<double>(pictures) / rate;
    }
    if (plan_.avi) {
        const AviWriterSession& session = engines_.avi();
        for (const AviVolumeFigures& v : static_cast<const AviOutput&>(*output_).volumes())
            f.volumes.push_back({v.fileName, v.bytes, static_cast<double>(v.frames) / rate, v.frames});
        // AVI seconds come from the session's frame count for the whole run, not from the
        // per-volume figures; the MPEG byte and audio tallies are skipped by the return.
        f.seconds += static_cast<double>(session.framesPut()) / rate;
        const auto handler = static_cast<std::uint32_t>(job.output.AvifccHandler);
        const auto codec = VideoCompressor::open(static_cast<std::uint32_t>(job.output.AvifccType), handler);
        f.video = fourccText(handler) + (codec ? " (" + codec->info().description + ")" : std::string()) + ", " +
                  std::to_string(job.width) + "x" + std::to_string(job.height);
        return f;
    }
    for (const MpegVolumeFigures& v : static_cast<const MpegOutput&>(*output_).volumes()) {
        f.volumes.push_back({v.fileName, v.bytes, v.seconds, v.pictures});
        f.videoBytes += v.videoBytes;
        f.audioBytes += v.audioBytes;
        f.seconds += v.seconds;
        // Audio time is always reckoned at 44100 samples a second, whatever the frame count.
        f.audioSeconds += static_cast<double>(v.audioFrames) * Layer2Encoder::kFrameSamples / 44100.0;
    }
    return f;
}

}  // namespace qorva
