#pragma once
// Drives the video encoder over raw source pictures as the output session
// does, and reads back what it wrote: the parameter block of a disc format,
// the units announced, the reconstructions by display number, header fields.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "encoder/mpeg_video_encoder.h"
#include "stream/bitstream_buffer.h"
#include "stream/frame_ring.h"
#include "stream/units.h"
#include "tests/base/test_support.h"

namespace qorva::test {

using Picture = std::vector<std::uint8_t>;  // Y, U, V planes of 4:2:0

struct UnitLog : UnitSink {
    struct Unit {
        std::uint32_t length;
        int type;
        ClockValue dts, pts;
    };
    std::vector<Unit> units;
    int pushVideoUnit(std::uint32_t length, int pictureType, ClockValue dts, ClockValue pts) override {
        units.push_back({length, pictureType, dts, pts});
        return 1;
    }
    int pushAudioUnit(std::uint32_t, ClockValue) override { return 1; }
};

struct Config {
    const char* name;
    bool svcd;
    int dct;
    int rate;  // frame_rate_code: 1 23.976, 3 25
    int pulldown;
    int quantMat;
    int rateControl = 0;  // `RateControl`: 0 Test Model, 1 adaptive
};

// The parameter block as the output session fills it for a disc format.
inline EncoderParams paramsFor(const Config& s, int width, int height) {
    EncoderParams p;
    p.StreamKind = s.svcd ? kStreamSvcd : kStreamVcd;
    p.horizontal_size = width;
    p.vertical_size = height;
    p.dctMode = s.dct;
    p.quantMat = s.quantMat;
    p.rateControl = s.rateControl;
    p.frame_rate_code = s.rate;
    p.frameRate = s.rate == 1 ? 24000.0 / 1001 : 25;
    if (s.rate != 3) {
        p.video_format = 2;
        p.colour_primaries = p.transfer_characteristics = 4;
    }
    p.pulldown = s.pulldown;
    p.bitRate = s.svcd ? 2376000 : 1150000;
    if (s.svcd) {
        p.aspect_ratio_information = 2;
        p.vbv_buffer_size = 112;
        p.constrained_parameters_flag = 0;
        p.progressive_sequence = 0;
        p.intra_dc_precision = 1;
        p.progressive_frame = 0;
        p.fixedVbvDelay = 0;
    }
    return p;
}

inline std::vector<Picture> readSource(const std::string& name, int width, int height) {
    std::ifstream f(std::string(QORVA_FIXTURE_DIR) + "/encoder/" + name, std::ios::binary);
    const std::vector<std::uint8_t> all{std::istreambuf_iterator<char>(f), {}};
    const std::size_t size = std::size_t(width) * height * 3 / 2;
    std::vector<Picture> frames;
    for (std::size_t at = 0; at + size <= all.size(); at += size) frames.emplace_back(all.begin() + at, all.begin() + at + size);
    return frames;
}

struct Encoded {
    std::vector<std::uint8_t> bytes;
    std::map<int, Picture> recon;  // by display number
    std::map<int, Picture> coded;  // the 4:2:0 source pictures as the encoder coded them
    std::vector<int> type, display, temporalReference;  // coding order
    std::vector<UnitLog::Unit> units;
    std::vector<std::string> errors;
    int vbvOverflows = 0, vbvUnderflows = 0;  // as the encoder's model counted them
};

inline Picture planesOf(const PlaneSet& p, int width, int height) {
    Picture out;
    for (int y = 0; y < height; ++y) out.insert(out.end(), p.y + y * p.width, p.y + y * p.width + width);
    for (const std::uint8_t* c : {p.u, p.v})
        for (int y = 0; y < height / 2; ++y)
            out.insert(out.end(), c + y * (p.width / 2), c + y * (p.width / 2) + width / 2);
    return out;
}

// Drives the encoder as the output session does: frame 0 is coded at once,
// then M = 3 pictures whenever frame 3k has been stored.
// chroma: the frames' format, 1 4:2:0 or 3 4:4:4 (Y, U, V planes each).
inline Encoded encode(const EncoderParams& p, const std::vector<Picture>& frames, int chroma = 1) {
    Encoded e;
    test::PromptScope prompts;
    BitstreamBuffer out;
    FrameRing ring;
    UnitLog sink;
    MpegVideoEncoder enc;
    EXPECT_EQ(enc.open(p, out, ring, sink, chroma), 1);
    const std::size_t luma = std::size_t(p.horizontal_size) * p.vertical_size;
    for (std::size_t n = 0; n < frames.size(); ++n) {
        const std::uint8_t* y = frames[n].data();
        const std::size_t c = chroma == 3 ? luma : luma / 4;
        EXPECT_TRUE(ring.store(y, y + luma, y + luma + c));
        const int pictures = n == 0 ? 1 : n % 3 == 0 ? 3 : 0;
        for (int k = 0; k < pictures; ++k) {
            if (enc.encodePicture() != 1) {
                ADD_FAILURE() << "picture " << enc.codingIndex() << " failed";
                return e;
            }
            e.type.push_back(enc.pictureType());
            e.display.push_back(enc.displayNumber());
            e.temporalReference.push_back(enc.temporalReference());
            e.recon[enc.displayNumber()] = planesOf(enc.reconstruction(), p.horizontal_size, p.vertical_size);
            e.coded[enc.displayNumber()] = planesOf(enc.source(), p.horizontal_size, p.vertical_size);
        }
    }
    e.vbvOverflows = enc.vbvOverflows();
    e.vbvUnderflows = enc.vbvUnderflows();
    enc.close();
    out.flush();
    const auto held = out.held();
    e.bytes.assign(held.begin(), held.end());
    e.units = sink.units;
    for (const auto& s : prompts.prompt.shown) e.errors.push_back(s.text);
    return e;
}

// Reads fields from a stream position on.
struct Bits {
    const std::vector<std::uint8_t>& b;
    std::size_t bit;
    std::uint32_t get(int n) {
        std::uint32_t v = 0;
        for (int k = 0; k < n; ++k, ++bit) v = v * 2 + ((b[bit / 8] >> (7 - bit % 8)) & 1);
        return v;
    }
};

// Byte offsets of every start code with the given last byte.
inline std::vector<std::size_t> startCodes(const std::vector<std::uint8_t>& b, int code) {
    std::vector<std::size_t> at;
    for (std::size_t k = 0; k + 3 < b.size(); ++k)
        if (b[k] == 0 && b[k + 1] == 0 && b[k + 2] == 1 && b[k + 3] == code) at.push_back(k);
    return at;
}

inline std::string run(const std::string& cmd) {
    std::string text;
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) text.append(buf, n);
        pclose(f);
    }
    return text;
}

inline bool haveTool(const char* tool) { return std::system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) == 0; }

}  // namespace qorva::test
