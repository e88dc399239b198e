#pragma once
// Finding the black bars burnt into a title's pictures: a wide film
// letterboxed inside a 16:9 frame, a 4:3 picture pillarboxed in one, the few
// black lines and columns many discs leave at the edges. A few dozen pictures
// spread over the title are looked at. The picture's core is where enough of
// them show light reaching both outer parts of a row (or a column), so that
// subtitles or logos in a bar (light in the middle, or at one side only) are
// not taken for it; from there it grows through the lines that show light
// anywhere, a dim corner of a dark film too, up to a black gap. Dark scenes
// and fades show no light and count for nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/picture_fit.h"
#include "decoder/decoder_session.h"

namespace qorva {

struct TitleFacts;

// A luma plane to look at: width x height bytes, rows `stride` bytes apart.
struct LumaView {
    const std::uint8_t* data = nullptr;
    int width = 0, height = 0, stride = 0;
};

struct BlackBarsFound {
    int sourceWidth = 0, sourceHeight = 0;
    int pictures = 0;  // pictures looked at
    int lit = 0;       // of them, bright enough to show where the picture is
    // The picture inside the bars; none when no picture was bright enough
    // (or what showed light was too small to be the picture).
    std::optional<PictureArea> area;
    // Bars were found: the picture is smaller than the source's.
    bool bars() const { return area && *area != PictureArea{0, 0, sourceWidth, sourceHeight}; }
};

class BlackBarDetector {
public:
    // Luma above this is light; bars are coded at 16 with a little noise
    // and ringing, and a scene this dark says nothing about the edges.
    static constexpr int kBlack = 32;
    // The outer parts of a row or a column: an eighth of its length each.
    static constexpr int kBands = 8;

    // Takes one picture. One of another size than the first is left out
    // (false), as is a missing or empty one.
    bool add(const LumaView& picture);
    BlackBarsFound find() const;
    int pictures() const { return pictures_; }

private:
    struct Range {
        int first = 0, end = 0;
        bool empty() const { return end <= first; }
    };
    // Per row (per column when `columns`): lit in at least `votes` pictures
    // within `along`: anywhere when `bothSides` is false, else in both of
    // its outer eighths.
    std::vector<char> litLines(bool columns, Range along, bool bothSides, int votes) const;
    // The picture's rows (columns) within `along`: those lit at both sides,
    // grown outwards through lines lit anywhere.
    Range edges(bool columns, Range along, int votes) const;

    int width_ = 0, height_ = 0;
    int pictures_ = 0;
    // One byte per pixel, 1 where light, of each picture bright enough to use.
    std::vector<std::vector<std::uint8_t>> lit_;
};

// Samples `count` pictures spread evenly over the title the decoder has open
// (at the I picture after each time's sector; each picture once) and finds
// the bars. The decoder is left positioned anywhere: callers seek before
// they decode. Pictures that cannot be had are left out.
BlackBarsFound findBlackBars(DecoderSession& decoder, const TitleFacts& title, int count = 32);

// "top 72, bottom 70, left 0, right 0: the picture is 720x434 of 720x576
// (2.36:1)" --
// what was found, as the front ends show it; `sourceAspect` is the source's
// display aspect (0: not known, the picture's shape is then not given).
std::string blackBarsText(const BlackBarsFound& found, double sourceAspect);

}  // namespace qorva
