#pragma once
// MPEG-1 Audio Layer II encoder (ISO/IEC 11172-3, the encoder of Annex C with
// psychoacoustic model 2 of Annex D): stereo, no CRC, no joint stereo, one
// frame of 1152 sample pairs per call. Input comes from the output session's
// PcmQueue; each frame is written into the audio BitstreamBuffer and
// announced to the multiplexer as one AudioUnit.
#include <cstddef>
#include <cstdint>

#include "audio/layer2_dsp.h"
#include "audio/layer2_psymodel.h"
#include "audio/mpeg_audio_tables.h"

namespace qorva {

class BitstreamBuffer;
struct PcmQueue;
struct EncoderParams;
class UnitSink;

class Layer2Encoder {
public:
    static constexpr int kFrameSamples = 1152;    // per channel
    static constexpr int kFrameValues = 2 * kFrameSamples;
    // Samples from an input sample to the same sample out of a standard
    // decoder: the delay of the analysis and synthesis polyphase filterbanks
    // together, 512 - 32 + 1 (the reference checks measure it with ffmpeg).
    static constexpr int kCodecDelay = 481;

    Layer2Encoder();
    ~Layer2Encoder();
    Layer2Encoder(const Layer2Encoder&) = delete;
    Layer2Encoder& operator=(const Layer2Encoder&) = delete;

    // Opens the encoder on the session's records: the bit rate index, the
    // sampling rate and the video frame rate come from `params`; frames go
    // into `out` (opened here) and are announced to `sink`; input is taken
    // from `queue`. 1 on success, 0 after the message.
    int open(const EncoderParams& params, BitstreamBuffer& out, PcmQueue& queue, UnitSink& sink);
    // Encodes one frame. 1 on success, 0 after the message. When the queue
    // runs dry the frame is completed with silence; a call that finds no
    // input at all writes no frame and fails.
    int encode();
    // Encodes every value still waiting, in the queue or taken from it, the
    // last frame completed with silence: the end of a stream, where its
    // sound must last as long as its pictures. 1, or 0 after the message.
    int flush();
    // Releases the buffers (the bit buffer stays with its owner).
    void close();
    bool isOpen() const { return state_ != nullptr; }

    // Frame parameters derived at open (tests, tools).
    const mpa::AllocTable* allocTable() const { return table_; }
    int wholeSlots() const { return wholeSlots_; }
    double fractionalSlots() const { return fractional_; }
    long framesEncoded() const { return frames_; }

    // The allocation table the standard's rule picks for a total bit rate
    // (kbit/s, two channels) and a sampling rate in Hz.
    static const mpa::AllocTable& chooseAllocTable(int kbps, int sampleRate);
    // Table C.5: the quantiser's A and B, from its number of steps.
    static void quantiserCoefficients(int steps, double& a, double& b);

    // Forces a kernel set (tests, benchmarks); later opens keep it.
    void setKernels(const Layer2Dsp& dsp) {
        dsp_ = dsp;
        kernelsForced_ = true;
    }
    const Layer2Dsp& kernels() const { return dsp_; }

private:
    struct State;

    bool takeChunk();
    int readFrame();
    void filterFrame();
    void scaleFactors();
    void selectScaleFactors();
    void allocateBits(int available);
    void writeFrame(int bitsAvailable, int padding);
    void fail(const char* text);

    // Session records, valid while open.
    BitstreamBuffer* out_ = nullptr;
    PcmQueue* queue_ = nullptr;
    UnitSink* sink_ = nullptr;

    Layer2Dsp dsp_{};
    bool kernelsForced_ = false;

    void* block_ = nullptr;  // the aligned block holding State
    State* state_ = nullptr;

    // Configuration.
    int bitrateIndex_ = 11;
    int samplingIndex_ = 0;
    int sampleRate_ = 44100;
    double rateKhz_ = 44.1;
    double videoFrameRate_ = 25;
    bool mpeg2_ = false;
    const mpa::AllocTable* table_ = nullptr;
    int sblimit_ = 30;
    int wholeSlots_ = 0;
    double fractional_ = 0;
    double slotLag_ = 0;

    long frames_ = 0;
    long valuesTaken_ = 0;  // PCM values read since open
    bool started_ = false;
    bool flushing_ = false;  // a dry queue ends the frame quietly
};

}  // namespace qorva
