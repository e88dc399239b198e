#pragma once
// The plain files `qorva decode` writes: YUV4MPEG2 pictures and 16-bit
// stereo WAV sound. Both are complete files after close(), whatever point the
// writing stopped at, so a stopped run leaves playable output.
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/decode_job.h"

namespace qorva {

class Y4mWriter {
public:
    ~Y4mWriter() { close(); }
    // For the next open: the field order of interlaced pictures (the header
    // says It or Ib, which players accept, where Im would need per-frame
    // flags) and the sample aspect ratio (0:0 unknown).
    void describe(bool topFieldFirst, int sarNum, int sarDen) {
        topFieldFirst_ = topFieldFirst;
        sarNum_ = sarNum;
        sarDen_ = sarDen;
    }
    // rateNum/rateDen: frames per second as a fraction; chroma: "420mpeg2" ...
    bool open(const std::string& path, int width, int height, int rateNum, int rateDen, bool interlaced,
              const char* chroma = "420mpeg2");
    // The same on a stream already open for writing (the writer closes it).
    bool open(std::FILE* f, int width, int height, int rateNum, int rateDen, bool interlaced,
              const char* chroma = "420mpeg2");
    // Planes with strides equal to their widths; chroma at half size (4:2:0).
    bool write(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v);
    bool close();
    std::int64_t frames() const { return frames_; }

private:
    std::FILE* f_ = nullptr;
    int width_ = 0, height_ = 0;
    std::int64_t frames_ = 0;
    bool topFieldFirst_ = true;
    int sarNum_ = 0, sarDen_ = 0;
};

class WavWriter {
public:
    ~WavWriter() { close(); }
    bool open(const std::string& path, int sampleRate, int channels = 2);
    // The same on a stream already open for writing (the writer closes it).
    bool open(std::FILE* f, int sampleRate, int channels = 2);
    // count 16-bit values, interleaved as opened.
    bool write(const std::int16_t* samples, std::size_t count);
    // Writes the sizes into the header. Sizes past the 32-bit RIFF limit are
    // written as the largest value players accept.
    bool close();
    std::uint64_t dataBytes() const { return bytes_; }

private:
    std::FILE* f_ = nullptr;
    std::uint64_t bytes_ = 0;
    int rate_ = 0, channels_ = 0;
};

// A decode's frames to a YUV4MPEG2 file (pictures) and a WAV file (audio);
// an empty path keeps nothing of that kind, "-" is standard output. Every
// output is checked and opened before any existing file is truncated. When
// the reader of a pipe goes away the run stops (as the Stop button does):
// the other output is closed complete and a message says so.
class MediaFileConsumer : public FrameConsumer {
public:
    MediaFileConsumer(std::string y4mPath, std::string wavPath);
    bool begin(const DecodeFormat& format) override;
    bool consume(const DecodedOutputFrame& frame) override;
    bool finish() override;

private:
    bool lost(const std::string& path);
    std::string y4mPath_, wavPath_;
    bool y4mGone_ = false, wavGone_ = false;
    Y4mWriter y4m_;
    WavWriter wav_;
};

}  // namespace qorva
