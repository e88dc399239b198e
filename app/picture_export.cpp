#include "app/picture_export.h"

#include "decoder/pixel_formats.h"

namespace qorva {

namespace {

// c[i], then (c[i] + c[i + 1]) >> 1 between samples (the last repeats).
void doubleLine(const std::uint8_t* c, int chromaWidth, int width, std::uint8_t* out) {
    for (int i = 0; i < chromaWidth; ++i) {
        const int next = i + 1 < chromaWidth ? c[i + 1] : c[i];
        if (2 * i < width) out[2 * i] = c[i];
        if (2 * i + 1 < width) out[2 * i + 1] = static_cast<std::uint8_t>((c[i] + next) >> 1);
    }
}

}  // namespace

PictureExport::PictureExport(std::uint32_t cpuFlags) { initExportKernels(k_, cpuFlags); }

const std::uint8_t* PictureExport::upsampledLine(const std::uint8_t* plane, int i, const WorkingPicture& p,
                                                 std::uint8_t* a, std::uint8_t* b) {
    const int cw = (p.width + 1) / 2, ch = (p.height + 1) / 2, j = i >> 1;
    doubleLine(plane + std::ptrdiff_t(j) * cw, cw, p.width, a);
    if (!(i & 1) || j + 1 >= ch) return a;
    doubleLine(plane + std::ptrdiff_t(j + 1) * cw, cw, p.width, b);
    // The truncating average of the lines above and below.
    k_.average(a, b, 0, a, p.width);
    return a;
}

const std::vector<std::uint8_t>& PictureExport::convert(const WorkingPicture& p, int format, bool roundUp) {
    const int w = p.width, h = p.height;
    const bool full = p.chromaFormat == 3;
    out_.clear();
    if (w <= 0 || h <= 0 || (format != 0 && format != 1 && format != 3)) return out_;
    line_.resize(std::size_t(w + 2) * 4);
    std::uint8_t* a = line_.data();
    std::uint8_t* b = a + w + 2;
    std::uint8_t* c = b + w + 2;
    std::uint8_t* d = c + w + 2;
    if (format != 3) {
        const int bytes = format == 0 ? 4 : 3;
        out_.resize(std::size_t(w) * h * bytes);
        for (int i = 0; i < h; ++i) {
            const std::uint8_t* y = p.plane[0] + std::ptrdiff_t(i) * w;
            const std::uint8_t* u = full ? p.plane[1] + std::ptrdiff_t(i) * w : upsampledLine(p.plane[1], i, p, a, b);
            const std::uint8_t* v = full ? p.plane[2] + std::ptrdiff_t(i) * w : upsampledLine(p.plane[2], i, p, c, d);
            std::uint8_t* o = out_.data() + std::ptrdiff_t(h - 1 - i) * w * bytes;  // bottom-up
            (format == 0 ? k_.rgb32Row : k_.rgb24Row)(y, u, v, o, w);
        }
        return out_;
    }
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    out_.resize(std::size_t(cw) * 4 * h);
    for (int i = 0; i < h; ++i) {
        const std::uint8_t* y = p.plane[0] + std::ptrdiff_t(i) * w;
        if (w & 1) {
            // An odd last pixel repeats its Y.
            std::copy(y, y + w, d);
            d[w] = y[w - 1];
            y = d;
        }
        const std::uint8_t *u, *v;
        if (full) {
            // 4:4:4 planes give YUY2 the chroma of each pair's first pixel.
            const std::uint8_t* ul = p.plane[1] + std::ptrdiff_t(i) * w;
            const std::uint8_t* vl = p.plane[2] + std::ptrdiff_t(i) * w;
            for (int x = 0; x < cw; ++x) a[x] = ul[2 * x], b[x] = vl[2 * x];
            u = a;
            v = b;
        } else {
            const int j = i >> 1;
            u = p.plane[1] + std::ptrdiff_t(j) * cw;
            v = p.plane[2] + std::ptrdiff_t(j) * cw;
            if ((i & 1) && j + 1 < ch) {
                k_.average(u, u + cw, roundUp ? 1 : 0, a, cw);
                k_.average(v, v + cw, roundUp ? 1 : 0, b, cw);
                u = a;
                v = b;
            }
        }
        k_.yuy2Row(y, u, v, out_.data() + std::ptrdiff_t(i) * cw * 4, cw);
    }
    return out_;
}

std::vector<std::uint8_t> previewRgb32(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int width,
                                       int height) {
    return convertToRgb32(y, u, v, width, height);
}

}  // namespace qorva
