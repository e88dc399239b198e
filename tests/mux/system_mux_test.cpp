// The multiplexer against streams made by another encoder: every output is
// read back by an independent pack walker, its payload compared byte for
// byte with the input, and the decoder's buffers rebuilt from the packets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "base/services.h"
#include "mux/system_mux.h"
#include "stream/bitstream_buffer.h"
#include "tests/base/test_support.h"
#include "tests/mux/mux_test_util.h"

namespace qorva {
namespace {

using test::ElementaryStream;
using test::MuxRun;
using test::Walk;

constexpr std::uint64_t kMask33 = (1ull << 33) - 1;
std::uint64_t base90k(double ticks) { return static_cast<std::uint64_t>(std::floor(ticks / 300.0)) & kMask33; }

// Time stamps where the format puts them, and the decoder's input buffer
// rebuilt from the packets: never above its declared size, and every unit
// complete before it is decoded.
void checkStream(const Walk& w, bool video, const ElementaryStream& es, double delay, int capacity) {
    const int id = video ? 0xE0 : 0xC0;
    std::size_t firstUnit = 0;  // the next unit that may begin in a packet
    std::size_t removed = 0;
    std::int64_t fill = 0;
    std::size_t arrived = 0;
    auto removal = [&](std::size_t k) { return es.units[k].dts + delay; };
    for (const test::WalkedPacket& p : w.packets) {
        if (p.streamId != id) continue;
        // Stamps belong to the first unit that begins in the packet.
        while (firstUnit < es.units.size() && es.units[firstUnit].offset < p.esOffset) ++firstUnit;
        const bool begins = firstUnit < es.units.size() && es.units[firstUnit].offset < p.esOffset + p.esLength;
        ASSERT_EQ(p.hasPts, begins) << "sector " << p.sector;
        if (begins) {
            const test::EsUnit& u = es.units[firstUnit];
            EXPECT_EQ(p.pts, base90k(u.pts + delay)) << "sector " << p.sector;
            EXPECT_EQ(p.hasDts, video && u.type != kBPicture) << "sector " << p.sector;
            if (p.hasDts) {
                EXPECT_EQ(p.dts, base90k(u.dts + delay)) << "sector " << p.sector;
            }
        }
        while (removed < es.units.size() && removal(removed) <= p.scr) {
            const test::EsUnit& u = es.units[removed];
            ASSERT_LE(u.offset + u.length, arrived) << (video ? "video" : "audio") << " unit " << removed
                                                    << " decoded before it arrived, sector " << p.sector;
            fill -= u.length;
            ++removed;
        }
        fill += static_cast<std::int64_t>(p.esLength);
        arrived += p.esLength;
        ASSERT_LE(fill, capacity) << (video ? "video" : "audio") << " buffer overflow at sector " << p.sector;
    }
}

// The stream with the scan-offset bytes (rewritten after multiplexing) zeroed.
std::vector<std::uint8_t> withoutScanOffsets(std::vector<std::uint8_t> es) {
    for (std::size_t i = 0; i + 18 <= es.size(); ++i) {
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB2 && es[i + 4] == 0x10 && es[i + 5] == 0x0E)
            std::fill(es.begin() + static_cast<std::ptrdiff_t>(i + 6), es.begin() + static_cast<std::ptrdiff_t>(i + 18), 0);
    }
    return es;
}

// Everything an output must satisfy, whatever the streams.
Walk checkOutput(const std::string& file, const EncoderParams& params, const MuxRun& run, const ElementaryStream& v,
                 const ElementaryStream& a) {
    const auto bytes = test::readFile(file);
    Walk w = test::walkPacks(bytes);
    EXPECT_TRUE(w.errors.empty()) << w.errors.front();
    EXPECT_EQ(bytes.size() % 2324, 0u);
    EXPECT_EQ(run.bytesWritten, bytes.size());
    EXPECT_EQ(w.mpeg2, params.mpeg2());
    EXPECT_EQ(w.muxRate, run.timing.muxRate);
    // Every byte of both streams arrives, in order, and nothing else.
    EXPECT_TRUE(withoutScanOffsets(w.video) == withoutScanOffsets(v.bytes)) << "video payload differs: " << w.video.size() << " of " << v.bytes.size();
    EXPECT_TRUE(w.audio == a.bytes) << "audio payload differs: " << w.audio.size() << " of " << a.bytes.size();
    // One sector time apart; MPEG-1 SCRs are truncated to 90 kHz.
    const double tolerance = params.mpeg2() ? 1 : 300;
    EXPECT_EQ(w.scr.front(), std::floor(run.timing.startScr / tolerance) * tolerance);
    for (std::size_t i = 1; i < w.scr.size(); ++i) {
        if (std::abs(w.scr[i] - w.scr[i - 1] - run.timing.T) > tolerance) {
            ADD_FAILURE() << "SCR step at sector " << i << ": " << w.scr[i] - w.scr[i - 1];
            break;
        }
    }
    if (params.mpeg2()) {
        EXPECT_EQ(w.systemHeaderSectors, std::vector<std::uint32_t>{0});
    } else {
        EXPECT_EQ(w.systemHeaderSectors, (std::vector<std::uint32_t>{0, 1}));
        EXPECT_EQ(std::vector<std::uint32_t>(w.paddingOnlySectors.begin(), w.paddingOnlySectors.begin() + 2),
                  (std::vector<std::uint32_t>{0, 1}));
    }
    // The buffer field: in every VCD packet, in the first of each SVCD stream.
    for (int id : {0xE0, 0xC0}) {
        bool first = true;
        for (const auto& p : w.packets) {
            if (p.streamId != id) continue;
            EXPECT_EQ(p.bufferField, !params.mpeg2() || first) << "sector " << p.sector;
            if (p.bufferField) {
                EXPECT_EQ(p.bufferScale, id == 0xE0 ? params.mux.videoBufferScale : params.mux.audioBufferScale);
                EXPECT_EQ(p.bufferSize, id == 0xE0 ? params.mux.videoBufferSize : params.mux.audioBufferSize);
            }
            first = false;
        }
    }
    checkStream(w, true, v, run.timing.videoDelay, params.mux.videoBufferBytes());
    checkStream(w, false, a, run.timing.audioDelay, params.mux.audioBufferBytes());
    return w;
}

TEST(SystemMuxTiming, DerivedValuesOfBothFormats) {
    test::ScratchDir dir;
    const auto& v = test::fixtureStream("vcd.m1v", 25);
    const auto& a = test::fixtureStream("audio.mp2", 25);
    struct Case {
        int kind;
        int P, A, muxRate, S;
        double T, startScr, delay;
    };
    // VCD: needed = ceil(2324 / 2294 x 171750) = 173997; x 1.014 x 0.02 -> 3529;
    // 176450 bytes/s holds 75 sectors. SVCD at 2500 kbit/s: ceil(2324 / 2288 x
    // 340500) = 345858 -> 7015 -> 350750 bytes/s, 150 sectors.
    const Case cases[] = {
        {kStreamVcd, 2294, 2279, 3529, 75, 360000, 30 * 360000.0, 364 * 27000.0 + 30 * 360000.0},
        {kStreamSvcd, 2288, 2293, 7015, 150, 180000, 0, 180 * 27000.0},
    };
    for (const Case& c : cases) {
        const EncoderParams p = test::paramsFor(c.kind, 25, c.kind == kStreamSvcd ? 2500 : 1150);
        const MuxRun run = test::muxStreams(p, v, a, dir.file("t.mpg"));
        EXPECT_EQ(run.timing.P, c.P);
        EXPECT_EQ(run.timing.A, c.A);
        EXPECT_EQ(run.timing.muxRate, c.muxRate);
        EXPECT_EQ(run.timing.sectorsPerSecond, c.S);
        EXPECT_EQ(run.timing.T, c.T);
        EXPECT_EQ(run.timing.startScr, c.startScr);
        EXPECT_EQ(run.timing.videoDelay, c.delay);
        EXPECT_EQ(run.timing.audioDelay, c.delay);
    }
}

TEST(SystemMuxTiming, ZeroDelayComesFromTheFirstUnits) {
    test::ScratchDir dir;
    const auto& v = test::fixtureStream("vcd.m1v", 25);
    const auto& a = test::fixtureStream("audio.mp2", 25);
    EncoderParams p = test::paramsFor(kStreamVcd);
    p.mux.videoDelayMs = 0;
    const MuxRun run = test::muxStreams(p, v, a, dir.file("t.mpg"));
    const double expected =
        std::ceil((double(v.units[0].length) / 2294 + double(a.units[0].length) / 2279) * 2324 / 176450 * 27e6);
    EXPECT_EQ(run.timing.videoDelay, expected + 30 * 360000.0);
    EXPECT_EQ(run.timing.audioDelay, 364 * 27000.0 + 30 * 360000.0);
}

struct FormatCase {
    const char* name;
    int kind;
    const char* video;
    double frameRate;
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }
class SystemMuxFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SystemMuxFormats, OutputWalksCleanlyAndCarriesBothStreamsWhole) {
    const FormatCase& c = GetParam();
    test::ScratchDir dir;
    test::PromptScope prompts;
    process().warnings.clear();
    const auto& v = test::fixtureStream(c.video, c.frameRate);
    const auto& a = test::fixtureStream("audio.mp2", c.frameRate);
    ASSERT_GT(v.units.size(), 60u);
    const EncoderParams p = test::paramsFor(c.kind, c.frameRate);
    const std::string out = dir.file("out.mpg");
    std::vector<std::string> traces;
    auto savedTrace = process().trace;
    process().trace = [&](std::string_view line) { traces.emplace_back(line); };
    const MuxRun run = test::muxStreams(p, v, a, out);
    process().trace = savedTrace;
    EXPECT_EQ(run.pumpResult, 1);
    EXPECT_EQ(run.finishResult, 1);
    EXPECT_TRUE(prompts.prompt.shown.empty()) << prompts.prompt.shown.front().text;
    EXPECT_EQ(run.videoUnderflows + run.audioUnderflows, 0u);
    EXPECT_TRUE(process().warnings.empty());
    const Walk w = checkOutput(out, p, run, v, a);
    ASSERT_GE(traces.size(), 2u);
    EXPECT_EQ(traces[traces.size() - 2], "  " + std::to_string(w.sectors) + " packets written.");
    EXPECT_EQ(traces.back(), "Finished multiplexing");
    if (!p.mpeg2()) {
        // After the two system-header sectors video leads, but the fourth
        // sector goes to audio.
        auto streamAt = [&](std::uint32_t sector) {
            for (const auto& pk : w.packets)
                if (pk.sector == sector) return pk.streamId;
            return 0;
        };
        EXPECT_EQ(streamAt(2), 0xE0);
        EXPECT_EQ(streamAt(3), 0xC0);
    }
    if (p.mpeg2()) {
        const auto calculating = "Calculating " + std::to_string(run.iPictureSectors.size()) + " SVCD user data scan offsets";
        EXPECT_NE(std::find(traces.begin(), traces.end(), calculating), traces.end());
        EXPECT_NE(std::find(traces.begin(), traces.end(), "Finished calculating SVCD scan offsets"), traces.end());
        // Every I picture begins a packet, and the list holds those sectors.
        const auto walked = test::iPictureSectorsOf(w);
        EXPECT_EQ(run.iPictureSectors, walked);
        std::size_t iPictures = 0;
        for (const auto& u : v.units) iPictures += u.type == kIPicture;
        EXPECT_EQ(walked.size(), iPictures);
        for (const auto& u : v.units) {
            if (u.type != kIPicture) continue;
            bool atPacketStart = false;
            for (const auto& pk : w.packets) atPacketStart |= pk.streamId == 0xE0 && pk.esOffset == u.offset;
            EXPECT_TRUE(atPacketStart) << "I picture at " << u.offset;
        }
    } else {
        EXPECT_TRUE(run.iPictureSectors.empty());
    }
    // Only the output is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);
}

