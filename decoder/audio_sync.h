#pragma once
// Keeps the decoded audio aligned with the pictures: at each I picture the
// session arms a measurement; the audio decoder that next starts a payload
// compares the audio time stamp with the picture's and answers how many bytes
// of silence to insert (positive) or of decoded audio to drop (negative).
#include <cstdint>

namespace qorva {

struct AudioSync {
    bool pending = false;
    std::int64_t referenceVideoPts = 0; // ms
    std::int64_t sampleOffset = 0;      // bytes, applied by the demultiplexer
    std::int64_t minimumDrift = 0;      // sample pairs
    int counter = 0;                    // 0..3: measurements since the last correction
    std::int64_t pairsProduced = 0;     // sample pairs the audio decoders have produced
    // Set after data was lost to unreadable sectors: the next measurement
    // corrects any drift beyond kForcedThreshold at once, whatever AVSynch says.
    bool forced = false;
    // A measurement was made since the open or seek: the first one places
    // the audio, whichever I picture it is armed at.
    bool measured = false;
    // The reference picture's place in display order: the decoded-frame
    // counter plus the B pictures shown before it that are decoded after it.
    std::int64_t referenceDisplayFrame = 0;
    // Sample pairs: 3 ms at 48 kHz, above the jitter of the millisecond time
    // stamps and below what one lost LPCM packet takes (about 10 ms).
    static constexpr std::int64_t kForcedThreshold = 144;
    // Silence a forced measurement inserts at most (10 s at 48 kHz): the
    // sound lost in a gap. The pictures lost with it are made up for once a
    // stamped picture follows; the sound waits for them in the accumulator.
    static constexpr std::int64_t kForcedMaxSilence = 480000;

    void arm(std::int64_t frame, std::int64_t videoPtsMs) {
        pending = true;
        referenceDisplayFrame = frame;
        referenceVideoPts = videoPtsMs;
    }

    // Called at the start of an audio payload: sampleRate of the stream,
    // pairsInDecoder still held by the decoder, audioPtsMs of the payload.
    // avSynch: the AVSynch setting (corrections beyond 1500 pairs; without
    // it beyond a picture's length); mpeg2: the stream is MPEG-2. Does nothing
    // unless armed; returns the offset in bytes (also kept in sampleOffset).
    std::int64_t measure(int sampleRate, std::int64_t pairsInDecoder, std::int64_t audioPtsMs,
                         double inputFrameRate, bool avSynch, bool mpeg2);
};

}  // namespace qorva
