#include "decoder/subpicture_decoder.h"

#include <algorithm>
#include <cstring>

namespace qorva {
namespace {

// Display control delays count in units of 1024 / 90000 s, taken as 1/88 s.
constexpr double kDelayUnit = 1.0 / 88.0;
// A unit stays up this long after the delay of its last control sequence.
constexpr double kEndExtra = 0.3;

// Bounded reader over one unit: past the end it gives zeros and notes it.
class UnitReader {
public:
    UnitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte(std::size_t pos) {
        if (pos < size_) return data_[pos];
        overrun_ = true;
        return 0;
    }
    unsigned be16(std::size_t pos) { return (byte(pos) << 8) | byte(pos + 1); }
    bool overrun() const { return overrun_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    bool overrun_ = false;
};

// Nibble reader for the run-length coded pixel data of one field.
class NibbleReader {
public:
    NibbleReader(UnitReader& r, std::size_t offset) : r_(r), pos_(2 * offset) {}
    unsigned next() {
        const std::uint8_t b = r_.byte(pos_ >> 1);
        const unsigned n = (pos_ & 1) ? (b & 15) : (b >> 4);
        ++pos_;
        return n;
    }
    void alignToByte() { pos_ = (pos_ + 1) & ~std::size_t{1}; }
    std::size_t bytePos() const { return pos_ >> 1; }

private:
    UnitReader& r_;
    std::size_t pos_;
};

}  // namespace

SubpicturePalette defaultSubpicturePalette() {
    SubpicturePalette p;
    p[0] = {0, 128, 128};
    for (int i = 1; i < 16; ++i) p[i] = {255, 128, 128};
    return p;
}

bool SubpictureDecoder::open(int width, int height) {
    width_ = height_ = 0;
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096) {
        planes_ = {};
        return false;
    }
    // Most titles are decoded without subtitles: the planes are made when
    // the first unit arrives. A size already there is kept.
    if (planes_.size() != 4 * static_cast<std::size_t>(width) * height) planes_ = {};
    width_ = width;
    height_ = height;
    reset();
    return true;
}

bool SubpictureDecoder::makePlanes() {
    if (!planes_.empty()) return true;
    if (width_ <= 0 || height_ <= 0) return false;
    try {
        planes_.resize(4 * planeSize());
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void SubpictureDecoder::setPalette(const SubpicturePalette& titlePalette, bool useTitlePalette) {
    palette_ = useTitlePalette ? titlePalette : defaultSubpicturePalette();
}

void SubpictureDecoder::reset() {
    collect_.clear();
    if (!planes_.empty()) std::memset(planes_.data(), 0, planeSize());
    decoded_ = false;
    firstLine_ = 1;
    lastLine_ = 0;
    startTime_ = endTime_ = 0;
}

void SubpictureDecoder::append(const std::uint8_t* bytes, std::size_t length) {
    if (bytes && length) collect_.insert(collect_.end(), bytes, bytes + length);
    while (collect_.size() >= 4) {
        const std::size_t unitSize = (collect_[0] << 8) | collect_[1];
        const std::size_t control = (collect_[2] << 8) | collect_[3];
        if (unitSize < 4 || control + 4 > unitSize) {
            // Not a unit header: nothing after it can be trusted either.
            collect_.clear();
            return;
        }
        if (collect_.size() < unitSize) return;
        if (beforeUnit_) beforeUnit_(baseTime_ + ((collect_[control] << 8) | collect_[control + 1]) * kDelayUnit);
        decodeUnit(collect_.data(), unitSize);
        collect_.erase(collect_.begin(), collect_.begin() + static_cast<std::ptrdiff_t>(unitSize));
    }
}

void SubpictureDecoder::decodeUnit(const std::uint8_t* unit, std::size_t size) {
    UnitReader r(unit, size);
    std::size_t pos = r.be16(2);
    std::size_t topOffset = 0, bottomOffset = 0;
    bool haveOffsets = false, first = true;
    unsigned lastDelay = 0;
    // The chain of display control sequences: delay, next, commands to 0xFF.
    // It ends at a sequence pointing at itself, past the unit or backwards
    // (a backward pointer would loop).
    for (;;) {
        if (pos + 4 > size) break;
        const unsigned delay = r.be16(pos);
        const std::size_t next = r.be16(pos + 2);
        if (first) startTime_ = baseTime_ + delay * kDelayUnit;
        first = false;
        lastDelay = delay;
        std::size_t p = pos + 4;
        bool more = true;
        while (more && p < size) {
            const std::uint8_t cmd = r.byte(p++);
            switch (cmd) {
            case 0x00:  // forced start
            case 0x01:  // start display
            case 0x02:  // stop display
                break;
            case 0x03: {  // palette indices for pixel values 3, 2, 1, 0
                const std::uint8_t a = r.byte(p), b = r.byte(p + 1);
                colour_[3] = a >> 4;
                colour_[2] = a & 15;
                colour_[1] = b >> 4;
                colour_[0] = b & 15;
                p += 2;
                break;
            }
            case 0x04: {  // contrast, same order
                const std::uint8_t a = r.byte(p), b = r.byte(p + 1);
                contrast_[3] = a >> 4;
                contrast_[2] = a & 15;
                contrast_[1] = b >> 4;
                contrast_[0] = b & 15;
                p += 2;
                break;
            }
            case 0x05: {  // display area, 12 bits each: x1 x2 y1 y2
                const unsigned b0 = r.byte(p), b1 = r.byte(p + 1), b2 = r.byte(p + 2);
                const unsigned b3 = r.byte(p + 3), b4 = r.byte(p + 4), b5 = r.byte(p + 5);
                x1_ = static_cast<int>((b0 << 4) | (b1 >> 4));
                x2_ = static_cast<int>(((b1 & 15) << 8) | b2);
                y1_ = static_cast<int>((b3 << 4) | (b4 >> 4));
                y2_ = static_cast<int>(((b4 & 15) << 8) | b5);
                p += 6;
                break;
            }
            case 0x06:  // pixel data of the top and bottom field
                topOffset = r.be16(p);
                bottomOffset = r.be16(p + 2);
                haveOffsets = true;
                p += 4;
                break;
            case 0x07: {  // colour/contrast changes: skipped by their size field
                const std::size_t len = r.be16(p);
                if (len < 2) more = false;
                p += len;
                break;
            }
            default:  // 0xFF ends the sequence; an unknown command has no known size
                more = false;
                break;
            }
        }
        if (next <= pos || next >= size) break;
        pos = next;
    }
    endTime_ = baseTime_ + lastDelay * kDelayUnit + kEndExtra;

    if (makePlanes()) std::memset(planes_.data(), 0, planeSize());
    firstLine_ = 1;
    lastLine_ = 0;
    decoded_ = true;
    ++unitsDecoded_;
    if (!haveOffsets || x2_ < x1_ || y2_ < y1_ || planes_.empty()) return;
    decodeField(unit, size, topOffset, y1_);
    decodeField(unit, size, bottomOffset, y1_ + 1);
}

void SubpictureDecoder::decodeField(const std::uint8_t* unit, std::size_t size, std::size_t offset, int firstRow) {
    UnitReader r(unit, size);
    NibbleReader nib(r, offset);
    std::uint8_t* alpha = planes_.data();
    std::uint8_t* luma = alpha + planeSize();
    std::uint8_t* vsrc = alpha + 2 * planeSize();
    std::uint8_t* usrc = alpha + 3 * planeSize();

    auto put = [&](int row, int x0, int n, unsigned c) {
        if (row >= height_ || x0 >= width_) return;
        n = std::min(n, width_ - x0);
        const std::uint8_t a = static_cast<std::uint8_t>(contrast_[c] * 16);
        const auto& pal = palette_[colour_[c]];
        const std::size_t at = static_cast<std::size_t>(row) * width_ + x0;
        std::memset(alpha + at, a, n);
        std::memset(luma + at, pal[0], n);
        std::memset(vsrc + at, pal[1], n);  // Cr
        std::memset(usrc + at, pal[2], n);  // Cb
        if (a) {
            if (firstLine_ > lastLine_) firstLine_ = lastLine_ = row;
            firstLine_ = std::min(firstLine_, row);
            lastLine_ = std::max(lastLine_, row);
        }
    };

    int row = firstRow, x = x1_;
    while (row <= y2_ && !r.overrun()) {
        unsigned code = nib.next();
        bool endOfLine = false;
        if (code < 4) {
            code = (code << 4) | nib.next();
            if (code < 0x10) {
                code = (code << 4) | nib.next();
                if (code < 0x40) {
                    code = (code << 4) | nib.next();
                    endOfLine = code < 0x100;  // 0, 0: ends the line
                }
            }
        }
        const unsigned c = code & 3;
        if (endOfLine) {
            // The rest of the line takes this code's colour (transparent in
            // the usual case of colour 0 with contrast 0).
            put(row, x, x2_ - x + 1, c);
            row += 2;
            x = x1_;
            nib.alignToByte();
            continue;
        }
        int n = static_cast<int>(code >> 2);
        while (n > 0 && row <= y2_) {
            const int take = std::min(n, x2_ - x + 1);
            put(row, x, take, c);
            x += take;
            n -= take;
            if (x > x2_) {
                // A line ends here; a run that goes on past the edge carries
                // over to the next line of the field, else the next line
                // starts on a byte boundary.
                row += 2;
                x = x1_;
                if (n == 0) nib.alignToByte();
            }
        }
    }
}

}  // namespace qorva