INSTANTIATE_TEST_SUITE_P(, SystemMuxFormats,
                         ::testing::Values(FormatCase{"Vcd", kStreamVcd, "vcd.m1v", 25},
                                           FormatCase{"Svcd", kStreamSvcd, "svcd.m2v", 25},
                                           // The video ends a second before the audio.
                                           FormatCase{"SvcdNtscAudioOutlastsVideo", kStreamSvcd, "ntsc.m2v",
                                                      30000.0 / 1001}),
                         [](const auto& info) { return std::string(info.param.name); });

// Synthetic units: a video stream of the given picture sizes (I then P) and
// enough audio, pushed all at once and drained by finish.
struct Synthetic {
    ElementaryStream v, a;
};
// `types` spells the picture types ("IPBB..."); by default I then P pictures.
Synthetic synthetic(const std::vector<std::uint32_t>& pictureSizes, int audioFrames, const char* types = nullptr) {
    Synthetic s;
    const double T = 27e6 / 25;
    for (std::size_t i = 0; i < pictureSizes.size(); ++i) {
        test::EsUnit u;
        u.offset = s.v.bytes.size();
        u.length = pictureSizes[i];
        u.type = types ? (types[i] == 'I' ? kIPicture : types[i] == 'P' ? kPPicture : kBPicture)
                       : i == 0 ? kIPicture : kPPicture;
        u.dts = double(i) * T;
        u.pts = double(i + 1) * T;
        for (std::uint32_t b = 0; b < u.length; ++b) s.v.bytes.push_back(static_cast<std::uint8_t>(0x40 + b % 7));
        // The scan-information placeholder an SVCD I picture carries.
        static const std::uint8_t kScan[18] = {0, 0, 1, 0xB2, 0x10, 0x0E, 0, 0x80, 0x80, 0, 0x80, 0x80,
                                               0, 0x80, 0x80, 0, 0x80, 0x80};
        if (u.type == kIPicture && u.length >= 18) std::copy(kScan, kScan + 18, s.v.bytes.begin() + u.offset);
        s.v.units.push_back(u);
    }
    for (int k = 0; k < audioFrames; ++k) {
        test::EsUnit u;
        u.offset = s.a.bytes.size();
        u.length = 731;
        u.pts = u.dts = double(k) * 1152 * 27000 / 44.1 + T;
        s.a.bytes.insert(s.a.bytes.end(), u.length, static_cast<std::uint8_t>(0x20 + k % 9));
        s.a.units.push_back(u);
    }
    return s;
}

