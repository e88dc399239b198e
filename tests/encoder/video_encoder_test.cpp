// The picture coding loop as a whole: coding order, headers and time stamps
// read back from the stream, and the failures of a picture.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/encoder/decode_check.h"
#include "tests/encoder/encode_driver.h"

namespace qorva {
namespace {

using namespace test;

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

// A sink that refuses the unit of coding index `refuseAt`.
struct RefusingSink : UnitLog {
    std::size_t refuseAt = 0;
    int pushVideoUnit(std::uint32_t length, int pictureType, ClockValue dts, ClockValue pts) override {
        UnitLog::pushVideoUnit(length, pictureType, dts, pts);
        return units.size() - 1 == refuseAt ? 0 : 1;
    }
};

// Codes the frames as the session would until a picture fails; the number
// of pictures coded.
int codeUntilFailure(MpegVideoEncoder& enc, FrameRing& ring, const std::vector<Picture>& frames, std::size_t luma) {
    int coded = 0;
    for (std::size_t n = 0; n < frames.size(); ++n) {
        const std::uint8_t* y = frames[n].data();
        ring.store(y, y + luma, y + luma * 5 / 4);
        const int pictures = n == 0 ? 1 : n % 3 == 0 ? 3 : 0;
        for (int k = 0; k < pictures; ++k) {
            if (!enc.encodePicture()) return coded;
            ++coded;
        }
    }
    return coded;
}

TEST(MpegVideoEncoder, FailuresCloseTheEncoder) {
    const auto frames = readSource("svcd.yuv", 480, 576);
    ASSERT_EQ(frames.size(), 31u);
    const std::size_t luma = 480 * 576;
    {
        // 15 Mbit/s without a multiplexer draining the buffer fills its
        // 1 MiB within the 31 pictures: the message once, then the next
        // picture fails.
        SCOPED_TRACE("buffer full");
        PromptScope prompts;
        EncoderParams p = paramsFor({"SVCD", true, 0, 3, 0, 0}, 480, 576);
        p.bitRate = 15000000;
        BitstreamBuffer out;
        FrameRing ring;
        UnitLog sink;
        MpegVideoEncoder enc;
        ASSERT_EQ(enc.open(p, out, ring, sink), 1);
        const int coded = codeUntilFailure(enc, ring, frames, luma);
        EXPECT_LT(coded, 31);
        EXPECT_EQ(int(sink.units.size()), coded);
        EXPECT_FALSE(enc.isOpen());
        std::vector<std::string> shown;
        for (const auto& m : prompts.prompt.shown) shown.push_back(m.text);
        EXPECT_EQ(shown, (std::vector<std::string>{"MPEGEnc: Data buffer full..", "MPEGEnc: Unable to write to output file."}));
        EXPECT_EQ(enc.encodePicture(), 0);  // closed: nothing more
    }
    {
        // The sink's refusal fails the picture without a message of ours.
        SCOPED_TRACE("unit refused");
        PromptScope prompts;
        BitstreamBuffer out;
        FrameRing ring;
        RefusingSink sink;
        sink.refuseAt = 2;
        MpegVideoEncoder enc;
        const EncoderParams p = paramsFor({"SVCD", true, 0, 3, 0, 0}, 480, 576);
        ASSERT_EQ(enc.open(p, out, ring, sink), 1);
        EXPECT_EQ(codeUntilFailure(enc, ring, frames, luma), 2);
        EXPECT_FALSE(enc.isOpen());
        EXPECT_TRUE(prompts.prompt.shown.empty());
    }
}

// The sanitizers reserve terabytes of address space, which an address-space
// limit cannot be set under.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

std::size_t addressSpaceInUse() {
    std::ifstream f("/proc/self/statm");
    std::size_t pages = 0;
    f >> pages;
    return pages * std::size_t(sysconf(_SC_PAGESIZE));
}

TEST(MpegVideoEncoder, AllocationFailuresOfTheOpen) {
    if (kSanitized) GTEST_SKIP() << "an address-space limit does not work under the sanitizers";
    // A large SVCD picture, so that every store is megabytes and the limit
    // set between two of them in a child process is far from both.
    const int w = 2048, h = 1600;
    EncoderParams p = paramsFor({"SVCD", true, 0, 3, 0, 0}, w, h);
    p.threads = 1;
    const std::size_t mbs = std::size_t(w / 16) * (h / 16);
    const std::size_t store = std::size_t(w) * h * 3 / 2;
    struct Step {
        std::size_t bytes;
        const char* failure;
    };
    const Step steps[] = {
        {1 << 20, "MPEGEnc: Unable to allocate memory for bitstream"},
        {store, "MPEGEnc: Cannot allocate memory for new ref frame."},
        {store, "MPEGEnc: Cannot allocate memory for old ref frame."},
        {store, "MPEGEnc: Cannot allocate memory for aux frame."},
        {store, "MPEGEnc: Cannot allocate memory for new org frame."},
        {store, "MPEGEnc: Cannot allocate memory for old org frame."},
        {store, "MPEGEnc: Cannot allocate memory for aux org frame."},
        {store, "MPEGEnc: Cannot allocate memory for pred frame."},
        {mbs * sizeof(MacroblockInfo), "MPEGEnc: Cannot allocate memory for mb info."},
        {2 * mbs * 6 * 64 * sizeof(std::int16_t), "MPEGEnc: Cannot allocate memory for blocks."},  // transformed and quantised
        {std::size_t(w) * h, "MPEGEnc: Cannot allocate memory for frame ring."},
    };
    std::size_t before = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.failure);
        ASSERT_GE(step.bytes, std::size_t(1) << 20);
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeEnds[0]);
            std::string shown;
            int result = 2;
            {
                PromptScope prompts;
                BitstreamBuffer out;
                FrameRing ring;
                UnitLog sink;
                MpegVideoEncoder enc;
                // Room for every allocation before this step and half of it.
                const rlimit limit{addressSpaceInUse() + before + step.bytes / 2, RLIM_INFINITY};
                setrlimit(RLIMIT_AS, &limit);
                result = enc.open(p, out, ring, sink);
                for (const auto& m : prompts.prompt.shown) shown += m.text + "|";
            }
            shown += std::to_string(result);
            if (write(pipeEnds[1], shown.data(), shown.size()) < 0) _exit(3);
            _exit(0);
        }
        close(pipeEnds[1]);
        std::string text;
        char buf[512];
        for (ssize_t n; (n = read(pipeEnds[0], buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
        close(pipeEnds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << "the open crashed";
        // One message, the open fails.
        EXPECT_EQ(text, std::string(step.failure) + "|0");
        before += step.bytes;
    }
}

TEST(MpegVideoEncoder, StreamIsTheSameWhateverTheThreadCount) {
    const auto frames = readSource("cif.yuv", 352, 288);
    ASSERT_EQ(frames.size(), 31u);
    for (const int rateControl : {0, 1}) {
        std::vector<std::uint8_t> single;
        for (const int threads : {1, 2, 5}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, RateControl " + std::to_string(rateControl));
            EncoderParams p = paramsFor({"VCD", false, 0, 3, 0, 0, rateControl}, 352, 288);
            p.motionSearch = 2;
            p.threads = threads;
            const Encoded e = encode(p, frames);
            ASSERT_EQ(e.units.size(), 31u);
            if (threads == 1) single = e.bytes;
            else EXPECT_TRUE(e.bytes == single);
        }
    }
}

// The VBV buffer of a decoder, simulated from the stream alone: bits arrive
// at the bit rate; picture j is removed whole at its decoding time. SVCD
// gives that time in each picture header (vbv_delay after the arrival of the
// picture start code); VCD writes 0xFFFF, and its decoder starts once the
// buffer is seven-eighths full, then decodes one picture per frame period.
// No picture may be removed before it has fully arrived (underflow) and the
// buffer may never hold more than its size (overflow).
TEST(MpegVideoEncoder, VbvSimulationIsClean) {
    struct Material {
        const char* file;
        int width, height;
        Config config;
    };
    const Material cases[] = {
        {"cif_long.yuv", 352, 288, {"VCD", false, 0, 3, 0, 0}},
        {"svcd.yuv", 480, 576, {"SVCD", true, 0, 3, 0, 0}},
        {"svcd.yuv", 480, 576, {"SVCD film", true, 0, 1, 1, 0}},
        {"cif_long.yuv", 352, 288, {"VCD adaptive", false, 0, 3, 0, 0, 1}},
        {"svcd.yuv", 480, 576, {"SVCD adaptive", true, 0, 3, 0, 0, 1}},
    };
    for (const Material& m : cases) {
        SCOPED_TRACE(std::string(m.file) + " " + m.config.name);
        const auto frames = readSource(m.file, m.width, m.height);
        ASSERT_GE(frames.size(), 31u);
        const EncoderParams p = paramsFor(m.config, m.width, m.height);
        const Encoded e = encode(p, frames);
        ASSERT_TRUE(e.errors.empty()) << e.errors[0];
        const double R = p.bitRate, B = p.vbv_buffer_size * 16384.0;
        const auto pics = startCodes(e.bytes, 0x00);
        ASSERT_EQ(pics.size(), e.units.size());
        std::vector<double> endBits;  // stream bits up to the end of each unit
        double bits = 0;
        for (const auto& u : e.units) endBits.push_back(bits += 8.0 * u.length);
        double removed = 0, worstMargin = 1e9, fullest = 0;
        for (std::size_t j = 0; j < pics.size(); ++j) {
            double t;  // decoding time, seconds from the first bit
            if (p.mpeg2()) {
                Bits b{e.bytes, 8 * pics[j] + 32 + 13};
                t = 8.0 * double(pics[j] + 4) / R + b.get(16) / 90000.0;
            } else {
                t = std::floor(B * 7 / 8) / R + double(j) / p.frameRate;
            }
            // The picture's last bit has arrived by its decoding time (to
            // a 90 kHz tick, the resolution of vbv_delay).
            worstMargin = std::min(worstMargin, t - endBits[j] / R);
            EXPECT_LE(endBits[j] / R, t + 1.0 / 90000) << "underflow at picture " << j;
            // Just before the removal the buffer holds what has arrived
            // since the previous removals.
            const double held = std::min(t * R, bits) - removed;
            fullest = std::max(fullest, held);
            EXPECT_LE(held, B + R / 90000) << "overflow at picture " << j;
            removed = endBits[j];
        }
        const double seconds = double(e.units.size()) / (p.pulldown ? 30000.0 / 1001 * 0.8 : p.frameRate);
        std::printf("%s %s: %zu pictures, %.1f kbit/s for %.0f, fullest %.0f of %.0f bits, smallest margin %.4f s; "
                    "model counts %d overflows, %d underflows\n",
                    m.file, m.config.name, e.units.size(), bits / seconds / 1000, R / 1000, fullest, B, worstMargin,
                    e.vbvOverflows, e.vbvUnderflows);
        EXPECT_EQ(e.vbvOverflows, 0);
        EXPECT_EQ(e.vbvUnderflows, 0);
        // The average rate over whole GOPs after the first (which spends
        // the buffer's start fill, seven-eighths of it): coding indexes 13
        // to 147 code the nine GOPs of display frames 13 to 147.
        if (e.units.size() >= 148) {
            double gopBits = 0;
            for (std::size_t j = 13; j < 148; ++j) gopBits += 8.0 * e.units[j].length;
            const double rate = gopBits / (135 / p.frameRate);
            std::printf("  nine GOPs after the first: %.1f kbit/s\n", rate / 1000);
            EXPECT_NEAR(rate / R, 1.0, 0.02);
        }
    }
}

// 4:4:4 sources: the chroma planes are filtered to 4:2:0 on the way in.
TEST(MpegVideoEncoder, FourFourFourSourcesAreFiltered) {
    const auto frames = readSource("cif.yuv", 352, 288);
    ASSERT_EQ(frames.size(), 31u);
    const std::size_t luma = 352 * 288;
    // Each 4:2:0 chroma sample repeated over 2 x 2, and a flat variant.
    std::vector<Picture> full, flat;
    for (int n = 0; n < 7; ++n) {
        const Picture& f = frames[std::size_t(n)];
        Picture a(f.begin(), f.begin() + long(luma)), b = a;
        for (int c = 0; c < 2; ++c)
            for (int y = 0; y < 288; ++y)
                for (int x = 0; x < 352; ++x) {
                    a.push_back(f[luma + c * luma / 4 + std::size_t(y / 2) * 176 + std::size_t(x / 2)]);
                    b.push_back(c ? 90 : 200);
                }
        full.push_back(std::move(a));
        flat.push_back(std::move(b));
    }
    // VCD: half-sample phase in both directions; SVCD: co-sited horizontally,
    // each field alone vertically (progressive_frame 0).
    for (const bool svcd : {false, true}) {
        SCOPED_TRACE(svcd ? "SVCD" : "VCD");
        const EncoderParams p = paramsFor({"4:4:4", svcd, 0, 3, 0, 0}, 352, 288);
        // A flat plane stays flat. The weights of the half-phase and the
        // field filters sum to 512; those of the co-sited filter to 514, a
        // gain of 1.004: 200 becomes 201 (90 stays 90).
        const Encoded e = encode(p, flat, 3);
        ASSERT_TRUE(e.errors.empty()) << e.errors[0];
        const long u = svcd ? 201 : 200;
        for (const auto& [f, pic] : e.coded) {
            EXPECT_EQ(std::count(pic.begin() + long(luma), pic.begin() + long(luma * 5 / 4), u), long(luma / 4)) << f;
            EXPECT_EQ(std::count(pic.begin() + long(luma * 5 / 4), pic.end(), 90), long(luma / 4)) << f;
        }
        // A picture with chroma detail: the filtered planes stay close to the
        // 4:2:0 original (they low-pass its detail a little).
        const Encoded d = encode(p, full, 3);
        ASSERT_EQ(d.coded.size(), 7u);
        for (const auto& [f, pic] : d.coded) {
            const Picture& src = frames[std::size_t(f)];
            const double q = test::psnr(Picture(pic.begin() + long(luma), pic.end()), Picture(src.begin() + long(luma), src.end()));
            EXPECT_GT(q, 30.0) << f;
            EXPECT_TRUE(std::equal(pic.begin(), pic.begin() + long(luma), src.begin())) << f;
        }
    }
}

}  // namespace
}  // namespace qorva
