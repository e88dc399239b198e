#pragma once
// Shared by the AVI audio tests: a stream that collects what is written, a
// test signal, a RIFF WAVE writer for any format record, and ffmpeg as the
// reference decoder.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <unistd.h>
#include <string>
#include <vector>

#include "avi/avi_audio.h"
#include "base/lang.h"
#include "platform/registry.h"
#include "tests/base/test_support.h"
#include "tests/support/test_util.h"

namespace qorva::test {

// A recording prompt with the built-in message texts loaded.
struct LangPromptScope : PromptScope {
    LangPromptScope() {
        static const bool loaded = loadLanguage(Registry{});
        (void)loaded;
    }
};

struct CollectStream : AudioStreamWriter {
    std::vector<std::uint8_t> bytes;
    long samples = 0;
    long lastPosition = -1;
    int writes = 0;
    long write(long position, std::span<const std::uint8_t> b, long n) override {
        bytes.insert(bytes.end(), b.begin(), b.end());
        samples += n;
        lastPosition = position;
        ++writes;
        return static_cast<long>(b.size());
    }
};

// Two tones (left 440 Hz, right 1000 Hz) at half scale with a little noise:
// something every codec must keep, with the channels told apart.
inline std::vector<std::int16_t> testSignal(int pairs, int rate, std::uint32_t seed = 1) {
    std::vector<std::int16_t> v(static_cast<std::size_t>(pairs) * 2);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> noise(-300, 300);
    for (int i = 0; i < pairs; ++i) {
        const double t = double(i) / rate;
        v[2 * i] = static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * M_PI * 440 * t) + noise(rng)));
        v[2 * i + 1] = static_cast<std::int16_t>(std::lround(9000 * std::sin(2 * M_PI * 1000 * t) + noise(rng)));
    }
    return v;
}

inline void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(std::uint8_t(x >> (8 * i)));
}

// A RIFF WAVE file holding `data` described by `format`.
inline void writeRiffWave(const std::string& path, const WaveFormat& format, const std::vector<std::uint8_t>& data) {
    const auto fmt = format.bytes();
    std::vector<std::uint8_t> f = {'R', 'I', 'F', 'F'};
    put32(f, static_cast<std::uint32_t>(4 + 8 + fmt.size() + (fmt.size() & 1) + 8 + data.size()));
    for (char c : std::string("WAVEfmt ")) f.push_back(std::uint8_t(c));
    put32(f, static_cast<std::uint32_t>(fmt.size()));
    f.insert(f.end(), fmt.begin(), fmt.end());
    if (fmt.size() & 1) f.push_back(0);
    for (char c : std::string("data")) f.push_back(std::uint8_t(c));
    put32(f, static_cast<std::uint32_t>(data.size()));
    f.insert(f.end(), data.begin(), data.end());
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(f.data(), 1, f.size(), out);
    std::fclose(out);
}

inline void writeBytes(const std::string& path, const std::vector<std::uint8_t>& data) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), out);
    std::fclose(out);
}

struct Decoded {
    std::vector<std::int16_t> pcm;  // interleaved stereo
    std::string messages;           // what ffmpeg said at -v error
    int status = -1;
};

// ffmpeg's decoding of `path` to 16-bit stereo at the file's own rate.
inline Decoded ffmpegDecode(const std::string& path) {
    Decoded d;
    const std::string pcmPath = path + ".s16", errPath = path + ".err";
    const std::string cmd = "ffmpeg -nostdin -y -v error -i '" + path + "' -f s16le -ac 2 '" + pcmPath + "' 2>'" +
                            errPath + "'";
    d.status = std::system(cmd.c_str());
    d.messages = readText(errPath);
    const auto bytes = readFile(pcmPath);
    d.pcm.resize(bytes.size() / 2);
    std::memcpy(d.pcm.data(), bytes.data(), d.pcm.size() * 2);
    std::remove(pcmPath.c_str());
    std::remove(errPath.c_str());
    return d;
}

// One ffprobe stream field of the first audio stream ("sample_rate", "bit_rate").
inline std::string probeField(const std::string& path, const std::string& field) {
    const std::string out = path + ".probe";
    const std::string cmd = "ffprobe -v error -select_streams a:0 -show_entries stream=" + field +
                            " -of default=nw=1:nk=1 '" + path + "' >'" + out + "' 2>&1";
    (void)std::system(cmd.c_str());
    std::string s = readText(out);
    std::remove(out.c_str());
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// The best SNR (dB) of `decoded` against `input` over delays 0..maxDelay
// samples, over the input's length from pair `skipPairs` on; also gives the
// delay found.
inline double bestSnr(const std::vector<std::int16_t>& input, const std::vector<std::int16_t>& decoded,
                      int maxDelay, int* delayOut = nullptr, int skipPairs = 0) {
    double best = -1e9;
    const std::size_t pairs = input.size() / 2;
    for (int d = 0; d <= maxDelay; ++d) {
        if ((pairs + d) * 2 > decoded.size()) break;
        double sig = 0, err = 0;
        for (std::size_t i = 2 * std::size_t(skipPairs); i < input.size(); ++i) {
            const double x = input[i], y = decoded[i + 2 * std::size_t(d)];
            sig += x * x;
            err += (x - y) * (x - y);
        }
        const double snr = err == 0 ? 200 : 10 * std::log10(sig / err);
        if (snr > best) {
            best = snr;
            if (delayOut) *delayOut = d;
        }
    }
    return best;
}

// Feeds `input` in frames of one 25 fps picture (1764 pairs), with a
// zero-length frame and a frame longer than the working area among them.
inline int feed(AviAudio& audio, const std::vector<std::int16_t>& input, AudioStreamWriter* stream) {
    const std::size_t pattern[] = {1764, 0, 5000, 1764, 1764, 9000, 1764};
    std::size_t at = 0, k = 0;
    while (at < input.size()) {
        const std::size_t n = std::min(pattern[k++ % std::size(pattern)] * 2, input.size() - at);
        if (!audio.putFrame(std::span(input).subspan(at, n), stream)) return 0;
        at += n;
    }
    return 1;
}

inline std::string tempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("qorva_avi_" + std::to_string(::getpid()) + "_" + name)).string();
}

}  // namespace qorva::test
