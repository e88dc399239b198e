// Black bars: the detector on made luma planes (letterbox, pillarbox, uneven
// edges, dark film, dark scenes, a fade, a subtitle or a logo in a bar, a
// corner of the picture dark all through, no bars, nothing bright), and the custom crop that shows what it found at its
// own shape, checked through the picture fit that applies it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "app/black_bars.h"
#include "app/picture_fit.h"
#include "base/lang.h"
#include "base/services.h"

namespace qorva {
namespace {

constexpr int kWidth = 360, kHeight = 288, kPictures = 24;

enum class Look {
    Bright,      // a textured picture, well lit
    DarkFilm,    // every picture dim: luma 18..57
    DarkScenes,  // two pictures in three almost black inside the picture too
    Fade,        // a fade from black over the whole title
    Subtitle,    // every other picture has a line of text in the bottom bar
    Logo,        // a bright mark in the top bar's left corner, in every picture
    DimCorner,   // the picture's bottom left corner black in every picture
    Black,       // nothing lit anywhere
};

// Picture k of a title whose picture is `area` of kWidth x kHeight; the bars
// are black with a little noise, as coded bars are.
std::vector<std::uint8_t> picture(const PictureArea& area, Look look, int k) {
    std::mt19937 rng(static_cast<unsigned>(k * 7919 + 1));
    std::vector<std::uint8_t> p(std::size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const bool inside = x >= area.left && x < area.right && y >= area.top && y < area.bottom;
            const int noise = static_cast<int>(rng() % 8);
            int v = 16 + noise;
            if (inside) {
                const int texture = static_cast<int>(rng() % 160);
                switch (look) {
                case Look::DarkFilm: v = 18 + texture / 4; break;
                case Look::DarkScenes: v = k % 3 ? 16 + texture / 16 : 48 + texture; break;
                case Look::Fade: v = 16 + (texture + 40) * k / kPictures; break;
                case Look::Black: break;
                case Look::DimCorner: v = x < area.left + 60 && y >= area.bottom - 30 ? 20 : 48 + texture; break;
                default: v = 48 + texture; break;
                }
            }
            const bool text = look == Look::Subtitle && k % 2 == 0 && y >= area.bottom + 8 && y < area.bottom + 24 &&
                              x >= kWidth / 4 && x < 3 * kWidth / 4 && (x + y) % 3 == 0;
            const bool logo = look == Look::Logo && y >= 4 && y < 20 && x >= 8 && x < 40;
            if (text || logo) v = 235;
            p[std::size_t(y) * kWidth + std::size_t(x)] = static_cast<std::uint8_t>(v);
        }
    return p;
}

TEST(BlackBarDetector, FindsThePictureInsideTheBars) {
    struct Case {
        const char* name;
        PictureArea area;
        Look look;
    };
    const Case cases[] = {
        {"2.35:1 letterboxed in 16:9", {0, 36, 360, 253}, Look::Bright},
        {"4:3 pillarboxed in 16:9", {45, 0, 315, 288}, Look::Bright},
        {"windowboxed", {40, 30, 321, 259}, Look::Bright},
        {"uneven edges of a few lines", {6, 2, 352, 285}, Look::Bright},
        {"a dark film", {0, 36, 360, 253}, Look::DarkFilm},
        {"dark scenes", {0, 36, 360, 253}, Look::DarkScenes},
        {"a fade", {45, 0, 315, 288}, Look::Fade},
        {"a subtitle in the bottom bar", {0, 36, 360, 253}, Look::Subtitle},
        {"a logo in the top bar", {0, 36, 360, 253}, Look::Logo},
        {"a dark corner at the picture's edge", {0, 36, 360, 253}, Look::DimCorner},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlackBarDetector d;
        for (int k = 0; k < kPictures; ++k) {
            const std::vector<std::uint8_t> p = picture(c.area, c.look, k);
            ASSERT_TRUE(d.add({p.data(), kWidth, kHeight, kWidth}));
        }
        const BlackBarsFound f = d.find();
        EXPECT_EQ(f.pictures, kPictures);
        ASSERT_TRUE(f.area);
        EXPECT_EQ(*f.area, c.area);
        EXPECT_TRUE(f.bars());
    }
}

TEST(BlackBarDetector, NoBarsNothingBrightAndPicturesItCannotUse) {
    const PictureArea whole{0, 0, kWidth, kHeight};
    BlackBarDetector full, black;
    for (int k = 0; k < kPictures; ++k) {
        const std::vector<std::uint8_t> p = picture(whole, Look::Bright, k), q = picture(whole, Look::Black, k);
        full.add({p.data(), kWidth, kHeight, kWidth});
        black.add({q.data(), kWidth, kHeight, kWidth});
    }
    const BlackBarsFound f = full.find();
    ASSERT_TRUE(f.area);
    EXPECT_EQ(*f.area, whole);
    EXPECT_FALSE(f.bars());
    EXPECT_EQ(blackBarsText(f, 16.0 / 9), "none: the picture fills the whole 360x288");

    const BlackBarsFound b = black.find();
    EXPECT_FALSE(b.area);
    EXPECT_EQ(b.lit, 0);
    EXPECT_FALSE(b.bars());
    EXPECT_NE(blackBarsText(b, 0).find("no picture of the 24"), std::string::npos);

    // Another size than the first, a missing plane: left out.
    const std::vector<std::uint8_t> small(64 * 64, 200);
    EXPECT_FALSE(full.add({small.data(), 64, 64, 64}));
    EXPECT_FALSE(full.add({nullptr, kWidth, kHeight, kWidth}));
    EXPECT_EQ(full.pictures(), kPictures);

    // Light in a small corner of a black title is not the picture.
    BlackBarDetector corner;
    const std::vector<std::uint8_t> p = picture({300, 250, 360, 288}, Look::Bright, 1);
    for (int k = 0; k < 4; ++k) corner.add({p.data(), kWidth, kHeight, kWidth});
    EXPECT_FALSE(corner.find().area);
}

TEST(BlackBarDetector, TheTextSaysWhatWasFound) {
    BlackBarsFound f;
    f.sourceWidth = 720, f.sourceHeight = 576, f.pictures = 32, f.lit = 30;
    f.area = PictureArea{0, 72, 720, 506};
    EXPECT_EQ(blackBarsText(f, 16.0 / 9), "top 72, bottom 70, left 0, right 0: the picture is 720x434 of 720x576 (2.36:1)");
}

// The crop is judged by what the fit makes of it: the source rectangle it
// maps (rows above 0 or below the source become bar rows of the output).
TEST(TrueShapeCrop, ThePictureKeepsItsShapeInTheOutput) {
    ASSERT_TRUE(parseLanguage(builtinLanguage(), process().primary).empty());
    struct Case {
        const char* name;
        PictureArea area;  // found in a 720x576 source
        double source, output;
        PictureArea region;  // what the fit maps
    };
    const double wide = 16.0 / 9, four = 4.0 / 3;
    const Case cases[] = {
        // 720 columns of 16:9 samples at 4:3 are 768 rows: 96 black rows above and below.
        {"2.35:1 in 16:9 to a 4:3 output", {0, 72, 720, 506}, wide, four, {0, -96, 720, 672}},
        // 536 columns (90 and 630 rounded inwards) are within 1 % of 4:3: taken as they are.
        {"4:3 pillarboxed in 16:9 to a 4:3 output", {90, 0, 630, 576}, wide, four, {92, 0, 628, 576}},
        {"2.35:1 in 16:9 to a 720x304 AVI", {0, 72, 720, 506}, wide, 720.0 / 304, {0, 72, 720, 506}},
        {"uneven edges of a 4:3 picture", {6, 2, 713, 573}, four, four, {8, 2, 712, 572}},
        // Wider than the AVI's 352x288: rows beyond the source.
        {"4:3 pillarboxed to a 352x288 AVI", {90, 0, 630, 576}, wide, 352.0 / 288, {92, -24, 628, 600}},
        // Narrower than 4:3: the source's own side bars make up the width.
        {"1.04:1 in 16:9 to a 4:3 output", {150, 0, 570, 576}, wide, four, {92, 0, 632, 576}},
        // A 4:3 source to a 2.35:1 AVI: the whole width, and rows cut to the shape.
        {"4:3 to a 640x272 AVI", {0, 0, 720, 576}, four, 640.0 / 272, {0, 126, 720, 452}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputSettings out;
        out.Ratio = 4;
        out.VideoResize = 2;
        out.crop = trueShapeCrop(c.area, 720, 576, c.source, c.output);
        PictureFit fit;
        ASSERT_TRUE(fit.setup(720, 576, 1, 352, 288, out, InputSettings{}));
        const PlaneGeometry& g = fit.geometry(0, 0);
        EXPECT_EQ(g.regionLeft, c.region.left);
        EXPECT_EQ(g.regionWidth, c.region.width());
        EXPECT_EQ(g.regionHeight, c.region.height());
        EXPECT_EQ(g.regionTop, std::max(0, c.region.top));
        EXPECT_EQ(g.firstRow, c.region.top < 0 ? int(-c.region.top / g.regionHeight * 288) : 0);
        // The region at the output's shape, or the picture's own within 2 %.
        const double shape = c.region.width() * (c.source * 576 / 720) / c.region.height();
        EXPECT_NEAR(shape / c.output, 1.0, 0.02);
    }
}

}  // namespace
}  // namespace qorva
