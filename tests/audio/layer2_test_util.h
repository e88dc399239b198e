#pragma once
// Shared by the Layer II encoder tests: in-process encoding the way the
// output session drives the engine, WAV files for the peer tools, and
// running ffmpeg as the reference decoder.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "audio/layer2_encoder.h"
#include "stream/bitstream_buffer.h"
#include "stream/encoder_params.h"
#include "stream/pcm_queue.h"
#include "stream/units.h"
#include "tests/audio/audio_test_util.h"

namespace qorva::test {

// Takes every announced frame's bytes out of the buffer, as the
// multiplexer would, and keeps the units.
struct CollectSink : UnitSink {
    BitstreamBuffer* buffer = nullptr;
    bool drain = true;
    std::vector<std::uint8_t> stream;
    std::vector<AudioUnit> units;
    int pushVideoUnit(std::uint32_t, int, ClockValue, ClockValue) override { return 0; }
    int pushAudioUnit(std::uint32_t length, ClockValue pts) override {
        units.push_back({length, pts});
        if (drain) {
            auto held = buffer->held();
            stream.insert(stream.end(), held.begin(), held.begin() + length);
            buffer->removeFront(length);
        }
        return 1;
    }
};

struct Encoded {
    std::vector<std::uint8_t> stream;
    std::vector<AudioUnit> units;
    bool ok = true;
};

// Encodes interleaved stereo followed by silence up to whole frames past the
// codec delay, handed over one video frame's worth of samples at a time.
inline Encoded encodeLayer2(std::vector<std::int16_t> pcm, int rate, int kbps, Layer2Encoder* use = nullptr) {
    Layer2Encoder own;
    Layer2Encoder& enc = use ? *use : own;
    EncoderParams params;
    params.audioSampleRate = rate;
    for (int i = 1; i < 15; ++i)
        if (kLayer2BitRatesKbps[i] == kbps) params.audioBitRateIndex = i;
    const std::size_t frames =
        (pcm.size() / 2 + Layer2Encoder::kCodecDelay + Layer2Encoder::kFrameSamples - 1) / Layer2Encoder::kFrameSamples;
    pcm.resize(frames * Layer2Encoder::kFrameValues, 0);
    BitstreamBuffer buffer;
    PcmQueue queue;
    CollectSink sink;
    sink.buffer = &buffer;
    Encoded r;
    if (!enc.open(params, buffer, queue, sink)) return {{}, {}, false};
    const std::size_t chunk = 2 * static_cast<std::size_t>(rate / params.frameRate);
    for (std::size_t pos = 0; r.ok && pos < pcm.size(); pos += chunk) {
        const std::size_t n = std::min(chunk, pcm.size() - pos);
        queue.append(std::span<const std::int16_t>(pcm.data() + pos, n));
        queue.chunkSize = n;
        while (r.ok && queue.count > static_cast<std::size_t>(Layer2Encoder::kFrameValues)) r.ok = enc.encode();
    }
    while (r.ok && enc.framesEncoded() < static_cast<long>(frames)) r.ok = enc.encode();
    enc.close();
    r.stream = std::move(sink.stream);
    r.units = std::move(sink.units);
    return r;
}

inline void writeFile(const std::string& path, const void* data, std::size_t size) {
    std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline void writeWav(const std::string& path, const std::vector<std::int16_t>& stereo, int rate) {
    auto le = [](std::string& s, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    };
    std::string h = "RIFF";
    const std::uint32_t bytes = static_cast<std::uint32_t>(2 * stereo.size());
    le(h, 36 + bytes, 4);
    h += "WAVEfmt ";
    le(h, 16, 4), le(h, 1, 2), le(h, 2, 2), le(h, rate, 4), le(h, rate * 4, 4), le(h, 4, 2), le(h, 16, 2);
    h += "data";
    le(h, bytes, 4);
    std::ofstream f(path, std::ios::binary);
    f.write(h.data(), static_cast<std::streamsize>(h.size()));
    f.write(reinterpret_cast<const char*>(stereo.data()), bytes);
}

// ffmpeg's decode of a file as interleaved 16-bit stereo; `messages` gets
// whatever ffmpeg said at -v error (empty for a clean stream).
inline std::vector<std::int16_t> ffmpegDecode(const std::string& path, std::string& messages) {
    const std::string raw = path + ".s16", log = path + ".log";
    const std::string cmd = "ffmpeg -nostdin -v error -i '" + path + "' -f s16le -ac 2 -y '" + raw + "' 2>'" + log + "'";
    const int rc = std::system(cmd.c_str());
    const auto text = readFile(log);
    messages.assign(text.begin(), text.end());
    if (rc != 0) messages += "\n(exit status " + std::to_string(rc) + ")";
    auto bytes = readFile(raw);
    std::vector<std::int16_t> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return out;
}

// Two sweeps, two tones and a little noise, different left and right.
inline std::vector<std::int16_t> sweep(int rate, double seconds) {
    std::vector<std::int16_t> v(2 * static_cast<std::size_t>(rate * seconds));
    std::uint32_t noise = 1;
    for (std::size_t i = 0; i < v.size() / 2; ++i) {
        const double t = static_cast<double>(i) / rate;
        noise = noise * 1664525u + 1013904223u;
        const double n = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.05;
        v[2 * i] = static_cast<std::int16_t>(32767 * (0.45 * std::sin(2 * std::numbers::pi * (100 + 3000 * t) * t) +
                                                      0.1 * std::sin(2 * std::numbers::pi * 1000 * t) + n));
        v[2 * i + 1] = static_cast<std::int16_t>(32767 * (0.35 * std::sin(2 * std::numbers::pi * (6000 - 2500 * t) * t) +
                                                          0.2 * std::sin(2 * std::numbers::pi * 440 * t)));
    }
    return v;
}

inline bool haveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace qorva::test
