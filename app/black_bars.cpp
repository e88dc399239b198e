#include "app/black_bars.h"

#include <algorithm>
#include <cstdio>

#include "app/conversion_plan.h"
#include "dvd/title_time.h"

namespace qorva {

namespace {

// Light pixels a stretch of `length` needs to count as lit: a couple of
// stray pixels (noise, ringing next to the picture's edge) do not.
int enough(int length) { return std::max(2, length / 64); }

// A picture with less light than this (per thousand pixels) is a dark scene
// or a fade: it shows nothing of where the picture ends.
constexpr std::size_t kDarkPerMille = 10;

}  // namespace

bool BlackBarDetector::add(const LumaView& p) {
    if (!p.data || p.width < kBands || p.height < kBands || p.stride < p.width) return false;
    if (width_ == 0) width_ = p.width, height_ = p.height;
    if (p.width != width_ || p.height != height_) return false;
    ++pictures_;
    std::vector<std::uint8_t> lit(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
    std::size_t count = 0;
    for (int y = 0; y < height_; ++y) {
        const std::uint8_t* row = p.data + static_cast<std::size_t>(y) * static_cast<std::size_t>(p.stride);
        std::uint8_t* out = lit.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
        for (int x = 0; x < width_; ++x) count += (out[x] = row[x] > kBlack ? 1 : 0);
    }
    if (count * 1000 >= lit.size() * kDarkPerMille) lit_.push_back(std::move(lit));
    return true;
}

BlackBarDetector::Range BlackBarDetector::extent(bool columns, Range along, bool bothSides, int votes) const {
    const int lines = columns ? width_ : height_;
    const std::size_t step = columns ? static_cast<std::size_t>(width_) : 1;  // along a line
    const std::size_t next = columns ? 1 : static_cast<std::size_t>(width_);  // to the next line
    // The stretches of each line that must show light: the whole of `along`,
    // or its two outer eighths.
    const int band = bothSides ? std::max(1, (along.end - along.first) / kBands) : along.end - along.first;
    const Range parts[2] = {{along.first, along.first + band}, {along.end - band, along.end}};
    const int partCount = bothSides ? 2 : 1;
    Range found{lines, 0};
    for (int line = 0; line < lines; ++line) {
        int seen[2] = {0, 0};
        for (const std::vector<std::uint8_t>& picture : lit_) {
            const std::uint8_t* base = picture.data() + static_cast<std::size_t>(line) * next;
            for (int k = 0; k < partCount; ++k) {
                int light = 0;
                for (int at = parts[k].first; at < parts[k].end; ++at) light += base[static_cast<std::size_t>(at) * step];
                seen[k] += light >= enough(band);
            }
        }
        if (seen[0] >= votes && (!bothSides || seen[1] >= votes)) {
            found.first = std::min(found.first, line);
            found.end = line + 1;
        }
    }
    return found;
}

BlackBarsFound BlackBarDetector::find() const {
    BlackBarsFound f;
    f.sourceWidth = width_;
    f.sourceHeight = height_;
    f.pictures = pictures_;
    f.lit = static_cast<int>(lit_.size());
    if (lit_.empty()) return f;
    // Light in a line of one picture (a flash, a caption) is not the picture;
    // the picture's own lines show it in an eighth of the pictures at least.
    const int votes = std::max(f.lit >= 2 ? 2 : 1, f.lit / 8);
    // First where anything shows light, a subtitle or a logo in a bar too;
    // then, twice, the rows within the columns found and the columns within
    // those rows, where light reaches both outer eighths. Where no line does
    // (a picture dark at one side all through), the extent before stands.
    Range rows = extent(false, {0, width_}, false, votes);
    Range columns = extent(true, {0, height_}, false, votes);
    if (rows.empty() || columns.empty()) return f;
    for (int pass = 0; pass < 2; ++pass) {
        if (const Range r = extent(false, columns, true, votes); !r.empty()) rows = r;
        if (const Range c = extent(true, rows, true, votes); !c.empty()) columns = c;
    }
    // Light in a corner of a black title is no picture.
    if ((rows.end - rows.first) * 4 < height_ || (columns.end - columns.first) * 4 < width_) return f;
    f.area = PictureArea{columns.first, rows.first, columns.end, rows.end};
    return f;
}

BlackBarsFound findBlackBars(DecoderSession& decoder, const TitleFacts& title, int count) {
    BlackBarDetector detector;
    std::vector<double> taken;  // clocks of the pictures looked at
    for (int k = 0; title.title && title.seconds > 0 && k < count; ++k) {
        // The middle of each of `count` equal parts of the title.
        const double t = (k + 0.5) * title.seconds / count;
        const std::int64_t sector = timeToSector(*title.title, title.seconds, t);
        if (sector < 0 || !decoder.seek(static_cast<std::uint32_t>(sector), false)) continue;
        FrameDescriptor f;
        int w = 0, h = 0;
        // Times close together in a short title find the same I picture.
        if (!decoder.peekFrame(f, w, h) || std::find(taken.begin(), taken.end(), f.clock) != taken.end()) continue;
        taken.push_back(f.clock);
        detector.add({f.y, f.width, f.height, f.width});
    }
    BlackBarsFound found = detector.find();
    if (found.sourceWidth == 0) found.sourceWidth = title.width, found.sourceHeight = title.height;
    return found;
}

std::string blackBarsText(const BlackBarsFound& found, double sourceAspect) {
    char text[200];
    if (!found.area) {
        std::snprintf(text, sizeof text, "none found: no picture of the %d looked at was bright enough to show them",
                      found.pictures);
        return text;
    }
    const PictureArea& a = *found.area;
    if (!found.bars()) {
        std::snprintf(text, sizeof text, "none: the picture fills the whole %dx%d", found.sourceWidth,
                      found.sourceHeight);
        return text;
    }
    std::snprintf(text, sizeof text, "top %d, bottom %d, left %d, right %d: the picture is %dx%d of %dx%d", a.top,
                  found.sourceHeight - a.bottom, a.left, found.sourceWidth - a.right, a.width(), a.height(),
                  found.sourceWidth, found.sourceHeight);
    std::string s = text;
    if (sourceAspect > 0) {
        const double shape = sourceAspect * a.width() / found.sourceWidth * found.sourceHeight / a.height();
        std::snprintf(text, sizeof text, " (%.2f:1)", shape);
        s += text;
    }
    return s;
}

}  // namespace qorva
