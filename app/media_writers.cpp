#include "app/media_writers.h"

#include <bit>
#include <cerrno>
#include <cstring>

#include <sys/uio.h>
#include <unistd.h>

#include "app/output_files.h"
#include "base/lang.h"
#include "base/services.h"
#include "decoder/frame_pacing.h"

namespace qorva {
namespace {

// Every byte of the parts, across short writes and interrupted calls; false
// with errno set on a failure.
bool writeAll(int fd, iovec* parts, int count) {
    while (count > 0) {
        const ssize_t n = ::writev(fd, parts, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        auto done = static_cast<std::size_t>(n);
        while (count > 0 && done >= parts->iov_len) {
            done -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<char*>(parts->iov_base) + done;
            parts->iov_len -= done;
        }
    }
    return true;
}

}  // namespace

bool Y4mWriter::open(const std::string& path, int width, int height, int rateNum, int rateDen, bool interlaced,
                     const char* chroma) {
    close();
    std::FILE* f = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
    return f && open(f, width, height, rateNum, rateDen, interlaced, chroma);
}

bool Y4mWriter::open(std::FILE* f, int width, int height, int rateNum, int rateDen, bool interlaced,
                     const char* chroma) {
    close();
    f_ = f;
    if (!f_) return false;
    width_ = width;
    height_ = height;
    frames_ = 0;
    return std::fprintf(f_, "YUV4MPEG2 W%d H%d F%d:%d I%c A%d:%d C%s\n", width, height, rateNum, rateDen,
                        interlaced ? (topFieldFirst_ ? 't' : 'b') : 'p', sarNum_, sarDen_, chroma) > 0;
}

bool Y4mWriter::write(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v) {
    if (!f_) return false;
    std::size_t luma = static_cast<std::size_t>(width_) * height_;
    std::size_t chroma = static_cast<std::size_t>(width_ / 2) * (height_ / 2);
    // A picture goes to the descriptor in one call, without the copy through
    // the stream's buffer; what the stream holds (the header) goes first.
    static constexpr char kFrame[] = "FRAME\n";
    iovec parts[4] = {{const_cast<char*>(kFrame), sizeof kFrame - 1},
                      {const_cast<std::uint8_t*>(y), luma},
                      {const_cast<std::uint8_t*>(u), chroma},
                      {const_cast<std::uint8_t*>(v), chroma}};
    bool ok = std::fflush(f_) == 0 && writeAll(::fileno(f_), parts, 4);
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
    std::FILE* f = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
    return f && open(f, sampleRate, channels);
}

bool WavWriter::open(std::FILE* f, int sampleRate, int channels) {
    close();
    f_ = f;
    if (!f_) return false;
    bytes_ = 0;
    rate_ = sampleRate;
    channels_ = channels;
    // A pipe cannot be rewound for the sizes: say "as long as it goes", the
    // way streaming tools write WAV to standard output.
    std::uint8_t h[44];
    header(h, sampleRate, channels, std::ftell(f_) < 0 ? ~0ull : 0);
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
    if (f_ == stdout || std::ftell(f_) < 0) {
        // A pipe cannot be rewound: its header already says "as long as it goes".
        bool ok = f_ == stdout ? std::fflush(f_) == 0 : std::fclose(f_) == 0;
        f_ = nullptr;
        return ok;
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
    if (!y4mPath_.empty() && format.chromaFormat != 1) {
        reportError("YUV4MPEG2 output is written for 4:2:0 pictures only");
        return false;
    }
    OutputFiles files;
    if (!files.open({y4mPath_, wavPath_})) return false;
    if (!y4mPath_.empty()) {
        const auto& rate = kOutputFrameRateFraction[format.rateIndex];
        y4m_.describe(format.topFieldFirst, format.sarNum, format.sarDen);
        if (!y4m_.open(files.release(0), format.width, format.height, rate[0], rate[1], format.interlaced))
            return lost(y4mPath_) || (reportError(errorText(Msg::OutputNotWritten) + " \"" + y4mPath_ + "\": " + std::strerror(errno)), false);
    }
    if (!wavPath_.empty() && !wav_.open(files.release(1), format.sampleRate))
        return lost(wavPath_) || (reportError(errorText(Msg::OutputNotWritten) + " \"" + wavPath_ + "\": " + std::strerror(errno)), false);
    return true;
}

// A write that failed because the reader of a pipe went away stops the run
// (true); any other failure is an error (false, the caller reports it).
bool MediaFileConsumer::lost(const std::string& path) {
    if (errno != EPIPE) return false;
    (path == y4mPath_ ? y4mGone_ : wavGone_) = true;
    reportError("The program reading \"" + path + "\" went away (the pipe was closed): stopped");
    process().stop.request();
    return true;
}

bool MediaFileConsumer::consume(const DecodedOutputFrame& frame) {
    if (!y4mPath_.empty() && !y4mGone_ && frame.plane[0] && !y4m_.write(frame.plane[0], frame.plane[1], frame.plane[2])) {
        if (lost(y4mPath_)) return true;
        reportError(errorText(Msg::OutputNotWritten) + " \"" + y4mPath_ + "\": " + std::strerror(errno));
        return false;
    }
    if (!wavPath_.empty() && !wavGone_ && frame.pcm && !wav_.write(frame.pcm, static_cast<std::size_t>(frame.pcmValues))) {
        if (lost(wavPath_)) return true;
        reportError(errorText(Msg::WavNotWritten) + " \"" + wavPath_ + "\": " + std::strerror(errno));
        return false;
    }
    return true;
}

bool MediaFileConsumer::finish() {
    errno = 0;
    const bool closedY4m = y4mPath_.empty() || y4m_.close() || y4mGone_ || errno == EPIPE;
    const bool closedWav = wavPath_.empty() || wav_.close() || wavGone_ || errno == EPIPE;
    if (closedY4m && closedWav) return true;
    reportError(std::string("Cannot finish the output files: ") + std::strerror(errno));
    return false;
}

}  // namespace qorva
