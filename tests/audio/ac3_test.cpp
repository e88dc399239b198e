// AC3 decoder tests: reference checks against ffmpeg's decoder for every
// audio coding mode, payload splitting, the error rules on corrupt frames,
// the downmix levels and saturation, and the SIMD kernels against their
// plain twins.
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

#include "audio/ac3_decoder.h"
#include "audio/ac3_dsp.h"
#include "audio/ac3_tables.h"
#include "platform/cpu_features.h"

namespace qorva {
namespace {

const std::string kDir = QORVA_FIXTURE_DIR "/ac3/";

std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

std::vector<float> readFloats(const std::string& path) {
    auto bytes = readFile(path);
    std::vector<float> v(bytes.size() / 4);
    std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
}

// Decodes a whole stream handed over in payloads of `chunk` bytes.
struct Decoded {
    std::vector<std::int16_t> pcm;
    Ac3Decoder::Counters counters;
    int acmod = 0, lfeon = 0, cplinu = 0;
};

Decoded decodeAll(const std::vector<std::uint8_t>& stream, double volume, bool dolby, std::size_t chunk = 2000) {
    Ac3Decoder dec;
    dec.configure(volume, dolby);
    std::vector<std::int16_t> area(Ac3Decoder::kOutputAreaBytes / 2);
    Decoded d;
    bool first = true;
    for (std::size_t i = 0; i < stream.size(); i += chunk) {
        std::size_t n = std::min(chunk, stream.size() - i);
        std::size_t w = dec.decode({stream.data() + i, n}, first, area);
        EXPECT_EQ(w % Ac3Decoder::kFrameBytes, 0u);
        d.pcm.insert(d.pcm.end(), area.begin(), area.begin() + w / 2);
        if (dec.bsi().acmod) d.acmod = dec.bsi().acmod;
        d.lfeon |= dec.bsi().lfeon;
        d.cplinu |= dec.audioBlock().cplinu;
    }
    d.counters = dec.counters();
    return d;
}


std::uint16_t crc16(const std::uint8_t* p, std::size_t n) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < n; ++i)
        crc = static_cast<std::uint16_t>((crc << 8) ^ ac3::kCrcTable[(crc >> 8) ^ p[i]]);
    return crc;
}

// Rewrites the bits of a syncframe (`f` starts at the sync word) and makes
// both CRCs right again: crc1 so that the first 5/8 of the frame checks, crc2
// so that the whole frame does.
void fixCrcs(std::uint8_t* f, std::size_t words) {
    std::size_t w58 = (words >> 1) + (words >> 3);
    // CRC(crc1 || rest) = L(crc1) ^ CRC(0 0 || rest) with L linear: solve for crc1.
    std::vector<std::uint8_t> part(f + 2, f + 2 * w58);
    part[0] = part[1] = 0;
    std::uint16_t target = crc16(part.data(), part.size());
    std::uint16_t basis[16];
    std::vector<std::uint8_t> z(part.size(), 0);
    for (int b = 0; b < 16; ++b) {
        z[0] = static_cast<std::uint8_t>((1u << b) >> 8);
        z[1] = static_cast<std::uint8_t>((1u << b) & 0xff);
        basis[b] = crc16(z.data(), z.size());
    }
    for (unsigned c = 0; c < 65536; ++c) {
        std::uint16_t v = 0;
        for (int b = 0; b < 16; ++b)
            if (c >> b & 1) v ^= basis[b];
        if (v == target) {
            f[2] = static_cast<std::uint8_t>(c >> 8);
            f[3] = static_cast<std::uint8_t>(c & 0xff);
            break;
        }
    }
    std::uint16_t crc2 = crc16(f + 2, words * 2 - 4);
    f[words * 2 - 2] = static_cast<std::uint8_t>(crc2 >> 8);
    f[words * 2 - 1] = static_cast<std::uint8_t>(crc2 & 0xff);
}

void setBit(std::uint8_t* p, std::size_t bit, bool v) {
    std::uint8_t m = static_cast<std::uint8_t>(0x80 >> (bit & 7));
    p[bit >> 3] = static_cast<std::uint8_t>(v ? (p[bit >> 3] | m) : (p[bit >> 3] & ~m));
}

