// Video decoder checks: the bit reader, reference decodes against ffmpeg,
// and hostile input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "decoder/bit_reader.h"
#include "decoder/dequantise.h"
#include "decoder/video_decoder.h"
#include "platform/cpu_features.h"
#include "tests/support/test_util.h"

namespace qorva {
namespace {

using test::readFile;

std::string fixture(const std::string& name) { return std::string(QORVA_FIXTURE_DIR "/video/") + name; }

struct Picture {
    std::vector<std::uint8_t> y, u, v;
    int frameNumber = 0;
    int temporalReference = 0;
};

struct Collector : FrameSink {
    std::vector<Picture> pictures;
    int width = 0, height = 0, chromaWidth = 0, chromaHeight = 0;
    void storeFrame(const DecodedFrame& f) override {
        width = f.width;
        height = f.height;
        chromaWidth = f.chromaWidth;
        chromaHeight = f.chromaHeight;
        Picture p;
        p.y.assign(f.y, f.y + f.width * f.height);
        p.u.assign(f.u, f.u + f.chromaWidth * f.chromaHeight);
        p.v.assign(f.v, f.v + f.chromaWidth * f.chromaHeight);
        p.frameNumber = f.frameNumber;
        p.temporalReference = f.properties.temporal_reference;
        pictures.push_back(std::move(p));
    }
    std::vector<std::string> refused;
    std::vector<int> passedOver;
    void sequenceRefused(const char* why) override { refused.emplace_back(why); }
    void sequenceResumed(int pictures) override { passedOver.push_back(pictures); }
};

struct Decoded {
    Collector out;
    SequenceHeader sequence;
    int status = 0;
    int pictures = 0;
};

// Decodes an elementary stream the way DecoderSession opens a title:
// sequence header first, then from the start to the first I picture, the B
// pictures right after it skipped, then every picture.
// `damaged`: the decoder is told of lost data before every picture.
void decodeStream(const std::vector<std::uint8_t>& bytes, Decoded& d, int iDCT = 1, int maxPictures = 100000,
                  bool damaged = false) {
    MemorySource first(bytes);
    BitReader r;
    r.setSource(&first);
    r.init();
    VideoDecoder dec(r);
    ASSERT_TRUE(dec.selectKernels(iDCT, CpuFeatures::flags()));
    while (r.status.value < DecoderStatus::kStopLimit) {
        r.nextStartCode();
        if (r.getBits32() == 0x1B3) {
            dec.parseSequenceHeader();
            ASSERT_EQ(dec.initSequence(), 1);
            break;
        }
    }
    d.sequence = dec.sequence();
    if (!dec.initialised()) {
        d.status = r.status.value;
        return;
    }
    MemorySource again(bytes);
    r.setSource(&again);
    r.status.value = 0;
    r.init();
    dec.resetCounters();
    dec.setSink(&d.out);
    bool started = false, skippingB = true;
    while (d.pictures < maxPictures && dec.getHeader()) {
        const int type = dec.picture().picture_coding_type;
        if (!started) {
            if (type != 1) continue;
            started = true;
        } else if (skippingB && type == 3) {
            continue;
        } else {
            skippingB = false;
        }
        if (damaged) dec.noteDataLost();
        dec.decodePicture();
        ++d.pictures;
    }
    d.status = r.status.value;
}

double psnr(const std::uint8_t* a, int aStride, const std::uint8_t* b, int bStride, int w, int h, double& sse) {
    double e = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = double(a[y * aStride + x]) - double(b[y * bStride + x]);
            e += d * d;
        }
    sse += e;
    return e == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * w * h / e);
}

// ---------------------------------------------------------------- bit reader

TEST(BitReader, BitsStartCodesAndEnd) {
    const std::vector<std::uint8_t> bytes = {0xA5, 0x00, 0x00, 0x01, 0xB3, 0x12, 0x34, 0xFF, 0x00, 0x00, 0x01, 0x00};
    MemorySource src(bytes);
    BitReader r;
    r.setSource(&src);
    r.init();
    EXPECT_EQ(r.showBits32(), 0xA5000001u);
    EXPECT_EQ(r.getBits(3), 5u);
    EXPECT_EQ(r.getBits(5), 5u);
    r.nextStartCode();
    EXPECT_EQ(r.getBits32(), 0x1B3u);
    EXPECT_EQ(r.getBits(4), 1u);
    r.nextStartCode();  // from the middle of a byte
    EXPECT_EQ(r.getBits32(), 0x100u);
    EXPECT_EQ(r.status.value, 0);
    r.nextStartCode();  // runs out of input: ends with the status, bits read as zeros
    EXPECT_EQ(r.status.value, DecoderStatus::kEndOfInput);
    EXPECT_EQ(r.showBits32(), 0u);
}

