#pragma once
// The MPEG output session: the one way a conversion produces a VCD or SVCD
// file. It fills the parameter block from the output settings, asks the
// questions that may stop the conversion, and drives the video encoder, the
// Layer II encoder and the multiplexer in lock step, frame by frame; it also
// splits the output into volumes, each a complete stream of its own.
#include <cstdint>
#include <string>

#include "audio/layer2_encoder.h"
#include "encoder/mpeg_video_encoder.h"
#include "mux/system_mux.h"
#include "stream/bitstream_buffer.h"
#include "stream/encoder_params.h"
#include "stream/frame_ring.h"
#include "stream/pcm_queue.h"

namespace qorva {

// The arguments of MpegEncoderSession::open, named after the settings they
// come from.
struct MpegOutputArgs {
    std::string fileName;
    int MpegStream = 0;  // 0 VCD, 1 SVCD
    int maxFrames = 2147483647;
    int width = 352, height = 288;  // multiples of 16
    int MotionSearch = 0;
    int RateControl = 0;
    int Cpu = 0;  // 0 MMX, 1 3DNow!, 2 P4, 3 plain
    int Dct = 0;
    int Vbv = 20;
    int sourceChroma = 1;  // of the frames put: 1 4:2:0, 3 4:4:4
    int VideoBitRate = 1150;     // kbit/s
    int MaxVideoBitRate = 2600;  // kbit/s
    int AudioBitRate = 11;       // Layer II bitrate_index
    double frameRate = 25;
    int PaddMin = 30, PaddMax = 90;
    double muxRateFactor = 1.014;  // 1 + MuxRate / 100
    int OverWrite = 0;
    int Pulldown = 0;
    bool wide = false;  // SVCD: the picture is shown at 16:9
    // Interlaced pictures whose top field comes first (SVCD): flagged so,
    // where no pulldown sets the flags.
    bool topFieldFirst = false;
    int QuantMat = 0;
    int threads = 0;  // motion-search threads; 0 = one per core
    // The volume the output starts with: a resumed conversion begins with a
    // later volume of the set named after `fileName` (3: its _03 name).
    int firstVolume = 1;
};

// What one volume holds, for the summary of a conversion.
struct MpegVolumeFigures {
    std::string fileName;
    std::uint64_t bytes = 0;
    std::int64_t pictures = 0;     // coded video pictures
    std::int64_t audioFrames = 0;  // Layer II frames of 1152 sample pairs
    std::uint64_t videoBytes = 0, audioBytes = 0;  // of the elementary streams
    double seconds = 0;            // pictures / frame rate (film with pulldown: its 23.976)
};

class MpegEncoderSession {
public:
    // Values a frame may bring with it at most before the sound is taken as
    // running away from the pictures.
    static constexpr std::size_t kMaxQueuedValues = 100000;

    MpegEncoderSession() = default;
    MpegEncoderSession(const MpegEncoderSession&) = delete;
    MpegEncoderSession& operator=(const MpegEncoderSession&) = delete;
    ~MpegEncoderSession() { close(); }

    // Checks the settings (asking where the user may go on anyway) and opens
    // the first volume. 1 on success; 0 after the message (or quietly when
    // the user said No). Engines that opened stay open until close.
    int open(const MpegOutputArgs& args);
    // One frame in display order: planes of the open size in the source
    // chroma format, and the PCM values (stereo pairs) that belong with it.
    // 1 while the output goes on; 0 after a failure or a stop, with every
    // engine closed and the file finished.
    int putFrame(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, const std::int16_t* pcm,
                 int count);
    // Ends the output: every frame put is coded and every value put encoded.
    // 1 when the file is complete; 0 after the message of the step that
    // failed (a full disk shows up here, where the last bytes are written).
    int close();
    // Bytes written to the current volume, in MiB.
    // The size the current volume has when it ends after the frames put so
    // far. The volume switch goes by it, so a volume stays under its size.
    double writtenMegabytes() const;
    // Ends the current volume and opens the next one, named _02, _03 ...
    // after the base name. 1 when it is open.
    int nextVolume();

    bool isOpen() const { return videoState_ || audioState_ || muxState_; }
    const std::string& currentFileName() const { return currentName_; }
    int volumeNumber() const { return volume_; }
    std::int64_t framesPut() const { return framesPut_; }
    // The figures of the volumes finished so far (a stopped or failed volume
    // included).
    const std::vector<MpegVolumeFigures>& volumes() const { return volumes_; }
    const EncoderParams& params() const { return params_; }

private:
    int openEngines();
    // Codes what waits (the last frames, the last sound) and closes the
    // engines, the multiplexer last so that it carries everything.
    int finishVolume();
    // Closes the engines without coding more: a failure or a stop.
    void abandonVolume();
    // Keeps the figures of the volume just ended when it was written whole.
    void noteVolume(bool written);
    // Renames the volume's temporary file into place (`whole`), or removes
    // it; true when it is in place.
    bool placeVolume(bool whole);

    EncoderParams params_;
    std::string baseName_, currentName_;
    int volume_ = 0;
    int overwrite_ = 0;
    std::int64_t framesPut_ = 0;
    int sectorsPerSecond_ = 75;  // of the multiplexer, for this output
    std::int64_t framesInVolume_ = 0;
    std::int64_t picturesInVolume_ = 0;
    int sourceChroma_ = 1;
    int videoState_ = 0, audioState_ = 0, muxState_ = 0;

    BitstreamBuffer videoBits_, audioBits_;
    PcmQueue queue_;
    FrameRing ring_;
    MpegVideoEncoder video_;
    Layer2Encoder audio_;
    SystemMux mux_;
    std::vector<MpegVolumeFigures> volumes_;
};

}  // namespace qorva