TEST(SystemMuxPackets, ShortfallUpToSixIsStuffedBeyondBecomesPadding) {
    // One picture of P - short bytes: its only packet falls short by `short`.
    for (int kind : {kStreamVcd, kStreamSvcd}) {
        const int P = kind == kStreamVcd ? 2294 : 2288;
        for (int shortBy : {1, 6, 7, 8, 500}) {
            SCOPED_TRACE(::testing::Message() << "kind " << kind << " short by " << shortBy);
            test::ScratchDir dir;
            const Synthetic s = synthetic({static_cast<std::uint32_t>(P - shortBy)}, 3);
            const EncoderParams p = test::paramsFor(kind);
            const MuxRun run = test::muxStreams(p, s.v, s.a, dir.file("t.mpg"));
            ASSERT_EQ(run.finishResult, 1);
            const auto bytes = test::readFile(dir.file("t.mpg"));
            const Walk w = checkOutput(dir.file("t.mpg"), p, run, s.v, s.a);
            const auto& pk = *std::find_if(w.packets.begin(), w.packets.end(),
                                           [](const auto& x) { return x.streamId == 0xE0; });
            const std::size_t sector = pk.sector * 2324;
            const std::size_t packet = sector + (kind == kStreamVcd ? 12 : 14);
            const int length = (bytes[packet + 4] << 8) | bytes[packet + 5];
            if (shortBy <= 6) {
                // The packet still fills the sector, with more header stuffing.
                EXPECT_EQ(packet + 6 + std::size_t(length), sector + 2324);
            } else {
                // A padding packet of `short` bytes (body short - 6) follows.
                const std::size_t pad = packet + 6 + std::size_t(length);
                EXPECT_EQ(pad + std::size_t(shortBy), sector + 2324);
                EXPECT_EQ(bytes[pad + 3], 0xBE);
                EXPECT_EQ((bytes[pad + 4] << 8) | bytes[pad + 5], shortBy - 6);
            }
        }
    }
}

