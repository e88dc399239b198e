// The strongest check of the coding blocks: a small stream of I and P
// pictures is put together from them (the headers and macroblock syntax are
// written here, the motion estimation, block coding and reconstruction are
// the encoder's), then decoded by our own decoder, which must give back the
// encoder's MPEG-1 reconstruction bit for bit, and by ffmpeg, which must come
// close (its inverse transform is a different one).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "encoder/block_coder.h"
#include "encoder/motion_estimation.h"
#include "encoder/rate_control.h"
#include "mpegvideo/motion_comp.h"
#include "mpegvideo/video_tables.h"
#include "mpegvideo/video_vlc.h"
#include "platform/cpu_features.h"
#include "stream/bitstream_buffer.h"
#include "tests/base/test_support.h"
#include "tests/encoder/decode_check.h"
#include "tests/support/test_util.h"

namespace qorva {
namespace {

constexpr int W = 176, H = 144, MBW = W / 16, MBH = H / 16;

struct Frame {
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(W * H * 3 / 2);
    PlaneSet planes() {
        PlaneSet p;
        p.y = data.data();
        p.u = p.y + W * H;
        p.v = p.u + W * H / 4;
        p.width = W;
        p.height = H;
        return p;
    }
};

// A smooth scene moving by a non-integer step each picture, with noise.
Frame sourceFrame(int n, std::mt19937& rng) {
    Frame f;
    PlaneSet p = f.planes();
    const double sx = 2.5 * n, sy = -1.5 * n;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            p.y[y * W + x] = static_cast<std::uint8_t>(128 + 60 * std::sin(0.11 * (x - sx) + 0.05 * (y - sy)) +
                                                       50 * std::cos(0.09 * (y - sy) - 0.03 * (x - sx)) + rng() % 7);
    for (int y = 0; y < H / 2; ++y)
        for (int x = 0; x < W / 2; ++x) {
            p.u[y * W / 2 + x] = static_cast<std::uint8_t>(128 + 40 * std::sin(0.2 * (x - sx / 2) + 0.1 * y) + rng() % 3);
            p.v[y * W / 2 + x] = static_cast<std::uint8_t>(128 + 40 * std::cos(0.15 * y - 0.1 * (x - sx / 2)) + rng() % 3);
        }
    return f;
}

// Codes from the printed tables by value.
struct Codes {
    std::map<int, ParsedCode> motion, cbp;
    Codes() {
        for (const VlcRow& r : kMotionCode) motion[r.value] = parseCode(r.code);
        for (const VlcRow& r : kCodedBlockPattern) cbp[r.value] = parseCode(r.code);
    }
};

class MiniEncoder {
public:
    // rateControl: quantisers and vbv_delay from the rate control, else a
    // fixed pattern of slice quantisers.
    MiniEncoder(bool mpeg2, int dct, bool rateControl) : mpeg2_(mpeg2), rateControl_(rateControl) {
        static const std::vector<std::uint8_t> flat(64, 16);
        BlockCoderConfig cfg;
        cfg.mpeg2 = mpeg2;
        cfg.dctMode = dct;
        cfg.cpuFlags = CpuFeatures::flags();
        cfg.intraMatrix = &kDefaultIntraMatrix[0][0];
        cfg.nonIntraMatrix = flat.data();
        coder_.open(cfg);
        me_.open(0, CpuFeatures::flags());
        initPredictionKernels(predict_, PredictionFamily::Exact, CpuFeatures::flags());
        out.open();
        if (rateControl_) {
            RateControlConfig rc;
            rc.bit_rate = 400000;  // about 16000 bits a picture: quantisers move
            rc.frame_rate = 25;
            rc.vbv_buffer_size = mpeg2 ? 112 : 20;
            rc.progressive_sequence = mpeg2 ? 0 : 1;
            rc.fixedVbvDelay = !mpeg2;
            rc.mb_width = MBW;
            rc.mb_height = MBH;
            rc_.startSequence(rc);
        }
        sequenceHeader();
    }
    std::vector<int> quantisersUsed;

    BitstreamBuffer out;
    std::vector<Frame> reconstructions;

