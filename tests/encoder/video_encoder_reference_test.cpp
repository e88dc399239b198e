// The reference checks of the video encoder: every stream decodes, in our
// decoder, to exactly the reconstruction the encoder kept; ffmpeg and
// mpeg2dec decode every picture without a message; ffprobe reports the stream
// the headers describe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/encoder/decode_check.h"
#include "tests/encoder/encode_driver.h"

namespace qorva {
namespace {

using namespace test;

// ffmpeg's pictures of a stream, in display order, and what it said.
struct FfmpegDecode {
    std::vector<Picture> pictures;
    std::string said;
};
FfmpegDecode decodeWithFfmpeg(const std::vector<std::uint8_t>& bytes, const std::string& name, std::size_t pictureSize) {
    const std::string base = testing::TempDir() + "/qorva_loop_" + name;
    std::ofstream(base, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    FfmpegDecode d;
    d.said = run("ffmpeg -nostdin -v error -y -i " + base + " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + base + ".yuv 2>&1");
    std::ifstream f(base + ".yuv", std::ios::binary);
    const std::vector<std::uint8_t> all{std::istreambuf_iterator<char>(f), {}};
    for (std::size_t at = 0; at + pictureSize <= all.size(); at += pictureSize)
        d.pictures.emplace_back(all.begin() + long(at), all.begin() + long(at + pictureSize));
    std::remove(base.c_str());
    std::remove((base + ".yuv").c_str());
    return d;
}

TEST(MpegVideoEncoder, ReferenceChecks) {
    const Config setups[] = {
        {"vcd_dct0", false, 0, 3, 0, 0},
        {"vcd_dct2", false, 2, 3, 0, 0},
        {"vcd_flat_dct1", false, 1, 3, 0, 1},
        {"svcd_dct0", true, 0, 3, 0, 0},
        {"svcd_film_dct2", true, 2, 1, 1, 0},
        {"vcd_adaptive", false, 0, 3, 0, 0, 1},
        {"svcd_adaptive_dct2", true, 2, 3, 0, 0, 1},
    };
    const bool ffmpeg = haveTool("ffmpeg") && haveTool("ffprobe"), mpeg2dec = haveTool("mpeg2dec");
    for (const Config& s : setups) {
        SCOPED_TRACE(s.name);
        const int w = s.svcd ? 480 : 352, h = s.svcd ? 576 : 288;
        const auto frames = readSource(s.svcd ? "svcd.yuv" : "cif.yuv", w, h);
        ASSERT_EQ(frames.size(), 31u);
        const Encoded e = encode(paramsFor(s, w, h), frames);
        ASSERT_TRUE(e.errors.empty()) << e.errors[0];
        ASSERT_EQ(e.recon.size(), 31u);
        const double seconds = 31 / (s.rate == 1 ? 24000.0 / 1001 : 25.0);
        std::printf("%s: %zu bytes, %.0f kbit/s\n", s.name, e.bytes.size(), e.bytes.size() * 8 / seconds / 1000);

        // Our decoder, with the inverse transform of the same family.
        const auto ours = test::decodeOurs(e.bytes, s.dct == 2 ? 1 : 0);
        ASSERT_EQ(ours.size(), 31u);
        double worstOurs = 99, worstSource = 99;
        for (int f = 0; f < 31; ++f) {
            const Picture& rec = e.recon.at(f);
            if (!s.svcd) { EXPECT_EQ(ours[std::size_t(f)], rec) << "display frame " << f; }
            worstOurs = std::min(worstOurs, test::psnr(ours[std::size_t(f)], rec));
            worstSource = std::min(worstSource, test::psnr(rec, frames[std::size_t(f)]));
        }
        std::printf("  our decoder against the reconstruction: worst %.2f dB; reconstruction against the source: worst %.2f dB\n",
                    worstOurs, worstSource);
        // Our decoder leaves out MPEG-2 mismatch control, which the encoder's
        // reconstruction applies as a standard decoder must: an odd lowest
        // bit of coefficient 63 now and then, a few samples off by one.
        if (s.svcd) { EXPECT_GT(worstOurs, 50.0); }
        EXPECT_GT(worstSource, 24.0);

        if (!ffmpeg) continue;
        const std::string base = testing::TempDir() + "/qorva_loop_" + s.name + (s.svcd ? ".m2v" : ".m1v");
        std::ofstream(base, std::ios::binary).write(reinterpret_cast<const char*>(e.bytes.data()), std::streamsize(e.bytes.size()));
        const std::string yuv = base + ".yuv";
        EXPECT_EQ(run("ffmpeg -nostdin -v error -y -i " + base + " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + yuv + " 2>&1"), "");
        std::ifstream f(yuv, std::ios::binary);
        const std::vector<std::uint8_t> all{std::istreambuf_iterator<char>(f), {}};
        const std::size_t size = std::size_t(w) * h * 3 / 2;
        ASSERT_EQ(all.size(), 31 * size);
        double worstFfmpeg = 99;
        for (int k = 0; k < 31; ++k)
            worstFfmpeg = std::min(worstFfmpeg, test::psnr(Picture(all.begin() + long(k * size), all.begin() + long((k + 1) * size)), e.recon.at(k)));
        std::printf("  ffmpeg against the reconstruction: worst %.2f dB\n", worstFfmpeg);
        // A different inverse transform drifts by a level now and then over
        // the four P pictures of a GOP; 40 dB is a mean squared difference
        // of 0.0065, far below any visible drift.
        EXPECT_GT(worstFfmpeg, 40.0);
        std::remove(yuv.c_str());

        const std::string probe =
            run("ffprobe -v error -show_entries stream=codec_name,profile,level,pix_fmt,sample_aspect_ratio,display_aspect_ratio,r_frame_rate,avg_frame_rate"
                " -of default=nw=1 " + base + " 2>&1");
        std::printf("%s", probe.c_str());
        if (s.svcd) {
            EXPECT_NE(probe.find("codec_name=mpeg2video"), std::string::npos);
            EXPECT_NE(probe.find("profile=Main"), std::string::npos);
            EXPECT_NE(probe.find("level=8"), std::string::npos);  // Main level
            EXPECT_NE(probe.find("pix_fmt=yuv420p"), std::string::npos);
            EXPECT_NE(probe.find("display_aspect_ratio=4:3"), std::string::npos);
            // Film with pulldown presents at 29.97 (its fields at 59.94).
            EXPECT_NE(probe.find(s.pulldown ? "avg_frame_rate=30000/1001" : "avg_frame_rate=25/1"), std::string::npos);
        } else {
            EXPECT_NE(probe.find("codec_name=mpeg1video"), std::string::npos);
            // Aspect code 8: pixel aspect 0.9157 (CCIR 601, 625 lines),
            // which ffprobe shows as its inverse.
            EXPECT_NE(probe.find("sample_aspect_ratio=178:163"), std::string::npos);
        }
        // Frames in display order: the GOP pattern, and the repeat flags of
        // pulldown.
        const std::string shown = run("ffprobe -v error -show_frames -show_entries frame=pict_type,top_field_first,repeat_pict"
                                      " -of csv=p=0 " + base + " 2>&1");
        std::string types;
        std::vector<std::string> lines;
        for (std::size_t at = 0, nl; (nl = shown.find('\n', at)) != std::string::npos; at = nl + 1)
            if (std::string("IPB").find(shown[at]) != std::string::npos) lines.push_back(shown.substr(at, 5));
        ASSERT_EQ(lines.size(), 31u) << shown;
        for (std::size_t k = 0; k < lines.size(); ++k) {
            types += lines[k][0];
            if (s.pulldown) {
                const int rff = k % 4 == 0 || k % 4 == 2, tff = k % 4 == 0 || k % 4 == 3;
                EXPECT_EQ(lines[k].substr(1, 4), std::string(",") + char('0' + tff) + "," + char('0' + rff)) << k;
            }
        }
        EXPECT_EQ(types, "IBBPBBPBBPBBP" "BBIBBPBBPBBPBBP" "BBI");

        if (mpeg2dec) {
            // mpeg2dec writes pictures as it shows them; the last anchor is
            // shown only at the sequence end code, which it does reach.
            const std::string dir = testing::TempDir() + "/qorva_loop_mpeg2dec_" + s.name;
            std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str());
            // It prints its banner and a frame count; anything else is a
            // complaint.
            const std::string said = run("cd " + dir + " && mpeg2dec -o pgm " + base + " 2>&1");
            std::string others;
            for (std::size_t at = 0, nl; (nl = said.find('\n', at)) != std::string::npos; at = nl + 1) {
                const std::string line = said.substr(at, nl - at);
                if (!line.empty() && line.rfind("libmpeg2", 0) != 0 && line.rfind("31 frames decoded", 0) != 0) others += line + "\n";
            }
            EXPECT_EQ(others, "") << said;
            const std::string count = run("ls " + dir + " | wc -l");
            EXPECT_EQ(std::atoi(count.c_str()), 31) << count;
            std::system(("rm -rf " + dir).c_str());
        }
        std::remove(base.c_str());
    }
}

// Quality at the same bit rate beside ffmpeg's MPEG-1 encoder with its own
// rate control (-target pal-vcd): mean PSNR of the luminance against the
// source over six seconds of the pan. The pan moves 16.5 samples in the
// three frames between anchors, beyond the P range of MotionSearch 0 (9), and
// ours trails: measured 1.7 dB at MotionSearch 0, 1.0 dB at 3. The test
// holds that gap (2 dB) so that it cannot grow unnoticed.
TEST(MpegVideoEncoder, QualityBesideFfmpeg) {
    if (!haveTool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    const auto frames = readSource("cif_long.yuv", 352, 288);
    ASSERT_EQ(frames.size(), 151u);
    const Encoded e = encode(paramsFor({"VCD", false, 0, 3, 0, 0}, 352, 288), frames);
    ASSERT_EQ(e.recon.size(), 151u);
    const std::string base = testing::TempDir() + "/qorva_loop_quality";
    EXPECT_EQ(run("ffmpeg -nostdin -v error -y -threads 1 -f rawvideo -pix_fmt yuv420p -s 352x288 -r 25 -i " +
                  std::string(QORVA_FIXTURE_DIR) + "/encoder/cif_long.yuv -target pal-vcd -an -b:v 1150k -f mpeg1video " +
                  base + ".m1v 2>&1"), "");
    EXPECT_EQ(run("ffmpeg -nostdin -v error -y -i " + base + ".m1v -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " +
                  base + ".yuv 2>&1"), "");
    std::ifstream f(base + ".yuv", std::ios::binary);
    const std::vector<std::uint8_t> all{std::istreambuf_iterator<char>(f), {}};
    const std::size_t luma = 352 * 288, size = luma * 3 / 2;
    ASSERT_EQ(all.size(), 151 * size);
    const long ffmpegBytes = long(std::ifstream(base + ".m1v", std::ios::binary | std::ios::ate).tellg());
    double ours = 0, theirs = 0;
    for (int k = 0; k < 151; ++k) {
        const Picture& src = frames[std::size_t(k)];
        const Picture srcY(src.begin(), src.begin() + long(luma));
        ours += psnr(Picture(e.recon.at(k).begin(), e.recon.at(k).begin() + long(luma)), srcY) / 151;
        theirs += psnr(Picture(all.begin() + long(k * size), all.begin() + long(k * size + luma)), srcY) / 151;
    }
    std::printf("mean PSNR Y: ours %.2f dB (%zu bytes), ffmpeg -target pal-vcd %.2f dB (%ld bytes)\n", ours,
                e.bytes.size(), theirs, ffmpegBytes);
    EXPECT_GT(ours, theirs - 2.0);
    // The same budget: ours within 5 % of ffmpeg's size.
    EXPECT_NEAR(double(e.bytes.size()) / double(ffmpegBytes), 1.0, 0.05);
    std::remove((base + ".m1v").c_str());
    std::remove((base + ".yuv").c_str());
}

// A still 720x576 picture: 45 macroblocks a row, so the skipped runs of P
// and B pictures need the macroblock_escape of the address increment (43
// skipped macroblocks: increment 44 = escape + 11). Our decoder and ffmpeg
// must still place every macroblock where the encoder did.
TEST(MpegVideoEncoder, LongSkippedRunsUseTheEscape) {
    constexpr int W = 720, H = 576;
    Picture still(std::size_t(W) * H * 3 / 2);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) still[std::size_t(y) * W + std::size_t(x)] = std::uint8_t(128 + 60 * std::sin(0.05 * x + 0.03 * y));
    std::fill(still.begin() + W * H, still.end(), std::uint8_t(128));
    const std::vector<Picture> frames(7, still);
    for (const bool svcd : {false, true}) {
        SCOPED_TRACE(svcd ? "SVCD" : "VCD");
        // A low rate: the P and B pictures find nothing worth coding.
        EncoderParams p = paramsFor({"still", svcd, 0, 3, 0, 0}, W, H);
        p.bitRate = 400000;
        const Encoded e = encode(p, frames);
        ASSERT_TRUE(e.errors.empty()) << e.errors[0];
        ASSERT_EQ(e.recon.size(), 7u);
        EXPECT_EQ(startCodes(e.bytes, 0x24).size(), 7u);  // 36 slices per picture
        const auto ours = decodeOurs(e.bytes, 0);
        ASSERT_EQ(ours.size(), 7u);
        for (int f = 0; f < 7; ++f) {
            if (svcd) {
                EXPECT_GT(psnr(ours[std::size_t(f)], e.recon.at(f)), 50.0) << f;
            } else {
                EXPECT_EQ(ours[std::size_t(f)], e.recon.at(f)) << f;
            }
        }
        if (!haveTool("ffmpeg")) continue;
        const FfmpegDecode d = decodeWithFfmpeg(e.bytes, svcd ? "still.m2v" : "still.m1v", still.size());
        EXPECT_EQ(d.said, "");
        ASSERT_EQ(d.pictures.size(), 7u);
        for (int k = 0; k < 7; ++k) EXPECT_GT(psnr(d.pictures[std::size_t(k)], e.recon.at(k)), 45.0) << k;
    }
}

// Pictures of more than 2800 lines carry the top bits of the slice row in
// slice_vertical_position_extension; 4:4:4 sources are filtered to 4:2:0
// before coding. Both decode, in ffmpeg and in our decoder, to the encoder's
// reconstruction.
TEST(MpegVideoEncoder, TallPicturesAndFourFourFourSources) {
    const auto cif = readSource("cif.yuv", 352, 288);
    ASSERT_GE(cif.size(), 7u);
    struct Case {
        const char* name;
        bool svcd;
        int width, height, chroma;
    };
    const Case cases[] = {
        {"tall.m2v", true, 64, 2880, 1},
        {"full_chroma.m1v", false, 352, 288, 3},
        {"full_chroma.m2v", true, 352, 288, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t luma = std::size_t(c.width) * c.height;
        std::vector<Picture> frames;
        for (int n = 0; n < 7; ++n) {
            Picture f;
            if (c.chroma == 1) {  // a moving pattern with grey chroma
                for (int y = 0; y < c.height; ++y)
                    for (int x = 0; x < c.width; ++x)
                        f.push_back(std::uint8_t(128 + 90 * std::sin(0.2 * (x + 2 * n)) * std::cos(0.01 * (y - 3 * n))));
                f.resize(luma * 3 / 2, 128);
            } else {  // the 4:2:0 test pictures, each chroma sample over 2 x 2
                const Picture& src = cif[std::size_t(n)];
                f.assign(src.begin(), src.begin() + long(luma));
                for (int k = 0; k < 2; ++k)
                    for (int y = 0; y < c.height; ++y)
                        for (int x = 0; x < c.width; ++x)
                            f.push_back(src[luma + std::size_t(k) * luma / 4 + std::size_t(y / 2) * std::size_t(c.width / 2) + std::size_t(x / 2)]);
            }
            frames.push_back(std::move(f));
        }
        const Encoded e = encode(paramsFor({c.name, c.svcd, 0, 3, 0, 0}, c.width, c.height), frames, c.chroma);
        ASSERT_TRUE(e.errors.empty()) << e.errors[0];
        ASSERT_EQ(e.recon.size(), 7u);
        if (c.height > 2800) {
            // The first picture's slices: rows 0..179 as code 1 + row mod 128
            // with the extension row / 128.
            const std::size_t first = startCodes(e.bytes, 0x00)[0], second = startCodes(e.bytes, 0x00)[1];
            int row = 0;
            for (std::size_t at = first; at < second; ++at) {
                if (e.bytes[at] != 0 || e.bytes[at + 1] != 0 || e.bytes[at + 2] != 1) continue;
                const int code = e.bytes[at + 3];
                if (code < 1 || code > 0xAF) continue;
                EXPECT_EQ(code, 1 + row % 128) << row;
                Bits ext{e.bytes, (at + 4) * 8};
                EXPECT_EQ(ext.get(3), std::uint32_t(row / 128)) << row;
                ++row;
            }
            EXPECT_EQ(row, 180);
        }
        const auto ours = decodeOurs(e.bytes, 0);
        ASSERT_EQ(ours.size(), 7u);
        for (int f = 0; f < 7; ++f) {
            // SVCD: our decoder leaves out mismatch control (see above).
            if (c.svcd) {
                EXPECT_GT(psnr(ours[std::size_t(f)], e.recon.at(f)), 50.0) << f;
            } else {
                EXPECT_EQ(ours[std::size_t(f)], e.recon.at(f)) << f;
            }
        }
        if (!haveTool("ffmpeg")) continue;
        const FfmpegDecode d = decodeWithFfmpeg(e.bytes, c.name, luma * 3 / 2);
        EXPECT_EQ(d.said, "");
        ASSERT_EQ(d.pictures.size(), 7u);
        for (int k = 0; k < 7; ++k) EXPECT_GT(psnr(d.pictures[std::size_t(k)], e.recon.at(k)), 40.0) << k;
    }
}

}  // namespace
}  // namespace qorva
