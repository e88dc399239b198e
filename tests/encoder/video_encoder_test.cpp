// The picture coding loop as a whole: coding order, headers and time stamps
// read back from the stream, and the reference checks: our decoder gives back
// the encoder's reconstruction, ffmpeg and mpeg2dec decode every picture
// without a word, ffprobe sees what the headers say.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "encoder/mpeg_video_encoder.h"
#include "stream/bitstream_buffer.h"
#include "stream/frame_ring.h"
#include "stream/units.h"
#include "tests/base/test_support.h"
#include "tests/encoder/decode_check.h"

namespace qorva {
namespace {

using Picture = std::vector<std::uint8_t>;  // Y, U, V planes of 4:2:0

struct UnitLog : UnitSink {
    struct Unit {
        std::uint32_t length;
        int type;
        ClockValue dts, pts;
    };
    std::vector<Unit> units;
    int pushVideoUnit(std::uint32_t length, int pictureType, ClockValue dts, ClockValue pts) override {
        units.push_back({length, pictureType, dts, pts});
        return 1;
    }
    int pushAudioUnit(std::uint32_t, ClockValue) override { return 1; }
};

struct Config {
    const char* name;
    bool svcd;
    int dct;
    int rate;  // frame_rate_code: 1 23.976, 3 25
    int pulldown;
    int quantMat;
};

// The parameter block as the output session fills it for a disc format.
EncoderParams paramsFor(const Config& s, int width, int height) {
    EncoderParams p;
    p.StreamKind = s.svcd ? kStreamSvcd : kStreamVcd;
    p.horizontal_size = width;
    p.vertical_size = height;
    p.dctMode = s.dct;
    p.quantMat = s.quantMat;
    p.frame_rate_code = s.rate;
    p.frameRate = s.rate == 1 ? 24000.0 / 1001 : 25;
    if (s.rate != 3) {
        p.video_format = 2;
        p.colour_primaries = p.transfer_characteristics = 4;
    }
    p.pulldown = s.pulldown;
    p.bitRate = p.maxBitRate = s.svcd ? 2376000 : 1150000;
    if (s.svcd) {
        p.aspect_ratio_information = 2;
        p.vbv_buffer_size = 112;
        p.constrained_parameters_flag = 0;
        p.progressive_sequence = 0;
        p.intra_dc_precision = 1;
        p.progressive_frame = 0;
        p.fixedVbvDelay = 0;
    }
    return p;
}

std::vector<Picture> readSource(const std::string& name, int width, int height) {
    std::ifstream f(std::string(QORVA_FIXTURE_DIR) + "/encoder/" + name, std::ios::binary);
    const std::vector<std::uint8_t> all{std::istreambuf_iterator<char>(f), {}};
    const std::size_t size = std::size_t(width) * height * 3 / 2;
    std::vector<Picture> frames;
    for (std::size_t at = 0; at + size <= all.size(); at += size) frames.emplace_back(all.begin() + at, all.begin() + at + size);
    return frames;
}

struct Encoded {
    std::vector<std::uint8_t> bytes;
    std::map<int, Picture> recon;  // by display number
    std::vector<int> type, display, temporalReference;  // coding order
    std::vector<UnitLog::Unit> units;
    std::vector<std::string> errors;
};

Picture planesOf(const PlaneSet& p, int width, int height) {
    Picture out;
    for (int y = 0; y < height; ++y) out.insert(out.end(), p.y + y * p.width, p.y + y * p.width + width);
    for (const std::uint8_t* c : {p.u, p.v})
        for (int y = 0; y < height / 2; ++y)
            out.insert(out.end(), c + y * (p.width / 2), c + y * (p.width / 2) + width / 2);
    return out;
}

// Drives the encoder as the output session does: frame 0 is coded at once,
// then M = 3 pictures whenever frame 3k has been stored.
Encoded encode(const EncoderParams& p, const std::vector<Picture>& frames) {
    Encoded e;
    test::PromptScope prompts;
    BitstreamBuffer out;
    FrameRing ring;
    UnitLog sink;
    MpegVideoEncoder enc;
    EXPECT_EQ(enc.open(p, out, ring, sink), 1);
    const std::size_t luma = std::size_t(p.horizontal_size) * p.vertical_size;
    for (std::size_t n = 0; n < frames.size(); ++n) {
        const std::uint8_t* y = frames[n].data();
        EXPECT_TRUE(ring.store(y, y + luma, y + luma * 5 / 4));
        const int pictures = n == 0 ? 1 : n % 3 == 0 ? 3 : 0;
        for (int k = 0; k < pictures; ++k) {
            if (enc.encodePicture() != 1) {
                ADD_FAILURE() << "picture " << enc.codingIndex() << " failed";
                return e;
            }
            e.type.push_back(enc.pictureType());
            e.display.push_back(enc.displayNumber());
            e.temporalReference.push_back(enc.temporalReference());
            e.recon[enc.displayNumber()] = planesOf(enc.reconstruction(), p.horizontal_size, p.vertical_size);
        }
    }
    enc.close();
    out.flush();
    const auto held = out.held();
    e.bytes.assign(held.begin(), held.end());
    e.units = sink.units;
    for (const auto& s : prompts.prompt.shown) e.errors.push_back(s.text);
    return e;
}

// Reads fields from a stream position on.
struct Bits {
    const std::vector<std::uint8_t>& b;
    std::size_t bit;
    std::uint32_t get(int n) {
        std::uint32_t v = 0;
        for (int k = 0; k < n; ++k, ++bit) v = v * 2 + ((b[bit / 8] >> (7 - bit % 8)) & 1);
        return v;
    }
};

// Byte offsets of every start code with the given last byte.
std::vector<std::size_t> startCodes(const std::vector<std::uint8_t>& b, int code) {
    std::vector<std::size_t> at;
    for (std::size_t k = 0; k + 3 < b.size(); ++k)
        if (b[k] == 0 && b[k + 1] == 0 && b[k + 2] == 1 && b[k + 3] == code) at.push_back(k);
    return at;
}

std::string run(const std::string& cmd) {
    std::string text;
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) text.append(buf, n);
        pclose(f);
    }
    return text;
}

