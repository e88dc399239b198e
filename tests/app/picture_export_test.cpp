// The picture export at every SIMD level against the decoder's pixel
// formats (the plain reference), bit for bit, on random planes and the
// extremes of the value range, at sizes that leave vector tails.
#include <gtest/gtest.h>

#include <random>

#include "app/picture_export.h"
#include "decoder/pixel_formats.h"
#include "tests/simd_levels.h"
#include "tests/support/test_util.h"

namespace qorva::test {
namespace {

TEST(PictureExport, EveryLevelMatchesThePixelFormats) {
    std::mt19937 rng(seedFor("PictureExport"));
    struct Size {
        int w, h;
    };
    for (const Size s : {Size{352, 288}, Size{33, 17}, Size{7, 5}, Size{1, 1}, Size{720, 2}}) {
        for (int fill = 0; fill < 3; ++fill) {
            const int cw = (s.w + 1) / 2, ch = (s.h + 1) / 2;
            std::vector<std::uint8_t> y(std::size_t(s.w) * s.h), u(std::size_t(cw) * ch), v(u.size());
            // Random values, then the corners of the range where the sums saturate.
            for (auto* plane : {&y, &u, &v})
                for (auto& b : *plane) b = fill == 0 ? std::uint8_t(rng()) : fill == 1 ? std::uint8_t(rng() & 1 ? 255 : 0) : 255;
            WorkingPicture p;
            p.plane[0] = y.data();
            p.plane[1] = u.data();
            p.plane[2] = v.data();
            p.width = s.w;
            p.height = s.h;
            const auto rgb32 = convertToRgb32(y.data(), u.data(), v.data(), s.w, s.h);
            const auto rgb24 = convertToRgb24(y.data(), u.data(), v.data(), s.w, s.h);
            for (const SimdLevel& level : simdLevels()) {
                SCOPED_TRACE(std::string(level.name) + " " + std::to_string(s.w) + "x" + std::to_string(s.h));
                PictureExport ex(level.flags);
                EXPECT_EQ(ex.convert(p, 0, false), rgb32);
                EXPECT_EQ(ex.convert(p, 1, false), rgb24);
                for (bool round : {false, true})
                    EXPECT_EQ(ex.convert(p, 3, round), convertToYuy2(y.data(), u.data(), v.data(), s.w, s.h, round));
                EXPECT_TRUE(ex.convert(p, 2, false).empty());
            }
        }
    }
}

// 4:4:4 planes: RGB from each pixel's own chroma, YUY2 from each pair's first.
TEST(PictureExport, FullChromaPlanes) {
    std::vector<std::uint8_t> y = {16, 235, 128, 128}, u = {128, 128, 16, 240}, v = {128, 128, 240, 16};
    WorkingPicture p;
    p.plane[0] = y.data();
    p.plane[1] = u.data();
    p.plane[2] = v.data();
    p.width = 4;
    p.height = 1;
    p.chromaFormat = 3;
    for (const SimdLevel& level : simdLevels()) {
        PictureExport ex(level.flags);
        const auto& rgb = ex.convert(p, 0, false);
        EXPECT_EQ(std::vector<std::uint8_t>(rgb.begin(), rgb.begin() + 8), (std::vector<std::uint8_t>{0, 0, 0, 0, 219, 219, 219, 0}));
        EXPECT_EQ(rgb[8 + 2], 255);  // V 240 saturates red
        EXPECT_EQ(ex.convert(p, 3, false), (std::vector<std::uint8_t>{16, 128, 235, 128, 128, 16, 128, 240}));
    }
}

}  // namespace
}  // namespace qorva::test
