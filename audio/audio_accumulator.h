#pragma once
// Where converted (or passed-through) samples wait until the decoder session
// hands them out with their video frame. Holds at most 12 s of 48 kHz
// stereo: the silence for sound lost in a gap (up to 10 s) waits here for
// the pictures made up for at the next I picture.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "audio/pcm.h"

namespace qorva {

class AudioAccumulator {
public:
    static constexpr std::size_t kCapacityValues = 12 * 48000 * 2;

    AudioAccumulator();

    // The owner's say over appends (the decoder session: its overflow
    // message, the disabled-audio and status rules). Called with the number
    // of values about to be added; false drops the append. Without a gate an
    // append that does not fit is dropped whole.
    std::function<bool(std::size_t values)> gate;

    // Appends `bytes` of Pcm16Stereo (whole pairs; a stray odd tail is
    // ignored). Returns false when the append was dropped.
    bool append(std::size_t bytes, const void* pairs);
    // Appends `pairs` pairs of silence.
    bool appendSilence(std::size_t pairs);

    // Copies `values` 16-bit values from the front to `out` (when not null)
    // and removes them. Returns the values taken (fewer when fewer are held).
    std::size_t take(std::size_t values, std::int16_t* out);
    // Sets the count to exactly `values`, padding with zeros or cutting.
    void resize(std::size_t values);
    void clear() { head_ = count_ = 0; }

    std::size_t size() const { return count_; }   // in 16-bit values
    const std::int16_t* data() const { return values_.get() + head_; }

private:
    // Room for n more values after the held ones: what was taken is
    // given back by moving the rest to the front, only when needed.
    bool makeRoom(std::size_t n);

    std::unique_ptr<std::int16_t[]> values_;
    std::size_t head_ = 0;   // where the held values start
    std::size_t count_ = 0;
};

}  // namespace qorva
