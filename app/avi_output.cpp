#include "app/avi_output.h"

#include "base/volume_name.h"
#include "decoder/frame_pacing.h"
#include "platform/cpu_features.h"

namespace qorva {

AviOutput::AviOutput(AviWriterSession& session, const ConvertJob& job)
    : session_(session), job_(job), export_(CpuFeatures::flags()) {
    if (std::string ext = splitExtension(job.outputName).extension; !ext.empty()) extension_ = std::move(ext);
    const OutputSettings& o = job.output;
    AviOutputArgs& a = args_;
    a.width = job.width;
    a.height = job.height;
    a.aspectNum = job.aspectNum;
    a.aspectDen = job.aspectDen;
    a.frameRate = kOutputFrameRates[outputRateIndex(job.input.FrameRate)];
    a.OverWrite = o.OverWrite;
    a.videoOn = o.DoAviVideo;
    a.pictureFormat = o.ExportYUV;
    a.fccType = std::uint32_t(o.AvifccType);
    a.fccHandler = std::uint32_t(o.AvifccHandler);
}

int AviOutput::passCount() const { return job_.output.DoAviVideo && job_.output.Enable2Pass == 1 ? 2 : 1; }

int AviOutput::audioMode(int passCount, int pass) const {
    // The first of two passes carries no sound.
    return passCount == 1 || pass == 1 ? job_.output.DoAviAudio : 0;
}

DecoderMode AviOutput::decoderMode(int pass) const {
    // The first of two passes decodes the sound it does not write: the
    // decoder reopened for the second pass keeps the streams it was opened
    // with, and that pass needs the sound.
    const bool audio = audioMode(passCount(), passCount() == 2 ? 1 : pass) != 0;
    if (!job_.output.DoAviVideo && audio) return DecoderMode::AudioOnly;
    if (job_.output.DoAviVideo && !audio) return DecoderMode::VideoOnly;
    return DecoderMode::VideoAndAudio;
}

std::vector<AviVolumeFigures> AviOutput::volumes() const {
    std::vector<AviVolumeFigures> all = earlier_;
    if (opened_) all.insert(all.end(), session_.volumes().begin(), session_.volumes().end());
    return all;
}

int AviOutput::open(const std::string& fileName, int passCount, int pass) {
    if (opened_) earlier_.insert(earlier_.end(), session_.volumes().begin(), session_.volumes().end());
    opened_ = true;
    passes_ = passCount;
    args_.fileName = fileName;
    args_.pass = pass;
    args_.keepFile = !(passCount == 2 && pass == 0);
    args_.audioMode = audioMode(passCount, pass);
    args_.stateBlock = pass == 0 ? job_.output.AviVideoP1Settings.get() : job_.output.AviVideoP2Settings.get();
    const int ok = session_.open(args_);
    args_.firstVolume = 1;
    return ok;
}

std::vector<std::string> AviOutput::volumeFiles(const std::string& name) const {
    // Sound stored to WAV goes beside each volume under the volume's stem.
    if (job_.output.DoAviAudio != 1) return {name};
    return {name, splitExtension(name).stem + ".wav"};
}

int AviOutput::putFrame(const WorkingPicture* picture, const std::int16_t* pcm, int count) {
    std::span<const std::uint8_t> converted;
    if (args_.videoOn) {
        if (!picture) return 0;
        converted = export_.convert(*picture, args_.pictureFormat, job_.input.iDCT == 4);
    }
    return session_.putFrame(converted, {pcm, pcm ? std::size_t(count) : 0});
}

}  // namespace qorva