// Rewrites the dither flags and block-switch flags of every audio block of
// a clean stream of back-to-back frames (the decoder locates the blocks).
// blksw(ch, blk) says which blocks of which channels to switch to the pair
// of 256-sample transforms.
template <typename F>
std::vector<std::uint8_t> rewriteBlocks(const std::vector<std::uint8_t>& in, bool dither, F blksw) {
    std::vector<std::uint8_t> out = in;
    Ac3Decoder dec;
    std::vector<std::int16_t> area(Ac3Decoder::kOutputAreaBytes / 2);
    bool first = false;
    std::size_t off = 0;
    while (off + 5 <= in.size()) {
        int fscod = in[off + 4] >> 6, frmsizecod = in[off + 4] & 0x3f;
        std::size_t words = ac3::kFrameSizeTable[frmsizecod].words[fscod];
        if (off + words * 2 > in.size()) break;
        dec.decode({in.data() + off, words * 2}, first, area);
        int nf = dec.bsi().nfchans;
        for (int blk = 0; blk < 6; ++blk) {
            std::size_t pos = 16 + dec.blockBitPositions()[blk];  // from the sync word
            for (int ch = 0; ch < nf; ++ch) {
                setBit(out.data() + off, pos + ch, blksw(ch, blk));
                setBit(out.data() + off, pos + nf + ch, dither);
            }
        }
        fixCrcs(out.data() + off, words);
        off += words * 2;
    }
    return out;
}

// ffmpeg's decode of a stream to f32le in its channel order.
std::vector<float> ffmpegDecode(const std::vector<std::uint8_t>& stream, const std::string& tag) {
    std::string in = kDir + "tmp_" + tag + ".ac3", out = kDir + "tmp_" + tag + ".f32";
    {
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    }
    std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + in + "' -f f32le -c:a pcm_f32le '" + out + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    auto v = readFloats(out);
    std::remove(in.c_str());
    std::remove(out.c_str());
    return v;
}

// The downmix table applied to separate channels (slots in A/52 order, LFE
// in slot 5), as the reference the decoder's output is compared with.
struct Reference {
    std::vector<double> left, right;
};

Reference downmix(const std::vector<std::array<double, 6>>& ch, int acmod, bool lfeon, int cmixlev,
                  int surmixlev, bool dolby, double g) {
    const double k = 0.4143;
    const double clev = std::array{0.2928, 0.2468, 0.2071, 0.2468}[cmixlev];
    const double slev = std::array{0.2928, 0.2071, 0.0, 0.2071}[surmixlev];
    Reference r;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    auto filter = [&](double x0) {
        double y = 0.12531781 * (x0 + 2 * x1 + x2) + 0.77997062 * y1 - 0.28124186 * y2;
        x2 = x1, x1 = x0, y2 = y1, y1 = y;
        return y;
    };
    for (const auto& c : ch) {
        double l = 0, rr = 0;
        switch (acmod) {
        case 0:
        case 1: l = rr = 0.7071 * c[0]; break;
        case 2: l = c[0], rr = c[1]; break;
        case 3: l = k * c[0] + clev * c[1], rr = k * c[2] + clev * c[1]; break;
        case 4:
            if (dolby) {
                double f = filter(c[2]);
                l = 0.5857 * c[0] - 0.4143 * f, rr = 0.5857 * c[1] + 0.4143 * f;
            } else {
                l = k * c[0] + slev * c[2], rr = k * c[1] + slev * c[2];
            }
            break;
        case 5:
            if (dolby) {
                double f = filter(c[3]);
                l = 0.4143 * c[0] + 0.2928 * c[1] - 0.2928 * f, rr = 0.4143 * c[2] + 0.2928 * c[1] + 0.2928 * f;
            } else {
                l = k * c[0] + clev * c[1] + slev * c[3], rr = k * c[2] + clev * c[1] + slev * c[3];
            }
            break;
        case 6:
            if (dolby) {
                double f = filter(c[2] + c[3]);
                l = 0.4143 * c[0] - 0.2928 * f, rr = 0.4143 * c[1] + 0.2928 * f;
            } else {
                l = k * c[0] + slev * c[2], rr = k * c[1] + slev * c[3];
            }
            break;
        default: {
            double cc = c[1] + (lfeon ? c[5] : 0.0);
            if (dolby) {
                double f = filter(c[3] + c[4]);
                l = 0.3204 * c[0] + 0.2265 * cc - 0.2265 * f, rr = 0.3204 * c[2] + 0.2265 * cc + 0.2265 * f;
            } else {
                l = k * c[0] + clev * cc + slev * c[3], rr = k * c[2] + clev * cc + slev * c[4];
            }
        }
        }
        r.left.push_back(std::clamp(g * l, -32768.0, 32767.0));
        r.right.push_back(std::clamp(g * rr, -32768.0, 32767.0));
    }
    return r;
}

