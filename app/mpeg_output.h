#pragma once
// The VCD and SVCD output type of the conversion worker: the MPEG output
// session opened from the item's settings, one pass, every frame put as it is.
#include "app/convert_worker.h"
#include "encoder/mpeg_encoder_session.h"

namespace qorva {

class MpegOutput : public OutputSession {
public:
    // `job` gives the settings, the working size and the source chroma
    // format; the session must outlive this output.
    MpegOutput(MpegEncoderSession& session, const ConvertJob& job);

    int open(const std::string& fileName, int passCount, int pass) override;
    int putFrame(const WorkingPicture* picture, const std::int16_t* pcm, int count) override;
    double writtenMegabytes() const override { return session_.isOpen() ? session_.writtenMegabytes() : 0.0; }
    int volumeNumber() const override { return session_.volumeNumber(); }
    void startAtVolume(int number) override { args_.firstVolume = number; }
    int nextVolume() override { return session_.nextVolume(); }
    int close() override { return session_.close(); }

    MpegEncoderSession& session() { return session_; }
    // Every volume this output wrote, over all its opens (one per chapter list).
    std::vector<MpegVolumeFigures> volumes() const;
    // The opening arguments made from the job.
    const MpegOutputArgs& args() const { return args_; }

private:
    MpegEncoderSession& session_;
    MpegOutputArgs args_;
    std::vector<MpegVolumeFigures> earlier_;  // of the opens before the current one
    bool opened_ = false;
};

}  // namespace qorva
