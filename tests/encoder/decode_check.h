#pragma once
// What the encoder tests share to judge a coded stream: our decoder's
// pictures of it, and the PSNR between two pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "decoder/bit_reader.h"
#include "decoder/video_decoder.h"
#include "platform/cpu_features.h"
#include "tests/base/test_support.h"

namespace qorva::test {

struct FrameCollector : FrameSink {
    std::vector<std::vector<std::uint8_t>> frames;
    void storeFrame(const DecodedFrame& f) override {
        std::vector<std::uint8_t> v(f.y, f.y + f.width * f.height);
        v.insert(v.end(), f.u, f.u + f.chromaWidth * f.chromaHeight);
        v.insert(v.end(), f.v, f.v + f.chromaWidth * f.chromaHeight);
        frames.push_back(std::move(v));
    }
};

// Every picture of an elementary stream in display order (Y, U, V planes),
// decoded with the inverse transform `iDCT`.
inline std::vector<std::vector<std::uint8_t>> decodeOurs(std::span<const std::uint8_t> bytes, int iDCT) {
    // As the decoder session opens a stream: the sequence header first, then
    // from the start.
    FrameCollector out;
    MemorySource first(bytes);
    BitReader r;
    r.setSource(&first);
    r.init();
    VideoDecoder dec(r);
    EXPECT_TRUE(dec.selectKernels(iDCT, CpuFeatures::flags()));
    r.nextStartCode();
    EXPECT_EQ(r.getBits32(), 0x1B3u);
    dec.parseSequenceHeader();
    EXPECT_EQ(dec.initSequence(), 1);
    MemorySource again(bytes);
    r.setSource(&again);
    r.status.value = 0;
    r.init();
    dec.resetCounters();
    dec.setSink(&out);
    while (dec.getHeader()) dec.decodePicture();
    dec.flushReference();
    return out.frames;
}

// 99 for identical pictures.
inline double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double se = 0;
    for (std::size_t i = 0; i < a.size(); ++i) se += (a[i] - b[i]) * (a[i] - b[i]);
    return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

}  // namespace qorva::test
