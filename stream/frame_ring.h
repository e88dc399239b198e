#pragma once
// Source frames waiting to be coded: M slots (M = the I/P distance), filled in
// display order by the output session and fetched in coding order by the
// video encoder.
#include <cstdint>
#include <vector>

namespace qorva {

struct FrameRing {
    struct Slot {
        std::vector<std::uint8_t> y, u, v;
    };
    std::vector<Slot> slots;
    int width = 0, height = 0;
    int chromaFormat = 1;  // 1: 4:2:0, 3: 4:4:4 (the source's)
    int writeIndex = 0;    // filled slots

    // Size of one chrominance plane of the source format.
    std::size_t chromaBytes() const {
        const std::size_t wh = std::size_t(width) * std::size_t(height);
        return chromaFormat == 3 ? wh : wh / 4;
    }
    // M slots of the given picture size; none when M is 1.
    void allocate(int M, int w, int h, int chroma);
    void release();
    // Copies the three planes into the slot at the write index; false when
    // all M slots are already filled.
    bool store(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v);
    // The slot holding display frame f, with the write-index bookkeeping of a
    // fetch: f = 0 takes slot 0; otherwise r = f mod M takes slot r - 1, and
    // r = 0 takes the last slot and empties the ring.
    const Slot& fetch(int f);
};

}  // namespace qorva
