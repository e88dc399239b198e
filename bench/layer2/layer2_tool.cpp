// Encodes a 16-bit PCM WAV file to an MPEG-1 Layer II stream through the
// Layer2Encoder engine, fed as the output session feeds it: one video
// frame's worth of samples at a time into the PcmQueue, a frame encoded
// while the queue holds more than one.
//   qorva_layer2_tool [-b KBPS] [--plain] [--fps RATE] IN.wav OUT.mp2
// Mono input is coded on both channels. The input is followed by silence up
// to the end of the frame that carries its last sample out of the codec's
// delay, so a decoder gives back all of it.
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "audio/layer2_encoder.h"
#include "base/services.h"
#include "platform/cpu_features.h"
#include "platform/user_prompt.h"
#include "stream/bitstream_buffer.h"
#include "stream/encoder_params.h"
#include "stream/pcm_queue.h"
#include "stream/units.h"

using namespace qorva;

namespace {

struct StderrPrompt : UserPrompt {
    int show(std::string_view text, std::string_view, unsigned) override {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
        return 1;
    }
};

// Writes every announced frame's bytes to the file.
struct FileSink : UnitSink {
    FILE* file = nullptr;
    BitstreamBuffer* buffer = nullptr;
    int pushVideoUnit(std::uint32_t, int, ClockValue, ClockValue) override { return 0; }
    int pushAudioUnit(std::uint32_t length, ClockValue) override {
        auto held = buffer->held();
        if (held.size() < length) return 0;
        if (std::fwrite(held.data(), 1, length, file) != length) return 0;
        buffer->removeFront(length);
        return 1;
    }
};

std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// A 16-bit PCM WAV file read a piece at a time.
struct WavReader {
    FILE* file = nullptr;
    int channels = 0, rate = 0;
    std::size_t pairsLeft = 0;

    bool open(const char* path) {
        file = std::fopen(path, "rb");
        if (!file) return false;
        std::uint8_t h[12];
        if (std::fread(h, 1, 12, file) != 12 || std::memcmp(h, "RIFF", 4) || std::memcmp(h + 8, "WAVE", 4)) return false;
        int bits = 0;
        for (;;) {
            std::uint8_t c[8];
            if (std::fread(c, 1, 8, file) != 8) return false;
            const std::uint32_t size = le32(c + 4);
            if (!std::memcmp(c, "fmt ", 4) && size >= 16 && size < 1024) {
                std::uint8_t body[1024];
                if (std::fread(body, 1, size + (size & 1), file) != size + (size & 1)) return false;
                channels = le16(body + 2);
                rate = static_cast<int>(le32(body + 4));
                bits = le16(body + 14);
            } else if (!std::memcmp(c, "data", 4)) {
                if (bits != 16 || (channels != 1 && channels != 2)) return false;
                pairsLeft = size / (2 * channels);
                return true;
            } else if (std::fseek(file, size + (size & 1), SEEK_CUR) != 0) {
                return false;
            }
        }
    }
    // Up to `pairs` sample pairs as interleaved stereo; returns the pairs read.
    std::size_t read(std::int16_t* out, std::size_t pairs) {
        std::uint8_t raw[4 * 4096];
        std::size_t done = 0;
        pairs = std::min(pairs, pairsLeft);
        while (done < pairs) {
            const std::size_t want = std::min<std::size_t>(pairs - done, 4096);
            const std::size_t got = std::fread(raw, 2 * channels, want, file);
            for (std::size_t i = 0; i < got; ++i)
                for (int c = 0; c < 2; ++c)
                    out[2 * (done + i) + c] = static_cast<std::int16_t>(le16(raw + 2 * (channels * i + (channels == 2 ? c : 0))));
            done += got;
            if (got < want) break;
        }
        pairsLeft = done < pairs ? 0 : pairsLeft - done;
        return done;
    }
};

}  // namespace

int main(int argc, char** argv) {
    int kbps = 224;
    double fps = 25;
    const char* in = nullptr;
    const char* outPath = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-b") && i + 1 < argc) kbps = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--fps") && i + 1 < argc) fps = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--plain")) CpuFeatures::setMask(0);
        else if (!in) in = argv[i];
        else outPath = argv[i];
    }
    if (!in || !outPath) {
        std::fprintf(stderr, "usage: qorva_layer2_tool [-b KBPS] [--plain] [--fps RATE] IN.wav OUT.mp2\n");
        return 2;
    }
    StderrPrompt prompt;
    process().prompt = &prompt;

    WavReader wav;
    if (!wav.open(in)) {
        std::fprintf(stderr, "%s: not a 16-bit PCM WAV file\n", in);
        return 1;
    }
    const int rate = wav.rate;
    EncoderParams params;
    params.audioSampleRate = rate;
    params.frameRate = fps;
    params.audioBitRateIndex = 0;
    for (int i = 1; i < 15; ++i)
        if (mpa::kBitrateKbps[1][1][i] == kbps) params.audioBitRateIndex = i;

    // Silence after the input, up to whole frames past the codec delay.
    const std::size_t frames = (wav.pairsLeft + Layer2Encoder::kCodecDelay + Layer2Encoder::kFrameSamples - 1) /
                               Layer2Encoder::kFrameSamples;
    const std::size_t totalPairs = frames * Layer2Encoder::kFrameSamples;

    FILE* out = std::fopen(outPath, "wb");
    if (!out) {
        std::fprintf(stderr, "%s: cannot create\n", outPath);
        return 1;
    }
    BitstreamBuffer buffer;
    PcmQueue queue;
    FileSink sink;
    sink.file = out;
    sink.buffer = &buffer;
    Layer2Encoder enc;
    if (!enc.open(params, buffer, queue, sink)) return 1;

    const std::size_t chunkPairs = std::max<std::size_t>(1, static_cast<std::size_t>(rate / fps));  // a video frame's worth
    std::vector<std::int16_t> chunk(2 * chunkPairs);
    bool ok = true;
    for (std::size_t pos = 0; ok && pos < totalPairs; pos += chunkPairs) {
        const std::size_t n = std::min(chunkPairs, totalPairs - pos);
        const std::size_t got = wav.read(chunk.data(), n);
        std::fill(chunk.begin() + 2 * got, chunk.begin() + 2 * n, std::int16_t{0});
        queue.append(std::span<const std::int16_t>(chunk.data(), 2 * n));
        queue.chunkSize = 2 * n;
        while (ok && queue.count > static_cast<std::size_t>(Layer2Encoder::kFrameValues)) ok = enc.encode();
    }
    // The session stops at one frame or less; the tool codes what is left.
    while (ok && enc.framesEncoded() < static_cast<long>(frames)) ok = enc.encode();
    enc.close();
    buffer.close();
    std::fclose(out);
    return ok ? 0 : 1;
}
