#include "stream/frame_ring.h"

#include <cstring>

namespace qorva {

void FrameRing::allocate(int M, int w, int h, int chroma) {
    width = w;
    height = h;
    chromaFormat = chroma;
    writeIndex = 0;
    slots.clear();
    if (M <= 1) return;
    slots.resize(static_cast<std::size_t>(M));
    for (Slot& s : slots) {
        s.y.assign(std::size_t(w) * std::size_t(h), 0);
        s.u.assign(chromaBytes(), 128);
        s.v.assign(chromaBytes(), 128);
    }
}

void FrameRing::release() {
    slots.clear();
    slots.shrink_to_fit();
    writeIndex = 0;
}

bool FrameRing::store(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v) {
    if (writeIndex >= static_cast<int>(slots.size())) return false;
    Slot& s = slots[static_cast<std::size_t>(writeIndex)];
    std::memcpy(s.y.data(), y, s.y.size());
    std::memcpy(s.u.data(), u, s.u.size());
    std::memcpy(s.v.data(), v, s.v.size());
    ++writeIndex;
    return true;
}

const FrameRing::Slot& FrameRing::fetch(int f) {
    const int M = static_cast<int>(slots.size());
    if (f == 0) {
        --writeIndex;
        return slots[0];
    }
    const int r = f % M;
    if (r > 0) return slots[static_cast<std::size_t>(r - 1)];
    writeIndex = 0;
    return slots[static_cast<std::size_t>(M - 1)];
}

}  // namespace qorva
