#pragma once
// A conversion that was stopped or killed goes on from its next volume. After
// every volume a run completes it writes beside its first output what a later
// run needs to check and continue it (".NAME.resume"): which job it was, and
// for each whole volume its files with their sizes and checksums and the
// frame the next volume starts at. Volumes are independent streams and the
// conversion is deterministic, so a run that decodes the title again up to
// that frame, without encoding, and encodes from there writes the volumes an
// uninterrupted run writes, byte for byte.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qorva {

struct ConvertJob;

// One file of a volume as it was when the volume was complete.
struct FileMark {
    std::string name;  // the file name alone: the state lies in the same folder
    std::uint64_t bytes = 0;
    std::uint64_t checksum = 0;  // fileChecksum
};

struct KeptVolume {
    std::vector<FileMark> files;  // the volume first, then a WAV beside an AVI volume
    // Frames the worker had put into the output when the volume ended (over
    // the volumes of one output): where the next volume starts.
    std::int64_t framesEnd = 0;
    // Ended by a volume switch (else by the end of its output: a chapter
    // list, the end of the selection).
    bool switched = true;
};

struct ResumeState {
    std::uint64_t job = 0;  // jobFingerprint
    std::vector<KeptVolume> volumes;  // the whole volumes, in the order written
    // The volume a Stop ended early: it plays, but a resumed run writes it again.
    std::vector<FileMark> stopped;
    bool complete = false;  // every volume of the job is written
};

// FNV-1a (64 bits) of a file's bytes; none when it cannot be read.
std::optional<std::uint64_t> fileChecksum(const std::string& path);
// What decides the bytes a conversion writes: its settings (not those that
// only decide how it runs: threads, preview, overwrite, resume), the working
// size, the selection, and each source file's name, size and time of change.
std::uint64_t jobFingerprint(const ConvertJob& job, const std::vector<std::string>& sourceFiles);

// The state as text, and back; none when the text is not one.
std::string resumeStateText(const ResumeState& state);
std::optional<ResumeState> parseResumeState(const std::string& text);
// Written under a temporary name and renamed into place. Empty, or why not.
std::string writeResumeState(const std::string& outputName, const ResumeState& state);

// The marks of a volume's files as they are on disk now; none when one is missing.
std::optional<std::vector<FileMark>> markFiles(const std::vector<std::string>& paths);

// Where a resumed conversion of `outputName` starts.
struct ResumePoint {
    ResumeState state;  // the job and the volumes to keep (none: from the start)
    // Existing files a resumed run keeps or replaces without asking: the kept
    // volumes and a stopped volume as it was left.
    std::vector<std::string> keep;
    std::string note;      // what was found, for the user
    std::string refusal;   // not empty: the state is not this job's; nothing may be kept
};

// Reads the state left beside `outputName` and checks it against the job
// `job` and the files on disk: the volumes kept are those, from the first,
// that are still as they were written.
ResumePoint findResumePoint(const std::string& outputName, std::uint64_t job);

}  // namespace qorva