TEST(SystemMuxPackets, BPicturesCarryPtsOnlyAndIPicturesBeginSvcdPackets) {
    // Pictures much smaller than a packet: in VCD several begin in one packet
    // (only the first is stamped); in SVCD the I picture still opens its own.
    test::ScratchDir dir;
    const Synthetic s = synthetic({900, 700, 300, 300, 5000, 800, 300, 300}, 8, "IPBBIPBB");
    for (int kind : {kStreamVcd, kStreamSvcd}) {
        const EncoderParams p = test::paramsFor(kind);
        const MuxRun run = test::muxStreams(p, s.v, s.a, dir.file("t.mpg"));
        ASSERT_EQ(run.finishResult, 1);
        checkOutput(dir.file("t.mpg"), p, run, s.v, s.a);  // asserts the stamps
        EXPECT_EQ(run.iPictureSectors.size(), kind == kStreamSvcd ? 2u : 0u);
    }
}

TEST(SystemMuxPackets, UnannouncedTrailingBytesGoWithTheLastPicture) {
    // A sequence end code written after the last unit was announced, and bits
    // still in the accumulator, are sent rather than dropped.
    test::ScratchDir dir;
    Synthetic s = synthetic({3000, 2000}, 6);
    BitstreamBuffer vb, ab;
    vb.open();
    ab.open();
    const EncoderParams p = test::paramsFor(kStreamVcd);
    SystemMux mux;
    mux.reset(p, dir.file("t.mpg"), vb, ab);
    for (std::uint8_t b : s.v.bytes) vb.put(b, 8);
    for (const auto& u : s.v.units)
        mux.pushVideoUnit(u.length, u.type, ClockValue::fromTicks(u.dts, false), ClockValue::fromTicks(u.pts, false));
    for (std::uint8_t b : s.a.bytes) ab.put(b, 8);
    for (const auto& u : s.a.units) mux.pushAudioUnit(u.length, ClockValue::fromTicks(u.pts, false));
    for (std::uint8_t b : {0x00, 0x00, 0x01, 0xB7}) vb.put(b, 8);
    vb.put(1, 3);  // left in the accumulator
    ASSERT_EQ(mux.finish(), 1);
    const Walk w = test::walkPacks(test::readFile(dir.file("t.mpg")));
    ASSERT_TRUE(w.errors.empty()) << w.errors.front();
    ASSERT_EQ(w.video.size(), s.v.bytes.size() + 5);
    EXPECT_EQ(std::vector<std::uint8_t>(w.video.end() - 5, w.video.end()),
              (std::vector<std::uint8_t>{0x00, 0x00, 0x01, 0xB7, 0x20}));
    EXPECT_EQ(w.audio, s.a.bytes);
}