    void picture(int n, Frame& source) {
        const bool intra = n == 0;
        Frame rec, pred;
        std::vector<MacroblockInfo> mbs(MBW * MBH);
        std::vector<std::int16_t> blocks(MBW * MBH * 6 * 64);
        if (!intra) {
            MotionPictures mp;
            mp.oldSource = previousSource_.data.data();
            mp.oldRecon = reconstructions.back().data.data();
            mp.current = source.data.data();
            mp.width = W;
            mp.height = H;
            me_.estimatePicture(mp, kPPicture, MotionData::make(0, mpeg2_).rows[0], mbs.data());
        }
        if (n == 0) {
            if (rateControl_) rc_.startGop(4, 0);
            gopHeader();
        }
        if (rateControl_) rc_.startPicture(intra ? kIPicture : kPPicture, source.data.data(), mbs.data(), out.totalBits());
        pictureHeader(n, intra ? 1 : 2);
        const int start = rateControl_ ? rc_.firstQuantiser() : 0;
        for (int row = 0; row < MBH; ++row) {
            // Without rate control, a range of quantisers.
            const int q = rateControl_ ? start : 2 * (3 + (row + n) % 6) + (row == 2 ? 40 : 0);
            previousQ_ = q;
            out.align();
            out.put(0x100 + row + 1, 32);
            out.put(static_cast<std::uint32_t>(q / 2), 5);
            out.put(0, 1);  // extra_bit_slice
            coder_.resetDcPredictors();
            pmv_[0] = pmv_[1] = 0;
            for (int col = 0; col < MBW; ++col) {
                MacroblockInfo& mb = mbs[row * MBW + col];
                if (intra) mb.mb_type = kMbIntra;
                mb.mquant = rateControl_ ? rc_.macroblockQuantiser(row * MBW + col, mb, out.totalBits()) : q;
                quantisersUsed.push_back(mb.mquant);
                mb.blocks = &blocks[(row * MBW + col) * 6 * 64];
                const int x = 16 * col, y = 16 * row;
                if (!(mb.mb_type & kMbIntra)) predict(reconstructions.back(), pred, x, y, mb.MV[0][0][0], mb.MV[0][0][1]);
                PlaneSet src = source.planes(), pp = pred.planes(), rp = rec.planes();
                coder_.codeMacroblock(x, y, src, pp, mb);
                if (mb.cbp && mb.mquant != previousQ_) {
                    mb.mb_type |= kMbQuant;
                    previousQ_ = mb.mquant;
                }
                ASSERT_TRUE(macroblock(mb)) << "picture " << n << " mb " << row * MBW + col;
                coder_.reconstructMacroblock(x, y, pp, mb, rp);
            }
        }
        if (rateControl_) rc_.endPicture(out);
        reconstructions.push_back(rec);
        previousSource_ = source;
    }

