#pragma once
// Decoding ahead of the output: a thread of its own runs the decoder (and
// the picture fit) into a few frame slots while the worker's thread encodes
// and writes the frames before them. The frames are the ones the worker
// would make itself, in the same order, so the output does not depend on
// whether this runs. The worker halts it before anything else touches the
// decoder (a seek, a new pass, the end); frames made ahead are then dropped.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/convert_worker.h"
#include "app/picture_fit.h"

namespace qorva {

// One frame made ahead, owning its planes and sound.
struct AheadFrame {
    int open = 0;  // DecoderSession::nextFrame's result; 0 ends the run
    DecoderSession::End end = DecoderSession::End::None;
    bool fitFailed = false;
    bool hasPicture = false;
    WorkingPicture picture;                 // into fitted or copied
    FitFrameBuffer fitted;                  // the picture fitted to the working size
    std::vector<std::uint8_t> copied;       // or the decoded picture as it is
    std::vector<std::int16_t> pcm;
    int values = 0;
    std::int64_t sector = -1;  // the decoder's place after the frame
    int seconds = 0;
};

class DecodeAhead {
public:
    using Produce = std::function<void(AheadFrame&)>;
    DecodeAhead(int depth, Produce produce);
    ~DecodeAhead();
    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;

    // The next frame, waiting for it (the thread starts when idle). Valid
    // until release().
    AheadFrame& next();
    void release();
    // Stops the thread once its frame is made and drops the frames ahead.
    void halt();

private:
    void run();

    std::vector<std::unique_ptr<AheadFrame>> slots_;
    Produce produce_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
    std::size_t head_ = 0;   // the oldest frame made
    std::size_t ready_ = 0;  // frames made and not released
    bool stop_ = false;
    bool ended_ = false;     // the last frame made ended the run
};

}  // namespace qorva