TEST(SystemMuxPackets, WriteBufferIsFlushedInMegabyteBlocks) {
    // 1048576 / 2324 = 451 sectors fit; the file grows only when the 452nd comes.
    test::ScratchDir dir;
    const Synthetic s = synthetic(std::vector<std::uint32_t>(420, 2294 * 2), 0);
    Synthetic withAudio = s;
    withAudio.a = synthetic({1}, 700).a;
    BitstreamBuffer vb, ab;
    vb.open();
    ab.open();
    const EncoderParams p = test::paramsFor(kStreamVcd, 25, 2300);
    SystemMux mux;
    const std::string out = dir.file("t.mpg");
    mux.reset(p, out, vb, ab);
    std::size_t a = 0;
    std::uint64_t seenSize = 0;
    bool grewInBlocks = true;
    for (const auto& u : withAudio.v.units) {
        for (std::uint32_t i = 0; i < u.length; ++i) vb.put(withAudio.v.bytes[u.offset + i], 8);
        vb.flush();
        ASSERT_EQ(mux.pushVideoUnit(u.length, u.type, ClockValue::fromTicks(u.dts, false),
                                    ClockValue::fromTicks(u.pts, false)), 1);
        while (a < withAudio.a.units.size() && withAudio.a.units[a].pts <= u.pts) {
            const auto& au = withAudio.a.units[a++];
            for (std::uint32_t i = 0; i < au.length; ++i) ab.put(withAudio.a.bytes[au.offset + i], 8);
            ab.flush();
            ASSERT_EQ(mux.pushAudioUnit(au.length, ClockValue::fromTicks(au.pts, false)), 1);
        }
        ASSERT_EQ(mux.pump(), 1);
        const auto size = std::filesystem::file_size(out);
        if (size != seenSize) {
            grewInBlocks &= size - seenSize == 451 * 2324;
        }
        seenSize = size;
    }
    EXPECT_TRUE(grewInBlocks);
    EXPECT_GT(seenSize, 0u);
    EXPECT_GT(mux.bytesWritten(), seenSize);
    mux.finish();
    EXPECT_EQ(std::filesystem::file_size(out), mux.bytesWritten());
}

