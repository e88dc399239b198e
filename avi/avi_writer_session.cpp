#include "avi/avi_writer_session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numeric>

#include "base/aligned.h"
#include "base/lang.h"
#include "base/output_file.h"
#include "base/services.h"
#include "base/volume_name.h"

namespace qorva {

namespace {

constexpr int kKeyRate = 15;

// The quoted failure texts are shown with the caption "Error".
void failText(const std::string& text) { askUser(text, "Error", MB_OK | MB_ICONERROR); }

std::string numbered(const std::string& base, int volume, const char* ext) {
    char n[16];
    std::snprintf(n, sizeof n, "_%02d", volume);
    return base + n + ext;
}

}  // namespace

AviPictureHeaders aviPictureHeaders(int width, int height, int pictureFormat) {
    AviPictureHeaders h;
    h.rgb.biWidth = h.yuy2.biWidth = width;
    h.rgb.biHeight = h.yuy2.biHeight = height;
    const std::uint32_t pixels = std::uint32_t(width) * std::uint32_t(height);
    h.rgb.biBitCount = pictureFormat == 0 ? 32 : 24;
    h.rgb.biSizeImage = pixels * h.rgb.biBitCount / 8;
    h.yuy2.biBitCount = 16;
    h.yuy2.biCompression = fourcc("YUY2");
    h.yuy2.biSizeImage = std::uint32_t((width + 1) / 2) * 4 * std::uint32_t(height);
    return h;
}

std::uint32_t aviStreamRate(double frameRate) {
    // 29.97 is 29.969999... in binary: the product is nudged before truncation.
    return std::uint32_t(frameRate * 1000 + 1e-6);
}

// The AVI audio stream as the audio encoders see it.
class AviWriterSession::AudioStream : public AudioStreamWriter {
public:
    AudioStream(AviFile& file, int stream) : file_(file), stream_(stream) {}
    long write(long, std::span<const std::uint8_t> bytes, long samples) override {
        return file_.write(stream_, bytes, true, samples);
    }

private:
    AviFile& file_;
    int stream_;
};

AviWriterSession::AviWriterSession(AviAudio& audio) : audio_(audio) {}
AviWriterSession::~AviWriterSession() {
    if (isOpen() || codec_) close();
}

bool AviWriterSession::mayWrite(const std::string& name) const {
    std::error_code ec;
    if (overwriteSilently_ || !std::filesystem::exists(name, ec)) return true;
    return askUser(name + " " + errorText(Msg::AlreadyExists), "Warning", MB_YESNO | MB_ICONQUESTION) == IDYES;
}

int AviWriterSession::startCodec() {
    codec_ = VideoCompressor::open(args_.fccType, args_.fccHandler);
    if (!codec_) {
        reportError(errorText(Msg::NoVideoCodec));
        return 0;
    }
    const BitmapInfoHeader& used = headers_.used(args_.pictureFormat);
    if (codec_->compressQuery(used) != ICERR_OK) {
        reportError(errorText(Msg::VideoCodecNotStarted));
        return 0;
    }
    if (args_.stateBlock) {
        const std::size_t size = alignedSizeOf(args_.stateBlock);
        const bool fits = size == codec_->stateSize() &&
                          codec_->setState({args_.stateBlock, size}) == ICERR_OK;
        // A block that is not this codec's state is refused like one of
        // another size: the codec keeps its current settings only when asked.
        if (!fits && askUser(errorText(Msg::WrongCodecSettingsBlock), "Warning", MB_YESNO | MB_ICONWARNING) != IDYES) return 0;
    }
    traceLine("AVIInitVideoCodec success !!!");
    return 1;
}

int AviWriterSession::open(const AviOutputArgs& args) {
    if (isOpen() || codec_) close();
    args_ = args;
    auto [stem, extension] = splitExtension(args.fileName);
    base_ = std::move(stem);
    extension_ = extension.empty() ? std::string(".avi") : std::move(extension);
    framesPut_ = frameIndex_ = 0;
    videoBytes_ = 0;
    volume_ = std::max(1, args.firstVolume);
    volumes_.clear();
    overwriteSilently_ = args.OverWrite != 0 || args.pass > 0;
    traceLine("AVIInitEnc entering...");
    if (args.audioMode == 3 && !audio_.chosenFormat()) {
        reportError(errorText(Msg::NoAudioCodec));
        return 0;
    }
    if (args.videoOn && args.pictureFormat != 0 && args.pictureFormat != 1 && args.pictureFormat != 3) {
        reportError("ExportYUV must be 0 (RGB32), 1 (RGB24) or 3 (YUY2)");
        return 0;
    }
    headers_ = aviPictureHeaders(args.width, args.height, args.pictureFormat);
    if (!openVolume(true)) return 0;
    traceLine("AVIInitEnc done...");
    return 1;
}

// Steps shared by the first volume and the next ones: the file, the codec,
// the streams, the sound.
int AviWriterSession::openVolume(bool first) {
    const int ok = createVolume(first);
    if (!ok && createdFile_) {
        // The file made for this volume holds nothing: it is not left behind.
        discardPart(fileName_);
        discardPart(wavName_);
    }
    createdFile_ = false;
    return ok;
}

int AviWriterSession::createVolume(bool first) {
    // The name given is the name written; later volumes keep its extension.
    fileName_ = volume_ == 1 ? args_.fileName : numbered(base_, volume_, extension_.c_str());
    wavName_ = volume_ == 1 ? base_ + ".wav" : numbered(base_, volume_, ".wav");
    if (const std::string why = notRegularFile(fileName_); !why.empty()) {
        reportError(why);
        return 0;
    }
    if (!mayWrite(fileName_)) return 0;
    if (args_.videoOn && !startCodec()) {
        close();
        return 0;
    }
    // Written under a temporary name: the file that is there stays until
    // this one is whole.
    if (!file_.create(partName(fileName_))) {
        reportError(errorText(Msg::AviNotOpened) + "\n" + cannotWrite(fileName_));
        close();
        return 0;
    }
    createdFile_ = true;
    frameIndex_ = 0;
    videoBytes_ = 0;
    videoOk_ = true;
    if (args_.videoOn) {
        const BitmapInfoHeader& used = headers_.used(args_.pictureFormat);
        AviStreamInfo video;
        video.fccType = fourcc("vids");
        video.fccHandler = args_.fccHandler;
        video.dwScale = 1000;
        video.dwRate = aviStreamRate(args_.frameRate);
        video.dwSuggestedBufferSize = used.biSizeImage;
        video.frameWidth = args_.width;
        video.frameHeight = args_.height;
        if (args_.aspectNum > 0 && args_.aspectDen > 0 && args_.aspectNum < 65536 && args_.aspectDen < 65536 &&
            args_.width > 0 && args_.height > 0) {
            video.aspectX = std::uint32_t(args_.aspectNum);
            video.aspectY = std::uint32_t(args_.aspectDen);
            // Sample aspect = display aspect x height / width.
            const long long n = 1LL * args_.aspectNum * args_.height, d = 1LL * args_.aspectDen * args_.width;
            const long long g = std::gcd(n, d);
            if (n / g <= 0x7FFFFFFF && d / g <= 0x7FFFFFFF) codec_->setSampleAspect(int(n / g), int(d / g));
        }
        codec_->framesInfo(video.dwRate, video.dwScale, kKeyRate, 0, -1);
        if (first && args_.pictureFormat == 3) traceLine("ICM_COMPRESS_FRAMES_INFO success !!!");
        videoStream_ = file_.addStream(video);
        if (videoStream_ < 0) {
            if (first) failText("AVIFileCreateStream failed.");
            close();
            return 0;
        }
        traceLine("AVIFileCreateStream success !!!");
        if (!codec_->seqStart(used)) {
            // The codec's own reason goes with the text: a second pass
            // without its statistics, settings the encoder refuses.
            failText("AVIMakeCompressedStream failed.\n" + codec_->lastError());
            close();
            return 0;
        }
        traceLine("AVIMakeCompressedStream success !!!");
        // The stream format is what the codec makes of the pictures it is
        // actually given.
        if (!file_.setFormat(videoStream_, codec_->outputFormat())) {
            failText(first ? "AVIStreamSetFormat(video) failed. Check AVI codec settings."
                           : "AVIStreamSetFormat(video) failed.");
            close();
            return 0;
        }
        traceLine("AVIStreamSetFormat success !!!");
        if (args_.pictureFormat == 3) traceLine("ICSeqCompressFrameStart success !!!");
    }
    const auto mode = static_cast<AviAudioMode>(args_.audioMode);
    if (mode == AviAudioMode::Wav && !mayWrite(wavName_)) {
        close();
        return 0;
    }
    if (mode != AviAudioMode::Disable &&
        !audio_.openOutput(mode, mode == AviAudioMode::Wav ? partName(wavName_) : wavName_, first)) {
        close();
        return 0;
    }
    if (mode == AviAudioMode::Mp3 || mode == AviAudioMode::Acm) {
        const auto format = audio_.streamFormat();
        AviStreamInfo a;
        a.fccType = fourcc("auds");
        a.dwScale = format ? format->nBlockAlign : 1;
        a.dwRate = format ? format->nAvgBytesPerSec : 0;
        a.dwSampleSize = a.dwScale;
        a.name = "Audio Stream";
        audioStream_ = format ? file_.addStream(a) : -1;
        if (audioStream_ < 0) {
            failText("AVIFileCreateStream failed.");
            close();
            return 0;
        }
        if (!file_.setFormat(audioStream_, format->bytes())) {
            failText("AVIStreamSetFormat(audio) failed.");
            close();
            return 0;
        }
        audioWriter_ = std::make_unique<AudioStream>(file_, audioStream_);
    }
    return 1;
}

int AviWriterSession::putFrame(std::span<const std::uint8_t> picture, std::span<const std::int16_t> pcm) {
    if (!isOpen()) return 0;
    if (framesPut_ >= args_.maxFrames || stopRequested()) {
        close();
        return 0;
    }
    if (args_.videoOn) {
        const auto frame = codec_->seqCompress(picture);
        if (!frame) {
            failText("ICSeqCompressFrame failed.");
            close();
            return 0;
        }
        const long written = file_.write(videoStream_, frame->data, frame->keyFrame);
        if (written < 0) {
            videoOk_ = false;
            failText(args_.pictureFormat == 3 ? "AVIStreamWrite failed with error " + std::to_string(written)
                                              : std::string("AVIStreamWrite failed."));
            close();
            return 0;
        }
        videoBytes_ += std::uint64_t(written);
    }
    if (!audio_.putFrame(pcm, audioWriter_.get())) {
        close();
        return 0;
    }
    ++framesPut_;
    ++frameIndex_;
    return 1;
}

bool AviWriterSession::close() {
    traceLine("Entering AVIEndEnc...");
    progressBegin("Releasing AVI file.");
    progressStep("Releasing AVI file. Please wait and do not kill the application....", 100);
    // The encoders' last frames go into the stream before it is closed.
    bool ok = audio_.closeOutput(audioWriter_.get()) != 0;
    audioWriter_.reset();
    if (codec_) {
        traceLine("AVIStreamClose success !!!");
        if (!codec_->seqEnd()) {
            reportError(codec_->lastError());
            ok = false;
        }
        if (args_.pictureFormat == 3) traceLine("ICSeqCompressFrameEnd success !!!");
    }
    if (file_.isOpen()) {
        // A failed write has had its message; a failure found now (a full
        // disk at the end of the file) is reported here.
        if (!file_.close() && videoOk_) {
            reportError(errorText(Msg::AviNotClosed) + ": " + fileName_ + "\n" + cannotWrite(fileName_));
            ok = false;
        } else if (!videoOk_) {
            ok = false;
        }
        // A volume stopped before its first frame holds nothing that plays.
        if (!createdFile_ && placeVolume(ok && frameIndex_ > 0))
            volumes_.push_back({fileName_, file_.size(), frameIndex_});
        traceLine("AVIFileRelease success...");
    }
    if (codec_) {
        codec_.reset();
        traceLine("ICClose success...");
    }
    videoStream_ = audioStream_ = -1;
    progressEnd();
    traceLine("AVIEndEnc done...");
    return ok;
}

bool AviWriterSession::placeVolume(bool whole) {
    const bool wav = args_.audioMode == static_cast<int>(AviAudioMode::Wav);
    if (!whole || !args_.keepFile) {
        discardPart(fileName_);
        if (wav) discardPart(wavName_);
        return false;
    }
    for (const std::string& name : {fileName_, wav ? wavName_ : std::string()}) {
        if (name.empty()) continue;
        if (const std::string why = commitPart(name); !why.empty()) {
            reportError("Cannot rename \"" + partName(name) + "\" to \"" + name + "\": " + why);
            return false;
        }
    }
    return true;
}

double AviWriterSession::writtenMegabytes() const {
    return double(videoBytes_ + std::uint64_t(audio_.audioBytes())) / 1048576.0;
}

int AviWriterSession::nextVolume() {
    close();
    ++volume_;
    return openVolume(false);
}

std::vector<IcInfo> enumerateVideoCodecs(int width, int height, int pictureFormat) {
    const BitmapInfoHeader used = aviPictureHeaders(width, height, pictureFormat).used(pictureFormat);
    std::vector<IcInfo> list;
    for (int i = 0;; ++i) {
        const auto info = compressorInfo(i);
        if (!info) break;
        const auto codec = VideoCompressor::open(info->fccType, info->fccHandler);
        if (codec && codec->compressQuery(used) == ICERR_OK) list.push_back(codec->info());
    }
    return list;
}

void configureVideoCodec(const IcInfo& info, CodecStateBlock& slot, const std::function<bool(CodecOptions&)>& dialog) {
    const auto codec = VideoCompressor::open(info.fccType, info.fccHandler);
    if (!codec) return;
    const std::size_t size = codec->stateSize();
    if (size == 0) return;
    if (slot && alignedSizeOf(slot.get()) == size) {
        codec->setState({slot.get(), size});
    } else {
        slot.reset();
    }
    if (!slot) slot.reset(static_cast<std::uint8_t*>(alignedCalloc(size)));
    if (!slot) return;
    CodecOptions o = codec->options();
    if (dialog && dialog(o)) codec->setOptions(o);
    // A cancelled dialog still leaves a block the codec accepts later.
    const auto state = codec->getState();
    std::copy(state.begin(), state.end(), slot.get());
}

}  // namespace qorva
