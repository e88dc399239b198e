#pragma once
// PCM values on their way from the output session to the Layer II encoder:
// Pcm16Stereo pairs, left first, appended per frame at the back and taken in
// chunks from the front.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace qorva {

struct PcmQueue {
    static constexpr std::size_t kCapacity = 100000;  // 16-bit values

    std::vector<std::int16_t> values = std::vector<std::int16_t>(kCapacity);
    std::size_t count = 0;      // values held, oldest first
    std::size_t chunkSize = 0;  // values that came with the latest frame

    // Appends all of `in`, or nothing when the count would exceed the capacity.
    bool append(std::span<const std::int16_t> in) {
        if (count + in.size() > kCapacity) return false;
        std::copy(in.begin(), in.end(), values.begin() + static_cast<std::ptrdiff_t>(count));
        count += in.size();
        return true;
    }
    // Moves up to out.size() values from the front into out; returns how many.
    std::size_t take(std::span<std::int16_t> out) {
        const std::size_t n = std::min(out.size(), count);
        std::copy_n(values.begin(), n, out.begin());
        std::copy(values.begin() + static_cast<std::ptrdiff_t>(n),
                  values.begin() + static_cast<std::ptrdiff_t>(count), values.begin());
        count -= n;
        return n;
    }
    void clear() { count = 0; }
};

}  // namespace qorva