// Failures: each shows its message, the step fails, nothing crashes, and no
// file other than the output is touched.
TEST(SystemMuxFailures, UnitQueuesRefuseTheHundredAndFirstUnit) {
    test::PromptScope prompts;
    BitstreamBuffer vb, ab;
    SystemMux mux;
    const EncoderParams p = test::paramsFor(kStreamVcd);
    mux.reset(p, "/nonexistent/never-created.mpg", vb, ab);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(mux.pushVideoUnit(100, kPPicture, {}, {}), 1);
        ASSERT_EQ(mux.pushAudioUnit(100, {}), 1);
    }
    EXPECT_EQ(mux.pushVideoUnit(100, kPPicture, {}, {}), 0);
    EXPECT_EQ(mux.pushAudioUnit(100, {}), 0);
    ASSERT_EQ(prompts.prompt.shown.size(), 2u);
    EXPECT_EQ(prompts.prompt.shown[0].text,
              "Video unit buffer full.\nCheck rate ctrl padd min and start.\nOr increase Audio Bitrate.\nOr decrease "
              "Video Bitrate.\n");
    EXPECT_EQ(prompts.prompt.shown[1].text,
              "Audio unit buffer full.\nCheck rate ctrl padd min and start.\nOr increase Video Bitrate.\nOr decrease "
              "Audio Bitrate.\n");
}

TEST(SystemMuxFailures, StartFailuresEndTheStream) {
    test::ScratchDir dir;
    std::filesystem::create_directory(dir.file("taken.mpg"));
    const std::string unwritable = dir.file("ro");
    std::filesystem::create_directory(unwritable);
    ::chmod(unwritable.c_str(), 0500);
    const bool root = ::geteuid() == 0;  // root writes into read-only folders
    struct Case {
        std::string file;
        bool video, audio;
        std::string message;
    };
    std::vector<Case> cases = {
        {dir.file("missing/out.mpg"), true, true, "MPEGEnc: Unable to open program file " + dir.file("missing/out.mpg") + "."},
        {dir.file("taken.mpg"), true, true, "MPEGEnc: Unable to open program file " + dir.file("taken.mpg") + "."},
        {dir.file("noaudio.mpg"), true, false, "MPEGEnc: Unable to get first audio info."},
        {dir.file("novideo.mpg"), false, true, "MPEGEnc: Unable to get first video units."},
    };
    if (!root)
        cases.push_back({unwritable + "/out.mpg", true, true,
                         "MPEGEnc: Unable to open program file " + unwritable + "/out.mpg."});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        test::PromptScope prompts;
        BitstreamBuffer vb, ab;
        vb.open();
        ab.open();
        SystemMux mux;
        const EncoderParams p = test::paramsFor(kStreamSvcd);
        mux.reset(p, c.file, vb, ab);
        if (c.video) mux.pushVideoUnit(10, kIPicture, {}, {});
        if (c.audio) mux.pushAudioUnit(10, {});
        EXPECT_EQ(mux.pump(), 0);
        EXPECT_EQ(mux.pump(), 0);    // ended: no second attempt, no second message
        EXPECT_EQ(mux.finish(), 0);
        ASSERT_EQ(prompts.prompt.shown.size(), 1u);
        // The engine's text first; where the system gave a reason, it follows.
        EXPECT_EQ(prompts.prompt.shown[0].text.substr(0, c.message.size()), c.message);
        EXPECT_FALSE(std::filesystem::exists(c.file + "svcd"));
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("taken.mpg")));
    ::chmod(unwritable.c_str(), 0700);
}

TEST(SystemMuxFailures, FullDiskFailsTheStepThatWrites) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const auto& v = test::fixtureStream("vcd.m1v", 25);
    const auto& a = test::fixtureStream("audio.mp2", 25);
    for (int kind : {kStreamVcd, kStreamSvcd}) {
        test::PromptScope prompts;
        const MuxRun run = test::muxStreams(test::paramsFor(kind), v, a, "/dev/full");
        // The first megabyte fits the write buffer; when it is written the
        // sector in hand reports the failure. A short stream fails at the end.
        EXPECT_TRUE(run.pumpResult == 0 || run.finishResult == 0);
        ASSERT_EQ(prompts.prompt.shown.size(), 1u);
        const std::string& text = prompts.prompt.shown[0].text;
        // The engine's text, then the file and the system's reason.
        EXPECT_TRUE(text == "MPEGEnc: Unable to write to output file.\nCannot write \"/dev/full\": No space left on device" ||
                    text == "Unable to write to output file.\nCannot write \"/dev/full\": No space left on device" ||
                    text == "MPEGEnc: Unable to write to program file /dev/full.")
            << text;
    }
}

