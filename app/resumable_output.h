#pragma once
// The output a conversion runs through so that it can be resumed: it passes
// everything to the output of the item's type, writes the resume state each
// time a volume is complete (and when a Stop cuts one short), and on a
// resumed run passes over the volumes kept from the earlier run. While it
// passes over a volume the worker decodes as usual, but no frame is encoded;
// the size it reports makes the worker switch volumes on the very frame where
// the earlier run did, so the volume that is encoded next starts on the same
// picture with the same sound, and a step back of OverLap is made as then.
#include <string>
#include <vector>

#include "app/convert_worker.h"
#include "app/resume_state.h"

namespace qorva {

class ResumableOutput : public OutputSession {
public:
    // `inner` writes the volumes. `state` holds the job and the volumes to
    // keep (none: a run from the start); it is written beside `outputName`.
    ResumableOutput(OutputSession& inner, std::string outputName, ResumeState state);

    int passCount() const override { return inner_.passCount(); }
    DecoderMode decoderMode(int pass) const override { return inner_.decoderMode(pass); }
    const char* volumeExtension() const override { return inner_.volumeExtension(); }
    int open(const std::string& fileName, int passCount, int pass) override;
    int putFrame(const WorkingPicture* picture, const std::int16_t* pcm, int count) override;
    double writtenMegabytes() const override;
    int volumeNumber() const override { return passing_ ? number_ : inner_.volumeNumber(); }
    int nextVolume() override;
    int close() override;

    // The volumes kept from the earlier run.
    const std::vector<KeptVolume>& kept() const { return kept_; }
    // After the run: marks the job complete when it is. Empty, or why the
    // state could not be written.
    std::string finish(bool complete);

private:
    // The name of volume `number_` of the output opened as `base_`.
    std::string currentName() const;
    // Whether the current volume is the next one kept.
    bool currentIsKept() const;
    // Records the volume `name` just ended: by a switch, or by the end of
    // the output, or cut short by a Stop.
    void noteVolume(const std::string& name, bool switched, bool stopped);

    OutputSession& inner_;
    std::string outputName_;
    ResumeState state_;              // as written so far
    std::vector<KeptVolume> kept_;   // of the earlier run
    std::size_t keptPassed_ = 0;     // kept volumes passed over so far
    bool passing_ = false;           // the current volume is a kept one
    std::string base_;
    int number_ = 1, passCount_ = 1, pass_ = 0;
    std::int64_t frames_ = 0;        // frames put since open
    std::string writeFailure_;
};

}  // namespace qorva
