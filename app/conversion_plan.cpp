#include "app/conversion_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "app/output_files.h"
#include "app/output_types.h"
#include "app/picture_fit.h"
#include "app/title_open.h"
#include "avi/avi_file.h"
#include "avi/video_compressors.h"
#include "base/aligned.h"
#include "base/lang.h"
#include "base/output_file.h"
#include "base/services.h"
#include "base/volume_name.h"

namespace qorva {

static_assert(kDefaultAviCodec == fourcc("FMP4"));

namespace {

// "M:SS" or "H:MM:SS", as the refusals name times; a fraction of a second
// (a clip's "0:10.5") to the millisecond.
std::string clock(double seconds) {
    const auto ms = static_cast<long long>(std::llround(std::max(0.0, seconds) * 1000));
    const long long s = ms / 1000;
    char t[48];
    if (s >= 3600) std::snprintf(t, sizeof t, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else std::snprintf(t, sizeof t, "%lld:%02lld", s / 60, s % 60);
    std::string text = t;
    if (ms % 1000) {
        std::snprintf(t, sizeof t, ".%03lld", ms % 1000);
        text += t;
        while (text.back() == '0') text.pop_back();
    }
    return text;
}

// "FMP4 (mpeg4), XVID (xvid), ...": the video compressors this machine has,
// as qorva codecs lists them.
std::string compressorNames() {
    std::string names;
    for (int i = 0; const auto info = compressorInfo(i); ++i)
        names += (i ? ", " : "") + fourccText(info->fccHandler) + " (" + info->name + ")";
    return names;
}

class Planner {
public:
    Planner(const PlanRequest& r, const TitleFacts& t) : req_(r), title_(t), s_(r.settings) {}

    PlanResult run() {
        ConversionPlan plan;
        if (!chooseType() || !chooseAvi() || !chooseSplit() || !chooseForm() || !makeJob(plan) ||
            !checkSelection(plan) || !checkSound(plan) || !fit(plan) || !nameOutputs(plan))
            return result_;
        if (!plan.avi) plan.estimate = estimateMpegOutput(plan.job);
        plan.choices = choices_;
        plan.statisticsFile = statistics_;
        result_.plan = std::move(plan);
        return result_;
    }

private:
    bool given(std::string_view name) const { return req_.given.count(std::string(name)) != 0; }
    // Given for this conversion or kept in the settings file.
    bool chosen(std::string_view name) const { return given(name) || req_.stored.count(std::string(name)) != 0; }

    bool refuse(std::string text, bool usage) {
        result_.refusal = std::move(text);
        result_.usage = usage;
        return false;
    }

    bool chooseType() {
        OutputSettings& out = s_.output;
        if (req_.type == 0 || req_.type == 1) {
            // A value given for this conversion wins over the type's preset.
            const OutputTypePreset& p = kOutputTypes[req_.type];
            if (!given("MpegStream")) out.MpegStream = req_.type;
            if (!given("MuxRate")) out.MuxRate = p.muxRate;
            if (!given("Vbv")) out.Vbv = p.vbv;
            if (!given("VideoBitRate")) out.VideoBitRate = p.videoBitRate;
            if (!given("Width")) out.Width = p.width;
            if (!given("Height")) out.Height = p.height;
        }
        if (req_.type == 2 && !given("MpegStream")) out.MpegStream = 2;
        if (const std::string why = checkSettings(s_); !why.empty()) return refuse(why, true);
        avi_ = out.MpegStream == 2;
        if (req_.avi.any() && !avi_)
            return refuse("--codec, --bitrate, --quality, --2pass and --audio are AVI options: add --avi", true);
        if (avi_ && req_.fitDiscs) return refuse("--fit is a VCD and SVCD option", true);
        if (req_.avi.bitrate > 0 && req_.avi.quality >= 0)
            return refuse("--bitrate and --quality contradict each other", true);
        if (!avi_ && (s_.input._48To44KHz == 2 || s_.input._48To44KHz == 4))
            return refuse("VCD and SVCD sound is 44.1 kHz: set _48To44KHz to 0, 1 or 3 for this conversion", true);
        return true;
    }

    // The codec, its state blocks for one or two passes, the audio mode.
    bool chooseAvi() {
        if (!avi_) return true;
        OutputSettings& out = s_.output;
        const AviChoices& a = req_.avi;
        if (out.ExportYUV != 0 && out.ExportYUV != 1 && out.ExportYUV != 3)
            return refuse("ExportYUV must be 0 (RGB32), 1 (RGB24) or 3 (YUY2)", true);
        if (!a.codec.empty()) {
            const auto codec = VideoCompressor::open(a.codec);
            if (!codec)
                return refuse("--codec " + a.codec + ": no such video compressor here; the ones there are: " +
                                  compressorNames(),
                              true);
            out.AvifccType = static_cast<int>(kIcTypeVideo);
            out.AvifccHandler = static_cast<int>(codec->info().fccHandler);
        } else if (out.AvifccHandler == 0) {
            out.AvifccType = static_cast<int>(kIcTypeVideo);
            out.AvifccHandler = static_cast<int>(kDefaultAviCodec);
        }
        // A compressor named by the settings (AvifccHandler) that this
        // machine lacks would fail only when the output opens.
        if (out.DoAviVideo && !VideoCompressor::open(static_cast<std::uint32_t>(out.AvifccType),
                                                     static_cast<std::uint32_t>(out.AvifccHandler)))
            return refuse("AvifccHandler " + std::to_string(out.AvifccHandler) + " (" +
                              fourccText(static_cast<std::uint32_t>(out.AvifccHandler)) +
                              ") is no video compressor here: choose one with --codec; the ones there are: " +
                              compressorNames(),
                          true);
        if (a.twoPass) out.Enable2Pass = 1;
        if (!a.codec.empty() || a.bitrate > 0 || a.quality >= 0 || a.twoPass) {
            // Both passes' state blocks from the stored first-pass block (or
            // the codec's defaults) and the options given.
            const auto codec = VideoCompressor::open(static_cast<std::uint32_t>(out.AvifccType),
                                                     static_cast<std::uint32_t>(out.AvifccHandler));
            if (codec) {
                // What the codec takes, on its own scale.
                const IcInfo& info = codec->info();
                const std::string which = fourccText(info.fccHandler) + " (" + info.description + ")";
                if ((a.bitrate > 0 || a.twoPass) && !info.takesBitrate)
                    return refuse(which + " takes no --bitrate or --2pass: it has no settings", true);
                if (a.quality >= 0 && info.qualityMax == 0)
                    return refuse(which + " takes no --quality: it has no settings", true);
                if (a.quality >= 0 && (a.quality < info.qualityMin || a.quality > info.qualityMax))
                    return refuse("--quality for " + which + " is its " + info.qualityName + ", " +
                                      std::to_string(info.qualityMin) + ".." + std::to_string(info.qualityMax) +
                                      ", not " + std::to_string(a.quality),
                                  true);
            }
            CodecOptions o = codec ? codec->options() : CodecOptions{};
            if (const std::uint8_t* stored = out.AviVideoP1Settings.get())
                if (auto parsed = parseOptions({stored, alignedSizeOf(stored)})) o = *parsed;
            if (a.bitrate > 0) o.bitrate = a.bitrate, o.quality = 0;
            if (a.quality >= 0) o.quality = a.quality, o.bitrate = 0;
            auto block = [](const CodecOptions& opts) {
                const auto bytes = serialiseOptions(opts);
                CodecStateBlock b(static_cast<std::uint8_t*>(alignedAlloc(bytes.size())));
                if (b) std::copy(bytes.begin(), bytes.end(), b.get());
                return b;
            };
            CodecOptions p1 = o, p2 = o;
            p1.pass = p2.pass = 0;
            if (out.Enable2Pass == 1) {
                // The first pass's statistics are a temporary file of their own.
                p1.pass = 1, p2.pass = 2;
                statistics_ = statisticsName(req_.outputPath);
                p1.statsFile = p2.statsFile = statistics_;
            }
            out.AviVideoP1Settings = block(p1);
            out.AviVideoP2Settings = block(p2);
        }
        if (a.audio == "none") out.DoAviAudio = 0;
        else if (a.audio == "wav") out.DoAviAudio = 1;
        else if (a.audio == "mp3") out.DoAviAudio = 2;
        else if (!a.audio.empty()) out.DoAviAudio = 3;
        if (!out.DoAviVideo && !out.DoAviAudio)
            return refuse("DoAviVideo and DoAviAudio are both 0: nothing to convert", true);
        return true;
    }

    bool chooseSplit() {
        OutputSettings& out = s_.output;
        if (!req_.chapterVolumes.empty() && !req_.clips.empty() && !req_.clips.front().checked) {
            for (std::size_t k = 1; k < req_.clips.size(); ++k)
                if (req_.clips[k].checked) return refuse("--clip and --chapters cannot be combined", true);
        }
        if (req_.fitDiscs && (!req_.chapterVolumes.empty() || req_.splitMode >= 0))
            return refuse("--fit chooses the split itself: it cannot be combined with --split or --chapters", true);
        // An AVI is one file unless a split is asked for.
        if (avi_ && req_.splitMode < 0 && req_.chapterVolumes.empty() && !chosen("SplitMode")) out.SplitMode = 0;
        if (!req_.chapterVolumes.empty()) {
            // Each list is one whole file named _02, _03 ... in turn; a size
            // split inside one would need those names too.
            if (given("SplitMode") && out.SplitMode >= 1 && out.SplitMode <= 5)
                return refuse("--chapters makes one file of each list: SplitMode " + std::to_string(out.SplitMode) +
                                  " (a split by size) cannot be combined with it",
                              true);
            if (out.SplitMode >= 1 && out.SplitMode <= 5)
                choices_.push_back("SplitMode 6 = custom chapters: one file per --chapters list, not split by size");
            out.SplitMode = 6;
            out.chapterVolumes = req_.chapterVolumes;
        } else if (req_.splitMode >= 0) {
            out.SplitMode = req_.splitMode;
            if (req_.splitMode == 5) out.Volume = req_.splitMegabytes;
        } else if (out.SplitMode == 6 && out.chapterVolumes.empty()) {
            // Chapter volumes come only with their lists.
            out.SplitMode = 0;
        }
        if (req_.overlap >= 0) s_.input.OverLap = req_.overlap;
        // Clips are split by size as the whole title is, but the step back
        // of an overlap would eat into the clip being converted.
        const bool clipsOnly = req_.chapterVolumes.empty() && !req_.clips.empty() && !req_.clips.front().checked;
        if (clipsOnly && s_.input.OverLap > 0) {
            if (req_.overlap > 0 || given("OverLap"))
                return refuse("--overlap repeats footage where the whole title's volumes switch: clips are split "
                              "without it (drop --overlap, or convert the whole title)",
                              true);
            choices_.push_back("OverLap 0: clips are split without repeating footage");
            s_.input.OverLap = 0;
        }
        if (avi_ && out.DoAviVideo && out.Enable2Pass == 1 && out.SplitMode != 0)
            return refuse("two passes cannot split the output: use --split none", true);
        return true;
    }

    // The NTSC form of the standard for NTSC material, and the aspect
    // handling from the source's display aspect, where the user chose neither.
    bool chooseForm() {
        OutputSettings& out = s_.output;
        InputSettings& in = s_.input;
        const bool film = std::fabs(title_.frameRate - 24000.0 / 1001) < 0.01;
        const bool ntsc = film || std::fabs(title_.frameRate - 30000.0 / 1001) < 0.01;
        if (ntsc && !chosen("FrameRate")) {
            // An AVI keeps the film's own rate as well.
            in.FrameRate = film ? 0 : 3;
            choices_.push_back(choiceText("FrameRate", in.FrameRate) + (film ? ": a film source" : ": an NTSC source"));
        }
        if (ntsc && !avi_) {
            if (!given("Width")) out.Width = out.MpegStream == 0 ? 352 : 480;
            if (!given("Height")) out.Height = out.MpegStream == 0 ? 240 : 480;
            if (!chosen("Pulldown")) out.Pulldown = film && out.MpegStream == 1 && in.FrameRate == 0 ? 1 : 0;
        }
        if (out.WideScreen) {
            // A 16:9 picture is an SVCD's; a narrower source would need
            // side bars, which the fit does not make.
            const char* why = out.MpegStream != 1 ? ": 16:9 pictures are for SVCD"
                              : sourceAspect().value() <= 1.5 ? ": a 4:3 source"
                                                               : nullptr;
            if (why) {
                out.WideScreen = 0;
                choices_.push_back(choiceText("WideScreen", 0) + why);
            }
        }
        bool cropped = false;
        if (req_.blackBars) {
            if (given("Ratio"))
                return refuse("--autocrop sets Ratio 4 (the custom crop): drop --set Ratio=" +
                                  std::to_string(out.Ratio),
                              true);
            if (const std::optional<PictureArea>& area = req_.blackBars->area; area && req_.blackBars->bars()) {
                out.Ratio = 4;
                out.crop = cropForArea(*area, title_, out);
                cropped = true;
                choices_.push_back(choiceText("Ratio", out.Ratio) + ": black bars around the picture (" +
                                   cropText(out.crop) + ")");
            }
        }
        if (!chosen("Ratio") && !cropped) {
            // A source wider than 4:3 (16:9, 2.21:1) keeps its shape between
            // black bars; a 4:3 one fills the picture.
            const double shown = sourceAspect().value();
            const bool wide = shown > 1.5;
            out.Ratio = wide ? 5 : 3;
            choices_.push_back(choiceText("Ratio", out.Ratio) +
                               (!wide ? ": a 4:3 source" : shown < 2 ? ": a 16:9 source" : ": a source wider than 16:9"));
        }
        out.customCrop = out.Ratio == 4 ? 1 : 0;
        if (!chosen("Deinterlace")) {
            // Film is coded as progressive frames, which interpolation would
            // only blur; interlaced pictures are interpolated still.
            in.Deinterlace = 4;
            choices_.push_back(choiceText("Deinterlace", in.Deinterlace) + ": progressive pictures are kept whole");
        }
        return true;
    }

    DisplayAspect sourceAspect() const { return sourceDisplayAspect(title_); }

    bool makeJob(ConversionPlan& plan) {
        ConvertJob& job = plan.job;
        plan.avi = avi_;
        job.output = s_.output;
        job.input = s_.input;
        job.outputName = req_.outputPath;
        job.title = title_.title;
        if (title_.title) job.input.Pgc = title_.pgc;
        if (!title_.titleChoice.empty()) choices_.push_back(choiceText("Pgc", title_.pgc) + ": " + title_.titleChoice);
        job.titleSeconds = title_.seconds;
        job.sourceChroma = title_.chromaFormat;
        job.sourceWidth = title_.width;
        job.sourceHeight = title_.height;
        // The working size is the item's resolution in whole macroblocks.
        job.width = s_.output.Width / 16 * 16;
        job.height = s_.output.Height / 16 * 16;
        const DisplayAspect source = sourceAspect();
        const DisplayAspect aspect = fittedDisplayAspect(s_.output, source);
        job.aspectNum = aspect.num;
        job.aspectDen = aspect.den;
        // Deinterlaced pictures have no field order to keep.
        job.topFieldFirst = s_.input.Deinterlace == 0 && title_.interlaced && title_.topFieldFirst;
        if (job.width < 16 || job.height < 16 || job.width > 4096 || job.height > 4096)
            return refuse("Width and Height must be from 16 to 4096", true);
        job.aspect = {source.value(),
                      outputDisplayAspect(s_.output.MpegStream, job.width, job.height, s_.output.WideScreen != 0)};
        if (req_.clips.empty()) {
            ClipInfo all;
            all.caption = "Convert All";
            all.checked = 1;
            job.clips.push_back(all);
        } else {
            job.clips = req_.clips;
        }
        return true;
    }

    // The clips and chapters the title has.
    bool checkSelection(ConversionPlan& plan) {
        ConvertJob& job = plan.job;
        bool any = false;
        for (const ClipInfo& c : job.clips) any = any || c.checked;
        if (!any && job.output.SplitMode != 6) return refuse("no clip is selected: check one, or Convert All", true);
        if (job.output.SplitMode == 6) {
            const int chapters = title_.title ? chapterCount(*title_.title) : 0;
            for (const ChapterVolume& v : job.output.chapterVolumes)
                for (int c : v.chapters)
                    if (c < 1 || c > chapters)
                        return refuse("chapter " + std::to_string(c) + " does not exist: the title has " +
                                          std::to_string(chapters) + " chapter" + (chapters == 1 ? "" : "s"),
                                      false);
            return true;
        }
        if (!job.clips.front().checked) {
            for (std::size_t k = 1; k < job.clips.size(); ++k) {
                ClipInfo& c = job.clips[k];
                if (!c.checked) continue;
                if (c.endSeconds <= c.startSeconds)
                    return refuse("the clip " + clock(c.startSeconds) + "-" + clock(c.endSeconds) + " ends before it starts",
                                  true);
                if (c.startSeconds >= title_.seconds)
                    return refuse("the clip starts at " + clock(c.startSeconds) + ", after the end of the title at " +
                                      clock(title_.seconds),
                                  false);
                // A clip that runs past the end takes the rest of the title;
                // the estimate and the volumes count what is there.
                if (title_.seconds > 0 && c.endSeconds > title_.seconds) {
                    choices_.push_back("the clip " + clock(c.startSeconds) + "-" + clock(c.endSeconds) +
                                       " ends after the title: it runs to the end at " + clock(title_.seconds));
                    c.endSeconds = title_.seconds;
                }
            }
        }
        return true;
    }

    bool checkSound(ConversionPlan& plan) {
        // Two-pass AVIs make their first pass without sound; the sound is
        // needed when any pass takes it.
        const bool needsSound = !avi_ || s_.output.DoAviAudio != 0;
        const StreamTitle* t = title_.title;
        const int entry = t ? audioEntry(s_.input, *t) : -1;
        const bool hasSound = entry >= 0 && (!t->scanned || (t->scannedAudio >> (t->audioStreams[entry] & 7) & 1));
        plan.titleHasSound = !needsSound || hasSound;
        return true;
    }

    bool fit(ConversionPlan& plan) {
        if (!req_.fitDiscs) return true;
        const FitResult f = fitOnDiscs(plan.job, req_.fitDiscs, req_.fitMegabytes);
        if (!f.videoKbps) {
            char text[300];
            if (plan.job.output.MpegStream == 0)
                std::snprintf(text, sizeof text,
                              "The selection needs %d discs of %d MB as a VCD, whose video rate is fixed at 1150 "
                              "kbit/s: use --fit %dx%d, or --svcd to choose a lower rate",
                              f.discsNeeded, req_.fitMegabytes, f.discsNeeded, req_.fitMegabytes);
            else
                std::snprintf(text, sizeof text,
                              "The selection needs %d discs of %d MB even at the lowest SVCD video rate (300 kbit/s): "
                              "use --fit %dx%d",
                              f.discsNeeded, req_.fitMegabytes, f.discsNeeded, req_.fitMegabytes);
            return refuse(text, false);
        }
        plan.job.output.VideoBitRate = *f.videoKbps;
        plan.job.output.SplitMode = 5;
        plan.job.output.Volume = req_.fitMegabytes;
        return true;
    }

    bool nameOutputs(ConversionPlan& plan) {
        const std::string& path = req_.outputPath;
        if (path.empty()) return refuse("the output file is missing", true);
        std::vector<std::string>& outputs = plan.outputs;
        if (avi_) {
            // The name given is the name written (later volumes keep its
            // extension); the WAV files go beside them, named from the name
            // cut at its last ".", when the sound goes there.
            const auto [base, given] = splitExtension(path);
            const std::string ext = given.empty() ? std::string(".avi") : given;
            const bool wav = plan.job.output.DoAviAudio == 1;
            if (wav && ext == ".wav")
                return refuse("the AVI file cannot be named " + path + ": the sound goes to " + base + ".wav", true);
            plan.job.outputName = path;
            // Every name of the set, written or not: the volumes of an older
            // set are part of the question and are removed after the run.
            outputs = {path};
            if (wav) outputs.push_back(base + ".wav");
            for (int v = 1; v < 99; ++v) {
                outputs.push_back(volumeFileName(path, v, ext.c_str()));
                if (wav) outputs.push_back(volumeFileName(base + ".wav", v, ".wav"));
            }
        } else {
            outputs = {path};
            for (int v = 1; v < 99; ++v) outputs.push_back(volumeFileName(path, v, ".mpg"));
        }
        for (const std::string& name : outputs)
            if (const std::string why = notRegularFile(name); !why.empty()) return refuse(why, false);
        const std::filesystem::path folder = std::filesystem::path(writeTarget(outputs.front())).parent_path();
        std::error_code ec;
        if (!folder.empty() && !std::filesystem::is_directory(folder, ec))
            return refuse("Cannot write \"" + outputs.front() + "\": the folder \"" + folder.string() +
                              "\" does not exist",
                          false);
        if (!refuseOutputsOverInputs(outputs, title_.files)) return refuse({}, false);
        return true;
    }

    const PlanRequest& req_;
    const TitleFacts& title_;
    Settings s_;
    bool avi_ = false;
    std::vector<std::string> choices_;
    std::string statistics_;
    PlanResult result_;
};

}  // namespace

std::string choiceText(std::string_view name, int value) {
    const SettingInfo* info = findSetting(name);
    return std::string(name) + " " + (info ? settingValueLabel(*info, std::to_string(value)) : std::to_string(value));
}

std::string checkSettings(const Settings& settings) {
    for (const SettingInfo& info : allSettings()) {
        if (!info.ranged) continue;
        const std::string text = settingText(settings, info);
        const int v = registryInt(text);
        if (v >= info.minValue && v <= info.maxValue) continue;
        std::string why = std::string(info.name) + " must be " + std::to_string(info.minValue) + ".." +
                          std::to_string(info.maxValue);
        if (!info.unit.empty() && info.labels.empty()) why += " " + std::string(info.unit);
        return why + ", not " + text;
    }
    return {};
}

DisplayAspect sourceDisplayAspect(const TitleFacts& title) {
    return codedDisplayAspect(title.mpeg2, title.aspectRatioInformation, title.width, title.height);
}

CropSettings cropForArea(const PictureArea& area, const TitleFacts& title, const OutputSettings& out) {
    return trueShapeCrop(area, title.width, title.height, sourceDisplayAspect(title).value(),
                         outputDisplayAspect(out.MpegStream, out.Width / 16 * 16, out.Height / 16 * 16,
                                             out.WideScreen != 0));
}

PlanResult planConversion(const PlanRequest& request, const TitleFacts& title) {
    return Planner(request, title).run();
}

std::string statisticsName(const std::string& output) {
    const std::string part = partName(output);
    return part.substr(0, part.size() - 5) + ".pass1.part";
}

std::string claimOutputs(const ConversionPlan& plan, OutputLock& lock) {
    if (std::string why = lock.acquire(plan.job.outputName); !why.empty()) return why;
    // What a run that was killed left behind.
    for (const std::string& name : plan.outputs) discardPart(name);
    if (!plan.statisticsFile.empty()) std::remove(plan.statisticsFile.c_str());
    return {};
}

bool confirmConversion(ConversionPlan& plan, const std::vector<std::string>& keep) {
    std::vector<std::string> existing;
    for (const std::string& name : plan.outputs) {
        std::error_code ec;
        if (std::find(keep.begin(), keep.end(), name) == keep.end() && std::filesystem::is_regular_file(name, ec))
            existing.push_back(name);
    }
    if (existing.size() == 1 && !plan.job.output.OverWrite && !confirmOverwrites(existing)) return false;
    if (existing.size() > 1 && !plan.job.output.OverWrite &&
        askUser(existing.front() + " and " + std::to_string(existing.size() - 1) +
                    " more files of its set already exist (" + existing.back() +
                    " the last)\nOverwrite them? Those this run does not write are removed once it is complete.",
                langTitle(ERROR_SECTION), MB_YESNO | MB_ICONQUESTION) != IDYES)
        return false;
    if (!plan.titleHasSound &&
        askUser("The title has no audio: convert it with silence in its place?", "Warning",
                MB_YESNO | MB_ICONWARNING) != IDYES)
        return false;
    // Asked once, here: the outputs do not ask again when they open.
    plan.job.output.OverWrite = 1;
    return true;
}

}  // namespace qorva