TEST(SystemMuxFailures, OverflowedStreamBufferGivesShortPacketsNotACrash) {
    // The encoder wrote more than the buffer holds before the multiplexer
    // drained it: the buffer reports it once and gives nothing more; the
    // multiplexer sends what it has and still ends a well-formed file.
    test::ScratchDir dir;
    test::PromptScope prompts;
    BitstreamBuffer vb, ab;
    vb.open();
    ab.open();
    SystemMux mux;
    const EncoderParams p = test::paramsFor(kStreamVcd);
    mux.reset(p, dir.file("t.mpg"), vb, ab);
    for (std::size_t i = 0; i < BitstreamBuffer::kCapacity / 4 + 10; ++i) vb.put(0x11223344, 32);
    ASSERT_TRUE(vb.overflowed());
    for (int i = 0; i < 40; ++i)
        mux.pushVideoUnit(26000, i % 15 ? kPPicture : kIPicture, ClockValue::fromTicks(i * 1080000.0, false),
                          ClockValue::fromTicks((i + 1) * 1080000.0, false));
    for (int i = 0; i < 60; ++i) {
        ab.put(0, 32);
        mux.pushAudioUnit(4, ClockValue::fromTicks(i * 705306.0, false));
    }
    EXPECT_EQ(mux.pump(), 1);
    EXPECT_EQ(mux.finish(), 1);
    ASSERT_EQ(prompts.prompt.shown.size(), 1u);
    EXPECT_EQ(prompts.prompt.shown[0].text, "MPEGEnc: Data buffer full..");
    const Walk w = test::walkPacks(test::readFile(dir.file("t.mpg")));
    EXPECT_TRUE(w.errors.empty()) << w.errors.front();
    EXPECT_TRUE(w.video.empty());
    EXPECT_EQ(w.audio.size(), 240u);
}

TEST(SystemMuxPackets, TimeStampsThatNeverComeDueDoNotGrowTheFileForever) {
    // A picture decoded two hours in: the drain waits for its buffer space
    // with padding for a minute at most, then ends a well-formed file.
    test::ScratchDir dir;
    Synthetic s = synthetic({100000}, 4);
    s.v.units[0].dts = s.v.units[0].pts = 2 * 3600 * 27e6;
    const EncoderParams p = test::paramsFor(kStreamVcd);
    const MuxRun run = test::muxStreams(p, s.v, s.a, dir.file("t.mpg"));
    EXPECT_EQ(run.finishResult, 1);
    const Walk w = test::walkPacks(test::readFile(dir.file("t.mpg")));
    EXPECT_TRUE(w.errors.empty()) << w.errors.front();
    EXPECT_LT(w.sectors, 62u * 75);
    EXPECT_GT(w.sectors, 60u * 75);
}

TEST(SystemMuxWarnings, UnderflowsAreNotedNotShown) {
    // A picture too large to arrive before its decoding time.
    test::ScratchDir dir;
    test::PromptScope prompts;
    process().warnings.clear();
    const Synthetic s = synthetic({200000, 3000, 3000}, 20);
    const EncoderParams p = test::paramsFor(kStreamSvcd);
    const MuxRun run = test::muxStreams(p, s.v, s.a, dir.file("t.mpg"));
    EXPECT_EQ(run.finishResult, 1);
    EXPECT_TRUE(prompts.prompt.shown.empty());
    EXPECT_GT(run.videoUnderflows, 0u);
    ASSERT_FALSE(process().warnings.empty());
    EXPECT_EQ(process().warnings[0], " " + std::to_string(run.videoUnderflows) + " video underflows");
    EXPECT_EQ(process().warnings.back(), "The resulting file may not play back correctly.");
    const Walk w = test::walkPacks(test::readFile(dir.file("t.mpg")));
    EXPECT_TRUE(w.errors.empty()) << w.errors.front();
    EXPECT_EQ(withoutScanOffsets(w.video), withoutScanOffsets(s.v.bytes));
    process().warnings.clear();
}

}  // namespace
}  // namespace qorva
