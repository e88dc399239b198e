#include "app/media_writers.h"

#include <bit>
#include <cstring>

#include "base/services.h"
#include "decoder/frame_pacing.h"

namespace qorva {

bool Y4mWriter::open(const std::string& path, int width, int height, int rateNum, int rateDen, bool interlaced,
                     const char* chroma) {
    close();
    f_ = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
    if (!f_) return false;
    width_ = width;
    height_ = height;
    frames_ = 0;
    return std::fprintf(f_, "YUV4MPEG2 W%d H%d F%d:%d I%c A0:0 C%s\n", width, height, rateNum, rateDen,
                        interlaced ? 'm' : 'p', chroma) > 0;
}

bool Y4mWriter::write(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v) {
    if (!f_) return false;
    std::size_t luma = static_cast<std::size_t>(width_) * height_;
    std::size_t chroma = static_cast<std::size_t>(width_ / 2) * (height_ / 2);
    bool ok = std::fputs("FRAME\n", f_) >= 0 && std::fwrite(y, 1, luma, f_) == luma &&
              std::fwrite(u, 1, chroma, f_) == chroma && std::fwrite(v, 1, chroma, f_) == chroma;
    frames_ += ok;
    return ok;
}

bool Y4mWriter::close() {
    if (!f_) return true;
    bool ok = f_ == stdout ? std::fflush(f_) == 0 : std::fclose(f_) == 0;
    f_ = nullptr;
    return ok;
}

namespace {

void put16(std::uint8_t* p, unsigned v) { p[0] = v & 0xFF; p[1] = (v >> 8) & 0xFF; }
void put32(std::uint8_t* p, std::uint32_t v) { put16(p, v & 0xFFFF); put16(p + 2, v >> 16); }

void header(std::uint8_t* h, int rate, int channels, std::uint64_t dataBytes) {
    // A RIFF size is 32 bits; beyond it, say "as large as possible".
    std::uint32_t data = dataBytes > 0xFFFFFFFFull - 36 ? 0xFFFFFFFFu - 36 : static_cast<std::uint32_t>(dataBytes);
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, data + 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);  // PCM
    put16(h + 22, static_cast<unsigned>(channels));
    put32(h + 24, static_cast<std::uint32_t>(rate));
    put32(h + 28, static_cast<std::uint32_t>(rate * channels * 2));
    put16(h + 32, static_cast<unsigned>(channels * 2));
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, data);
}

}  // namespace

bool WavWriter::open(const std::string& path, int sampleRate, int channels) {
    close();
    f_ = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
    if (!f_) return false;
    bytes_ = 0;
    rate_ = sampleRate;
    channels_ = channels;
    // A pipe cannot be rewound for the sizes: say "as long as it goes", the
    // way streaming tools write WAV to standard output.
    std::uint8_t h[44];
    header(h, sampleRate, channels, f_ == stdout ? ~0ull : 0);
    return std::fwrite(h, 1, sizeof h, f_) == sizeof h;
}

bool WavWriter::write(const std::int16_t* samples, std::size_t count) {
    if (!f_) return false;
    // WAV is little-endian; so is every machine this builds for, but say so.
    static_assert(std::endian::native == std::endian::little);
    std::size_t n = std::fwrite(samples, sizeof(std::int16_t), count, f_);
    bytes_ += n * sizeof(std::int16_t);
    return n == count;
}

bool WavWriter::close() {
    if (!f_) return true;
    if (f_ == stdout) {
        f_ = nullptr;
        return std::fflush(stdout) == 0;
    }
    std::uint8_t h[44];
    header(h, rate_, channels_, bytes_);
    bool ok = std::fseek(f_, 0, SEEK_SET) == 0 && std::fwrite(h, 1, sizeof h, f_) == sizeof h;
    ok = std::fclose(f_) == 0 && ok;
    f_ = nullptr;
    return ok;
}

// ---------------------------------------------------------------- MediaFileConsumer

MediaFileConsumer::MediaFileConsumer(std::string y4mPath, std::string wavPath)
    : y4mPath_(std::move(y4mPath)), wavPath_(std::move(wavPath)) {}

bool MediaFileConsumer::begin(const DecodeFormat& format) {
    if (!y4mPath_.empty()) {
        if (format.chromaFormat != 1) {
            reportError("YUV4MPEG2 output is written for 4:2:0 pictures only");
            return false;
        }
        const auto& rate = kOutputFrameRateFraction[format.rateIndex];
        if (!y4m_.open(y4mPath_, format.width, format.height, rate[0], rate[1], format.interlaced)) {
            reportError("Cannot create \"" + y4mPath_ + "\"");
            return false;
        }
    }
    if (!wavPath_.empty() && !wav_.open(wavPath_, format.sampleRate)) {
        reportError("Cannot create \"" + wavPath_ + "\"");
        return false;
    }
    return true;
}

bool MediaFileConsumer::consume(const DecodedOutputFrame& frame) {
    if (!y4mPath_.empty() && frame.plane[0] && !y4m_.write(frame.plane[0], frame.plane[1], frame.plane[2])) {
        reportError("Cannot write \"" + y4mPath_ + "\"");
        return false;
    }
    if (!wavPath_.empty() && frame.pcm && !wav_.write(frame.pcm, static_cast<std::size_t>(frame.pcmValues))) {
        reportError("Cannot write \"" + wavPath_ + "\"");
        return false;
    }
    return true;
}

bool MediaFileConsumer::finish() {
    const bool closedY4m = y4mPath_.empty() || y4m_.close();
    const bool closedWav = wavPath_.empty() || wav_.close();
    if (closedY4m && closedWav) return true;
    reportError("Cannot finish the output files");
    return false;
}

}  // namespace qorva