    void end() {
        out.align();
        out.put(0x1B7, 32);
        out.flush();
    }

private:
    void sequenceHeader() {
        out.put(0x1B3, 32);
        out.put(W, 12);
        out.put(H, 12);
        out.put(mpeg2_ ? 2 : 1, 4);  // aspect ratio
        out.put(3, 4);               // 25 fps
        out.put(2875, 18);           // 1150000 / 400
        out.put(1, 1);
        out.put(20, 10);
        out.put(0, 1);  // constrained_parameters_flag
        out.put(0, 2);  // default matrices
        if (mpeg2_) {
            out.put(0x1B5, 32);
            out.put(1, 4);      // sequence extension
            out.put(0x48, 8);   // Main profile, Main level
            out.put(1, 1);      // progressive_sequence
            out.put(1, 2);      // 4:2:0
            out.put(0, 2 + 2 + 12);
            out.put(1, 1);
            out.put(0, 8 + 1 + 2 + 5);
        }
    }
    void gopHeader() {
        out.align();
        out.put(0x1B8, 32);
        out.put(0, 13);   // drop frame, hours, minutes
        out.put(1, 1);    // marker
        out.put(0, 12);   // seconds, pictures
        out.put(1, 1);    // closed_gop
        out.put(0, 1);    // broken_link
    }
    void pictureHeader(int n, int type) {
        out.align();
        out.put(0x100, 32);
        out.put(static_cast<std::uint32_t>(n), 10);
        out.put(static_cast<std::uint32_t>(type), 3);
        out.put(rateControl_ ? rc_.vbvDelay(type, 0, 0, out.totalBits() - 32) : 0xFFFF, 16);
        if (type == 2) {
            out.put(0, 1);                    // full_pel_forward_vector
            out.put(mpeg2_ ? 7 : fcode_, 3);  // MPEG-2 carries its f_codes in the extension
        }
        out.put(0, 1);  // extra_bit_picture
        if (mpeg2_) {
            out.align();
            out.put(0x1B5, 32);
            out.put(8, 4);  // picture coding extension
            out.put(type == 2 ? fcode_ : 15, 4);
            out.put(type == 2 ? fcode_ : 15, 4);
            out.put(15, 4);
            out.put(15, 4);
            out.put(1, 2);  // intra_dc_precision: 9 bits
            out.put(3, 2);  // frame picture
            out.put(0, 1);  // top_field_first
            out.put(1, 1);  // frame_pred_frame_dct
            out.put(0, 4);  // concealment, q_scale_type, intra_vlc_format, alternate_scan
            out.put(0, 1);  // repeat_first_field
            out.put(1, 1);  // chroma_420_type
            out.put(1, 1);  // progressive_frame
            out.put(0, 1);  // composite_display_flag
        }
        out.align();
    }
    void putCode(const ParsedCode& c, int sign = -1) {
        out.put(c.bits, c.length);
        if (sign >= 0) out.put(static_cast<std::uint32_t>(sign), 1);
    }
    void motionDelta(int delta) {
        const int r = fcode_ - 1, f = 1 << r;
        if (delta < -16 * f) delta += 32 * f;
        if (delta > 16 * f - 1) delta -= 32 * f;
        if (delta == 0) {
            putCode(codes_.motion[0]);
            return;
        }
        const int a = std::abs(delta) - 1;
        putCode(codes_.motion[(a >> r) + 1], delta < 0 ? 1 : 0);
        if (r) out.put(static_cast<std::uint32_t>(a & (f - 1)), r);
    }
    void vectors(int mvx, int mvy) {
        motionDelta(mvx - pmv_[0]);
        motionDelta(mvy - pmv_[1]);
        pmv_[0] = mvx;
        pmv_[1] = mvy;
    }
    bool blocksOf(const MacroblockInfo& mb) {
        for (int b = 0; b < 6; ++b) {
            const std::int16_t* blk = mb.blocks + 64 * b;
            if (mb.mb_type & kMbIntra) {
                if (!coder_.writeIntraBlock(out, blk, b < 4 ? 0 : b - 3)) return false;
            } else if (mb.cbp & (32 >> b)) {
                coder_.writeNonIntraBlock(out, blk);
            }
        }
        return true;
    }
    void quantiser(const MacroblockInfo& mb) {
        if (mb.mb_type & kMbQuant) out.put(static_cast<std::uint32_t>(mb.mquant / 2), 5);
    }
    // The macroblock layer, no skipping.
    bool macroblock(MacroblockInfo& mb) {
        out.put(1, 1);  // macroblock_address_increment 1
        const bool quant = mb.mb_type & kMbQuant;
        if (mb.mb_type & kMbIntra) {
            if (picType_ == 2)
                out.put(quant ? 1 : 3, quant ? 6 : 5);  // "0000 01" / "0001 1" in a P picture
            else
                out.put(1, quant ? 2 : 1);  // "01" / "1" in an I picture
            quantiser(mb);
            pmv_[0] = pmv_[1] = 0;
            return blocksOf(mb);
        }
        coder_.resetDcPredictors();
        const bool coded = mb.cbp != 0;
        const bool motion = mb.mb_type & kMbForward;
        if (motion || !coded) {
            // "1" / "0001 0" motion compensated and coded, "001" not coded
            if (coded)
                out.put(quant ? 2 : 1, quant ? 5 : 1);
            else
                out.put(1, 3);
            quantiser(mb);
            vectors(mb.MV[0][0][0], mb.MV[0][0][1]);
        } else {
            out.put(1, quant ? 5 : 2);  // "0000 1" / "01" coded, no motion compensation
            quantiser(mb);
            pmv_[0] = pmv_[1] = 0;
        }
        if (coded) putCode(codes_.cbp[mb.cbp]);
        return blocksOf(mb);
    }
    // The forward prediction of one macroblock, as the decoder forms it.
    void predict(Frame& ref, Frame& pred, int x, int y, int mvx, int mvy) {
        PlaneSet r = ref.planes(), p = pred.planes();
        auto one = [&](std::uint8_t* dst, const std::uint8_t* src, int stride, int px, int py, int vx, int vy, int size) {
            const int half = (vx & 1) | ((vy & 1) << 1);
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(py + (vy >> 1)) * stride + px + (vx >> 1);
            predict_.fn[0][size == 16][half](dst + py * stride + px, src + at, stride, size);
        };
        one(p.y, r.y, W, x, y, mvx, mvy, 16);
        one(p.u, r.u, W / 2, x / 2, y / 2, mvx / 2, mvy / 2, 8);
        one(p.v, r.v, W / 2, x / 2, y / 2, mvx / 2, mvy / 2, 8);
    }

