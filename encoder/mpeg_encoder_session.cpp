#include "encoder/mpeg_encoder_session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/output_file.h"
#include "base/services.h"
#include "base/volume_name.h"
#include "platform/cpu_features.h"

namespace qorva {

namespace {

constexpr const char* kCaption = "Select Output";


bool exists(const std::string& name) {
    std::error_code ec;
    return std::filesystem::exists(name, ec);
}

// "%s already exists\nOverwrite ?": true when the file may be written.
bool mayWrite(const std::string& name, int overwrite) {
    if (overwrite || !exists(name)) return true;
    char text[400];
    std::snprintf(text, sizeof text, "%s already exists\nOverwrite ?", name.c_str());
    return askUser(text, kCaption, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

// The VBV buffer size question: true when `vbv` is the recommended size for
// the format or the user goes on anyway.
bool vbvAccepted(int vbv, int recommended, const char* format) {
    if (vbv == recommended) return true;
    char text[200];
    std::snprintf(text, sizeof text,
                  "%d is recommended for vbv buffer size when encoding %s.\nWatch out for vbv underflow ! Continue ?",
                  recommended, format);
    return askUser(text, kCaption, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

}  // namespace

int MpegEncoderSession::open(const MpegOutputArgs& a) {
    close();
    volumes_.clear();
    // An existing file is replaced only when the user agrees (or OverWrite says so).
    overwrite_ = a.OverWrite;
    volume_ = std::max(1, a.firstVolume);
    baseName_ = a.fileName;
    currentName_ = volume_ == 1 ? a.fileName : volumeName(a.fileName, volume_, ".mpg");
    if (const std::string why = notRegularFile(currentName_); !why.empty()) {
        reportError(why);
        return 0;
    }
    if (!mayWrite(currentName_, overwrite_)) return 0;

    if (a.sourceChroma != 3 && a.sourceChroma != 1) {
        reportError("MPEGEnc: Invalid chroma format (Only 444 or 420 allowed)");
        return 0;
    }
    if (a.width % 16 || a.height % 16 || a.width <= 0 || a.height <= 0) {
        reportError("MPEGEnc: Invalid dimension (must be multiple of 16)");
        return 0;
    }

    // The encoder parameters, from the arguments.
    EncoderParams& p = params_;
    p = EncoderParams{};
    p.maxFrames = a.maxFrames;
    p.horizontal_size = a.width;
    p.vertical_size = a.height;
    p.motionSearch = a.MotionSearch;
    p.rateControl = a.RateControl;
    p.threads = a.threads;
    const std::uint32_t cpu = CpuFeatures::processorMask();
    p.mmxKernels = a.Cpu >= 0 && a.Cpu <= 2 ? 1 : 0;
    if (a.Cpu == 1 && !(cpu & 0x80)) {
        reportError("MPEGEnc: No AMD with 3DNow support dettected");
        return 0;
    }
    if (a.Cpu == 2) {
        reportError("MPEGEnc: Execute P4 release of Rivo");
        return 0;
    }

    p.dctMode = a.Dct;
    p.quantMat = a.QuantMat;
    p.audioBitRateIndex = a.AudioBitRate;
    p.bitRate = a.VideoBitRate * 1000.0;

    // The frame rate code: 23.97 is what a 23.976 film is called; the window is 0.01.
    static constexpr double kRates[5] = {23.97, 24, 25, 29.97, 30};
    p.frame_rate_code = 0;
    for (int k = 0; k < 5 && !p.frame_rate_code; ++k)
        if (std::fabs(kRates[k] - a.frameRate) < 0.01) p.frame_rate_code = k + 1;
    if (!p.frame_rate_code) {
        reportError("MPEGEnc: Invalid frame rate.");
        return 0;
    }
    if (p.frame_rate_code == 3) {
        p.video_format = 1;
        p.colour_primaries = p.transfer_characteristics = 5;
    } else {
        p.video_format = 2;
        p.colour_primaries = p.transfer_characteristics = 4;
    }
    p.frameRate = a.frameRate;

    queue_.clear();
    framesInVolume_ = framesPut_ = 0;
    sourceChroma_ = a.sourceChroma;

    // 3:2 pulldown is for 23.976 film only.
    p.pulldown = 0;
    if (a.Pulldown) {
        if (p.frame_rate_code != 1)
            askUser("MPEGEnc: Pulldown 3:2 cannot be performed, check frame rate.", "Warning",
                    MB_OK | MB_ICONWARNING);
        else
            p.pulldown = 1;
    }

    // The values of the disc format.
    if (a.MpegStream == 1) {
        p.StreamKind = kStreamSvcd;
        p.aspect_ratio_information = a.wide ? 3 : 2;
        if (!vbvAccepted(a.Vbv, 112, "MPEG2 SVCD")) return 0;
        p.vbv_buffer_size = a.Vbv;
        p.constrained_parameters_flag = 0;
        p.progressive_sequence = 0;
        p.intra_dc_precision = 1;
        p.progressive_frame = 0;
        p.top_field_first = a.topFieldFirst ? 1 : 0;
        p.fixedVbvDelay = 0;
        p.mux = MuxConfig::svcd(a.muxRateFactor);
    } else {
        p.StreamKind = kStreamVcd;
        p.aspect_ratio_information = 8;
        if (!vbvAccepted(a.Vbv, 20, "MPEG1 VCD")) return 0;
        p.vbv_buffer_size = a.Vbv;
        p.mux = MuxConfig::vcd(a.muxRateFactor);
    }
    p.vbv_delay = 0;

    return openEngines();
}

int MpegEncoderSession::openEngines() {
    // All three are opened whatever the earlier results, as each shows its
    // own message.
    videoState_ = video_.open(params_, videoBits_, ring_, mux_, sourceChroma_);
    audioState_ = audio_.open(params_, audioBits_, queue_, mux_);
    sectorsPerSecond_ = SystemMux::rates(params_).sectorsPerSecond;
    // Written under a temporary name, renamed into place when whole.
    muxState_ = mux_.reset(params_, partName(currentName_), videoBits_, audioBits_, currentName_);
    queue_.clear();
    framesInVolume_ = 0;
    return videoState_ && audioState_ && muxState_ ? 1 : 0;
}

void MpegEncoderSession::noteVolume(bool written) {
    // Only what reached its place on disk is a volume, with its size there.
    if (!written) return;
    MpegVolumeFigures v;
    v.fileName = currentName_;
    std::error_code ec;
    const auto onDisk = std::filesystem::file_size(writeTarget(currentName_), ec);
    v.bytes = ec ? mux_.bytesWritten() : static_cast<std::uint64_t>(onDisk);
    v.pictures = picturesInVolume_;
    v.audioFrames = audio_.framesEncoded();
    v.videoBytes = static_cast<std::uint64_t>(videoBits_.byteCount());
    v.audioBytes = static_cast<std::uint64_t>(audioBits_.byteCount());
    v.seconds = params_.frameRate > 0 ? static_cast<double>(v.pictures) / params_.frameRate : 0;
    volumes_.push_back(v);
}

int MpegEncoderSession::finishVolume() {
    // The frames after the last complete group and the sound still queued
    // belong to this volume: they are coded, not dropped. The video encoder
    // closes before the multiplexer finishes, so that its sequence end code
    // is carried into the file.
    const bool wasOpen = videoState_ && audioState_ && muxState_;
    if (videoState_) videoState_ = video_.encodeRemaining();
    picturesInVolume_ = videoState_ ? video_.codingIndex() : picturesInVolume_;
    if (audioState_) audioState_ = audio_.flush();
    const bool coded = videoState_ && audioState_;
    if (videoState_) video_.close();
    videoState_ = 0;
    if (muxState_) muxState_ = mux_.finish();
    const bool written = muxState_ != 0 && placeVolume(true);
    noteVolume(written);
    if (audioState_) audio_.close();
    audioState_ = muxState_ = 0;
    videoBits_.close();
    audioBits_.close();
    return wasOpen && coded && written ? 1 : 0;
}

bool MpegEncoderSession::placeVolume(bool whole) {
    if (!whole) {
        discardPart(currentName_);
        return false;
    }
    if (const std::string why = commitPart(currentName_); !why.empty()) {
        reportError("Cannot rename \"" + partName(currentName_) + "\" to \"" + currentName_ + "\": " + why);
        return false;
    }
    return true;
}

void MpegEncoderSession::abandonVolume() {
    picturesInVolume_ = video_.isOpen() ? video_.codingIndex() : picturesInVolume_;
    if (audioState_) audio_.close();
    if (videoState_) video_.close();
    // A stop leaves a whole file that plays up to its last picture; a failure
    // leaves what was there before.
    const bool any = videoState_ || audioState_ || muxState_;
    const bool finished = muxState_ && mux_.finish();
    if (any) noteVolume(placeVolume(finished && stopRequested() && picturesInVolume_ > 0));
    videoState_ = audioState_ = muxState_ = 0;
    videoBits_.close();
    audioBits_.close();
}

int MpegEncoderSession::putFrame(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                                 const std::int16_t* pcm, int count) {
    if (!isOpen()) return 0;
    if (framesPut_ > params_.maxFrames) {
        abandonVolume();
        return 0;
    }
    // The sound of the frame joins the queue the Layer II encoder drains.
    if (count < 0) count = 0;
    if (queue_.count + static_cast<std::size_t>(count) > kMaxQueuedValues) {
        abandonVolume();
        reportError("MPEGEnc: Too much audio samples.");
        return 0;
    }
    queue_.chunkSize = static_cast<std::size_t>(count);
    if (count > 0) queue_.append({pcm, static_cast<std::size_t>(count)});

    // The picture joins the ring; every M pictures the encoder codes a group in coding order.
    const int M = params_.M;
    if (!ring_.store(y, u, v)) {
        char text[64];
        std::snprintf(text, sizeof text, "  Error putting frame # %lld", static_cast<long long>(framesPut_));
        traceLine(text);
        abandonVolume();
        return 0;
    }
    if (framesInVolume_ == 0) {
        videoState_ = video_.encodePicture();
    } else if (framesInVolume_ % M == 0) {
        for (int k = 0; k < M && videoState_ && !stopRequested(); ++k) {
            videoState_ = video_.encodePicture();
        }
    }
    if (videoState_) picturesInVolume_ = video_.codingIndex();

    // A stop leaves a file that plays up to the last coded picture.
    if (stopRequested()) {
        abandonVolume();
        return 0;
    }
    if (!videoState_) {
        abandonVolume();
        return 0;
    }
    // Whole Layer II frames of the queued sound.
    while (queue_.count > static_cast<std::size_t>(Layer2Encoder::kFrameValues) && audioState_)
        audioState_ = audio_.encode();
    if (!audioState_) {
        abandonVolume();
        return 0;
    }
    muxState_ = mux_.pump();
    ++framesInVolume_;
    ++framesPut_;
    if (!muxState_) {
        abandonVolume();
        return 0;
    }
    return 1;
}

double MpegEncoderSession::writtenMegabytes() const {
    // The multiplexer writes sectors at its rate for the playing time and the
    // delay of the time stamps, whatever the coded sizes: a volume ended now
    // would have that many, though fewer are written yet (the video runs up to
    // a VBV buffer ahead of its time, 0.6 s on SVCD).
    const double seconds = params_.frameRate > 0 ? static_cast<double>(framesInVolume_) / params_.frameRate : 0;
    const double delay = std::max(params_.mux.videoDelayMs, params_.mux.audioDelayMs) / 1000.0;
    const double ending = std::ceil((seconds + delay) * sectorsPerSecond_) * 2324.0;
    return std::max(static_cast<double>(mux_.bytesWritten()), ending) / 1048576.0;
}

int MpegEncoderSession::close() {
    if (!isOpen()) return 1;
    return finishVolume();
}

int MpegEncoderSession::nextVolume() {
    if (!isOpen()) return 0;
    // A volume that could not be finished ends the output.
    if (!finishVolume()) return 0;
    ++volume_;
    currentName_ = volumeName(baseName_, volume_, ".mpg");
    if (!mayWrite(currentName_, overwrite_)) return 0;
    picturesInVolume_ = 0;
    return openEngines();
}

}  // namespace qorva