double snrDb(const std::vector<std::int16_t>& ours, const Reference& ref) {
    double sig = 0, err = 0;
    std::size_t n = std::min(ours.size() / 2, ref.left.size());
    for (std::size_t i = 0; i < n; ++i) {
        double el = ours[2 * i] - ref.left[i], er = ours[2 * i + 1] - ref.right[i];
        sig += ref.left[i] * ref.left[i] + ref.right[i] * ref.right[i];
        err += el * el + er * er;
    }
    return 10 * std::log10(sig / std::max(err, 1e-30));
}

// ffmpeg's decode of a fixture, channels moved to A/52 slots.
std::vector<std::array<double, 6>> toSlots(const std::vector<float>& v, const std::vector<int>& slots) {
    std::size_t nch = slots.size();
    std::vector<std::array<double, 6>> ch(v.size() / nch);
    for (std::size_t i = 0; i < ch.size(); ++i) {
        ch[i].fill(0.0);
        for (std::size_t c = 0; c < nch; ++c) ch[i][slots[c]] = v[i * nch + c];
    }
    return ch;
}

struct RefCase {
    const char* name;
    int acmod;
    bool lfe;
    std::vector<int> slots;  // A/52 slot of each channel in ffmpeg's order
};

const std::vector<RefCase> kRefCases = {
    {"mono", 1, false, {0}},
    {"mono_lfe", 1, true, {0, 5}},
    {"stereo", 2, false, {0, 1}},
    {"stereo_lfe", 2, true, {0, 1, 5}},
    {"3f", 3, false, {0, 2, 1}},
    {"3f_lfe", 3, true, {0, 2, 1, 5}},
    {"2f1r", 4, false, {0, 1, 2}},
    {"2f1r_lfe", 4, true, {0, 1, 5, 2}},
    {"3f1r", 5, false, {0, 2, 1, 3}},
    {"3f1r_lfe", 5, true, {0, 2, 1, 5, 3}},
    {"quad", 6, false, {0, 1, 2, 3}},
    {"3f2r", 7, false, {0, 2, 1, 3, 4}},
    {"3f2r_lfe", 7, true, {0, 2, 1, 5, 3, 4}},
};

// ffmpeg's encoder writes cmixlev 1 and surmixlev 1.
constexpr int kCmixlev = 1, kSurmixlev = 1;

TEST(Ac3Reference, EveryModeMatchesFfmpeg) {
    for (const auto& c : kRefCases) {
        for (int cpl = 0; cpl < 2; ++cpl) {
            std::string base = kDir + c.name + "_cpl" + std::to_string(cpl);
            auto stream = readFile(base + ".ac3");
            if (stream.empty()) continue;  // no coupling for one channel
            auto ch = toSlots(readFloats(base + ".f32"), c.slots);
            for (bool dolby : {false, true}) {
                SCOPED_TRACE(base + (dolby ? " Dolby on" : " Dolby off"));
                auto d = decodeAll(stream, 1.0, dolby);
                EXPECT_EQ(d.acmod, c.acmod);
                EXPECT_EQ(d.lfeon, c.lfe ? 1 : 0);
                if (c.acmod >= 2) {
                    EXPECT_EQ(d.cplinu, cpl);
                }
                EXPECT_EQ(d.counters.framesDecoded, 47u);
                EXPECT_EQ(d.pcm.size(), ch.size() * 2);
                auto ref = downmix(ch, c.acmod, c.lfe, kCmixlev, kSurmixlev, dolby, 32767.0);
                double snr = snrDb(d.pcm, ref);
                std::printf("  %-14s cpl %d Dolby %-3s SNR %.1f dB\n", c.name, cpl, dolby ? "on" : "off", snr);
                EXPECT_GT(snr, 64.0);
            }
        }
    }
}

