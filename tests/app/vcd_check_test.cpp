// vcdimager as the judge of a VCD file: a clean file is conforming, a
// truncated copy is not and its warnings are quoted; an image's cue names
// its bin.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/vcd_check.h"
#include "encoder/mpeg_encoder_session.h"
#include "tests/base/test_support.h"
#include "tests/support/test_util.h"

namespace qorva {
namespace {

TEST(VcdCheck, ACleanFileConformsAndATruncatedCopyDoesNot) {
    if (std::system("command -v vcdxbuild > /dev/null 2>&1") != 0) GTEST_SKIP() << "vcdimager is not installed";
    test::ScratchDir dir;
    test::PromptScope prompts;
    const std::string file = dir.file("clean.mpg");
    {
        MpegEncoderSession s;
        MpegOutputArgs a;
        a.fileName = file;
        a.OverWrite = 1;
        ASSERT_EQ(s.open(a), 1);
        std::vector<std::uint8_t> picture(352 * 288 * 3 / 2, 128);
        std::vector<std::int16_t> pcm(3528);
        for (int n = 0; n < 50; ++n) {
            for (std::size_t k = 0; k < 352 * 288; ++k) picture[k] = static_cast<std::uint8_t>((k + 7 * n) % 220 + 16);
            ASSERT_EQ(s.putFrame(picture.data(), picture.data() + 352 * 288, picture.data() + 352 * 288 * 5 / 4,
                                 pcm.data(), int(pcm.size())), 1);
        }
        ASSERT_EQ(s.close(), 1);
    }
    const DiscCheck clean = checkDisc(file, false);
    EXPECT_TRUE(clean.toolsFound);
    EXPECT_TRUE(clean.conforming) << (clean.warnings.empty() ? clean.failure : clean.warnings.front());

    const auto bytes = test::readFile(file);
    const std::string cut = dir.file("cut.mpg");
    std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size() * 2 / 3 + 1000));
    const DiscCheck broken = checkDisc(cut, false);
    EXPECT_FALSE(broken.conforming);
    EXPECT_FALSE(broken.warnings.empty());

    const DiscCheck image = writeImage(file, false);
    ASSERT_TRUE(image.failure.empty()) << image.failure;
    EXPECT_EQ(image.bin, dir.file("clean.bin"));
    EXPECT_NE(test::readText(dir.file("clean.cue")).find("FILE \"clean.bin\" BINARY"), std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(image.bin) % 2352, 0u);
}

}  // namespace
}  // namespace qorva
