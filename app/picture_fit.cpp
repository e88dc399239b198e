#include "app/picture_fit.h"

#include <optional>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numeric>
#include <new>

#include "base/aligned.h"
#include "base/lang.h"
#include "base/services.h"

namespace qorva {
namespace {

// Aspect factors of Ratio 0 and 1: the single-precision 1.32 and 1.16 widened.
constexpr double kLetterBoxFactor = 1.3200000524520874;
constexpr double kMediumFactor = 1.159999966621399;
// 4/3 and 1/3 as single-precision values widened, as the geometry uses them.
constexpr double kFourThirds = 1.3333300352096558;
constexpr double kOneThird = 0.33333298563957214;

// Sizes the fit accepts. Decoded pictures are at least one macroblock; the
// upper bound keeps every 16.16 position and buffer size far inside int.
constexpr int kMinSourceSize = 16;
constexpr int kMinOutputSize = 8;
constexpr int kMaxSize = 4096;
// Custom crop fractions outside this range are not a crop any dialog makes.
constexpr double kMinCrop = -1.0;
constexpr double kMaxCrop = 2.0;

constexpr std::uint8_t kChromaFill = 128;

int truncToInt(double v) { return static_cast<int>(std::trunc(v)); }

// An aligned array that frees itself.
template <class T>
class AlignedArray {
public:
    AlignedArray() = default;
    ~AlignedArray() { alignedFree(p_); }
    AlignedArray(const AlignedArray&) = delete;
    AlignedArray& operator=(const AlignedArray&) = delete;
    bool allocate(std::size_t n) {
        alignedFree(p_);
        p_ = static_cast<T*>(alignedAlloc(n * sizeof(T), true));
        return p_ != nullptr;
    }
    T* data() const { return p_; }
    T& operator[](std::size_t i) const { return p_[i]; }

private:
    T* p_ = nullptr;
};

// A few row buffers keyed by the source row they hold, so that rows shared
// by consecutive output rows are filtered once.
template <class T, int N>
struct RowSlots {
    T* row[N]{};
    int key[N]{};
    void reset() { std::fill(key, key + N, -1); }
    // The row for source row y, made by make(y, buffer) unless present; never
    // evicts the rows listed in `keep`.
    template <class Make>
    T* fetch(int y, const int* keep, int keepCount, Make&& make) {
        for (int i = 0; i < N; ++i)
            if (key[i] == y) return row[i];
        for (int i = 0; i < N; ++i) {
            bool kept = false;
            for (int k = 0; k < keepCount; ++k) kept |= key[i] == keep[k];
            if (!kept) {
                make(y, row[i]);
                key[i] = y;
                return row[i];
            }
        }
        return nullptr;  // not reached: N is at least the rows one output row needs
    }
};

struct KernelTable {
    std::array<std::uint16_t, kFitKernelEntries> entry{};
    KernelTable() {
        auto P = [](double y) { return y > 0 ? y * y * y : 0.0; };
        for (int i = 0; i < kFitKernelEntries; ++i) {
            double x = i / 32768.0 - 2;
            // The cubic B-spline as a fourth difference of truncated cubes.
            // The fifth term, P(x - 2), is zero up to x = 2 (the last entry
            // the filters use) and keeps the entries past it at zero.
            double b = (P(x + 2) - 4 * P(x + 1) + 6 * P(x) - 4 * P(x - 1) + P(x - 2)) / 6;
            entry[i] = b > 0 ? static_cast<std::uint16_t>(std::trunc(b * 65536)) : 0;
        }
    }
};

}  // namespace

const std::array<std::uint16_t, kFitKernelEntries>& fitKernelTable() {
    static const KernelTable table;
    return table.entry;
}

namespace {

// Weights of the four taps at positions p - 1 .. p + 2 for a 16-bit fraction u.
void cubicWeights(int u, std::uint16_t w[4]) {
    const auto& table = fitKernelTable();
    for (int k = 0; k < 4; ++k) w[k] = table[32768 * (k + 1) - (u >> 1)];
}

// The 14-bit weights of filters 6 and 12: the table values scaled down, the
// truncation loss given to the nearer middle tap so that flat areas keep
// their value exactly.
void cubicWeights14(int u, std::int16_t w[4]) {
    std::uint16_t w16[4];
    cubicWeights(u, w16);
    int sum = 0;
    for (int k = 0; k < 4; ++k) sum += w[k] = static_cast<std::int16_t>(w16[k] >> 2);
    w[u < 32768 ? 1 : 2] = static_cast<std::int16_t>(w[u < 32768 ? 1 : 2] + (16384 - sum));
}

}  // namespace

// ---- FitFrameBuffer ----

FitFrameBuffer::~FitFrameBuffer() { release(); }

void FitFrameBuffer::release() {
    for (auto& p : out_.plane) alignedFree(p.data);
    out_ = {};
}

bool FitFrameBuffer::allocate(int width, int height, int chromaFormat) {
    release();
    if (width <= 0 || height <= 0 || width > kMaxSize * 4 || height > kMaxSize * 4) return false;
    for (int p = 0; p < 3; ++p) {
        int w = p ? chromaWidth(width, chromaFormat) : width;
        int h = p ? chromaHeight(height, chromaFormat) : height;
        auto* data = static_cast<std::uint8_t*>(alignedAlloc(static_cast<std::size_t>(w) * h, true));
        if (!data) {
            release();
            return false;
        }
        out_.plane[p] = {data, w, h, w};
    }
    return true;
}

FitPictureIn FitFrameBuffer::view() const {
    FitPictureIn in;
    for (int p = 0; p < 3; ++p)
        in.plane[p] = {out_.plane[p].data, out_.plane[p].width, out_.plane[p].height, out_.plane[p].stride};
    return in;
}

// ---- per-column tables and row buffers ----

struct PictureFit::Columns {
    AlignedArray<std::int32_t> nearest;   // filter 0: source column
    AlignedArray<std::int32_t> index2;    // two-tap filters: first tap, 0 .. columns - 2
    AlignedArray<std::int32_t> frac16;    // filter 1: 16-bit fraction
    AlignedArray<std::int16_t> frac15;    // filters 2 and 3: 15-bit fraction
    AlignedArray<std::int32_t> index4;    // cubic filters: first tap, 0 .. columns - 4
    AlignedArray<std::uint16_t> weight16; // filter 5: 4 kernel-table weights per output
    AlignedArray<std::int16_t> weight14;  // filter 6: 4 weights per output, summing to 16384
    int spanStart = 0;  // source columns the vertical-first filters (1, 3, 5, 6) need
    int spanEnd = 0;
};

struct PictureFit::Scratch {
    AlignedArray<std::int16_t> buffer16;
    AlignedArray<std::uint32_t> buffer32;
    RowSlots<std::int16_t, 2> rows16;  // filter 2 (and the border rows of 5)
    std::int16_t* line16 = nullptr;    // filters 3 and 6: one vertical-first row
    std::uint32_t* line32 = nullptr;   // filters 1 and 5: one vertical-first row

