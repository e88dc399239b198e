// Fits every frame of a raw yuv420p file to another size, the way compare.sh
// runs ffmpeg's scale filter beside it; the result is discarded (or written
// to OUT.yuv).
// Usage: fit_raw IN.yuv WIDTHxHEIGHT OUTWIDTHxOUTHEIGHT VIDEORESIZE [RATIO [OUT.yuv]]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/picture_fit.h"

using namespace qorva;

namespace {

bool parseSize(const char* text, int& w, int& h) {
    return std::sscanf(text, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && w <= 4096 && h <= 4096;
}

}  // namespace

int main(int argc, char** argv) {
    int sw, sh, w, h;
    if (argc < 5 || !parseSize(argv[2], sw, sh) || !parseSize(argv[3], w, h)) {
        std::fprintf(stderr, "usage: fit_raw IN.yuv WxH OUTWxOUTH VIDEORESIZE [RATIO [OUT.yuv]]\n");
        return 2;
    }
    OutputSettings out;
    out.VideoResize = std::atoi(argv[4]);
    out.Ratio = argc > 5 ? std::atoi(argv[5]) : 3;
    std::FILE* in = std::fopen(argv[1], "rb");
    std::FILE* dst = argc > 6 ? std::fopen(argv[6], "wb") : nullptr;
    if (!in || (argc > 6 && !dst)) {
        std::fprintf(stderr, "fit_raw: cannot open %s\n", !in ? argv[1] : argv[6]);
        return 1;
    }
    PictureFit fit;
    FitFrameBuffer frame;
    if (!fit.setup(sw, sh, 1, w, h, out, InputSettings{}) || !frame.allocate(w, h, 1)) {
        std::fprintf(stderr, "fit_raw: cannot fit %dx%d to %dx%d\n", sw, sh, w, h);
        return 1;
    }
    const std::size_t lumaSize = static_cast<std::size_t>(sw) * sh, chromaSize = lumaSize / 4;
    std::vector<std::uint8_t> buffer(lumaSize + 2 * chromaSize);
    FitPictureIn src;
    src.plane[0] = {buffer.data(), sw, sh, sw};
    src.plane[1] = {buffer.data() + lumaSize, sw / 2, sh / 2, sw / 2};
    src.plane[2] = {buffer.data() + lumaSize + chromaSize, sw / 2, sh / 2, sw / 2};
    long frames = 0;
    unsigned checksum = 0;
    while (std::fread(buffer.data(), 1, buffer.size(), in) == buffer.size()) {
        if (!fit.fit(src, frame.picture())) return 1;
        const FitPictureOut& o = frame.picture();
        checksum += o.plane[0].data[(h / 2) * w + w / 2];
        if (dst)
            for (const auto& p : o.plane) std::fwrite(p.data, 1, static_cast<std::size_t>(p.width) * p.height, dst);
        ++frames;
    }
    std::fclose(in);
    if (dst) std::fclose(dst);
    std::fprintf(stderr, "fit_raw: %ld frames (check %u)\n", frames, checksum);
    return 0;
}