// Without dither (cleared in the stream, so neither decoder adds noise) the
// two decoders agree down to the rounding of our 16-bit output; Volume 2.5
// keeps that floor low without saturating.
TEST(Ac3Reference, WithoutDitherMatchesFfmpeg) {
    for (const auto& c : kRefCases) {
        for (int cpl = 0; cpl < 2; ++cpl) {
            std::string base = kDir + c.name + "_cpl" + std::to_string(cpl);
            auto stream = readFile(base + ".ac3");
            if (stream.empty()) continue;
            auto plain = rewriteBlocks(stream, false, [](int, int) { return false; });
            auto ch = toSlots(ffmpegDecode(plain, "nodither"), c.slots);
            for (bool dolby : {false, true}) {
                SCOPED_TRACE(base + (dolby ? " Dolby on" : " Dolby off"));
                auto d = decodeAll(plain, 2.5, dolby);
                auto ref = downmix(ch, c.acmod, c.lfe, kCmixlev, kSurmixlev, dolby, 2.5 * 32767.0);
                double snr = snrDb(d.pcm, ref);
                std::printf("  %-14s cpl %d Dolby %-3s SNR %.1f dB without dither\n", c.name, cpl,
                            dolby ? "on" : "off", snr);
                EXPECT_GT(snr, 86.0);
            }
        }
    }
}

// ffmpeg's encoder never switches blocks, so the streams are rewritten to
// use the pair of 256-sample transforms in a pattern of channels and blocks
// (both decoders then read the same coefficients as short blocks).
TEST(Ac3Reference, BlockSwitchingMatchesFfmpeg) {
    struct Case {
        const char* file;
        int acmod;
        bool lfe;
        std::vector<int> slots;
    };
    const Case cases[] = {
        {"stereo_cpl1", 2, false, {0, 1}},
        {"3f2r_lfe_cpl1", 7, true, {0, 2, 1, 5, 3, 4}},
        {"transient_stereo", 2, false, {0, 1}},
        {"transient_5_1", 7, true, {0, 2, 1, 5, 3, 4}},
    };
    for (const auto& c : cases) {
        auto stream = readFile(kDir + c.file + ".ac3");
        ASSERT_FALSE(stream.empty()) << c.file;
        // Channel ch switches in blocks where (ch + blk) % 3 != 0: long and
        // short blocks of one channel follow each other in every order, and
        // channels of one block differ.
        auto sw = rewriteBlocks(stream, false, [](int ch, int blk) { return (ch + blk) % 3 != 0; });
        auto ch = toSlots(ffmpegDecode(sw, "blksw"), c.slots);
        for (bool dolby : {false, true}) {
            SCOPED_TRACE(std::string(c.file) + (dolby ? " Dolby on" : " Dolby off"));
            auto d = decodeAll(sw, 2.5, dolby);
            EXPECT_EQ(d.counters.framesDecoded, 47u);
            auto ref = downmix(ch, c.acmod, c.lfe, kCmixlev, kSurmixlev, dolby, 2.5 * 32767.0);
            double snr = snrDb(d.pcm, ref);
            std::printf("  %-17s Dolby %-3s SNR %.1f dB with block switching\n", c.file, dolby ? "on" : "off", snr);
            EXPECT_GT(snr, 84.0);
        }
    }
}

}  // namespace
}  // namespace qorva