    bool allocate(int columns) {
        std::size_t n = static_cast<std::size_t>(columns) + 16;
        if (!buffer16.allocate(3 * n) || !buffer32.allocate(n)) return false;
        rows16.row[0] = buffer16.data();
        rows16.row[1] = buffer16.data() + n;
        line16 = buffer16.data() + 2 * n;
        line32 = buffer32.data();
        return true;
    }
};

// ---- PictureFit ----

PictureFit::PictureFit(std::uint32_t cpuFlags) {
    initFitKernels(kernels_, cpuFlags);
    fitKernelTable();  // built by the first fit of the process, not in the middle of a setup
}

PictureFit::~PictureFit() { freeBuffers(); }

void PictureFit::freeBuffers() {
    for (auto& pass : columns_)
        for (auto*& c : pass) {
            delete c;
            c = nullptr;
        }
    delete scratch_;
    scratch_ = nullptr;
    alignedFree(intermediate_);
    intermediate_ = nullptr;
}

double outputDisplayAspect(int mpegStream, int width, int height, bool wide) {
    if (width <= 0 || height <= 0) return 0;
    if (mpegStream == 2) return static_cast<double>(width) / height;
    return mpegStream == 1 && wide ? 16.0 / 9 : 4.0 / 3;
}

LetterboxRows trueLetterboxRows(int height, const FitAspect& aspect) {
    LetterboxRows rows{0, height};
    if (!(aspect.source > 0) || !(aspect.output > 0) || !std::isfinite(aspect.source) ||
        !std::isfinite(aspect.output))
        return rows;
    const double exact = height * aspect.output / aspect.source;
    // A source within a row of the output's shape fills it.
    if (exact >= height - 1) return rows;
    const int picture = 2 * static_cast<int>(std::lround(exact / 2));
    rows.first = ((height - picture) / 2) & ~1;
    rows.end = rows.first + picture;
    return rows;
}

bool PictureFit::setup(int sourceWidth, int sourceHeight, int chromaFormat, int width, int height,
                       const OutputSettings& out, const InputSettings& in, const FitAspect& aspect) {
    ratio_ = out.Ratio;
    aspect_ = aspect;
    videoResize_ = out.VideoResize;
    crop_ = out.crop;
    lumFilter_ = in.LumFilter;
    lumGain_ = in.LumGain;
    lumOffset_ = in.LumOffset;
    return compute(sourceWidth, sourceHeight, chromaFormat, width, height);
}

// The region of the source that is mapped: the whole picture, or what the
// custom crop picks (sides kept inside the picture; rows beyond it become
// bars). None when the crop is not a region.
std::optional<PictureFit::SourceRegion> PictureFit::sourceRegion(int sw, int sh) const {
    SourceRegion r;
    r.width = sw;
    r.height = sh;
    if (ratio_ != 4) return r;
    const CropSettings& c = crop_;
    for (double v : {c.x1, c.y1, c.x2, c.y2})
        if (!std::isfinite(v) || v < kMinCrop || v > kMaxCrop) return std::nullopt;
    auto cx = [sw](double x) { return (truncToInt(sw * x + 1) / 4) * 4; };
    auto cy = [sh](double y) { return truncToInt(sh * y + 1) & ~1; };  // rounded down to even
    int right = sw & ~3;
    r.left = std::clamp(cx(c.x1), 0, right);
    right = std::clamp(cx(c.x2), 0, right);
    r.top = cy(c.y1);
    r.bottom = cy(c.y2);
    r.width = right - r.left;
    r.height = r.bottom - r.top;
    if (r.width < 8 || r.height < 8) return std::nullopt;
    return r;
}

// One record per plane (luma, chroma) and pass.
PlaneGeometry PictureFit::planeGeometry(int ratio, int w, int h, double rw, double rh, int sw, int sh, bool chroma,
                                    const SourceRegion& region) const {
    PlaneGeometry g;
    bool halveW = chroma && chromaFormat_ != 3;
    bool halveH = chroma && chromaFormat_ == 1;
    if (halveW) {
        w /= 2;
        rw /= 2;
        sw /= 2;
    }
    if (halveH) {
        h /= 2;
        rh /= 2;
        sh /= 2;
    }
    g.regionWidth = rw;
    g.regionHeight = rh;
    g.outputWidth = w;
    g.outputHeight = h;
    g.sourceWidth = sw;
    g.sourceHeight = sh;
    g.regionRows = sh;
    g.regionColumns = std::min(static_cast<int>(rw), sw);
    if (ratio < 3) {
        // The picture fills (2 - r) of the height in the middle and shows
        // (r - 1/3) of the width, centred.
        double r = r_;
        g.firstRow = truncToInt((r - 1) * 0.5 * h);
        g.endRow = truncToInt((3 - r) * 0.5 * h);
        g.horizontalStart = truncToInt((rw - 3) * 65536 * ((kFourThirds - r) * 0.5)) + 65537;
        g.horizontalStep = truncToInt((r - kOneThird) * 65536 * (rw - 3) / w);
        g.verticalStep = truncToInt((rh - 1) / ((2 - r) * h) * 65536);
    } else {
        g.firstRow = 0;
        g.endRow = h;
        g.horizontalStart = 65537;
        g.horizontalStep = truncToInt((rw - 3) * 65536 / w);
        g.verticalStep = truncToInt((rh - 1) * 65536 / h);
    }
    if (ratio == 5 && bars_.first > 0) {
        // The whole width, and the source's own shape in the middle rows.
        g.firstRow = halveH ? bars_.first / 2 : bars_.first;
        g.endRow = halveH ? bars_.end / 2 : bars_.end;
        g.verticalStep = truncToInt((rh - 1) * 65536 / (g.endRow - g.firstRow));
    }
    if (ratio == 4) {
        int left = halveW ? region.left / 2 : region.left;
        int top = halveH ? region.top / 2 : region.top;  // both even: exact halves
        int bottom = halveH ? region.bottom / 2 : region.bottom;
        // Rows above or below the picture become bar rows.
        if (top < 0) {
            g.firstRow = truncToInt(-top / rh * h);
            top = 0;
        }
        if (bottom > sh) {
            g.endRow = h - truncToInt((bottom - sh) / rh * h);
            bottom = sh;
        }
        g.regionRows = bottom - top;
        g.regionColumns = static_cast<int>(rw);
        g.regionLeft = left;
        g.regionTop = top;
        if (g.regionRows >= 2 && g.endRow > g.firstRow)
            g.verticalStep = truncToInt((bottom - top - 1) * 65536.0 / (g.endRow - g.firstRow));
    }
    g.sourceOffset = g.regionLeft + sw * g.regionTop;
    return g;
}

bool PictureFit::geometryValid(const PlaneGeometry& g) {
    return g.outputWidth >= 1 && g.outputHeight >= 1 && g.regionColumns >= 4 && g.regionRows >= 2 &&
           g.horizontalStep >= 0 && g.verticalStep >= 0 && g.firstRow >= 0 && g.firstRow < g.endRow &&
           g.endRow <= g.outputHeight && g.regionLeft + g.regionColumns <= g.sourceWidth &&
           g.regionTop + g.regionRows <= g.sourceHeight;
}

bool PictureFit::compute(int sw, int sh, int chromaFormat, int W, int H) {
    ready_ = false;
    freeBuffers();
    sourceWidth_ = sw;
    sourceHeight_ = sh;
    chromaFormat_ = chromaFormat;
    width_ = W;
    height_ = H;
    auto fail = [](Msg message) {
        reportError(errorText(message));
        return false;
    };

    if (W <= 0 || H <= 0) return fail(Msg::BadOutputSize);
    if (W < kMinOutputSize || H < kMinOutputSize || W > kMaxSize || H > kMaxSize) return fail(Msg::BadOutputSize);
    if (sw < kMinSourceSize || sh < kMinSourceSize || sw > kMaxSize || sh > kMaxSize) return fail(Msg::BadOutputSize);
    if (ratio_ < 0 || ratio_ > 5) return fail(Msg::BadOutputSize);
    // Filters 4 and 10 have no resampling of their own: they stand for the
    // cubic B-spline they sit next to.
    int filter = videoResize_ == 4 ? 5 : videoResize_ == 10 ? 11 : videoResize_;
    if (filter < 0 || filter > 12) return fail(Msg::BadOutputSize);
    filter_ = filter;

    switch (ratio_) {
    case 0: r_ = kLetterBoxFactor; break;
    case 1: r_ = kMediumFactor; break;
    case 2: r_ = 1.0; break;
    case 4: r_ = 1.0; break;
    default: break;  // Ratio 3 does not use it
    }

    const std::optional<SourceRegion> region = sourceRegion(sw, sh);
    if (!region) return fail(Msg::BadOutputSize);
    const double rw = region->width, rh = region->height;

    twoPass_ = filter_ > 6;
    interWidth_ = interHeight_ = 0;
    if (twoPass_) {
        interWidth_ = W + (static_cast<int>(rw) - W) / 2;
        interHeight_ = H + (static_cast<int>(rh) - H) / 2;
        if (filter_ == 8 || filter_ == 9 || filter_ == 12) interWidth_ &= ~3;
        if (interWidth_ < kMinOutputSize || interHeight_ < kMinOutputSize) return fail(Msg::BadOutputSize);
    }

    int passW = twoPass_ ? interWidth_ : W;
    int passH = twoPass_ ? interHeight_ : H;
    // The true letterbox's bars are made by the first pass; the second maps
    // the intermediate whole.
    bars_ = ratio_ == 5 ? trueLetterboxRows(passH, aspect_) : LetterboxRows{0, passH};
    resizeNeeded_ = ratio_ < 3 || bars_.first > 0 || rw != W || rh != H;
    for (int plane = 0; plane < 2; ++plane) {
        geo_[0][plane] = planeGeometry(ratio_, passW, passH, rw, rh, sw, sh, plane == 1, *region);
        geo_[1][plane] = twoPass_ ? planeGeometry(3, W, H, interWidth_, interHeight_, interWidth_, interHeight_,
                                                  plane == 1, *region)
                                  : PlaneGeometry{};
        if (!geometryValid(geo_[0][plane]) || (twoPass_ && !geometryValid(geo_[1][plane]))) return fail(Msg::BadOutputSize);
    }
    // A copy must find the whole output width in the region.
    if (!resizeNeeded_)
        for (int plane = 0; plane < 2; ++plane)
            if (geo_[0][plane].outputWidth > geo_[0][plane].regionColumns) return fail(Msg::BadOutputSize);

    lumaFill_ = 16;
    if (lumFilter_) {
        // What the luminance filter makes of black, kept to a byte.
        double black = std::trunc(lumGain_ * 16 / 128.0 + lumOffset_);
        lumaFill_ = static_cast<int>(std::clamp(black, 0.0, 255.0));
    }

    if (resizeNeeded_) {
        int columns = 0;
        for (int pass = 0; pass < (twoPass_ ? 2 : 1); ++pass)
            for (int plane = 0; plane < 2; ++plane) {
                columns = std::max({columns, geo_[pass][plane].outputWidth, geo_[pass][plane].regionColumns});
                if (!buildColumns(pass, plane)) return fail(Msg::OutOfMemory);
            }
        scratch_ = new (std::nothrow) Scratch;
        if (!scratch_ || !scratch_->allocate(columns)) return fail(Msg::OutOfMemory);
        if (twoPass_) {
            intermediate_ = static_cast<std::uint8_t*>(
                alignedAlloc(static_cast<std::size_t>(interWidth_) * interHeight_, true));
            if (!intermediate_) return fail(Msg::OutOfMemory);
        }
    }
    ready_ = true;
    return true;
}

bool PictureFit::buildColumns(int pass, int plane) {
    const PlaneGeometry& g = geo_[pass][plane];
    auto* c = new (std::nothrow) Columns;
    columns_[pass][plane] = c;
    const std::size_t w = g.outputWidth;
    if (!c || !c->nearest.allocate(w) || !c->index2.allocate(w) || !c->frac16.allocate(w) ||
        !c->frac15.allocate(w) || !c->index4.allocate(w) || !c->weight16.allocate(4 * w) ||
        !c->weight14.allocate(4 * w))
        return false;
    const int cols = g.regionColumns;
    int lo = cols, hi = 0;
    for (std::size_t i = 0; i < w; ++i) {
        std::int64_t x = g.horizontalStart + static_cast<std::int64_t>(i) * g.horizontalStep;
        int xi = static_cast<int>(x >> 16);
        int f = static_cast<int>(x & 0xFFFF);
        // The geometry keeps every tap inside the region; the clamps only
        // guard against positions a future change could push past its edge.
        int nearest = xi + static_cast<int>((x >> 15) & 1);
        c->nearest[i] = std::clamp(nearest, 0, cols - 1);
        int x2 = xi, f2 = f;
        if (x2 > cols - 2) x2 = cols - 2, f2 = 0xFFFF;
        c->index2[i] = x2;
        c->frac16[i] = f2;
        c->frac15[i] = static_cast<std::int16_t>(f2 >> 1);
        c->index4[i] = std::clamp(xi - 1, 0, cols - 4);
        cubicWeights(f, &c->weight16[4 * i]);
        cubicWeights14(f, &c->weight14[4 * i]);
        lo = std::min({lo, c->index2[i], c->index4[i]});
        hi = std::max({hi, c->index2[i] + 2, c->index4[i] + 4});
    }
    c->spanStart = std::min(lo, hi);
    c->spanEnd = hi;
    return true;
}

void PictureFit::copyPlane(const PlaneGeometry& g, const std::uint8_t* src, int srcStride, std::uint8_t* dst,
                           int dstStride, int fill) {
    const int w = g.outputWidth;
    for (int j = 0; j < g.outputHeight; ++j) {
        std::uint8_t* out = dst + static_cast<std::ptrdiff_t>(j) * dstStride;
        int k = j - g.firstRow;
        if (j >= g.firstRow && j < g.endRow && k < g.regionRows)
            std::memcpy(out, src + static_cast<std::ptrdiff_t>(k) * srcStride, w);
        else
            std::memset(out, fill, w);
    }
}

void PictureFit::resamplePlane(int pass, int plane, const std::uint8_t* src, int srcStride, std::uint8_t* dst,
                               int dstStride, int filter, int fill) {
    const PlaneGeometry& g = geo_[pass][plane];
    const Columns& c = *columns_[pass][plane];
    Scratch& s = *scratch_;
    const int w = g.outputWidth;
    const int rows = g.regionRows;
    auto outRow = [&](int j) { return dst + static_cast<std::ptrdiff_t>(j) * dstStride; };
    auto srcRow = [&](int y) { return src + static_cast<std::ptrdiff_t>(std::clamp(y, 0, rows - 1)) * srcStride; };

    for (int j = 0; j < g.firstRow; ++j) std::memset(outRow(j), fill, w);
    for (int j = g.endRow; j < g.outputHeight; ++j) std::memset(outRow(j), fill, w);

    s.rows16.reset();
    const int span0 = c.spanStart, span = c.spanEnd - c.spanStart;

    // Two-tap rows: horizontal first (filter 2) or vertical first (filter 3).
    auto twoTapH = [&](int y, int u, std::uint8_t* out) {
        int y0 = std::min(y, rows - 1), y1 = std::min(y + 1, rows - 1);
        int keep[2] = {y0, y1};
        auto make = [&](int r, std::int16_t* buf) { kernels_.horizontal2(srcRow(r), c.index2.data(), c.frac15.data(), buf, w); };
        const std::int16_t* h0 = s.rows16.fetch(y0, keep, 2, make);
        const std::int16_t* h1 = s.rows16.fetch(y1, keep, 2, make);
        kernels_.vertical2Final(h0, h1, u >> 1, out, w);
    };
    auto twoTapV = [&](int y, int u, std::uint8_t* out) {
        kernels_.vertical2(srcRow(y) + span0, srcRow(y + 1) + span0, u >> 1, s.line16 + span0, span);
        kernels_.horizontal2Final(s.line16, c.index2.data(), c.frac15.data(), out, w);
    };
    // Cubic rows need y - 1 .. y + 2: above the second row and in the last
    // two rows the two-tap filter stands in.
    auto cubicRow = [&](std::int64_t t, int y) { return t > 65536 && y + 2 <= rows - 1; };

    std::int64_t t = 0;
    for (int j = g.firstRow; j < g.endRow; ++j, t += g.verticalStep) {
        const int y = static_cast<int>(t >> 16);
        const int u = static_cast<int>(t & 0xFFFF);
        std::uint8_t* out = outRow(j);
        switch (filter) {
        case 0: {
            const std::uint8_t* p = srcRow(y);
            for (int i = 0; i < w; ++i) out[i] = p[c.nearest[i]];
            break;
        }
        case 1:
            kernels_.exactVertical2(srcRow(y) + span0, srcRow(y + 1) + span0, u, s.line32 + span0, span);
            kernels_.exactHorizontal2(s.line32, c.index2.data(), c.frac16.data(), out, w);
            break;
        case 2: twoTapH(y, u, out); break;
        case 3: twoTapV(y, u, out); break;
        case 5: {
            if (!cubicRow(t, y)) {
                twoTapH(y, u, out);
                break;
            }
            const std::uint8_t* r4[4];
            for (int k = 0; k < 4; ++k) r4[k] = srcRow(y - 1 + k) + span0;
            std::uint16_t wy[4];
            cubicWeights(u, wy);
            kernels_.exactVertical4(r4, wy, s.line32 + span0, span);
            kernels_.exactHorizontal4(s.line32, c.index4.data(), c.weight16.data(), out, w);
            break;
        }
        case 6: {
            if (!cubicRow(t, y)) {
                twoTapV(y, u, out);
                break;
            }
            const std::uint8_t* r4[4];
            for (int k = 0; k < 4; ++k) r4[k] = srcRow(y - 1 + k) + span0;
            std::int16_t wy[4];
            cubicWeights14(u, wy);
            kernels_.vertical4(r4, wy, s.line16 + span0, span);
            kernels_.horizontal4Final(s.line16, c.index4.data(), c.weight14.data(), out, w);
            break;
        }
        default: break;  // not reached: setup admits no other filter
        }
    }
}

bool PictureFit::fit(const FitPictureIn& src, const FitPictureOut& dst) {
    if (!ready_ && sourceWidth_ == 0) {
        reportError(errorText(Msg::BadOutputSize));
        return false;
    }
    const FitPlaneIn& luma = src.plane[0];
    if (!ready_ || luma.width != sourceWidth_ || luma.height != sourceHeight_) {
        // A picture of a new size (or a geometry that failed before): the
        // geometry follows the picture.
        if (!compute(luma.width, luma.height, chromaFormat_, width_, height_)) return false;
    }
    for (int p = 0; p < 3; ++p) {
        const FitPlaneIn& in = src.plane[p];
        const FitPlaneOut& out = dst.plane[p];
        int sw = p ? chromaWidth(sourceWidth_, chromaFormat_) : sourceWidth_;
        int sh = p ? chromaHeight(sourceHeight_, chromaFormat_) : sourceHeight_;
        int w = p ? chromaWidth(width_, chromaFormat_) : width_;
        int h = p ? chromaHeight(height_, chromaFormat_) : height_;
        if (!in.data || in.width != sw || in.height != sh || in.stride < sw || !out.data || out.width != w ||
            out.height != h || out.stride < w) {
            reportError(errorText(Msg::BadOutputSize));
            return false;
        }
    }

    for (int p = 0; p < 3; ++p) {
        const int plane = p ? 1 : 0;
        const int fill = p ? kChromaFill : lumaFill_;
        const FitPlaneIn& in = src.plane[p];
        const FitPlaneOut& out = dst.plane[p];
        const PlaneGeometry& g0 = geo_[0][plane];
        const std::uint8_t* region = in.data + g0.regionLeft + static_cast<std::ptrdiff_t>(g0.regionTop) * in.stride;
        if (!resizeNeeded_) {
            copyPlane(g0, region, in.stride, out.data, out.stride, fill);
        } else if (twoPass_) {
            const int f = filter_ - 6;  // 7, 8, 9, 11, 12 run the arithmetic of 1, 2, 3, 5, 6
            resamplePlane(0, plane, region, in.stride, intermediate_, g0.outputWidth, f, fill);
            resamplePlane(1, plane, intermediate_, geo_[1][plane].sourceWidth, out.data, out.stride, f, fill);
        } else {
            int f = filter_;
            if (p) f = filter_ == 5 ? 2 : filter_ == 6 ? 3 : filter_;
            resamplePlane(0, plane, region, in.stride, out.data, out.stride, f, fill);
        }
    }
    return true;
}

DisplayAspect codedDisplayAspect(bool mpeg2, int code, int width, int height) {
    if (width <= 0 || height <= 0) return {};
    long long n = 0, d = 0;
    if (mpeg2) {
        static constexpr int kDar[5][2] = {{0, 0}, {0, 0}, {4, 3}, {16, 9}, {221, 100}};
        if (code < 1 || code > 4) return {};
        if (code == 1) {
            n = width, d = height;
        } else {
            n = kDar[code][0], d = kDar[code][1];
        }
    } else {
        // Sample height/width in ten-thousandths: the display is
        // width x 10000 to height x that.
        static constexpr int kPel[15] = {0,    10000, 6735, 7031,  7615,  8055,  8437, 8935,
                                         9375, 9815,  10255, 10695, 11250, 11575, 12015};
        if (code < 1 || code > 14) return {};
        n = 10000LL * width;
        d = static_cast<long long>(kPel[code]) * height;
    }
    const long long g = std::gcd(n, d);
    n /= g, d /= g;
    if (n > 65535 || d > 65535) return nearestRatio(double(n) / double(d), 65535);
    return {int(n), int(d)};
}

DisplayAspect fittedDisplayAspect(const OutputSettings& out, DisplayAspect source) {
    if (out.Ratio >= 0 && out.Ratio <= 2) return {4, 3};
    if (out.Ratio == 5) return {};
    if (!source.known() || out.Ratio != 4) return source;
    const CropSettings& c = out.crop;
    const double w = c.x2 - c.x1, h = c.y2 - c.y1;
    if (!(w > 0) || !(h > 0)) return source;
    return nearestRatio(double(source.num) / source.den * w / h, 65535);
}

DisplayAspect nearestRatio(double value, int limit) {
    if (!(value > 0) || limit < 1) return {};
    // Every denominator in turn (at most 65535 of them, once per
    // conversion); the smallest terms win a tie.
    DisplayAspect best{};
    double bestError = std::numeric_limits<double>::infinity();
    for (int k = 1; k <= limit; ++k) {
        const double h = std::clamp(std::round(value * k), 1.0, double(limit));
        const double e = std::fabs(h / k - value);
        if (e < bestError) bestError = e, best = {int(h), k};
        if (e == 0) break;
    }
    return best;
}

CropSettings trueShapeCrop(const PictureArea& area, int sw, int sh, double sourceAspect, double outputAspect) {
    if (sw <= 0 || sh <= 0 || !(outputAspect > 0)) return {};
    // The fit rounds a row toward zero after adding 1, then down to even:
    // half a row less than these rows gives them back, above the source as
    // well; columns it rounds down to 4 after adding 1.
    auto crop = [sw, sh](int left, int top, int right, int bottom) {
        return CropSettings{double(left) / sw, (top - 0.5) / sh, double(right) / sw, (bottom - 0.5) / sh};
    };
    // The display width of one source sample to its height.
    const double sample = sourceAspect > 0 ? sourceAspect * sh / sw : 1.0;
    auto even = [](double v) { return 2 * static_cast<int>(std::lround(v / 2)); };
    auto fours = [](double v) { return 4 * static_cast<int>(std::lround(v / 4)); };
    const int widest = sw & ~3;
    int left = std::clamp((area.left + 3) & ~3, 0, widest), right = std::clamp(area.right & ~3, 0, widest);
    int top = std::clamp((area.top + 1) & ~1, 0, sh), bottom = std::clamp(area.bottom & ~1, 0, sh);
    if (right - left < 8 || bottom - top < 8) return {};
    // A shape within this of the output's is taken as it is: a stretch of
    // a per cent or two does not show, a bar column left at a side would.
    constexpr double kSameShape = 0.02;
    const double shape = (right - left) * sample / (bottom - top);
    if (std::fabs(shape / outputAspect - 1) <= kSameShape) return crop(left, top, right, bottom);
    bool rowsFromWidth = shape >= outputAspect;
    if (!rowsFromWidth) {
        // Narrower than the output: columns at the sides, as far as the source goes.
        const int columns = std::min(fours((bottom - top) * outputAspect / sample), widest);
        left = std::clamp(fours((left + right - columns) / 2.0), 0, widest - columns);
        right = left + columns;
        rowsFromWidth = columns == widest && widest * sample / (bottom - top) < outputAspect;
    }
    if (rowsFromWidth) {
        const int rows = even((right - left) * sample / outputAspect);
        top = even((top + bottom - rows) / 2.0);
        bottom = top + rows;
    }
    return crop(left, top, right, bottom);
}

std::string cropText(const CropSettings& crop) {
    char text[120];
    std::snprintf(text, sizeof text, "x1 %.4f, y1 %.4f, x2 %.4f, y2 %.4f", crop.x1, crop.y1, crop.x2, crop.y2);
    return text;
}

}  // namespace qorva
