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

bool readWav(const char* path, std::vector<std::int16_t>& stereo, int& rate) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::vector<std::uint8_t> d;
    std::uint8_t buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) d.insert(d.end(), buf, buf + n);
    std::fclose(f);
    if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) || std::memcmp(d.data() + 8, "WAVE", 4)) return false;
    int channels = 0, bits = 0;
    for (std::size_t p = 12; p + 8 <= d.size();) {
        const std::uint32_t size = le32(d.data() + p + 4);
        const std::uint8_t* body = d.data() + p + 8;
        if (!std::memcmp(d.data() + p, "fmt ", 4) && size >= 16) {
            channels = le16(body + 2);
            rate = static_cast<int>(le32(body + 4));
            bits = le16(body + 14);
        } else if (!std::memcmp(d.data() + p, "data", 4)) {
            if (bits != 16 || (channels != 1 && channels != 2)) return false;
            const std::size_t bytes = std::min<std::size_t>(size, d.size() - (p + 8));
            const std::size_t frames = bytes / (2 * channels);
            stereo.resize(2 * frames);
            for (std::size_t i = 0; i < frames; ++i)
                for (int c = 0; c < 2; ++c)
                    stereo[2 * i + c] = static_cast<std::int16_t>(le16(body + 2 * (channels * i + (channels == 2 ? c : 0))));
            return true;
        }
        p += 8 + size + (size & 1);
    }
    return false;
}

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

    std::vector<std::int16_t> pcm;
    int rate = 0;
    if (!readWav(in, pcm, rate)) {
        std::fprintf(stderr, "%s: not a 16-bit PCM WAV file\n", in);
        return 1;
    }
    EncoderParams params;
    params.audioSampleRate = rate;
    params.frameRate = fps;
    params.audioBitRateIndex = 0;
    for (int i = 1; i < 15; ++i)
        if (mpa::kBitrateKbps[1][1][i] == kbps) params.audioBitRateIndex = i;

    // Silence after the input, up to whole frames past the codec delay.
    const std::size_t pairs = pcm.size() / 2;
    const std::size_t frames = (pairs + Layer2Encoder::kCodecDelay + Layer2Encoder::kFrameSamples - 1) /
                               Layer2Encoder::kFrameSamples;
    pcm.resize(2 * frames * Layer2Encoder::kFrameSamples, 0);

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

    const std::size_t chunk = 2 * static_cast<std::size_t>(rate / fps);  // values per video frame
    bool ok = true;
    for (std::size_t pos = 0; ok && pos < pcm.size(); pos += chunk) {
        const std::size_t n = std::min(chunk, pcm.size() - pos);
        queue.append(std::span<const std::int16_t>(pcm.data() + pos, n));
        queue.chunkSize = n;
        while (ok && queue.count > static_cast<std::size_t>(Layer2Encoder::kFrameValues)) ok = enc.encode();
    }
    // The session stops at one frame or less; the tool codes what is left.
    while (ok && enc.framesEncoded() < static_cast<long>(frames)) ok = enc.encode();
    enc.close();
    buffer.close();
    std::fclose(out);
    return ok ? 0 : 1;
}