TEST(BitReader, ReadErrorStatus) {
    struct Failing : ReadSource {
        int read(std::uint8_t*, int) override { return -1; }
    } failing;
    BitReader r;
    r.setSource(&failing);
    r.init();
    EXPECT_EQ(r.status.value, 0);  // raised when the first bit is read
    EXPECT_EQ(r.getBits(8), 0u);
    EXPECT_EQ(r.status.value, DecoderStatus::kReadError);
    EXPECT_EQ(r.getByte(), 0);
}

// The coefficient loops read through a register copy that loads ahead of
// the plain reads; handed back, it must leave the reader exactly where the
// plain reads do (position included: the packet walker works from it), also
// across buffer refills and past the end of the input.
TEST(BitReader, RegisterCopyEndsWhereThePlainReadsDo) {
    const unsigned seed = 20261213u;
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> bytes(3 * BitReader::kBufferSize + 123);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(rng());
    MemorySource plainSource(bytes), copySource(bytes);
    BitReader plain, copied;
    plain.setSource(&plainSource);
    copied.setSource(&copySource);
    plain.init();
    copied.init();
    std::uint64_t bitsRead = 0;
    while (plain.status.value == DecoderStatus::kRunning) {  // the padding of the last buffer reads as zeros
        ASSERT_LT(bitsRead, 8u * 5 * BitReader::kBufferSize);
        BitReader::Local l = copied.local();
        const int reads = static_cast<int>(rng() % 12);
        for (int k = 0; k < reads; ++k) {
            const int n = 1 + static_cast<int>(rng() % 24);
            ASSERT_EQ(copied.get(l, n), plain.getBits(n)) << "seed " << seed << " at bit " << bitsRead;
            bitsRead += static_cast<std::uint64_t>(n);
        }
        copied.restore(l);
        ASSERT_EQ(copied.pos, plain.pos) << "seed " << seed << " at bit " << bitsRead;
        ASSERT_EQ(copied.showBits32(), plain.showBits32()) << "seed " << seed << " at bit " << bitsRead;
        ASSERT_EQ(copied.status.value, plain.status.value) << "seed " << seed << " at bit " << bitsRead;
        const int n = 1 + static_cast<int>(rng() % 24);
        ASSERT_EQ(copied.getBits(n), plain.getBits(n));
        bitsRead += static_cast<std::uint64_t>(n);
    }
    EXPECT_EQ(plain.status.value, DecoderStatus::kEndOfInput);
    EXPECT_EQ(copied.status.value, DecoderStatus::kEndOfInput);
}

// ---------------------------------------------------------------- dequantisation

// The formulas as written: the magnitude dequantised and bounded, then the
// sign. The decoder's forms (signed arithmetic, saturation left out where
// the weights cannot reach it) must give the same value.
template <bool Mpeg2, bool Intra>
std::int16_t dequantisePlainly(int level, int weight) {
    const bool negative = level < 0;
    const int a = negative ? -level : level;
    int v = ((Intra ? a : 2 * a + 1) * weight) >> ((Intra ? 3 : 4) + (Mpeg2 ? 1 : 0));
    if (Mpeg2) return static_cast<std::int16_t>(negative ? -std::min(v, 32768) : std::min(v, 32767));
    if (v) v = (v - 1) | 1;
    return static_cast<std::int16_t>(std::clamp(negative ? -v : v, -2048, 2047));
}

template <bool Mpeg2, bool Intra>
void checkDequantise() {
    const int limit = Intra ? kUnclampedIntraWeight : kUnclampedNonIntraWeight;
    for (int weight : {1, 2, 16, 33, 255, 1000, limit - 1, limit, 28560})
        for (int level = -2048; level <= 2047; ++level) {
            if (level == 0) continue;
            const std::int16_t plain = dequantisePlainly<Mpeg2, Intra>(level, weight);
            ASSERT_EQ((dequantise<Mpeg2, Intra, true>(level, weight)), plain)
                << Mpeg2 << Intra << " " << level << " " << weight;
            if (std::abs(level) <= 40 && weight < limit) {
                ASSERT_EQ((dequantise<Mpeg2, Intra, false>(level, weight)), plain)
                    << Mpeg2 << Intra << " " << level << " " << weight;
            }
        }
}

