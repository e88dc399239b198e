#include "tests/mux/es_units.h"

#include <cstring>

#include "stream/bitstream_buffer.h"

namespace qorva::test {
namespace {

constexpr double kTicks = 27000000.0;

bool startCodeAt(const std::vector<std::uint8_t>& b, std::size_t i) {
    return i + 3 < b.size() && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1;
}

}  // namespace

ElementaryStream splitVideo(const std::vector<std::uint8_t>& es, double frameRate) {
    const double T = kTicks / frameRate;
    // Pass 1: the byte ranges of the units and their picture headers.
    struct Raw { std::size_t begin, end; int type, temporalReference, gopBase; };
    std::vector<Raw> raw;
    std::size_t unitBegin = 0;
    bool pictureSeen = false;
    int gopBase = 0, pictures = 0;
    for (std::size_t i = 0; i + 3 < es.size(); ++i) {
        // Start codes are found by their 01 byte.
        const void* one = std::memchr(es.data() + i + 2, 1, es.size() - i - 3);
        if (!one) break;
        i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(one) - es.data()) - 2;
        if (!startCodeAt(es, i)) continue;
        const int code = es[i + 3];
        if (code == 0xB3 || code == 0xB8 || code == 0x00) {
            if (pictureSeen) {
                raw.back().end = i;
                unitBegin = i;
                pictureSeen = false;
            }
            if (code == 0xB8) gopBase = pictures;
            if (code == 0x00 && i + 5 < es.size()) {
                const int tr = (es[i + 4] << 2) | (es[i + 5] >> 6);
                const int type = (es[i + 5] >> 3) & 7;
                raw.push_back({unitBegin, es.size(), type, tr, gopBase});
                pictureSeen = true;
                ++pictures;
            }
        }
        i += 2;
    }
    // Pass 2: copy, dropping scan user data outside I pictures.
    ElementaryStream out;
    out.bytes.reserve(es.size());
    for (std::size_t k = 0; k < raw.size(); ++k) {
        const Raw& r = raw[k];
        EsUnit u;
        u.offset = out.bytes.size();
        std::size_t copied = r.begin;
        for (std::size_t i = r.begin; r.type != kIPicture && i < r.end; ++i) {
            if (startCodeAt(es, i) && es[i + 3] == 0xB2 && i + 17 < r.end && es[i + 4] == 0x10 && es[i + 5] == 0x0E) {
                out.bytes.insert(out.bytes.end(), es.begin() + std::ptrdiff_t(copied), es.begin() + std::ptrdiff_t(i));
                copied = i + 18;
                i += 17;
            }
        }
        out.bytes.insert(out.bytes.end(), es.begin() + std::ptrdiff_t(copied), es.begin() + std::ptrdiff_t(r.end));
        u.length = static_cast<std::uint32_t>(out.bytes.size() - u.offset);
        u.type = r.type;
        u.dts = double(k) * T;
        u.pts = double(r.gopBase + r.temporalReference + 1) * T;
        out.units.push_back(u);
    }
    return out;
}

ElementaryStream splitAudio(const std::vector<std::uint8_t>& es, double frameRate) {
    static const int kRates[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
    ElementaryStream out;
    out.bytes = es;
    std::size_t i = 0;
    int k = 0;
    while (i + 4 <= es.size() && es[i] == 0xFF && (es[i + 1] & 0xF0) == 0xF0) {
        const int kbps = kRates[es[i + 2] >> 4];
        const int padding = (es[i + 2] >> 1) & 1;
        const std::uint32_t length = static_cast<std::uint32_t>(144000 * kbps / 44100 + padding);
        if (kbps == 0 || i + length > es.size()) break;
        EsUnit u;
        u.offset = i;
        u.length = length;
        u.pts = u.dts = double(k) * 1152 * 27000 / 44.1 + kTicks / frameRate;
        out.units.push_back(u);
        i += length;
        ++k;
    }
    out.bytes.resize(i);
    return out;
}

EncoderParams paramsFor(int streamKind, double frameRate, double videoKbps) {
    EncoderParams p;
    p.StreamKind = streamKind;
    p.frameRate = frameRate;
    if (streamKind == kStreamSvcd) {
        p.bitRate = (videoKbps ? videoKbps : 2200) * 1000;
        p.mux = MuxConfig::svcd(1.014);
    } else {
        p.bitRate = (videoKbps ? videoKbps : 1150) * 1000;
        p.mux = MuxConfig::vcd(1.014);
    }
    return p;
}

MuxRun muxStreams(const EncoderParams& params, const ElementaryStream& video, const ElementaryStream& audio,
                  const std::string& outFile) {
    BitstreamBuffer vb, ab;
    vb.open();
    ab.open();
    SystemMux mux;
    mux.reset(params, outFile, vb, ab);
    const bool mpeg2 = params.mpeg2();
    // As an encoder writes: whole words through the bit writer, then the tail.
    auto put = [](BitstreamBuffer& b, const std::vector<std::uint8_t>& bytes, const EsUnit& u) {
        const std::uint8_t* p = bytes.data() + u.offset;
        std::uint32_t i = 0;
        for (; i + 4 <= u.length; i += 4)
            b.put((std::uint32_t(p[i]) << 24) | (std::uint32_t(p[i + 1]) << 16) | (std::uint32_t(p[i + 2]) << 8) | p[i + 3],
                  32);
        for (; i < u.length; ++i) b.put(p[i], 8);
        b.flush();
    };
    MuxRun run;
    const double samplesPerFrame = 44100.0 / params.frameRate;
    std::size_t a = 0;
    for (std::size_t v = 0; v < video.units.size() && run.pumpResult; ++v) {
        const EsUnit& u = video.units[v];
        put(vb, video.bytes, u);
        mux.pushVideoUnit(u.length, u.type, ClockValue::fromTicks(u.dts, mpeg2), ClockValue::fromTicks(u.pts, mpeg2));
        // The session encodes an audio frame once more than 1152 pairs are queued.
        while (a < audio.units.size() && double(a + 1) * 1152 < double(v + 1) * samplesPerFrame) {
            put(ab, audio.bytes, audio.units[a]);
            mux.pushAudioUnit(audio.units[a].length, ClockValue::fromTicks(audio.units[a].pts, mpeg2));
            ++a;
        }
        run.pumpResult = mux.pump();
    }
    for (; a < audio.units.size() && run.pumpResult; ++a) {
        put(ab, audio.bytes, audio.units[a]);
        if (!mux.pushAudioUnit(audio.units[a].length, ClockValue::fromTicks(audio.units[a].pts, mpeg2))) break;
    }
    if (run.pumpResult) run.finishResult = mux.finish();
    run.bytesWritten = mux.bytesWritten();
    run.timing = mux.timing();
    run.iPictureSectors = mux.iPictureSectors();
    run.videoUnderflows = mux.videoUnderflows();
    run.audioUnderflows = mux.audioUnderflows();
    return run;
}

}  // namespace qorva::test