bool haveTool(const char* tool) { return std::system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) == 0; }

TEST(MpegVideoEncoder, CodingOrderHeadersAndTimeStamps) {
    const auto frames = readSource("cif.yuv", 352, 288);
    ASSERT_EQ(frames.size(), 31u);
    for (const int quantMat : {0, 1}) {
        SCOPED_TRACE("QuantMat " + std::to_string(quantMat));
        const Encoded e = encode(paramsFor({"VCD", false, 0, 3, 0, quantMat}, 352, 288), frames);
        ASSERT_TRUE(e.errors.empty()) << e.errors[0];
        ASSERT_EQ(e.type.size(), 31u);
        // Coding order: I0 P3 B1 B2 P6 B4 B5 ... P12 B10 B11, I15 B13 B14 P18 ...
        for (std::size_t i = 0; i < 31; ++i) {
            const int anchor = i == 0 || (i - 1) % 3 == 0;
            const int f = i == 0 ? 0 : anchor ? int(i) + 2 : int(i) - 1;
            const int f0 = i < 13 ? 0 : i < 28 ? 13 : 28;
            EXPECT_EQ(e.display[i], f) << i;
            EXPECT_EQ(e.type[i], !anchor ? 3 : (i == 0 || i == 13 || i == 28) ? 1 : 2) << i;
            EXPECT_EQ(e.temporalReference[i], f - f0) << i;
            // 25 fps: T = 1080000 ticks of 27 MHz.
            EXPECT_EQ(e.units[i].dts.ticks(), 1080000.0 * i) << i;
            EXPECT_EQ(e.units[i].pts.ticks(), 1080000.0 * (f + 1)) << i;
            EXPECT_EQ(e.units[i].type, e.type[i]);
        }
        // The units cover the stream without gap; the end code follows.
        std::size_t sum = 0;
        for (const auto& u : e.units) sum += u.length;
        EXPECT_EQ(sum + 4, e.bytes.size());
        EXPECT_EQ(startCodes(e.bytes, 0xB7), std::vector<std::size_t>{e.bytes.size() - 4});

        // A sequence header opens each GOP's unit: at the first byte of
        // units 0, 13 and 28, with the matrix when QuantMat is not 1.
        const auto seq = startCodes(e.bytes, 0xB3);
        ASSERT_EQ(seq.size(), 3u);
        std::size_t unitStart = 0;
        for (std::size_t i = 0; i < e.units.size(); ++i) {
            if (i == 13) { EXPECT_EQ(seq[1], unitStart); }
            if (i == 28) { EXPECT_EQ(seq[2], unitStart); }
            unitStart += e.units[i].length;
        }
        for (const std::size_t at : seq) {
            Bits b{e.bytes, 8 * at + 32};
            EXPECT_EQ(b.get(12), 352u);
            EXPECT_EQ(b.get(12), 288u);
            EXPECT_EQ(b.get(4), 8u);   // aspect_ratio_information
            EXPECT_EQ(b.get(4), 3u);   // frame_rate_code
            EXPECT_EQ(b.get(18), 2875u);  // 1150000 / 400
            EXPECT_EQ(b.get(1), 1u);
            EXPECT_EQ(b.get(10), 20u);  // vbv_buffer_size
            EXPECT_EQ(b.get(1), 1u);    // constrained_parameters_flag
            EXPECT_EQ(b.get(1), 0u);    // load_intra_quantiser_matrix
            EXPECT_EQ(b.get(1), quantMat == 1 ? 0u : 1u);
            if (quantMat != 1) {
                // Zigzag order: 16 17 17 18 18 18 19 ...; the last entry 33.
                std::vector<std::uint32_t> m;
                for (int k = 0; k < 64; ++k) m.push_back(b.get(8));
                EXPECT_EQ((std::vector<std::uint32_t>{m[0], m[1], m[2], m[3], m[63]}),
                          (std::vector<std::uint32_t>{16, 17, 17, 18, 33}));
            }
        }
        // GOP headers: time codes of frames 0, 13 and 28 at 25 fps, only the
        // first GOP closed.
        const auto gops = startCodes(e.bytes, 0xB8);
        ASSERT_EQ(gops.size(), 3u);
        const int f0s[3] = {0, 13, 28};
        for (int g = 0; g < 3; ++g) {
            Bits b{e.bytes, 8 * gops[g] + 32};
            EXPECT_EQ(b.get(1 + 5 + 6), 0u);  // drop_frame_flag, hours, minutes
            EXPECT_EQ(b.get(1), 1u);
            EXPECT_EQ(b.get(6), unsigned(f0s[g] / 25));
            EXPECT_EQ(b.get(6), unsigned(f0s[g] % 25));
            EXPECT_EQ(b.get(1), g == 0 ? 1u : 0u);  // closed_gop
            EXPECT_EQ(b.get(1), 0u);                // broken_link
        }
        // Picture headers: temporal_reference, type, vbv_delay 0xFFFF, the
        // f_codes of MotionSearch 0 (P range 9: 2; B ranges 3 and 6 forward,
        // 6 backward: 1, 1 and 1).
        const auto pics = startCodes(e.bytes, 0x00);
        ASSERT_EQ(pics.size(), 31u);
        for (std::size_t i = 0; i < 31; ++i) {
            Bits b{e.bytes, 8 * pics[i] + 32};
            EXPECT_EQ(b.get(10), unsigned(e.temporalReference[i]));
            EXPECT_EQ(b.get(3), unsigned(e.type[i]));
            EXPECT_EQ(b.get(16), 0xFFFFu);
            if (e.type[i] == 2) { EXPECT_EQ(b.get(4), 2u); }
            if (e.type[i] == 3) { EXPECT_EQ(b.get(8), 0x11u); }
        }
        // One slice per macroblock row.
        EXPECT_EQ(startCodes(e.bytes, 0x01).size(), 31u);
        EXPECT_EQ(startCodes(e.bytes, 0x12).size(), 31u);
        EXPECT_EQ(startCodes(e.bytes, 0x13).size(), 0u);
    }
}

