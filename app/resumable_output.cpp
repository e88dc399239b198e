/*
 * Wraps another output session, passing its frames on or over according to the kept volumes of an
 * earlier run. `open` starts in passing mode when the first volume name matches a kept one;
 * `writtenMegabytes` then reports a huge size exactly on the kept volume's recorded end frame,
 * prompting `nextVolume`, which opens the inner output at the first volume not kept. On the last
 * pass, each finished or stopped volume is recorded and the state rewritten, and `finish` marks
 * the job complete.
 */
#include "app/resumable_output.h"

#include <filesystem>

#include "base/services.h"

namespace qorva {

namespace {

// Larger than any limit: the worker switches on the frame that reports it.
constexpr double kPastAnyLimit = 1e12;

}  // namespace

ResumableOutput::ResumableOutput(OutputSession& inner, std::string outputName, ResumeState state)
    : inner_(inner), outputName_(std::move(outputName)), state_(std::move(state)) {
    // The kept list is copied before any new volume is appended to `state_.volumes`, which still
    // starts with them.
    kept_ = state_.volumes;
    state_.stopped.clear();
    state_.complete = false;
}

std::string ResumableOutput::currentName() const {
    return volumeFileName(base_, number_ - 1, inner_.volumeExtension());
}

bool ResumableOutput::currentIsKept() const {
    // Only the next unpassed kept volume is compared, by its first file's name.
    return keptPassed_ < kept_.size() && kept_[keptPassed_].files.front().name ==
                                             std::filesystem::path(currentName()).filename().string();
}

int ResumableOutput::open(const std::string& fileName, int passCount, int pass) {
    base_ = fileName;
    number_ = 1;
    frames_ = 0;
    passCount_ = passCount;
    pass_ = pass;
    passing_ = currentIsKept();
    // While passing, a requested Stop still ends the run here, as a failed open would.
    if (passing_) return stopRequested() ? 0 : 1;
    inner_.startAtVolume(1);
    return inner_.open(fileName, passCount, pass);
}

int ResumableOutput::putFrame(const WorkingPicture* picture, const std::int16_t* pcm, int count) {
    // Counted while passing too; the count runs on across volumes, so `framesEnd` is a total since
    // open.
    ++frames_;
    if (passing_) return stopRequested() ? 0 : 1;
    const int ok = inner_.putFrame(picture, pcm, count);
    // A Stop leaves the volume whole up to its last picture: a resumed run
    // replaces it without asking.
    if (!ok && stopRequested() && pass_ == passCount_ - 1) noteVolume(currentName(), false, true);
    return ok;
}

double ResumableOutput::writtenMegabytes() const {
    if (!passing_) return inner_.writtenMegabytes();
    const KeptVolume& v = kept_[keptPassed_];
    // Example: a kept volume switched at frame 900 reports 0 until frame 900, then the large
    // value.
    return v.switched && frames_ == v.framesEnd ? kPastAnyLimit : 0.0;
}

int ResumableOutput::nextVolume() {
    if (passing_) {
        ++keptPassed_;
        ++number_;
        if (currentIsKept()) return 1;
        // The first volume to write: the output opens on it.
        passing_ = false;
        inner_.startAtVolume(number_);
        return inner_.open(base_, passCount_, pass_);
    }
    // Taken before the switch, while `number_` still names the volume being finished.
    const std::string finished = currentName();
    const int ok = inner_.nextVolume();
    if (ok && pass_ == passCount_ - 1) noteVolume(finished, true, false);
    ++number_;
    return ok;
}

int ResumableOutput::close() {
    if (passing_) {
        passing_ = false;
        if (pass_ == passCount_ - 1) ++keptPassed_;
        return 1;
    }
    const int ok = inner_.close();
    if (ok && pass_ == passCount_ - 1) noteVolume(currentName(), false, false);
    return ok;
}

void ResumableOutput::noteVolume(const std::string& name, bool switched, bool stopped) {
    // A volume that left no file (an output closed before its first frame) is none.
    const auto marks = markFiles(inner_.volumeFiles(name));
    if (!marks) return;
    if (stopped) {
        state_.stopped = *marks;
    } else {
        state_.volumes.push_back({*marks, frames_, switched});
    }
    // Only the first write failure is kept for `finish`; later ones are dropped.
    if (std::string why = writeResumeState(outputName_, state_); !why.empty() && writeFailure_.empty())
        writeFailure_ = std::move(why);
}

std::string ResumableOutput::finish(bool complete) {
    // A completed run that recorded no volume leaves the state unmarked.
    if (complete && !state_.volumes.empty()) {
        state_.complete = true;
        if (std::string why = writeResumeState(outputName_, state_); !why.empty()) return why;
    }
    return writeFailure_;
}

}  // namespace qorva
