// Runs one audio engine over a file, for timing against peer tools:
//   qorva_audio_tool decode STREAM.mp2 OUT.raw    MPEG audio to 16-bit stereo
//   qorva_audio_tool resample IN.raw OUT.raw MODE 48 kHz to 44.1 kHz
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio_accumulator.h"
#include "audio/mpeg_audio_decoder.h"
#include "audio/resampler.h"

using namespace qorva;

namespace {

int decode(const char* in, const char* out) {
    FILE* f = std::fopen(in, "rb");
    FILE* o = std::fopen(out, "wb");
    if (!f || !o) return 1;
    MpegAudioDecoder dec;
    std::vector<std::uint8_t> buf(2048);  // sector-sized payloads
    int rate = 0;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
        int first = 1;
        int bytes = dec.decode(buf.data(), static_cast<int>(n), first, rate);
        std::fwrite(dec.output(), 1, bytes, o);
    }
    std::fclose(f);
    std::fclose(o);
    return 0;
}

int resample(const char* in, const char* out, int mode) {
    FILE* f = std::fopen(in, "rb");
    FILE* o = std::fopen(out, "wb");
    if (!f || !o) return 1;
    AudioAccumulator acc;
    Resampler rs(acc);
    if (!rs.init(mode)) return 1;
    std::vector<std::uint8_t> buf(4 * 4096);
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
        rs.push(n, buf.data());
        std::fwrite(acc.data(), 2, acc.size(), o);
        acc.clear();
    }
    rs.flush();
    std::fwrite(acc.data(), 2, acc.size(), o);
    std::fclose(f);
    std::fclose(o);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "decode") == 0) return decode(argv[2], argv[3]);
    if (argc >= 5 && std::strcmp(argv[1], "resample") == 0) return resample(argv[2], argv[3], std::atoi(argv[4]));
    std::fprintf(stderr, "usage: %s decode STREAM OUT | resample IN OUT MODE\n", argv[0]);
    return 2;
}