    bool mpeg2_;
    bool rateControl_;
    RateControl rc_;
    int previousQ_ = 0;
    int fcode_ = 2;  // MotionSearch 0: P range 9
    int picType_ = 1;
    int pmv_[2] = {};
    Codes codes_;
    BlockCoder coder_;
    MotionEstimator me_;
    PredictionKernels predict_;
    Frame previousSource_;

public:
    void setType(int t) { picType_ = t; }
};

using test::decodeOurs;
using test::psnr;

TEST(EncodedStream, OurDecoderReproducesTheReconstructionAndFfmpegAgrees) {
    std::mt19937 rng(test::seedFor("EncodedStream"));
    std::vector<Frame> sources;
    for (int n = 0; n < 5; ++n) sources.push_back(sourceFrame(n, rng));
    const bool haveFfmpeg = std::system("ffmpeg -version > /dev/null 2>&1") == 0;
    for (bool mpeg2 : {false, true})
        for (int dct : {0, 2})
        for (bool rc : {false, true}) {
            SCOPED_TRACE(std::string(mpeg2 ? "SVCD" : "VCD") + " Dct " + std::to_string(dct) + (rc ? " rate control" : ""));
            test::PromptScope prompts;
            MiniEncoder enc(mpeg2, dct, rc);
            for (int n = 0; n < 5; ++n) {
                enc.setType(n == 0 ? 1 : 2);
                enc.picture(n, sources[n]);
            }
            enc.end();
            ASSERT_TRUE(prompts.prompt.shown.empty());
            const auto [qmin, qmax] = std::minmax_element(enc.quantisersUsed.begin(), enc.quantisersUsed.end());
            std::printf("%s Dct %d%s: %lld bytes, quantisers %d..%d\n", mpeg2 ? "SVCD" : "VCD", dct,
                        rc ? " rate control" : "", static_cast<long long>(enc.out.byteCount()), *qmin, *qmax);
            if (rc) {
                EXPECT_LT(*qmin, *qmax);  // the macroblock quantisers did change
                // Five pictures at 400000 bit/s and 25 fps: 80000 bits, headers included.
                EXPECT_NEAR(enc.out.byteCount() * 8.0, 80000.0, 8000.0);
            }
            const auto bytes = enc.out.held();
            if (const char* keep = std::getenv("QORVA_KEEP_STREAM"))
                std::ofstream(std::string(keep) + (mpeg2 ? ".m2v" : ".m1v"), std::ios::binary)
                    .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            // Our decoder with the transform of the same family.
            const auto ours = decodeOurs(bytes, dct == 2 ? 1 : 0);
            ASSERT_EQ(ours.size(), 5u);
            for (int n = 0; n < 5; ++n) {
                if (!mpeg2) {
                    EXPECT_EQ(ours[n], enc.reconstructions[n].data) << "picture " << n;
                } else {
                    // Our decoder keeps MPEG-2 coefficients without the
                    // saturation and mismatch control of 13818-2 7.4.3/7.4.4,
                    // which the encoder applies as a standard decoder does;
                    // the two differ by the odd lowest bit of coefficient 63.
                    const double d = psnr(ours[n], enc.reconstructions[n].data);
                    std::printf("  our decoder picture %d: %.2f dB against the reconstruction\n", n, d);
                    EXPECT_GT(d, 50.0);
                }
                const double q = psnr(enc.reconstructions[n].data, sources[n].data);
                std::printf("%s Dct %d picture %d: %.2f dB against the source\n", mpeg2 ? "SVCD" : "VCD", dct, n, q);
                EXPECT_GT(q, 28.0);
            }
            if (!haveFfmpeg) continue;
            const std::string base = testing::TempDir() + "/qorva_enc_" + std::to_string(mpeg2) + std::to_string(dct) + std::to_string(rc);
            std::ofstream(base + ".mpv", std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            const std::string cmd = "ffmpeg -v error -y -f mpegvideo -i " +
                                    base + ".mpv -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + base + ".yuv";
            ASSERT_EQ(std::system(cmd.c_str()), 0);
            std::ifstream f(base + ".yuv", std::ios::binary);
            std::vector<std::uint8_t> all{std::istreambuf_iterator<char>(f), {}};
            ASSERT_EQ(all.size(), 5u * W * H * 3 / 2);
            for (int n = 0; n < 5; ++n) {
                std::vector<std::uint8_t> frame(all.begin() + n * W * H * 3 / 2, all.begin() + (n + 1) * W * H * 3 / 2);
                const double q = psnr(frame, enc.reconstructions[n].data);
                std::printf("  ffmpeg picture %d: %.2f dB against the reconstruction\n", n, q);
                // Different inverse transforms drift apart by a level now
                // and then over four predicted pictures; 45 dB is a mean
                // squared difference of about 2 in 100 samples.
                EXPECT_GT(q, 45.0);
            }
            std::remove((base + ".mpv").c_str());
            std::remove((base + ".yuv").c_str());
        }
}

}  // namespace
}  // namespace qorva
