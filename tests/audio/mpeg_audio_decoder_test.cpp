#include "audio/mpeg_audio_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "audio_test_util.h"
#include "platform/cpu_features.h"

namespace qorva {
namespace {

const std::string kDir = QORVA_FIXTURE_DIR "/audio/";

struct Decoded {
    std::vector<std::int16_t> pcm;  // interleaved pairs
    int rate = 0;
    int calls = 0;
};

// Feeds the stream in payloads of random lengths (1 .. maxChunk bytes), as a
// demultiplexer would, with `first` set before every call.
Decoded decodeStream(MpegAudioDecoder& dec, const std::vector<std::uint8_t>& data, int maxChunk, unsigned seed) {
    Decoded d;
    std::mt19937 rng(seed);
    std::size_t pos = 0;
    while (pos < data.size()) {
        int n = std::min<int>(static_cast<int>(data.size() - pos), 1 + static_cast<int>(rng() % maxChunk));
        int first = 1;
        int bytes = dec.decode(data.data() + pos, n, first, d.rate);
        const auto* p = reinterpret_cast<const std::int16_t*>(dec.output());
        d.pcm.insert(d.pcm.end(), p, p + bytes / 2);
        pos += n;
        ++d.calls;
    }
    return d;
}

struct RefCase {
    const char* name;
    int rate;
    int channels;
    double minSnrDb;
};

// Streams of both layers from two encoders (and Layer I frames made by the
// fixture script), every mode, both ID values, with and without CRC. The
// reference is ffmpeg's float decoder rounded to 16 bits; the thresholds sit
// about 2 dB below what the decoder reaches (printed by each run): Layer II
// stereo 99-101 dB, mono 97-98 dB; the Layer I frames, random and louder,
// 93-94 dB. The difference is where the two decoders' float sums round to
// different 16-bit values.
const RefCase kRefCases[] = {
    {"l2_48k_stereo_224.mp2", 48000, 2, 97},
    {"l2_44k_mono_128.mp2", 44100, 1, 95},
    {"l2_48k_mono_96.mp2", 48000, 1, 95},
    {"l2_32k_stereo_192.mp2", 32000, 2, 97},
    {"l2_24k_stereo_96.mp2", 24000, 2, 97},
    {"l2_22k_mono_64.mp2", 22050, 1, 95},
    {"l2_16k_stereo_48.mp2", 16000, 2, 97},
    {"l2_48k_dual_192_crc.mp2", 48000, 2, 97},
    {"l2_44k_joint_128.mp2", 44100, 2, 97},
    {"l2_48k_joint_112_crc.mp2", 48000, 2, 97},
    {"l2_48k_stereo_64.mp2", 48000, 2, 97},
    {"l2_32k_stereo_64.mp2", 32000, 2, 97},
    {"l2_32k_mono_192_crc.mp2", 32000, 1, 95},
    {"l2_24k_joint_64_crc.mp2", 24000, 2, 97},
    {"l2_16k_mono_32.mp2", 16000, 1, 95},
    {"l1_48k_stereo_384.mp1", 48000, 2, 91},
    {"l1_44k_joint_192_crc.mp1", 44100, 2, 91},
    {"l1_32k_mono_96.mp1", 32000, 1, 91},
    {"l1_48k_dual_448.mp1", 48000, 2, 91},
    {"l1_24k_stereo_128_crc.mp1", 24000, 2, 91},
    {"l1_22k_joint_64.mp1", 22050, 2, 91},
};

void PrintTo(const RefCase& c, std::ostream* os) { *os << c.name; }

class MpegAudioReference : public ::testing::TestWithParam<RefCase> {};

TEST_P(MpegAudioReference, MatchesFfmpegDecode) {
    const RefCase& c = GetParam();
    auto stream = test::readFile(kDir + c.name);
    auto refBytes = test::readFile(kDir + c.name + ".ref.s16");
    ASSERT_FALSE(stream.empty()) << c.name;
    ASSERT_FALSE(refBytes.empty()) << c.name;
    std::vector<std::int16_t> ref(refBytes.size() / 2);
    std::memcpy(ref.data(), refBytes.data(), ref.size() * 2);

    MpegAudioDecoder dec;
    Decoded d = decodeStream(dec, stream, 3000, 1234);
    EXPECT_EQ(d.rate, c.rate);
    EXPECT_EQ(dec.framesRefused(), 0);
    const std::size_t pairs = ref.size() / c.channels;
    ASSERT_EQ(d.pcm.size() / 2, pairs) << c.name;

    std::vector<double> r, g;
    for (std::size_t i = 0; i < pairs; ++i) {
        for (int ch = 0; ch < c.channels; ++ch) {
            r.push_back(ref[i * c.channels + ch]);
            g.push_back(d.pcm[2 * i + ch]);
        }
        if (c.channels == 1) {
            ASSERT_EQ(d.pcm[2 * i], d.pcm[2 * i + 1]) << "pair " << i;
        }
    }
    double snr = test::snrDb(r, g);
    std::printf("[ SNR      ] %-28s %.1f dB\n", c.name, snr);
    EXPECT_GT(snr, c.minSnrDb) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Streams, MpegAudioReference, ::testing::ValuesIn(kRefCases),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST(MpegAudioDecoder, PayloadSplitsDoNotChangeTheOutput) {
    // One byte per call splits every header; the output stays the same.
    auto stream = test::readFile(kDir + "l2_44k_joint_128.mp2");
    ASSERT_FALSE(stream.empty());
    stream.resize(std::min<std::size_t>(stream.size(), 20000));
    MpegAudioDecoder a, b;
    Decoded whole = decodeStream(a, stream, static_cast<int>(stream.size()), 1);
    Decoded bytes = decodeStream(b, stream, 1, 1);
    EXPECT_GT(whole.pcm.size(), 0u);
    EXPECT_EQ(whole.pcm, bytes.pcm);
}

TEST(MpegAudioDecoder, MonoFrameGives1152IdenticalPairs) {
    auto stream = test::readFile(kDir + "l2_48k_mono_96.mp2");
    MpegAudioHeader h;
    ASSERT_GE(stream.size(), 4u);
    std::uint32_t w = (stream[0] << 24) | (stream[1] << 16) | (stream[2] << 8) | stream[3];
    ASSERT_TRUE(parseMpegAudioHeader(w, h));
    // The first frame and the header of the second: exactly one frame decoded.
    MpegAudioDecoder dec;
    int first = 1, rate = 0;
    int bytes = dec.decode(stream.data(), h.frameBytes + 4 + 4, first, rate);
    EXPECT_EQ(bytes, 1152 * 4);
    EXPECT_EQ(rate, 48000);
    bool nonzero = false;
    for (int i = 0; i < 1152; ++i) {
        EXPECT_EQ(dec.output()[i].left, dec.output()[i].right);
        nonzero |= dec.output()[i].left != 0;
    }
    EXPECT_TRUE(nonzero);
}

TEST(MpegAudioDecoder, LayerIIIIsWalkedFrameByFrame) {
    auto stream = test::readFile(kDir + "l3_48k_stereo_128.mp3");
    ASSERT_FALSE(stream.empty());
    // Count the frames by walking the headers.
    int frames = 0;
    for (std::size_t pos = 0; pos + 4 <= stream.size();) {
        MpegAudioHeader h;
        std::uint32_t w = (stream[pos] << 24) | (stream[pos + 1] << 16) | (stream[pos + 2] << 8) | stream[pos + 3];
        if (!parseMpegAudioHeader(w, h)) {
            ++pos;
            continue;
        }
        if (pos + 4 + h.frameBytes > stream.size()) break;
        ++frames;
        pos += 4 + h.frameBytes;
    }
    ASSERT_GT(frames, 80);
    MpegAudioDecoder dec;
    Decoded d = decodeStream(dec, stream, 2048, 5);
    EXPECT_TRUE(d.pcm.empty());
    EXPECT_EQ(dec.framesSkipped(), frames);
    EXPECT_EQ(dec.framesDecoded(), 0);
    EXPECT_EQ(d.rate, 48000);
}

TEST(MpegAudioDecoder, DescribeNamesRateAndChannels) {
    struct Case {
        const char* file;
        const char* text;
    } cases[] = {
        {"l2_48k_stereo_224.mp2", "48000Hz Stereo"},
        {"l2_44k_mono_128.mp2", "44100Hz Mono"},
        {"l2_22k_mono_64.mp2", "22050Hz Mono"},
        {"l1_48k_dual_448.mp1", "48000Hz Stereo"},
    };
    for (const Case& c : cases) {
        auto stream = test::readFile(kDir + c.file);
        ASSERT_GT(stream.size(), 1500u);
        // A header that does not start the payload is found too.
        std::string text;
        EXPECT_TRUE(MpegAudioDecoder::describe(text, stream.data() + 1, 1500)) << c.file;
        EXPECT_EQ(text, c.text);
    }
    std::vector<std::uint8_t> zeros(600, 0);
    std::string text = "unchanged";
    EXPECT_FALSE(MpegAudioDecoder::describe(text, zeros.data(), static_cast<int>(zeros.size())));
    EXPECT_EQ(text, "unchanged");
}

class Recorder : public AudioSyncMeter {
public:
    void measure(int sampleRate, int pairsProduced) override { calls.push_back({sampleRate, pairsProduced}); }
    std::vector<std::pair<int, int>> calls;
};

TEST(MpegAudioDecoder, TimingMeasurementAtFirstHeaderOfACall) {
    auto stream = test::readFile(kDir + "l2_32k_stereo_192.mp2");
    MpegAudioHeader h;
    std::uint32_t w = (stream[0] << 24) | (stream[1] << 16) | (stream[2] << 8) | stream[3];
    ASSERT_TRUE(parseMpegAudioHeader(w, h));
    const int frame = h.frameBytes + 4;  // no padding at 32 kHz
    MpegAudioDecoder dec;
    Recorder rec;
    dec.setSyncMeter(&rec);
    int rate = 0;
    // Payload 1: one frame and a half; header found at once, nothing produced yet.
    int first = 1;
    dec.decode(stream.data(), frame + frame / 2, first, rate);
    EXPECT_EQ(first, 0);
    // Payload 2: completes frame 2 (1152 pairs) before the next header is found.
    first = 1;
    dec.decode(stream.data() + frame + frame / 2, frame, first, rate);
    // With `first` clear no measurement is made.
    first = 0;
    dec.decode(stream.data() + 2 * frame + frame / 2, frame, first, rate);
    ASSERT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[0], std::make_pair(32000, 0));
    EXPECT_EQ(rec.calls[1], std::make_pair(32000, 1152));
}

// A Layer I frame written bit by bit.
class BitWriter {
public:
    void put(std::uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) bits.push_back((v >> i) & 1);
    }
    std::vector<std::uint8_t> bytes(std::size_t size) const {
        std::vector<std::uint8_t> out(size, 0);
        for (std::size_t i = 0; i < bits.size() && i / 8 < size; ++i)
            out[i / 8] |= static_cast<std::uint8_t>(bits[i] << (7 - i % 8));
        return out;
    }
    std::vector<int> bits;
};

// Joint stereo, bound 4: subband 10 shares one allocation and one set of
// sample codes; the left scale factor (index 6) is 2^(10/3) times the right one
// (index 16), so the left channel comes out about ten times louder.
std::vector<std::uint8_t> intensityFrame() {
    BitWriter b;
    b.put(0xFFF, 12), b.put(1, 1), b.put(3, 2), b.put(1, 1);  // MPEG-1 Layer I, no CRC
    b.put(12, 4), b.put(1, 2), b.put(0, 1), b.put(0, 1);      // 384 kbit/s, 48 kHz
    b.put(1, 2), b.put(0, 2), b.put(0, 4);                     // joint stereo, bound 4
    for (int sb = 0; sb < 32; ++sb) {
        int reps = sb < 4 ? 2 : 1;
        for (int r = 0; r < reps; ++r) b.put(sb == 10 ? 3 : 0, 4);
    }
    b.put(6, 6), b.put(16, 6);  // scale factors of subband 10, left and right
    for (int s = 0; s < 12; ++s) b.put(s % 2 ? 2 : 12, 4);  // alternating codes
    return b.bytes(4 * (12000 * 384 / 48000));
}

TEST(MpegAudioDecoder, IntensityRegionScalesEachChannelByItsOwnFactor) {
    std::vector<std::uint8_t> stream;
    for (int i = 0; i < 8; ++i) {
        auto f = intensityFrame();
        stream.insert(stream.end(), f.begin(), f.end());
    }
    MpegAudioDecoder dec;
    Decoded d = decodeStream(dec, stream, static_cast<int>(stream.size()), 1);
    ASSERT_EQ(d.pcm.size(), 8u * 384 * 2);
    double el = 0, er = 0;
    for (std::size_t i = 384 * 2; i < d.pcm.size(); i += 2) {
        el += double(d.pcm[i]) * d.pcm[i];
        er += double(d.pcm[i + 1]) * d.pcm[i + 1];
    }
    ASSERT_GT(er, 0);
    EXPECT_NEAR(std::sqrt(el / er), std::exp2(10.0 / 3.0), 0.05);
}

// Hostile input: nothing may come out of bytes that are not a stream.
TEST(MpegAudioDecoder, RandomBytesMakeNoSamples) {
    for (unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        std::vector<std::uint8_t> junk(1 << 20);
        for (auto& b : junk) b = static_cast<std::uint8_t>(rng());
        MpegAudioDecoder dec;
        Decoded d = decodeStream(dec, junk, 4096, seed);
        EXPECT_TRUE(d.pcm.empty()) << "seed " << seed << ": " << dec.framesDecoded() << " frames decoded";
        EXPECT_GT(dec.framesRefused() + dec.framesSkipped(), 0) << "seed " << seed;
    }
}

TEST(MpegAudioDecoder, FreeFormatAndTruncatedFramesMakeNoSamples) {
    // A free-format header (bit-rate index 0) cannot give its frame length.
    std::vector<std::uint8_t> free(4000, 0x55);
    free[0] = 0xFF, free[1] = 0xFD, free[2] = 0x04, free[3] = 0x44;
    MpegAudioDecoder dec;
    Decoded d = decodeStream(dec, free, 512, 1);
    EXPECT_TRUE(d.pcm.empty());

    // A frame cut short at the end of the input stays pending.
    auto stream = test::readFile(kDir + "l2_48k_stereo_224.mp2");
    MpegAudioDecoder dec2;
    Decoded part = decodeStream(dec2, std::vector<std::uint8_t>(stream.begin(), stream.begin() + 671 + 300), 100, 1);
    EXPECT_EQ(part.pcm.size(), 1152u * 2);  // frame 1 only (672 bytes at 224 kbit/s, 48 kHz)
}

TEST(MpegAudioDecoder, ResynchronisesAfterACutInTheStream) {
    auto stream = test::readFile(kDir + "l2_48k_stereo_224.mp2");
    auto refBytes = test::readFile(kDir + "l2_48k_stereo_224.mp2.ref.s16");
    ASSERT_GT(stream.size(), 672u * 20);
    // Frames are 672 bytes. Cut 200 bytes out of frame 5: frame 5 swallows
    // the start of frame 6, and from frame 7 on the output must match again.
    std::vector<std::uint8_t> cut(stream.begin(), stream.begin() + 672 * 5 + 300);
    cut.insert(cut.end(), stream.begin() + 672 * 5 + 500, stream.end());
    MpegAudioDecoder dec;
    Decoded d = decodeStream(dec, cut, 2048, 9);
    std::size_t pairs = refBytes.size() / 4;
    ASSERT_GE(d.pcm.size() / 2 + 2 * 1152, pairs);
    // Compare the last frames, aligned at the end.
    const auto* ref = reinterpret_cast<const std::int16_t*>(refBytes.data());
    std::size_t n = 1152 * 2 * 10;
    std::vector<double> r(ref + pairs * 2 - n, ref + pairs * 2), g(d.pcm.end() - n, d.pcm.end());
    EXPECT_GT(test::snrDb(r, g), 90.0);
}

TEST(MpegAudioDecoder, SimdAndPlainDecodeBitExact) {
    auto stream = test::readFile(kDir + "l2_48k_joint_112_crc.mp2");
    MpegAudioDecoder plain, simd;
    MpegAudioDecoder::Kernels plainKernels, simdKernels;
    MpegAudioDecoder::initKernels(plainKernels, 0);
    MpegAudioDecoder::initKernels(simdKernels, CpuFeatures::flags());
    plain.setKernels(plainKernels);
    simd.setKernels(simdKernels);
    // reset() picks the processor's kernels: set them after it.
    Decoded a = decodeStream(plain, stream, 4096, 3);
    Decoded b = decodeStream(simd, stream, 4096, 3);
    EXPECT_EQ(a.pcm, b.pcm);
}

}  // namespace
}  // namespace qorva
