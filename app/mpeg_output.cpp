#include "app/mpeg_output.h"

#include "decoder/frame_pacing.h"

namespace qorva {

MpegOutput::MpegOutput(MpegEncoderSession& session, const ConvertJob& job) : session_(session) {
    const OutputSettings& o = job.output;
    MpegOutputArgs& a = args_;
    a.MpegStream = o.MpegStream;
    a.maxFrames = 2147483647;
    a.width = job.width;
    a.height = job.height;
    a.MotionSearch = o.MotionSearch;
    a.RateControl = o.RateControl;
    a.Cpu = o.Cpu;
    a.Dct = o.Dct;
    a.Vbv = o.Vbv;
    a.sourceChroma = job.sourceChroma;
    a.VideoBitRate = o.VideoBitRate;
    a.MaxVideoBitRate = o.MaxVideoBitRate;
    a.AudioBitRate = o.AudioBitRate;
    a.frameRate = kOutputFrameRates[outputRateIndex(job.input.FrameRate)];
    a.PaddMin = o.PaddMin;
    a.PaddMax = o.PaddMax;
    a.muxRateFactor = 1 + o.MuxRate * 0.01;
    a.OverWrite = o.OverWrite;
    a.Pulldown = o.Pulldown;
    a.wide = o.MpegStream == 1 && o.WideScreen;
    a.topFieldFirst = job.topFieldFirst;
    a.QuantMat = o.QuantMat;
    a.threads = encoderRowThreads(o.Threads);
}

int MpegOutput::open(const std::string& fileName, int, int) {
    if (opened_) earlier_.insert(earlier_.end(), session_.volumes().begin(), session_.volumes().end());
    opened_ = true;
    args_.fileName = fileName;
    const int ok = session_.open(args_);
    args_.firstVolume = 1;
    return ok;
}

std::vector<MpegVolumeFigures> MpegOutput::volumes() const {
    std::vector<MpegVolumeFigures> all = earlier_;
    if (opened_) all.insert(all.end(), session_.volumes().begin(), session_.volumes().end());
    return all;
}

int MpegOutput::putFrame(const WorkingPicture* picture, const std::int16_t* pcm, int count) {
    // The MPEG outputs always decode pictures.
    if (!picture) return 0;
    return session_.putFrame(picture->plane[0], picture->plane[1], picture->plane[2], pcm, count);
}

}  // namespace qorva
