// Decodes an AC3 elementary stream to interleaved stereo s16le, handing it
// to the decoder in DVD-sized payloads, as the demultiplexer does.
// Usage: ac3_decode_file IN.ac3 OUT.raw [VOLUME [DOLBY]]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "audio/ac3_decoder.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: ac3_decode_file IN.ac3 OUT.raw [VOLUME [DOLBY]]\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!in || !out) {
        std::fprintf(stderr, "cannot open %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    qorva::Ac3Decoder dec;
    dec.configure(argc > 3 ? std::atof(argv[3]) : 1.0, argc > 4 ? std::atoi(argv[4]) != 0 : true);
    std::vector<std::uint8_t> payload(2016);
    std::vector<std::int16_t> area(qorva::Ac3Decoder::kOutputAreaBytes / 2);
    bool first = true;
    std::size_t n;
    while ((n = std::fread(payload.data(), 1, payload.size(), in)) > 0) {
        std::size_t w = dec.decode({payload.data(), n}, first, area);
        std::fwrite(area.data(), 1, w, out);
    }
    std::fclose(in);
    std::fclose(out);
    return 0;
}
