#pragma once
// DVD subpicture units: collected from the packets of the selected stream,
// decoded into an overlay of four planes the size of the picture, shown by
// the frame post-processing between a start and an end time.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace qorva {

// 16 entries of (Y, Cr, Cb), as the title's StreamTable keeps them.
using SubpicturePalette = std::array<std::array<std::uint8_t, 3>, 16>;

// Entry 0 (0, 128, 128), entries 1-15 (255, 128, 128): black and white.
SubpicturePalette defaultSubpicturePalette();

class SubpictureDecoder {
public:
    // Overlay planes of width x height (the coded picture size), made when
    // the first unit arrives (a unit finding no memory decodes to nothing);
    // clears them. Returns false when the size is not positive or too large.
    bool open(int width, int height);

    // The palette of the next decoded unit: the title's when `useTitlePalette`
    // (the SubColor setting), otherwise the defaults.
    void setPalette(const SubpicturePalette& titlePalette, bool useTitlePalette);
    // Seconds that display times count from: the time stamp of the unit's
    // first packet on the stream clock. Taken when a unit completes.
    void setBaseTime(double seconds) { baseTime_ = seconds; }

    // Payload of one packet of the selected stream. A unit is decoded as soon
    // as all its bytes are in; bytes past it start the next unit. A unit whose
    // header is impossible (size below 4, control offset outside it) is dropped.
    void append(const std::uint8_t* bytes, std::size_t length);
    // Clears the overlay and the collection (open and seek).
    void reset();
    // Called when a unit is complete, before it replaces the decoded one,
    // with its start time: pictures before it are done with the old one.
    void setBeforeUnit(std::function<void(double start)> f) { beforeUnit_ = std::move(f); }

    bool hasPicture() const { return decoded_ && firstLine_ <= lastLine_; }
    double startTime() const { return startTime_; }
    double endTime() const { return endTime_; }
    // First and last overlay line holding a non-transparent pixel (first >
    // last when there is none).
    int firstLine() const { return firstLine_; }
    int lastLine() const { return lastLine_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // Overlay planes, width x height each: alpha 0..240, Y, and the chroma
    // values for the U (Cb) and V (Cr) planes.
    const std::uint8_t* alpha() const { return planes_.data(); }
    const std::uint8_t* luma() const { return planes_.data() + planeSize(); }
    const std::uint8_t* vSource() const { return planes_.data() + 2 * planeSize(); }
    const std::uint8_t* uSource() const { return planes_.data() + 3 * planeSize(); }
    // Units decoded since open (for diagnostics and tests).
    int unitsDecoded() const { return unitsDecoded_; }

private:
    std::size_t planeSize() const { return static_cast<std::size_t>(width_) * height_; }
    bool makePlanes();  // false when there is no size or no memory
    void decodeUnit(const std::uint8_t* unit, std::size_t size);
    void decodeField(const std::uint8_t* unit, std::size_t size, std::size_t offset, int firstRow);

    int width_ = 0, height_ = 0;
    std::vector<std::uint8_t> planes_;  // alpha, Y, V source, U source
    SubpicturePalette palette_ = defaultSubpicturePalette();
    std::vector<std::uint8_t> collect_;  // bytes of the unit being collected
    double baseTime_ = 0;
    std::function<void(double)> beforeUnit_;

    // State of the decoded unit.
    bool decoded_ = false;
    double startTime_ = 0, endTime_ = 0;
    int firstLine_ = 1, lastLine_ = 0;
    int unitsDecoded_ = 0;
    // Display control values: colour and contrast per pixel value 0..3, area.
    std::uint8_t colour_[4] = {0, 1, 2, 3};
    std::uint8_t contrast_[4] = {0, 15, 15, 15};
    int x1_ = 0, x2_ = -1, y1_ = 0, y2_ = -1;
};

}  // namespace qorva
