#pragma once
// The AVI output type of the conversion worker: the AVI writer session
// opened per pass (two when the codec runs two passes: the first without
// sound), each frame's working planes exported to the picture format the
// compressor takes.
#include "app/convert_worker.h"
#include "app/picture_export.h"
#include "avi/avi_writer_session.h"

namespace qorva {

class AviOutput : public OutputSession {
public:
    // `job` gives the settings and the working size; the session must
    // outlive this output.
    AviOutput(AviWriterSession& session, const ConvertJob& job);

    int passCount() const override;
    DecoderMode decoderMode(int pass) const override;
    // The extension of the name given (".avi" when it has none).
    const char* volumeExtension() const override { return extension_.c_str(); }
    int open(const std::string& fileName, int passCount, int pass) override;
    int putFrame(const WorkingPicture* picture, const std::int16_t* pcm, int count) override;
    double writtenMegabytes() const override { return session_.isOpen() ? session_.writtenMegabytes() : 0.0; }
    int volumeNumber() const override { return session_.volumeNumber(); }
    void startAtVolume(int number) override { args_.firstVolume = number; }
    std::vector<std::string> volumeFiles(const std::string& name) const override;
    int nextVolume() override { return session_.nextVolume(); }
    int close() override { return session_.close() ? 1 : 0; }

    // Every volume this output kept, over all its opens.
    std::vector<AviVolumeFigures> volumes() const;
    // The audio mode of pass `pass` of `passCount`.
    int audioMode(int passCount, int pass) const;
    const AviOutputArgs& args() const { return args_; }

private:
    AviWriterSession& session_;
    const ConvertJob& job_;
    AviOutputArgs args_;
    PictureExport export_;
    int passes_ = 1;
    std::vector<AviVolumeFigures> earlier_;
    bool opened_ = false;
    std::string extension_ = ".avi";
};

}  // namespace qorva