TEST(MpegVideoEncoder, SvcdHeadersAndPulldown) {
    const auto frames = readSource("svcd.yuv", 480, 576);
    ASSERT_EQ(frames.size(), 31u);
    const Encoded e = encode(paramsFor({"SVCD film", true, 0, 1, 1, 0}, 480, 576), frames);
    ASSERT_TRUE(e.errors.empty()) << e.errors[0];
    // Sequence header at 29.97 (code 4) and both extensions after it.
    const auto seq = startCodes(e.bytes, 0xB3);
    ASSERT_EQ(seq.size(), 3u);
    Bits s{e.bytes, 8 * seq[0] + 32};
    EXPECT_EQ(s.get(24), (480u << 12) | 576u);
    EXPECT_EQ(s.get(4), 2u);
    EXPECT_EQ(s.get(4), 4u);
    EXPECT_EQ(s.get(18), 5940u);  // 2376000 / 400
    s.get(1);
    EXPECT_EQ(s.get(10), 112u);
    EXPECT_EQ(s.get(1), 0u);
    const auto ext = startCodes(e.bytes, 0xB5);
    Bits x{e.bytes, 8 * ext[0] + 32};
    EXPECT_EQ(x.get(4), 1u);
    EXPECT_EQ(x.get(8), 0x48u);
    EXPECT_EQ(x.get(1), 0u);  // progressive_sequence
    EXPECT_EQ(x.get(2), 1u);  // 4:2:0
    Bits d{e.bytes, 8 * ext[1] + 32};
    EXPECT_EQ(d.get(4), 2u);
    EXPECT_EQ(d.get(3), 2u);   // video_format: NTSC
    EXPECT_EQ(d.get(1), 1u);
    EXPECT_EQ(d.get(24), 0x040405u);
    EXPECT_EQ(d.get(14), 480u);
    d.get(1);
    EXPECT_EQ(d.get(14), 576u);
    // Pulldown flags by display number, and the GOP time code at 24 frames a
    // second: frame 13 is 00:00:00 picture 13.
    std::size_t codingExt = 0;
    for (const std::size_t at : ext) {
        Bits b{e.bytes, 8 * at + 32};
        if (b.get(4) != 8) continue;
        b.get(16 + 2 + 2);
        const int f = e.display[codingExt++];
        static constexpr int kFlags[4][3] = {{1, 1, 1}, {0, 0, 0}, {0, 1, 1}, {1, 0, 0}};
        EXPECT_EQ(b.get(1), unsigned(kFlags[f % 4][0])) << f;  // top_field_first
        b.get(5);
        EXPECT_EQ(b.get(1), unsigned(kFlags[f % 4][1])) << f;  // repeat_first_field
        EXPECT_EQ(b.get(1), 0u);                               // chroma_420_type
        EXPECT_EQ(b.get(1), unsigned(kFlags[f % 4][2])) << f;  // progressive_frame
    }
    EXPECT_EQ(codingExt, 31u);
    Bits g{e.bytes, 8 * startCodes(e.bytes, 0xB8)[1] + 32};
    EXPECT_EQ(g.get(19), 64u);  // 00:00:00 with the marker bit
    EXPECT_EQ(g.get(6), 13u);
    // The scan-information placeholder after every I picture's extension.
    const auto user = startCodes(e.bytes, 0xB2);
    ASSERT_EQ(user.size(), 3u);
    for (const std::size_t at : user)
        EXPECT_EQ(std::vector<std::uint8_t>(e.bytes.begin() + long(at) + 4, e.bytes.begin() + long(at) + 18),
                  (std::vector<std::uint8_t>{0x10, 0x0E, 0, 0x80, 0x80, 0, 0x80, 0x80, 0, 0x80, 0x80, 0, 0x80, 0x80}));
    // Time stamps of fields at 59.94 Hz: 2, 3, 2, 3 fields.
    constexpr double T2 = 0.03336666666666667 * 27e6, T3 = 0.05005 * 27e6;
    auto D = [&](int k) { return (k / 2) * (T2 + T3) + (k % 2 ? T2 : 0); };
    for (std::size_t i = 0; i < e.units.size(); ++i) {
        EXPECT_NEAR(e.units[i].dts.ticks(), D(int(i)), 1.0) << i;
        EXPECT_NEAR(e.units[i].pts.ticks(), D(e.display[i] + 1), 1.0) << i;
    }
    // 36 slices of 30 macroblocks; vbv_delay is a real value.
    EXPECT_EQ(startCodes(e.bytes, 0x24).size(), 31u);
    EXPECT_EQ(startCodes(e.bytes, 0x25).size(), 0u);
    Bits pic{e.bytes, 8 * startCodes(e.bytes, 0x00)[0] + 32 + 13};
    EXPECT_LT(pic.get(16), 0xFFFFu);
}

