#pragma once
// The picture fit: brings every decoded picture to the working picture size,
// with the aspect conversion of `Ratio` (letterbox, medium, pan and scan,
// full, custom crop), the resampling filter of `VideoResize` and black bars.
// `setup` computes the geometry once per positioning of the decoder; `fit`
// then only resamples, once per frame.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "app/fit_kernels.h"
#include "base/settings.h"
#include "platform/cpu_features.h"

namespace qorva {

// One plane of a picture handed to the fit: width x height bytes, rows
// `stride` bytes apart (decoded pictures have stride = width).
struct FitPlaneIn {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};
struct FitPlaneOut {
    std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};
// Y, U, V.
struct FitPictureIn {
    std::array<FitPlaneIn, 3> plane;
};
struct FitPictureOut {
    std::array<FitPlaneOut, 3> plane;
};

// A picture's display aspect, width to height; 0:0 when not known.
struct DisplayAspect {
    int num = 0, den = 0;
    bool known() const { return num > 0 && den > 0; }
    double value() const { return known() ? static_cast<double>(num) / den : 0.0; }
    bool operator==(const DisplayAspect&) const = default;
};
// The display aspect a sequence header gives a picture of width x height:
// MPEG-2's aspect_ratio_information (1 square samples, 2 4:3, 3 16:9,
// 4 2.21:1), MPEG-1's sample height/width code (11172-2 table 2-D.3).
DisplayAspect codedDisplayAspect(bool mpeg2, int code, int width, int height);
// The display aspect of the picture the fit makes from a source of display
// aspect `source`: Ratio 0, 1 and 2 fit any source into a 4:3 frame; Full
// keeps the source's; a custom crop shows its share of the source's width
// and height; the true letterbox is not known here (the output's own shape,
// square samples in an AVI).
DisplayAspect fittedDisplayAspect(const OutputSettings& out, DisplayAspect source);
// The ratio nearest to `value` whose terms are at most `limit` (from the
// continued fraction's convergents and semiconvergents).
DisplayAspect nearestRatio(double value, int limit);

// Chroma plane size for a luma size and a chroma format (1 = 4:2:0 halved
// both ways, 3 = 4:4:4 full, any other value halved horizontally only).
inline int chromaWidth(int lumaWidth, int chromaFormat) { return chromaFormat == 3 ? lumaWidth : lumaWidth / 2; }
inline int chromaHeight(int lumaHeight, int chromaFormat) { return chromaFormat == 1 ? lumaHeight / 2 : lumaHeight; }

// Three planes of a working picture, owned (alignedAlloc), stride = width.
class FitFrameBuffer {
public:
    FitFrameBuffer() = default;
    ~FitFrameBuffer();
    FitFrameBuffer(const FitFrameBuffer&) = delete;
    FitFrameBuffer& operator=(const FitFrameBuffer&) = delete;
    // Returns false (nothing shown) when memory runs out or a size is not positive.
    bool allocate(int width, int height, int chromaFormat);
    void release();
    const FitPictureOut& picture() const { return out_; }
    FitPictureIn view() const;  // the same planes, for reading

private:
    FitPictureOut out_;
};

// Where one plane of one pass maps from and to. Positions are 16.16 fixed
// point; the first picture row samples region row 0.
struct PlaneGeometry {
    double regionWidth = 0;   // size of the source region mapped
    double regionHeight = 0;
    int outputWidth = 0;      // size of the plane written
    int outputHeight = 0;
    int sourceWidth = 0;      // plane size of the source (its row length)
    int sourceHeight = 0;
    int firstRow = 0;         // output rows before it are bar rows
    int endRow = 0;           // output rows from it on are bar rows
    int horizontalStart = 0;  // source x of the first output pixel
    int horizontalStep = 0;   // source x advance per output pixel
    int verticalStep = 0;     // source y advance per output row
    int sourceOffset = 0;     // bytes from the plane start to the region's first pixel
    // The same offset as a column and a row, for planes whose stride is not their width.
    int regionLeft = 0;
    int regionTop = 0;
    // Source rows readable from the offset (the region height after the
    // custom crop's clipping); sampling never goes below it.
    int regionRows = 0;
    int regionColumns = 0;  // likewise, source columns readable from the offset
};

// The display aspects (width / height of the picture as shown) the true
// letterbox (`Ratio` 5) fits between. 0: not known, and then the picture
// fills the output as `Ratio` 3 does.
struct FitAspect {
    double source = 0;
    double output = 0;
};

// The display aspect an output of `mpegStream` (0 VCD, 1 SVCD, 2 AVI) of
// width x height is shown at: VCD and SVCD are 4:3 pictures (16:9 for a
// `wide` SVCD), an AVI has square samples.
double outputDisplayAspect(int mpegStream, int width, int height, bool wide = false);

// The rows of a picture of `height` rows that a true letterbox gives the
// source's picture, [first, end): the source's shape in the output's, an
// even count centred from an even row, so that halved chroma rows fall on
// the same lines. The whole height when the source is not wider than the
// output or an aspect is not known.
struct LetterboxRows {
    int first = 0;
    int end = 0;
};
LetterboxRows trueLetterboxRows(int height, const FitAspect& aspect);

// The part of a source picture that holds the picture: columns [left,
// right), rows [top, bottom).
struct PictureArea {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const PictureArea&) const = default;
};

