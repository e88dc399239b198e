#pragma once
// The AVI output of a conversion: one AVI file per volume with a video
// stream compressed by an installed compressor and, by audio mode, an MP3
// or format-registry audio stream or a WAV file beside it. Two passes are
// the compressor's own: the worker opens the session once per pass with
// that pass's state block.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "avi/avi_audio.h"
#include "avi/avi_file.h"
#include "avi/video_compressors.h"

namespace qorva {

// ExportYUV: the picture format handed to the compressor.
enum class AviPictureFormat : int { Rgb32 = 0, Rgb24 = 1, Yuy2 = 3 };

// The opening arguments, in the order of the opening call.
struct AviOutputArgs {
    std::string fileName;
    int maxFrames = 2147483647;
    int width = 0, height = 0;
    // The picture's display aspect, terms up to 65535 (0:0: square samples).
    int aspectNum = 0, aspectDen = 0;
    double frameRate = 25;
    int OverWrite = 0;
    int audioMode = 0;  // DoAviAudio for this pass
    int videoOn = 1;    // DoAviVideo
    int pictureFormat = 1;  // ExportYUV
    int pass = 0;
    // False for the first of two passes: its file only serves the codec's
    // statistics and is removed at its end, leaving what was there before.
    bool keepFile = true;
    std::uint32_t fccType = 0, fccHandler = 0;
    // The pass's state block (allocated with alignedAlloc, so its size is
    // known), or null.
    const std::uint8_t* stateBlock = nullptr;
    // The volume the output starts with: a resumed conversion begins with a
    // later volume of the set named after `fileName` (3: its _03 name).
    int firstVolume = 1;
};

// The input picture descriptions made from the size and picture format:
// the RGB header (32 bits for format 0, else 24) and the YUY2 header.
struct AviPictureHeaders {
    BitmapInfoHeader rgb, yuy2;
    const BitmapInfoHeader& used(int pictureFormat) const { return pictureFormat == 0 || pictureFormat == 1 ? rgb : yuy2; }
};
AviPictureHeaders aviPictureHeaders(int width, int height, int pictureFormat);

// What one finished volume holds.
struct AviVolumeFigures {
    std::string fileName;
    std::uint64_t bytes = 0;
    std::int64_t frames = 0;
};

// The stream rate over a scale of 1000: trunc(frame rate x 1000).
std::uint32_t aviStreamRate(double frameRate);

class AviWriterSession {
public:
    // `audio` holds the process-wide sound settings and encoders.
    explicit AviWriterSession(AviAudio& audio);
    ~AviWriterSession();
    AviWriterSession(const AviWriterSession&) = delete;
    AviWriterSession& operator=(const AviWriterSession&) = delete;

    // 1 when the output is ready; 0 after the message, closed.
    int open(const AviOutputArgs& args);
    // One converted picture (laid out as the picture format says; ignored
    // with video off) and the frame's PCM. 1, or 0 with the output closed.
    int putFrame(std::span<const std::uint8_t> picture, std::span<const std::int16_t> pcm);
    // Releases everything. False when the file could not be completed (a
    // full disk at the end): its message has been shown.
    bool close();
    // Video and audio bytes of the current volume, in MiB.
    double writtenMegabytes() const;
    // Ends the volume and opens the next (name_02.avi ...). 1, or 0 closed.
    int nextVolume();

    bool isOpen() const { return file_.isOpen(); }
    int volumeNumber() const { return volume_; }
    std::int64_t framesPut() const { return framesPut_; }
    const std::string& fileName() const { return fileName_; }
    const std::string& wavName() const { return wavName_; }
    // The volumes closed since the last open.
    const std::vector<AviVolumeFigures>& volumes() const { return volumes_; }
    // The codec of the open volume (tests).
    const VideoCompressor* compressor() const { return codec_.get(); }

private:

    // Renames the volume's files into place (whole, and kept), or removes
    // them; true when they are in place.
    bool placeVolume(bool whole);    class AudioStream;
    bool mayWrite(const std::string& name) const;
    int openVolume(bool first);
    int createVolume(bool first);
    int startCodec();

    AviAudio& audio_;
    AviOutputArgs args_;
    std::string base_, fileName_, wavName_;
    std::string extension_;  // of the name given, for the later volumes
    int volume_ = 1;
    bool overwriteSilently_ = false;
    std::int64_t framesPut_ = 0;
    std::int64_t frameIndex_ = 0;
    std::uint64_t videoBytes_ = 0;
    AviPictureHeaders headers_;
    AviFile file_;
    int videoStream_ = -1, audioStream_ = -1;
    std::unique_ptr<VideoCompressor> codec_;
    std::unique_ptr<AudioStream> audioWriter_;
    bool videoOk_ = true;  // the video stream took every frame
    std::vector<AviVolumeFigures> volumes_;
    bool createdFile_ = false;  // while a volume is being opened
};

// The compressors that accept a picture of this size and format, as the
// output wizard lists them.
std::vector<IcInfo> enumerateVideoCodecs(int width, int height, int pictureFormat);
// The codec's settings: `dialog` edits the options (the settings dialog;
// false when cancelled). The slot receives the state block; a cancelled
// dialog leaves a new block holding the codec's current state.
void configureVideoCodec(const IcInfo& codec, CodecStateBlock& slot,
                         const std::function<bool(CodecOptions&)>& dialog);

}  // namespace qorva