TEST(MpegVideoEncoder, PulldownOnVcdIsCodedWithout) {
    // MPEG-1 has no repeat flags: the 23.976 film keeps its own frame rate.
    const auto frames = readSource("cif.yuv", 352, 288);
    const Encoded e = encode(paramsFor({"VCD film", false, 0, 1, 1, 0}, 352, 288), std::vector<Picture>(frames.begin(), frames.begin() + 4));
    ASSERT_EQ(e.units.size(), 4u);
    Bits s{e.bytes, 8 * startCodes(e.bytes, 0xB3)[0] + 32 + 28};
    EXPECT_EQ(s.get(4), 1u);
    EXPECT_NEAR(e.units[1].dts.ticks(), 27e6 * 1001 / 24000, 300.0);  // MPEG-1: 90 kHz
}

// The reference checks: every stream decodes, in our decoder, to exactly the
// reconstruction the encoder kept; ffmpeg and mpeg2dec decode every picture
// without a message; ffprobe reports the stream the headers describe.
TEST(MpegVideoEncoder, ReferenceChecks) {
    const Config setups[] = {
        {"vcd_dct0", false, 0, 3, 0, 0},
        {"vcd_dct2", false, 2, 3, 0, 0},
        {"vcd_flat_dct1", false, 1, 3, 0, 1},
        {"svcd_dct0", true, 0, 3, 0, 0},
        {"svcd_film_dct2", true, 2, 1, 1, 0},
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

}  // namespace
}  // namespace qorva