// The custom crop (`Ratio` 4) that shows `area` of a source of sw x sh
// pixels and display aspect `sourceAspect` (0: square samples) at its own
// shape in an output shown at `outputAspect`. The area's sides are rounded
// inwards to the fit's steps (columns by 4, rows by 2), so no bar is left at
// them. A picture wider than the output keeps its width and gets rows above
// and below (beyond the source they are black); a narrower one keeps its
// height and gets columns at the sides, from the source's own bars (the
// whole width at most, and then its top and bottom are cut to the shape).
CropSettings trueShapeCrop(const PictureArea& area, int sw, int sh, double sourceAspect, double outputAspect);
// "x1 0.0000, y1 -0.1675, x2 1.0000, y2 1.1658", as the front ends show a crop.
std::string cropText(const CropSettings& crop);

// The resampling kernel table: the cubic B-spline from -2 upward in steps
// of 1/32768, as 16-bit fractions of 65536. Built once per process.
inline constexpr int kFitKernelEntries = 140000;
const std::array<std::uint16_t, kFitKernelEntries>& fitKernelTable();

class PictureFit {
public:
    // The kernels are chosen here, once, from the processor features.
    explicit PictureFit(std::uint32_t cpuFlags = CpuFeatures::flags());
    ~PictureFit();
    PictureFit(const PictureFit&) = delete;
    PictureFit& operator=(const PictureFit&) = delete;

    // Computes the geometry for pictures of sourceWidth x sourceHeight in
    // `chromaFormat` fitted to width x height, from `Ratio`, `VideoResize` and
    // the crop of `out` and the luminance filter of `in` (the bar value).
    // Accepts outputs of 8 to 4096 and sources of 16 to 4096 in each
    // direction, `Ratio` 0 to 5 and `VideoResize` 0 to 12. `aspect` is what
    // `Ratio` 5 fits between. Returns true, or false after showing message 9
    // (or 3 when memory runs out).
    bool setup(int sourceWidth, int sourceHeight, int chromaFormat, int width, int height,
               const OutputSettings& out, const InputSettings& in, const FitAspect& aspect = {});

    // Fits one picture into `dst` (planes of the setup's output size, chroma
    // as the chroma format says; strides of at least the width). A picture of
    // another size than the setup's makes the fit compute the geometry again
    // first. Returns true, or false after showing message 9 when there is no
    // geometry, or a plane is missing or not of the size the geometry expects.
    bool fit(const FitPictureIn& src, const FitPictureOut& dst);

    // ---- what the setup computed ----
    bool twoPass() const { return twoPass_; }
    bool resizeNeeded() const { return resizeNeeded_; }
    int filter() const { return filter_; }  // VideoResize after 4 -> 5 and 10 -> 11
    int intermediateWidth() const { return interWidth_; }
    int intermediateHeight() const { return interHeight_; }
    int lumaFill() const { return lumaFill_; }
    double aspectFactor() const { return r_; }
    // pass 0: source to output (one pass) or to the intermediate; pass 1:
    // intermediate to output. plane 0 luma, 1 chroma.
    const PlaneGeometry& geometry(int pass, int plane) const { return geo_[pass][plane]; }

private:
    struct Columns;
    struct Scratch;

    // The part of the source picture that is mapped, in pixels.
    struct SourceRegion {
        double width = 0, height = 0;
        int left = 0, top = 0, bottom = 0;  // the custom crop's edges (Ratio 4)
    };

    bool compute(int sourceWidth, int sourceHeight, int chromaFormat, int width, int height);
    std::optional<SourceRegion> sourceRegion(int sourceWidth, int sourceHeight) const;
    PlaneGeometry planeGeometry(int ratio, int w, int h, double rw, double rh, int sw, int sh, bool chroma,
                                const SourceRegion& region) const;
    static bool geometryValid(const PlaneGeometry& g);
    bool buildColumns(int pass, int plane);
    void resamplePlane(int pass, int plane, const std::uint8_t* src, int srcStride, std::uint8_t* dst,
                       int dstStride, int filter, int fill);
    void copyPlane(const PlaneGeometry& g, const std::uint8_t* src, int srcStride, std::uint8_t* dst,
                   int dstStride, int fill);
    void freeBuffers();

    FitKernels kernels_{};

    // Settings kept for a new setup when the picture size changes.
    int ratio_ = 0;
    FitAspect aspect_{};
    int videoResize_ = 0;
    CropSettings crop_{};
    int lumFilter_ = 0, lumGain_ = 128, lumOffset_ = 0;

    bool ready_ = false;
    int sourceWidth_ = 0, sourceHeight_ = 0, chromaFormat_ = 1, width_ = 0, height_ = 0;
    double r_ = 1.0;
    LetterboxRows bars_{};  // Ratio 5: the picture rows of the first pass's output
    int filter_ = 0;
    bool twoPass_ = false;
    bool resizeNeeded_ = false;
    int interWidth_ = 0, interHeight_ = 0;
    int lumaFill_ = 16;
    PlaneGeometry geo_[2][2]{};
    Columns* columns_[2][2]{};
    std::uint8_t* intermediate_ = nullptr;
    Scratch* scratch_ = nullptr;
};

}  // namespace qorva
