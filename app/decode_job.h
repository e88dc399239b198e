#pragma once
// A decode: opens the title, then lets the conversion worker pull its output
// frames (fitted to an output size when asked) and hand each to a consumer,
// as it hands a conversion's frames to the encoders; reports progress with
// the time left and ends with the figures of the run. `qorva decode` runs it.
#include <cstdint>
#include <string>

#include "base/settings.h"
#include "decoder/decoder_session.h"
#include "decoder/frame_pacing.h"  // rateIndex is into its kOutputFrameRates

namespace qorva {

// What a decode keeps and how far it goes.
struct DecodePlan {
    bool keepPictures = true;   // only pictures: video only; only audio: audio only;
    bool keepAudio = true;      // both or neither: both decoded (neither: nothing kept)
    std::int64_t maxFrames = -1;  // output frames; -1 to the end of the title
    double startSeconds = -1;     // > 0: start at this playing time (the next I picture)
    int fitWidth = 0, fitHeight = 0;  // > 0: pictures fitted to this size

    DecoderMode mode() const {
        return keepPictures == keepAudio ? DecoderMode::VideoAndAudio
                                         : (keepPictures ? DecoderMode::VideoOnly : DecoderMode::AudioOnly);
    }
};

// The output format, known once the title is open.
struct DecodeFormat {
    int width = 0, height = 0;  // of the pictures handed on (the fit size when fitting)
    int chromaFormat = 1;       // 1 4:2:0, 2 4:2:2, 3 4:4:4
    int rateIndex = 2;          // into kOutputFrameRates
    bool interlaced = true;     // no deinterlacing (Deinterlace 0)
    bool topFieldFirst = true;  // the field order when interlaced
    int sarNum = 0, sarDen = 0; // sample aspect ratio of the pictures handed on; 0:0 unknown
    int sampleRate = 44100;     // of the PCM handed on
};

// One output frame. The planes and the PCM are valid during consume().
struct DecodedOutputFrame {
    const std::uint8_t* plane[3] = {};  // Y, Cb, Cr at strides equal to their widths; null when no picture is kept
    const std::int16_t* pcm = nullptr;  // interleaved stereo; null when no audio is kept
    int pcmValues = 0;
};

// Where the frames go.
class FrameConsumer {
public:
    virtual ~FrameConsumer() = default;
    // Before the first frame. False after the message: the decode fails.
    virtual bool begin(const DecodeFormat& format) = 0;
    // False after the message: the decode stops and fails.
    virtual bool consume(const DecodedOutputFrame& frame) = 0;
    // After the last frame (also after a stop or failure once begin succeeded).
    // False after the message: the decode fails.
    virtual bool finish() = 0;
};

struct DecodeProgress {
    std::int64_t frames = 0;    // handed on so far
    std::int64_t expected = 0;  // frames the run should hand on; 0 unknown
    double framesPerSecond = 0;
    double secondsLeft = 0;
    int percent = 0;
};

// Told about the run as it goes (from the decoding thread).
class DecodeObserver {
public:
    virtual ~DecodeObserver() = default;
    virtual void started() {}
    // About every quarter second.
    virtual void progress(const DecodeProgress&) {}
    virtual void finished() {}
};

// The figures of a run.
struct DecodeResult {
    bool opened = false;          // the title was opened and the outputs begun
    bool failed = false;          // an error, a refused question, a failed output
    std::int64_t frames = 0;
    std::uint64_t audioValues = 0;  // 16-bit values handed on (two per sample pair)
    int rateIndex = 2;              // output frame rate, into kOutputFrameRates
    DecoderOpenResult input;        // the coded pictures' rate and size
    bool mpeg2 = false;
    DecoderMode mode = DecoderMode::VideoAndAudio;
    std::string audioName;          // the title's name of the selected track; "none"
    int sampleRate = 44100;
    bool audioMeasured = false;     // an audio time stamp was met
    std::int64_t initialAudioLead = 0;  // sample pairs; see DecoderSession::initialAudioLead
    double wallSeconds = 0, cpuSeconds = 0;
};

// Opens title `input.Pgc` of session.table() over `files` (the table loaded
// by loadTitleTable), seeks to the start time, begins the consumer and hands
// it every output frame until the title ends, maxFrames are out, the user
// stops or something fails. Ctrl-C (the read-abort flag) stops without
// failing. result.opened is false when the run failed before the first
// frame (message shown).
DecodeResult runDecodeJob(DecoderSession& session, std::span<const std::string> files, const Settings& settings,
                          const DecodePlan& plan, FrameConsumer& consumer, DecodeObserver* observer = nullptr);

}  // namespace qorva