TEST(Dequantise, SignedFormsMatchTheFormulasAndSaturateOnlyWhereNeeded) {
    checkDequantise<true, true>();
    checkDequantise<true, false>();
    checkDequantise<false, true>();
    checkDequantise<false, false>();
    // The limits are tight: one above, a level of 40 (81 for the doubled
    // non-intra form) reaches past 32767.
    EXPECT_GT(40 * (kUnclampedIntraWeight + 1) >> 4, 32767);
    EXPECT_GT(81 * (kUnclampedNonIntraWeight + 1) >> 5, 32767);
    EXPECT_EQ((dequantise<true, true, true>(2047, 28560)), 32767);
    EXPECT_EQ((dequantise<true, false, true>(-2047, 28560)), -32768);
}

// ---------------------------------------------------------------- reference checks

struct ReferenceCase {
    const char* name;
    const char* ext;
    int displayWidth, displayHeight;
    int chromaFormat;  // of the ffmpeg decode: 1 4:2:0, 2 4:2:2, 3 4:4:4
    bool mpeg2;
};

class VideoReference : public ::testing::TestWithParam<ReferenceCase> {};

// Every frame of ours against ffmpeg's decode (-idct faani, the transform
// nearest to our double-precision reference) of the same stream. The two
// decoders differ where 13818-2 leaves room or where ours departs on purpose:
// no mismatch control and no saturation of the MPEG-2 coefficients. Those
// differences are small and rare; 48 dB is the floor for every frame.
TEST_P(VideoReference, MatchesFfmpeg) {
    const ReferenceCase c = GetParam();
    const auto stream = readFile(fixture(std::string(c.name) + "." + c.ext));
    const auto reference = readFile(fixture(std::string(c.name) + ".yuv"));
    ASSERT_FALSE(stream.empty());
    ASSERT_FALSE(reference.empty());
    Decoded d;
    decodeStream(stream, d);
    EXPECT_EQ(d.status, DecoderStatus::kEndOfInput);
    EXPECT_EQ(d.sequence.mpeg2, c.mpeg2);
    EXPECT_DOUBLE_EQ(d.sequence.frameRate, 25.0);
    const int w = c.displayWidth, h = c.displayHeight;
    const int cw = c.chromaFormat == 3 ? w : w / 2, ch = c.chromaFormat == 1 ? h / 2 : h;
    const std::size_t frameSize = std::size_t(w) * h + 2 * std::size_t(cw) * ch;
    const std::size_t refFrames = reference.size() / frameSize;
    // The last reference picture of a stream is never emitted.
    ASSERT_EQ(d.out.pictures.size() + 1, refFrames);
    double worst = 99, totalSse = 0;
    for (std::size_t i = 0; i < d.out.pictures.size(); ++i) {
        const Picture& p = d.out.pictures[i];
        ASSERT_EQ(p.frameNumber, int(i));
        const std::uint8_t* ref = reference.data() + i * frameSize;
        double sse = 0;
        const double py = psnr(p.y.data(), d.out.width, ref, w, w, h, sse);
        const double pu = psnr(p.u.data(), d.out.chromaWidth, ref + w * h, cw, cw, ch, sse);
        const double pv = psnr(p.v.data(), d.out.chromaWidth, ref + w * h + cw * ch, cw, cw, ch, sse);
        const double frame = sse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(frameSize) / sse);
        totalSse += sse;
        worst = std::min(worst, frame);
        EXPECT_GE(frame, 48.0) << c.name << " frame " << i << " Y " << py << " U " << pu << " V " << pv;
    }
    const double overall =
        totalSse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(frameSize) * d.out.pictures.size() / totalSse);
    std::printf("%s: %zu frames, worst frame %.2f dB, overall %.2f dB\n", c.name, d.out.pictures.size(), worst, overall);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, VideoReference,
    ::testing::Values(ReferenceCase{"m1v_basic", "m1v", 176, 144, 1, false},
                      ReferenceCase{"m2v_progressive", "m2v", 176, 144, 1, true},
                      ReferenceCase{"m2v_closed_gop", "m2v", 176, 144, 1, true},
                      ReferenceCase{"m2v_tff", "m2v", 176, 160, 1, true},
                      ReferenceCase{"m2v_bff", "m2v", 176, 160, 1, true},
                      ReferenceCase{"m2v_intravlc_nlq", "m2v", 176, 144, 1, true},
                      ReferenceCase{"m2v_422", "m2v", 176, 144, 2, true},
                      ReferenceCase{"m2v_matrix", "m2v", 176, 144, 1, true},
                      ReferenceCase{"m2v_dualprime", "m2v", 176, 160, 1, true},
                      ReferenceCase{"m2v_fields", "m2v", 176, 160, 1, true},
                      ReferenceCase{"m2v_fields444", "m2v", 176, 160, 3, true}),
    [](const ::testing::TestParamInfo<ReferenceCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace qorva

namespace qorva {
namespace {

std::vector<std::uint8_t> progressiveStream() { return readFile(fixture("m2v_progressive.m2v")); }

// Offset of the n-th occurrence (from 0) of a start code at or after `from`.
std::size_t findStartCode(const std::vector<std::uint8_t>& b, std::uint8_t code, std::size_t from, int n = 0) {
    for (std::size_t i = from; i + 3 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == code && n-- == 0) return i;
    return b.size();
}

TEST(VideoHostile, CorruptSliceLosesOnlyItsRest) {
    const auto clean = progressiveStream();
    ASSERT_FALSE(clean.empty());
    auto broken = clean;
    // Garbage in the middle of the fourth slice (macroblock row 3) of the first I picture.
    const std::size_t picture = findStartCode(broken, 0x00, 0);
    const std::size_t slice = findStartCode(broken, 0x04, picture);
    const std::size_t next = findStartCode(broken, 0x05, slice);
    ASSERT_LT(next, broken.size());
    for (std::size_t i = slice + 10; i < slice + 18 && i < next; ++i) broken[i] = 0xFF;
    Decoded a, b;
    decodeStream(clean, a);
    decodeStream(broken, b);
    ASSERT_EQ(a.out.pictures.size(), b.out.pictures.size());
    const int w = a.out.width;
    const auto& pa = a.out.pictures[0].y;
    const auto& pb = b.out.pictures[0].y;
    int changedRows = 0;
    for (int row = 0; row < a.out.height / 16; ++row) {
        const bool same = std::equal(pa.begin() + row * 16 * w, pa.begin() + (row + 1) * 16 * w, pb.begin() + row * 16 * w);
        if (row != 3) {
            EXPECT_TRUE(same) << "macroblock row " << row;
        }
        changedRows += !same;
    }
    EXPECT_EQ(changedRows, 1);
}

// Slices missing from a picture (lost with unreadable sectors): the picture
// still comes out, its lost macroblocks copied from the previous reference
// picture and the rest decoded as in the clean stream.
TEST(VideoHostile, MissingSlicesAreConcealedFromThePreviousPicture) {
    const auto clean = progressiveStream();
    ASSERT_FALSE(clean.empty());
    // Macroblock rows 3 and 4 of the second picture in coding order cut out.
    const std::size_t picture = findStartCode(clean, 0x00, 0, 1);
    const std::size_t from = findStartCode(clean, 0x04, picture);
    const std::size_t to = findStartCode(clean, 0x06, from);
    ASSERT_LT(to, findStartCode(clean, 0x00, picture + 4));
    auto broken = clean;
    broken.erase(broken.begin() + static_cast<std::ptrdiff_t>(from), broken.begin() + static_cast<std::ptrdiff_t>(to));
    Decoded a, b;
    decodeStream(clean, a);
    decodeStream(broken, b);
    ASSERT_EQ(a.out.pictures.size(), b.out.pictures.size());
    ASSERT_GT(b.out.pictures.size(), 2u);
    const int w = a.out.width;
    auto rowsEqual = [w](const std::vector<std::uint8_t>& x, const std::vector<std::uint8_t>& y, int row) {
        return std::equal(x.begin() + row * 16 * w, x.begin() + (row + 1) * 16 * w, y.begin() + row * 16 * w);
    };
    const auto& first = b.out.pictures[0].y;  // the I picture the damaged one predicts from
    int concealed = 0;
    for (std::size_t k = 1; k < b.out.pictures.size(); ++k) {
        const auto& pb = b.out.pictures[k].y;
        const auto& pa = a.out.pictures[k].y;
        bool othersClean = true;
        for (int row = 0; row < a.out.height / 16; ++row)
            if (row != 3 && row != 4) othersClean = othersClean && rowsEqual(pa, pb, row);
        if (othersClean && rowsEqual(first, pb, 3) && rowsEqual(first, pb, 4) && !rowsEqual(first, pa, 3)) ++concealed;
    }
    EXPECT_EQ(concealed, 1);
}

// A picture header whose coding type is none of I, P and B (here a B
// picture's, damaged to 0) is passed over: the pictures after it keep
// consecutive frame numbers and are the clean stream's without that one.
TEST(VideoHostile, PictureOfNoKnownTypeIsPassedOver) {
    const auto clean = progressiveStream();
    ASSERT_FALSE(clean.empty());
    auto broken = clean;
    std::size_t at = 0;
    for (int bs = 0; bs < 2;) {  // the second B picture header
        at = findStartCode(broken, 0x00, at + 4);
        ASSERT_LT(at, broken.size());
        if (((broken[at + 5] >> 3) & 7) == 3) ++bs;
    }
    broken[at + 5] &= 0xC7;  // picture_coding_type 0
    Decoded a, b;
    decodeStream(clean, a);
    decodeStream(broken, b);
    const auto& pa = a.out.pictures;
    const auto& pb = b.out.pictures;
    ASSERT_EQ(pb.size() + 1, pa.size());
    std::size_t skipped = pb.size();
    for (std::size_t k = 0; k < pb.size(); ++k) {
        EXPECT_EQ(pb[k].frameNumber, static_cast<int>(k));
        if (skipped == pb.size() && pb[k].y != pa[k].y) skipped = k;
        EXPECT_EQ(pb[k].y, pa[k < skipped ? k : k + 1].y) << "picture " << k;
    }
    EXPECT_LT(skipped, pb.size());
}

// A whole picture lost with unreadable sectors: a P picture (the newest
// reference before it then leaves ahead of the B pictures shown after it) and
// the I picture of an open GOP (the last reference of the GOP before leaves
// ahead of the leading B pictures). Every other picture comes out, in display
// order, with consecutive frame numbers. Without word of lost data the
// decoder keeps to the coding types, whatever the temporal references say.
TEST(VideoHostile, LostPicturesKeepTheDisplayOrder) {
    const auto clean = progressiveStream();
    ASSERT_FALSE(clean.empty());
    Decoded a;
    decodeStream(clean, a);
    // Coding order: I0 P3 B1 B2 P6 B4 B5 P9 B7 B8 | I2 B0 B1 P5 ...
    for (const int lost : {4, 10}) {
        SCOPED_TRACE(lost);
        const std::size_t from = findStartCode(clean, 0x00, 0, lost);
        const std::size_t to = findStartCode(clean, 0x00, from + 4);
        ASSERT_LT(to, clean.size());
        const int lostTemporal = (clean[from + 4] << 2) | (clean[from + 5] >> 6);
        auto broken = clean;
        broken.erase(broken.begin() + static_cast<std::ptrdiff_t>(from), broken.begin() + static_cast<std::ptrdiff_t>(to));
        Decoded b, untold;
        decodeStream(broken, b, 1, 100000, true);
        decodeStream(broken, untold);
        // The clean display order without the lost picture: in the first or
        // the second GOP (the lost one's).
        std::vector<int> want;
        int gop = 0;
        for (std::size_t k = 0; k < a.out.pictures.size(); ++k) {
            const int tr = a.out.pictures[k].temporalReference;
            if (k > 0 && tr < a.out.pictures[k - 1].temporalReference) ++gop;
            if (!(tr == lostTemporal && gop == (lost < 10 ? 0 : 1))) want.push_back(tr);
        }
        std::vector<int> got, gotUntold;
        for (std::size_t k = 0; k < b.out.pictures.size(); ++k) {
            EXPECT_EQ(b.out.pictures[k].frameNumber, static_cast<int>(k));
            got.push_back(b.out.pictures[k].temporalReference);
        }
        EXPECT_EQ(got, want);
        for (const Picture& p : untold.out.pictures) gotUntold.push_back(p.temporalReference);
        EXPECT_NE(gotUntold, want);
    }
}

TEST(VideoHostile, TruncatedAndRandomInput) {
    const auto clean = progressiveStream();
    const std::uint32_t seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    // Cut anywhere: decoding ends at the end of the input.
    for (std::size_t cut : {std::size_t(20), clean.size() / 3, clean.size() / 2 + 7, clean.size() - 5}) {
        std::vector<std::uint8_t> part(clean.begin(), clean.begin() + cut);
        Decoded d;
        decodeStream(part, d);
        EXPECT_EQ(d.status, DecoderStatus::kEndOfInput) << cut;
    }
    // Random bytes after a valid start, and bytes flipped all over a valid stream.
    for (int round = 0; round < 20; ++round) {
        auto bytes = clean;
        if (round < 5) {
            for (std::size_t i = 400; i < bytes.size(); ++i) bytes[i] = std::uint8_t(rng());
        } else {
            for (int k = 0; k < 40; ++k) bytes[400 + rng() % (bytes.size() - 400)] = std::uint8_t(rng());
        }
        Decoded d;
        decodeStream(bytes, d);
        EXPECT_GE(d.status, DecoderStatus::kStopLimit);
    }
}

TEST(VideoHostile, NoPictureHeaderStopsWithStatus100) {
    auto bytes = progressiveStream();
    bytes.resize(findStartCode(bytes, 0x00, 0));  // the headers before the first picture
    for (int i = 0; i < 1100; ++i) bytes.insert(bytes.end(), {0x00, 0x00, 0x01, 0xB7});  // sequence_end_code
    bytes.insert(bytes.end(), 4096, 0x00);  // the search stops before the input ends
    MemorySource src(bytes);
    BitReader r;
    r.setSource(&src);
    r.init();
    VideoDecoder dec(r);
    EXPECT_EQ(dec.getHeader(), 0);
    EXPECT_EQ(r.status.value, DecoderStatus::kNoPicture);
}

TEST(VideoHostile, HugeCodedSizeIsRefused) {
    // horizontal_size 4095 with a size extension of 3: 16383 columns.
    const std::vector<std::uint8_t> bytes = {0x00, 0x00, 0x01, 0xB3, 0xFF, 0xFF, 0xFF, 0x13, 0xFF, 0xFF, 0xE0, 0x18,
                                             0x00, 0x00, 0x01, 0xB5, 0x14, 0x8F, 0xE0, 0x01, 0x00, 0x01, 0x00, 0x00};
    MemorySource src(bytes);
    BitReader r;
    r.setSource(&src);
    r.init();
    VideoDecoder dec(r);
    r.getBits32();
    dec.parseSequenceHeader();
    EXPECT_TRUE(dec.skippingDamage());
    EXPECT_EQ(dec.sequence().horizontal_size, 0);  // nothing taken from it
    EXPECT_EQ(dec.initSequence(), 0);
}

// A damaged sequence header starting the middle one of three copies of a stream: refused
// with its reason, the pictures after it passed over up to the next valid
// header, every picture shown of the stream's own size. (A real change of
// size is followed: CodedSizeChange.)
TEST(VideoHostile, DamagedSequenceHeaderIsPassedOver) {
    const auto clean = progressiveStream();  // 176x144, Main profile at Main level
    std::vector<std::uint8_t> three;
    for (int i = 0; i < 3; ++i) three.insert(three.end(), clean.begin(), clean.end());
    Decoded whole;
    decodeStream(three, whole);
    ASSERT_GT(whole.out.pictures.size(), 0u);
    const std::size_t k = findStartCode(clean, 0xB3, 0);
    struct Case {
        const char* name;
        int width, height;  // -1: as it was
        int byte7;          // aspect and frame rate codes; -1: as it was
        const char* why;
    };
    const Case cases[] = {
        {"taller within the level", 176, 192, -1, "a picture size larger than its pictures' slices"},
        {"narrower", 160, 144, -1, "a picture width that splits its pictures' slice rows"},
        {"shorter", 176, 112, -1, "a picture size smaller than its pictures' slices"},
        {"16x16", 16, 16, -1, "a picture size smaller than its pictures' slices"},
        {"0x0", 0, 0, -1, "a picture size of 0"},
        {"beyond Main level", 176, 608, -1, "a picture size beyond the stream's level"},
        {"aspect 0", -1, -1, 0x03, "a forbidden or reserved aspect ratio code"},
        {"frame rate 9", -1, -1, 0x29, "a forbidden or reserved frame rate code"},
    };
    for (const Case& c : cases) {
        auto middle = clean;
        if (c.width >= 0) {
            middle[k + 4] = static_cast<std::uint8_t>(c.width >> 4);
            middle[k + 5] = static_cast<std::uint8_t>((c.width & 15) << 4 | c.height >> 8);
            middle[k + 6] = static_cast<std::uint8_t>(c.height & 255);
        }
        if (c.byte7 >= 0) middle[k + 7] = static_cast<std::uint8_t>(c.byte7);
        std::vector<std::uint8_t> bytes = clean;
        bytes.insert(bytes.end(), middle.begin(), middle.end());
        bytes.insert(bytes.end(), clean.begin(), clean.end());
        Decoded d;
        decodeStream(bytes, d);
        EXPECT_EQ(d.out.refused, std::vector<std::string>{c.why}) << c.name;
        ASSERT_EQ(d.out.passedOver.size(), 1u) << c.name;
        // The first group of pictures of the middle copy (up to its next sequence header).
        EXPECT_EQ(d.out.passedOver[0], 10) << c.name;
        EXPECT_EQ(d.out.pictures.size(), whole.out.pictures.size() - 10) << c.name;
        for (std::size_t i = 0; i < d.out.pictures.size(); ++i) {
            EXPECT_EQ(d.out.pictures[i].frameNumber, static_cast<int>(i)) << c.name;
            EXPECT_EQ(d.out.pictures[i].y.size(), 176u * 144) << c.name;
        }
    }
    // A stream that carries a forbidden aspect code in every header plays whole.
    std::vector<std::uint8_t> bytes = three;
    for (std::size_t at = findStartCode(bytes, 0xB3, 0); at < bytes.size(); at = findStartCode(bytes, 0xB3, at + 4))
        bytes[at + 7] &= 0x0F;
    Decoded d;
    decodeStream(bytes, d);
    EXPECT_TRUE(d.out.refused.empty());
    EXPECT_EQ(d.out.pictures.size(), whole.out.pictures.size());
}

// A later sequence header of another size: the decoder follows it, the
// pictures keep coming in display order with contiguous frame numbers.
TEST(VideoStream, CodedSizeChange) {
    auto bytes = progressiveStream();  // 176x144
    const auto second = readFile(fixture("m2v_tff.m2v"));  // 176x160
    bytes.insert(bytes.end(), second.begin(), second.end());
    Decoded d;
    decodeStream(bytes, d);
    ASSERT_EQ(d.out.pictures.size(), 59u);
    for (std::size_t i = 0; i < d.out.pictures.size(); ++i) EXPECT_EQ(d.out.pictures[i].frameNumber, int(i));
    EXPECT_EQ(d.out.pictures[29].y.size(), 176u * 144);
    EXPECT_EQ(d.out.pictures[30].y.size(), 176u * 160);
}

// The fixed-point transforms (iDCT 0 and 4) stay close to the reference decode.
TEST(VideoStream, FixedPointTransforms) {
    const auto stream = readFile(fixture("m2v_tff.m2v"));
    Decoded exact, fixed, byteAverage;
    decodeStream(stream, exact, 1);
    decodeStream(stream, fixed, 0);
    decodeStream(stream, byteAverage, 4);
    ASSERT_EQ(fixed.out.pictures.size(), exact.out.pictures.size());
    ASSERT_EQ(byteAverage.out.pictures.size(), exact.out.pictures.size());
    for (std::size_t i = 0; i < exact.out.pictures.size(); ++i) {
        double sse = 0;
        const int w = exact.out.width, h = exact.out.height;
        EXPECT_GT(psnr(fixed.out.pictures[i].y.data(), w, exact.out.pictures[i].y.data(), w, w, h, sse), 45.0);
        EXPECT_GT(psnr(byteAverage.out.pictures[i].y.data(), w, exact.out.pictures[i].y.data(), w, w, h, sse), 40.0);
    }
    // I pictures carry no prediction: 0 and 4 agree on frame 0.
    EXPECT_EQ(fixed.out.pictures[0].y, byteAverage.out.pictures[0].y);
}

}  // namespace
}  // namespace qorva
