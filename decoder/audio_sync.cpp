#include "decoder/audio_sync.h"

#include <algorithm>
#include <cstdlib>

namespace qorva {

std::int64_t AudioSync::measure(int sampleRate, std::int64_t pairsInDecoder, std::int64_t audioPtsMs,
                                double inputFrameRate, bool avSynch, bool mpeg2) {
    if (!pending) return sampleOffset;
    if (sampleOffset != 0) {
        // The last correction is still being applied (a drop of up to seconds
        // after a seek spans many payloads): a new measurement would cancel
        // its rest, and its drift would count audio still to be dropped. A
        // forced measurement waits for the next payload instead.
        if (!forced) pending = false;
        return sampleOffset;
    }
    // Bytes of 16-bit stereo per millisecond: 192 at 48 kHz, 176 (truncated
    // from 176.4) at the others; a quarter of that is sample pairs.
    std::int64_t bytesPerMs = sampleRate == 48000 ? 192 : 176;
    std::int64_t lead = ((audioPtsMs - referenceVideoPts) * bytesPerMs) >> 2;
    // The pairs that should exist at the reference picture's place in
    // display order (an open GOP's I picture shows after its B pictures),
    // against those handed on and those decoded in this payload before its
    // time stamp (the end of a frame a seek cut into).
    const auto expected =
        static_cast<std::int64_t>(static_cast<double>(referenceDisplayFrame) * (sampleRate / inputFrameRate));
    const std::int64_t drift = expected - (pairsProduced + pairsInDecoder) + lead;
    std::int64_t offset = 0;
    if (forced || !measured) {
        // The first measurement after an open or seek, or audio or pictures
        // were lost: the audio at this payload goes to the reference
        // picture's place in the output. The reference need not be the
        // first picture: a second I picture may come before the first
        // audio payload.
        if (!measured) {
            offset = drift;
            forced = false;
        } else {
            if (std::llabs(drift) > kForcedThreshold) offset = std::min(drift, kForcedMaxSilence);
            forced = drift > kForcedMaxSilence;
        }
        measured = true;
    } else if (mpeg2) {
        // Correct at most every fourth I picture, with the smallest of four
        // drifts, and only beyond 1500 pairs: single late packets are noise.
        // Without AVSynch only a disagreement beyond a picture's length is
        // corrected: sound that lost samples (damage read as data, an
        // encoder that dropped a frame) would stay off for the rest.
        const std::int64_t limit =
            avSynch ? 1500 : static_cast<std::int64_t>(static_cast<double>(sampleRate) / inputFrameRate);
        if (counter == 0) {
            minimumDrift = drift;
            counter = 1;
        } else {
            if (std::llabs(drift) < std::llabs(minimumDrift)) minimumDrift = drift;
            if (counter == 3) {
                if (std::llabs(minimumDrift) > limit) offset = minimumDrift;
                counter = 0;
            } else {
                ++counter;
            }
        }
    }
    sampleOffset = offset * 4;
    pending = false;
    return sampleOffset;
}

}  // namespace qorva
