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

std::vector<char> BlackBarDetector::litLines(bool columns, Range along, bool bothSides, int votes) const {
    const int lines = columns ? width_ : height_;
    const std::size_t step = columns ? static_cast<std::size_t>(width_) : 1;  // along a line
    const std::size_t next = columns ? 1 : static_cast<std::size_t>(width_);  // to the next line
    // The stretches of each line that must show light: the whole of `along`,
    // or its two outer eighths.
    const int band = bothSides ? std::max(1, (along.end - along.first) / kBands) : along.end - along.first;
    const Range parts[2] = {{along.first, along.first + band}, {along.end - band, along.end}};
    const int partCount = bothSides ? 2 : 1;
    std::vector<char> lit(static_cast<std::size_t>(lines), 0);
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
        lit[static_cast<std::size_t>(line)] = seen[0] >= votes && (!bothSides || seen[1] >= votes);
    }
    return lit;
}

BlackBarDetector::Range BlackBarDetector::edges(bool columns, Range along, int votes) const {
    auto span = [](const std::vector<char>& lit) {
        Range r{static_cast<int>(lit.size()), 0};
        for (int k = 0; k < static_cast<int>(lit.size()); ++k)
            if (lit[static_cast<std::size_t>(k)]) r.first = std::min(r.first, k), r.end = k + 1;
        return r;
    };
    const std::vector<char> anywhere = litLines(columns, along, false, votes);
    Range r = span(litLines(columns, along, true, votes));
    // No line lit at both sides (a picture dark at one side all through):
    // wherever there is light.
    if (r.empty()) return span(anywhere);
    // Outwards over gaps of at most kGap dark lines: the picture's last lines
    // may be dim, but a caption in a bar stands apart from it.
    constexpr int kGap = 2;
    const int lines = static_cast<int>(anywhere.size());
    for (int at = r.first - 1; at >= 0 && r.first - at <= kGap + 1; --at)
        if (anywhere[static_cast<std::size_t>(at)]) r.first = at;
    for (int at = r.end; at < lines && at - r.end < kGap + 1; ++at)
        if (anywhere[static_cast<std::size_t>(at)]) r.end = at + 1;
    return r;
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
    // The rows within the columns lit anywhere, the columns within those
    // rows, and once more each way within the other's edges.
    Range rows{0, height_}, columns{0, width_};
    for (int pass = 0; pass < 2; ++pass) {
        rows = edges(false, columns, votes);
        if (rows.empty()) return f;
        columns = edges(true, rows, votes);
        if (columns.empty()) return f;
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
