#pragma once
// A set of three 8-bit planes with stride equal to width, in memory from
// alignedAlloc. Owns its planes; moving hands them on.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/aligned.h"

namespace qorva {

struct AlignedDeleter {
    void operator()(std::uint8_t* p) const { alignedFree(p); }
};
using AlignedPlane = std::unique_ptr<std::uint8_t[], AlignedDeleter>;

struct YuvFrame {
    AlignedPlane y, u, v;
    int width = 0, height = 0;              // luma
    int chromaWidth = 0, chromaHeight = 0;  // U and V

    // Empty (false) when the memory is not there; the planes are not cleared.
    static YuvFrame allocate(int width, int height, int chromaWidth, int chromaHeight) {
        YuvFrame f;
        if (width <= 0 || height <= 0 || chromaWidth <= 0 || chromaHeight <= 0) return f;
        const std::size_t ys = static_cast<std::size_t>(width) * height;
        const std::size_t cs = static_cast<std::size_t>(chromaWidth) * chromaHeight;
        f.y.reset(static_cast<std::uint8_t*>(alignedAlloc(ys)));
        f.u.reset(static_cast<std::uint8_t*>(alignedAlloc(cs)));
        f.v.reset(static_cast<std::uint8_t*>(alignedAlloc(cs)));
        if (!f.y || !f.u || !f.v) return YuvFrame{};
        f.width = width;
        f.height = height;
        f.chromaWidth = chromaWidth;
        f.chromaHeight = chromaHeight;
        return f;
    }
    explicit operator bool() const { return y && u && v; }
};

}  // namespace qorva
