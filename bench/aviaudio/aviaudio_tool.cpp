// Encodes a 16-bit stereo WAV file the way an AVI conversion does, one
// 25 fps frame of samples (1764 pairs at 44.1 kHz) at a time, and writes the
// coded stream as it would go into the AVI audio stream.
// Usage: qorva_aviaudio_tool mp3[:KBPS] | FORMAT[:KBPS]  IN.wav OUT
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "avi/avi_audio.h"

namespace {

struct FileStream : qorva::AudioStreamWriter {
    std::FILE* f;
    long write(long, std::span<const std::uint8_t> b, long) override {
        return std::fwrite(b.data(), 1, b.size(), f) == b.size() ? static_cast<long>(b.size()) : -1;
    }
};

// Positions `f` at the PCM of a WAV file (after the "data" chunk header)
// and gives its rate and length in bytes. The PCM is then read frame by
// frame, as a peer streams its input.
bool openWav(std::FILE* f, int& rate, std::uint32_t& dataBytes) {
    unsigned char head[12];
    if (std::fread(head, 1, 12, f) != 12 || std::memcmp(head, "RIFF", 4) != 0) return false;
    for (;;) {
        unsigned char chunk[8];
        if (std::fread(chunk, 1, 8, f) != 8) return false;
        std::uint32_t size;
        std::memcpy(&size, chunk + 4, 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            dataBytes = size;
            return true;
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            unsigned char fmt[16];
            if (std::fread(fmt, 1, 16, f) != 16) return false;
            std::memcpy(&rate, fmt + 4, 4);
            size -= 16;
        }
        if (std::fseek(f, static_cast<long>(size + (size & 1)), SEEK_CUR) != 0) return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace qorva;
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s mp3[:KBPS] | FORMAT[:KBPS] IN.wav OUT\n", argv[0]);
        return 2;
    }
    int rate = 44100;
    std::uint32_t dataBytes = 0;
    std::FILE* in = std::fopen(argv[2], "rb");
    if (!in || !openWav(in, rate, dataBytes)) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    AviAudio audio;
    audio.setAudioRate(rate);
    const std::string what = argv[1];
    AviAudioMode mode;
    if (what.rfind("mp3", 0) == 0) {
        if (!audio.bindMp3Library()) return 1;
        LameSettings s;
        if (what.size() > 4) s.bitrate = std::stoi(what.substr(4));
        audio.chooseAviAudio(2, s.bitrate, s.stereo, s.quality, s.lowpass, s.highpass);
        mode = AviAudioMode::Mp3;
    } else {
        std::string why;
        audio.chooseAviAudio(3, 0, 0, 0, 0, 0,
                             [&](const WaveFormat& src) { return chooseAudioFormatByName(what, src, &why); });
        if (!audio.chosenFormat()) {
            std::fprintf(stderr, "%s\n", why.c_str());
            return 1;
        }
        mode = AviAudioMode::Acm;
    }
    FileStream out;
    out.f = std::fopen(argv[3], "wb");
    if (!out.f || !audio.openOutput(mode)) return 1;
    std::vector<std::int16_t> frame(static_cast<std::size_t>(rate / 25) * 2);
    for (std::size_t left = dataBytes / 2; left > 0;) {
        const std::size_t got = std::fread(frame.data(), 2, std::min(frame.size(), left), in);
        if (got == 0) break;
        left -= got;
        if (!audio.putFrame(std::span(frame).first(got), &out)) return 1;
    }
    std::fclose(in);
    const int ok = audio.closeOutput(&out);
    std::fclose(out.f);
    return ok ? 0 : 1;
}
