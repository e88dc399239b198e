#pragma once
// One conversion as both front ends run it: the source opened for the
// planner, the decoder made ready for the plan, the output session of the
// plan's type, the worker started with the front end as its host, and the
// figures of what was written.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/conversion_plan.h"
#include "app/engines.h"
#include "app/resumable_output.h"
#include "app/source.h"

namespace qorva {

// The source of a conversion: resolved, its title table loaded and its title
// opened with the decoder, so that the planner sees what the title is.
class ConversionSource {
public:
    explicit ConversionSource(DecoderSession& decoder) : decoder_(decoder) {}

    // False after the message. With `howToChooseTitle` the user chose no
    // title (Pgc): the main title is opened, and a close choice is warned of
    // with that hint (takeMainTitle).
    bool open(const std::vector<std::string>& inputs, int vts, const InputSettings& input,
              std::optional<std::string_view> howToChooseTitle);
    const TitleFacts& facts() const { return facts_; }
    const ResolvedSource& resolved() const { return *source_; }
    // Opens the title again when the plan changed what the decoder was opened
    // with (it paces its frames to the output rate), and tells it whether the
    // user agreed to silence. False after the message.
    bool prepare(const ConversionPlan& plan);

private:
    DecoderSession& decoder_;
    std::optional<ResolvedSource> source_;
    InputSettings opened_;
    TitleFacts facts_;
};

// The facts of title `input.Pgc` of a session opened on `files`.
TitleFacts titleFacts(const DecoderSession& decoder, const DecoderOpenResult& opened, const InputSettings& input,
                      std::vector<std::string> files);

// One volume as it is on disk.
struct VolumeWritten {
    std::string fileName;
    std::uint64_t bytes = 0;
    double seconds = 0;
    std::int64_t pictures = 0;
};

struct RunFigures {
    std::vector<VolumeWritten> volumes;
    std::uint64_t videoBytes = 0, audioBytes = 0;  // VCD, SVCD: of the elementary streams
    double seconds = 0;                             // playing time of all volumes
    double audioSeconds = 0;                        // VCD, SVCD: of the Layer II frames
    std::string video;                              // AVI: "FMP4 (MPEG-4 part 2), 352x288"
    std::int64_t frames = 0;                        // frames the worker handed on
    double wallSeconds = 0, cpuSeconds = 0;
};

// The AVI sound the command line asks for: the rate, the MP3 binding or the
// audio format `choice` names (the desktop program's wizard sets these
// itself). Empty, or why it cannot be had.
std::string chooseAviAudio(AviAudio& audio, const ConversionPlan& plan, const LameSettings& lame,
                           const std::string& choice);

// After a run that wrote the whole set: the files of an older set under the
// plan's names (film_04.mpg of a run with more volumes) are removed. Returns
// their names.
std::vector<std::string> removeOlderSet(const ConversionPlan& plan, const RunFigures& written,
                                        std::filesystem::file_time_type started);

// Where the conversion of `plan` starts: from the start with the job's
// fingerprint, or, when its Resume setting is 1, after the volumes an
// earlier run of the same job left whole (findResumePoint).
ResumePoint planResume(const ConversionPlan& plan, const TitleFacts& title);

class ConversionRun {
public:
    // `resume`: the job's fingerprint and the volumes a resumed run keeps
    // (none: from the start); the run keeps the state beside the output.
    ConversionRun(Engines& engines, const ConversionPlan& plan, ResumeState resume);
    ~ConversionRun();
    ConversionRun(const ConversionRun&) = delete;
    ConversionRun& operator=(const ConversionRun&) = delete;

    // The output the worker writes through.
    OutputSession& output() { return *resumable_; }
    const ConvertJob& job() const { return plan_.job; }
    const ConversionPlan& plan() const { return plan_; }

    // Starts the worker with `host`; the host must handle its messages until
    // finished() (join() then returns at once).
    bool start(ConvertHost& host, ConvertState& state);
    void join();
    bool failed() const;
    // The volumes kept from an earlier run first, then those written.
    RunFigures figures() const;
    // Why the resume state could not be kept, if so.
    const std::string& resumeFailure() const { return resumeFailure_; }
    std::filesystem::file_time_type startTime() const { return started_; }
    // What the worker has published (see ConvertWorker).
    ConvertStatus status() const { return worker_ ? worker_->status() : ConvertStatus{}; }
    bool takePreview(std::uint64_t& seen, PreviewPicture& picture) const {
        return worker_ && worker_->takePreview(seen, picture);
    }

private:
    Engines& engines_;
    ConversionPlan plan_;
    std::unique_ptr<OutputSession> output_;
    std::unique_ptr<ResumableOutput> resumable_;
    std::unique_ptr<ConvertWorker> worker_;
    std::string resumeFailure_;
    std::int64_t wall0_ = 0;
    double cpu0_ = 0, wall_ = 0, cpu_ = 0;
    std::filesystem::file_time_type started_{};
};

}  // namespace qorva
