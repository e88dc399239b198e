#include "encoder/mpeg_video_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "base/services.h"
#include "mpegvideo/start_codes.h"
#include "mpegvideo/video_tables.h"
#include "mpegvideo/video_vlc.h"
#include "platform/cpu_features.h"
#include "stream/bitstream_buffer.h"
#include "stream/frame_ring.h"
#include "stream/units.h"

namespace qorva {

namespace {

constexpr int N = 15;  // pictures per GOP
constexpr int M = 3;   // I/P distance

// The codes of the macroblock layer by value, from the printed tables.
struct MacroblockCodes {
    ParsedCode increment[34];  // 1..33, [0] the escape
    ParsedCode type[3][32];    // [I, P, B][MacroblockFlag set]
    ParsedCode cbp[64];
    ParsedCode motion[17];
    MacroblockCodes() {
        for (const VlcRow& r : kMacroblockAddressIncrement) {
            if (r.value == kMacroblockEscape) increment[0] = parseCode(r.code);
            else if (r.value >= 1 && r.value <= 33) increment[r.value] = parseCode(r.code);
        }
        for (const VlcRow& r : kMacroblockTypeI) type[0][r.value] = parseCode(r.code);
        for (const VlcRow& r : kMacroblockTypeP) type[1][r.value] = parseCode(r.code);
        for (const VlcRow& r : kMacroblockTypeB) type[2][r.value] = parseCode(r.code);
        for (const VlcRow& r : kCodedBlockPattern) cbp[r.value] = parseCode(r.code);
        for (const VlcRow& r : kMotionCode) motion[r.value] = parseCode(r.code);
    }
};

const MacroblockCodes& mbCodes() {
    static const MacroblockCodes codes;
    return codes;
}

// The encoder's mb_type bits as the flags of the macroblock_type tables.
int tableFlags(int mb_type) {
    int f = 0;
    if (mb_type & kMbQuant) f |= MB_QUANT;
    if (mb_type & kMbForward) f |= MB_MOTION_FORWARD;
    if (mb_type & kMbBackward) f |= MB_MOTION_BACKWARD;
    if (mb_type & kMbPattern) f |= MB_PATTERN;
    if (mb_type & kMbIntra) f = MB_INTRA | (mb_type & kMbQuant ? MB_QUANT : 0);
    return f;
}

// Display time of the start of picture k under 3:2 pulldown: pictures
// alternate between two fields and three fields at 59.94 fields/s.
double pulldownTime(long long k) {
    constexpr double T2 = 0.03336666666666667, T3 = 0.05005;
    return static_cast<double>(k / 2) * (T2 + T3) + (k % 2 ? T2 : 0.0);
}

}  // namespace

bool MpegVideoEncoder::allocateStore(Store& s, const char* failure) {
    const std::size_t luma = std::size_t(width_) * std::size_t(height_);
    try {
        s.data.assign(luma * 3 / 2, 0);
    } catch (const std::bad_alloc&) {
        reportError(failure);
        return false;
    }
    s.planes.y = s.data.data();
    s.planes.u = s.planes.y + luma;
    s.planes.v = s.planes.u + luma / 4;
    s.planes.width = width_;
    s.planes.height = height_;
    return true;
}

void MpegVideoEncoder::releaseAll() {
    for (Store* s : {&newRef_, &oldRef_, &aux_, &newOrg_, &oldOrg_, &auxOrg_, &pred_}) {
        s->data.clear();
        s->data.shrink_to_fit();
        s->planes = PlaneSet{};
    }
    mbs_.clear();
    mbs_.shrink_to_fit();
    blocks_.clear();
    blocks_.shrink_to_fit();
    coefficients_.clear();
    coefficients_.shrink_to_fit();
    clip_.clear();
    clip_.shrink_to_fit();
    u422_.clear();
    u422_.shrink_to_fit();
    v422_.clear();
    v422_.shrink_to_fit();
    if (ring_) ring_->release();
    pool_.stop();
    open_ = false;
}

// The bit buffer, the clip table, the picture stores, the macroblock and
// block records and the frame ring. False after the message, with what was
// allocated released.
bool MpegVideoEncoder::allocateStores(BitstreamBuffer& out, FrameRing& ring) {
    try {
        out.open();
    } catch (const std::bad_alloc&) {
        reportError("MPEGEnc: Unable to allocate memory for bitstream");
        return false;
    }
    try {
        clip_.resize(1024);
        for (int v = -384; v < 640; ++v) clip_[std::size_t(v + 384)] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    } catch (const std::bad_alloc&) {
        reportError("Cannot allocate memory for clip table.");
        releaseAll();
        return false;
    }
    const struct {
        Store* store;
        const char* failure;
    } stores[] = {
        {&newRef_, "MPEGEnc: Cannot allocate memory for new ref frame."},
        {&oldRef_, "MPEGEnc: Cannot allocate memory for old ref frame."},
        {&aux_, "MPEGEnc: Cannot allocate memory for aux frame."},
        {&newOrg_, "MPEGEnc: Cannot allocate memory for new org frame."},
        {&oldOrg_, "MPEGEnc: Cannot allocate memory for old org frame."},
        {&auxOrg_, "MPEGEnc: Cannot allocate memory for aux org frame."},
        {&pred_, "MPEGEnc: Cannot allocate memory for pred frame."},
    };
    for (const auto& s : stores)
        if (!allocateStore(*s.store, s.failure)) {
            releaseAll();
            return false;
        }
    try {
        mbs_.assign(std::size_t(mb_width) * std::size_t(mb_height), MacroblockInfo{});
    } catch (const std::bad_alloc&) {
        reportError("MPEGEnc: Cannot allocate memory for mb info.");
        releaseAll();
        return false;
    }
    try {
        blocks_.assign(mbs_.size() * 6 * 64, 0);
        coefficients_.assign(mbs_.size() * 6 * 64, 0);
    } catch (const std::bad_alloc&) {
        reportError("MPEGEnc: Cannot allocate memory for blocks.");
        releaseAll();
        return false;
    }
    for (std::size_t k = 0; k < mbs_.size(); ++k) mbs_[k].blocks = &blocks_[k * 6 * 64];
    try {
        ring.allocate(p_->M, p_->horizontal_size, p_->vertical_size, sourceChroma_);
    } catch (const std::bad_alloc&) {
        reportError("MPEGEnc: Cannot allocate memory for frame ring.");
        releaseAll();
        return false;
    }
    return true;
}

// The default intra matrix; the non-intra one flat (QuantMat 1) or built in.
void MpegVideoEncoder::setMatrices(int quantMat) {
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            intraMatrix_[r * 8 + c] = kDefaultIntraMatrix[r][c];
            static constexpr std::uint8_t kHigh[5] = {27, 28, 30, 31, 33};  // r + c = 10..14
            nonIntraMatrix_[r * 8 + c] = static_cast<std::uint8_t>(r + c <= 9 ? 16 + r + c : kHigh[r + c - 10]);
        }
    loadNonIntra_ = quantMat != 1;
    if (!loadNonIntra_) std::fill(std::begin(nonIntraMatrix_), std::end(nonIntraMatrix_), std::uint8_t{16});
}

// The block coder, motion search and prediction kernels of the processor,
// the motion-search threads, and the rate control of the sequence.
void MpegVideoEncoder::startKernelsAndRate(const EncoderParams& params) {
    const std::uint32_t cpu = CpuFeatures::flags();
    BlockCoderConfig cfg;
    cfg.mpeg2 = mpeg2_;
    cfg.dctMode = params.dctMode;
    cfg.simd = params.mmxKernels != 0;
    cfg.cpuFlags = cpu;
    cfg.intraMatrix = intraMatrix_;
    cfg.nonIntraMatrix = nonIntraMatrix_;
    coder_.open(cfg);
    me_.open(params.mmxKernels ? 0 : 3, cpu);
    initPredictionKernels(predict_, PredictionFamily::Exact, params.mmxKernels ? cpu : 0);
    motion_ = MotionData::make(params.motionSearch, mpeg2_);
    // Adaptive rate control: P pictures, three frames from their reference,
    // search at least the range of MotionSearch 1. Measured, the wider P
    // window pays most on graphics and titles that move; widening the B
    // windows as well doubled the cost for little more.
    if (params.rateControl == 1 && params.motionSearch < 1) motion_.rows[0] = MotionData::make(1, mpeg2_).rows[0];
    pool_.start(params.threads);

    // Rate control.
    RateControlConfig rc;
    rc.bit_rate = params.bitRate;
    rc.frame_rate = params.frameRate;
    rc.vbv_buffer_size = params.vbv_buffer_size;
    rc.progressive_sequence = params.progressive_sequence;
    rc.fixedVbvDelay = params.fixedVbvDelay != 0;
    rc.pulldown = pulldown_;
    rc.mb_width = mb_width;
    rc.mb_height = mb_height;
    rc.adaptive = params.rateControl == 1;
    rc_.startSequence(rc);
}

int MpegVideoEncoder::open(const EncoderParams& params, BitstreamBuffer& out, FrameRing& ring, UnitSink& sink,
                           int sourceChroma) {
    if (open_) releaseAll();
    p_ = &params;
    out_ = &out;
    ring_ = &ring;
    sink_ = &sink;
    mpeg2_ = params.mpeg2();
    sourceChroma_ = sourceChroma == 3 ? 3 : 1;
    // MPEG-1 has no repeat_first_field: a 23.976 film announced at 29.97 fps
    // would play fast, so pulldown is coded only where it is possible.
    pulldown_ = params.pulldown && pulldownPossible(params);
    if (params.pulldown && !pulldown_) traceLine("MPEGEnc: pulldown not possible here, coded without it.");

    mb_width = (params.horizontal_size + 15) / 16;
    mb_height = params.progressive_sequence ? (params.vertical_size + 15) / 16 : 2 * ((params.vertical_size + 31) / 32);
    width_ = 16 * mb_width;
    height_ = 16 * mb_height;

    if (!allocateStores(out, ring)) return 0;
    setMatrices(params.quantMat);
    startKernelsAndRate(params);

    // The first sequence header.
    out.align();
    unitStart_ = out.byteCount();
    headerFlag_ = true;
    writeSequenceHeader();

    // The picture loop starts at the first picture.
    i_ = 0;
    endFrame_ = params.maxFrames;
    f_ = 0;
    top_field_first = repeat_first_field = 0;
    progressive_frame = params.progressive_frame;
    lastRecon_ = lastSource_ = &newRef_.planes;
    open_ = true;
    return 1;
}

void MpegVideoEncoder::writeSequenceHeader() {
    BitstreamBuffer& o = *out_;
    const EncoderParams& p = *p_;
    const auto rateValue = static_cast<std::uint32_t>(std::ceil(p.bitRate / 400.0));
    o.put(kSequenceHeaderCode, 32);
    o.put(static_cast<std::uint32_t>(p.horizontal_size & 0xFFF), 12);
    o.put(static_cast<std::uint32_t>(p.vertical_size & 0xFFF), 12);
    o.put(static_cast<std::uint32_t>(p.aspect_ratio_information), 4);
    o.put(static_cast<std::uint32_t>(pulldown_ ? 4 : p.frame_rate_code), 4);
    o.put(rateValue & 0x3FFFF, 18);
    o.put(1, 1);  // marker_bit
    o.put(static_cast<std::uint32_t>(p.vbv_buffer_size & 0x3FF), 10);
    o.put(static_cast<std::uint32_t>(p.constrained_parameters_flag), 1);
    o.put(0, 1);  // load_intra_quantiser_matrix
    o.put(loadNonIntra_ ? 1 : 0, 1);
    if (loadNonIntra_) {
        const BlockVlcCodes& z = blockVlcCodes();
        for (int k = 0; k < 64; ++k) o.put(nonIntraMatrix_[z.zigzag[k]], 8);
    }
    if (!mpeg2_) return;
    // Sequence extension.
    o.align();
    o.put(kExtensionStartCode, 32);
    o.put(static_cast<std::uint32_t>(ExtensionId::Sequence), 4);
    o.put(static_cast<std::uint32_t>(p.profile_and_level_indication), 8);
    o.put(static_cast<std::uint32_t>(p.progressive_sequence), 1);
    o.put(static_cast<std::uint32_t>(p.chroma_format), 2);
    o.put(static_cast<std::uint32_t>((p.horizontal_size >> 12) & 3), 2);
    o.put(static_cast<std::uint32_t>((p.vertical_size >> 12) & 3), 2);
    o.put((rateValue >> 18) & 0xFFF, 12);
    o.put(1, 1);  // marker_bit
    o.put(static_cast<std::uint32_t>((p.vbv_buffer_size >> 10) & 0xFF), 8);
    o.put(0, 1);  // low_delay
    o.put(0, 2);  // frame_rate_extension_n
    o.put(0, 5);  // frame_rate_extension_d
    // Sequence display extension.
    o.align();
    o.put(kExtensionStartCode, 32);
    o.put(static_cast<std::uint32_t>(ExtensionId::SequenceDisplay), 4);
    o.put(static_cast<std::uint32_t>(p.video_format), 3);
    o.put(1, 1);  // colour_description
    o.put(static_cast<std::uint32_t>(p.colour_primaries), 8);
    o.put(static_cast<std::uint32_t>(p.transfer_characteristics), 8);
    o.put(static_cast<std::uint32_t>(p.matrix_coefficients), 8);
    o.put(static_cast<std::uint32_t>(p.horizontal_size & 0x3FFF), 14);
    o.put(1, 1);  // marker_bit
    o.put(static_cast<std::uint32_t>(p.vertical_size & 0x3FFF), 14);
}

void MpegVideoEncoder::writeGopHeader(int f0, bool closed) {
    BitstreamBuffer& o = *out_;
    const int R = static_cast<int>(p_->frameRate + 0.5);
    o.align();
    o.put(kGroupStartCode, 32);
    o.put(0, 1);  // drop_frame_flag
    o.put(static_cast<std::uint32_t>((f0 / R / 3600) % 24), 5);
    o.put(static_cast<std::uint32_t>((f0 / R / 60) % 60), 6);
    o.put(1, 1);  // marker_bit
    o.put(static_cast<std::uint32_t>((f0 / R) % 60), 6);
    o.put(static_cast<std::uint32_t>(f0 % R), 6);
    o.put(closed ? 1 : 0, 1);
    o.put(0, 1);  // broken_link
}

void MpegVideoEncoder::writePictureHeaders(int vbvDelay) {
    BitstreamBuffer& o = *out_;
    // The picture start code is already written (the vbv_delay follows it).
    o.put(static_cast<std::uint32_t>(temporal_reference & 0x3FF), 10);
    o.put(static_cast<std::uint32_t>(picture_coding_type), 3);
    o.put(static_cast<std::uint32_t>(vbvDelay), 16);
    if (picture_coding_type != kIPicture) {
        o.put(0, 1);  // full_pel_forward_vector
        o.put(static_cast<std::uint32_t>(mpeg2_ ? 7 : f_code[0][0]), 3);
    }
    if (picture_coding_type == kBPicture) {
        o.put(0, 1);  // full_pel_backward_vector
        o.put(static_cast<std::uint32_t>(mpeg2_ ? 7 : f_code[1][0]), 3);
    }
    o.put(0, 1);  // extra_bit_picture
    if (!mpeg2_) return;
    // Picture coding extension.
    o.align();
    o.put(kExtensionStartCode, 32);
    o.put(static_cast<std::uint32_t>(ExtensionId::PictureCoding), 4);
    o.put(static_cast<std::uint32_t>(f_code[0][0]), 4);
    o.put(static_cast<std::uint32_t>(f_code[0][1]), 4);
    o.put(static_cast<std::uint32_t>(f_code[1][0]), 4);
    o.put(static_cast<std::uint32_t>(f_code[1][1]), 4);
    o.put(static_cast<std::uint32_t>(p_->intra_dc_precision), 2);
    o.put(3, 2);  // picture_structure: frame
    o.put(static_cast<std::uint32_t>(top_field_first), 1);
    o.put(1, 1);  // frame_pred_frame_dct
    o.put(0, 1);  // concealment_motion_vectors
    o.put(0, 1);  // q_scale_type
    o.put(0, 1);  // intra_vlc_format
    o.put(0, 1);  // alternate_scan
    o.put(static_cast<std::uint32_t>(repeat_first_field), 1);
    o.put(pulldown_ ? 0 : static_cast<std::uint32_t>(progressive_frame), 1);  // chroma_420_type
    o.put(static_cast<std::uint32_t>(progressive_frame), 1);
    o.put(0, 1);  // composite_display_flag
    if (picture_coding_type == kIPicture) {
        // Scan information placeholder: filled in the finished file with the
        // offsets of the neighbouring I pictures.
        o.align();
        o.put(kUserDataStartCode, 32);
        o.put(0x10, 8);  // tag
        o.put(0x0E, 8);  // length
        for (int k = 0; k < 4; ++k) o.put(0x008080, 24);
    }
}

void MpegVideoEncoder::fetchSource(int f, const PlaneSet& dst) {
    const FrameRing::Slot& s = ring_->fetch(f);
    const int w = ring_->width, h = ring_->height;
    // The source fills its own rows and columns; the coded area beyond it
    // (an SVCD height that is not a multiple of 32) repeats the last source
    // line and column, which codes cheaply and predicts well.
    auto copyPlane = [](std::uint8_t* d, int dw, int dh, const std::uint8_t* src, int sw, int sh) {
        for (int y = 0; y < dh; ++y) {
            const std::uint8_t* line = src + std::size_t(std::min(y, sh - 1)) * std::size_t(sw);
            std::uint8_t* out = d + std::size_t(y) * std::size_t(dw);
            std::memcpy(out, line, std::size_t(std::min(sw, dw)));
            if (dw > sw) std::memset(out + sw, line[sw - 1], std::size_t(dw - sw));
        }
    };
    copyPlane(dst.y, width_, height_, s.y.data(), w, h);
    if (sourceChroma_ == 1) {
        copyPlane(dst.u, width_ / 2, height_ / 2, s.u.data(), w / 2, h / 2);
        copyPlane(dst.v, width_ / 2, height_ / 2, s.v.data(), w / 2, h / 2);
        return;
    }
    // 4:4:4: horizontal then vertical low-pass to half size (sum + 256) >> 9.
    const int cw = w / 2, ch = h / 2;
    if (u422_.empty()) {
        try {
            u422_.resize(std::size_t(cw) * std::size_t(h));
        } catch (const std::bad_alloc&) {
            reportError("MPEGEnc: Could not allocate memory for u422.");
            throw;
        }
        try {
            v422_.resize(std::size_t(cw) * std::size_t(h));
        } catch (const std::bad_alloc&) {
            reportError("MPEGEnc: Could not allocate memory for v422.");
            throw;
        }
    }
    static constexpr int kHalfPhase[12] = {5, 11, -21, -37, 70, 228, 228, 70, -37, -21, 11, 5};  // 2k-5 .. 2k+6
    static constexpr int kCosited[11] = {22, 0, -52, 0, 159, 256, 159, 0, -52, 0, 22};             // 2k-5 .. 2k+5
    const std::uint8_t* clip = clip_.data() + 384;
    auto clipped = [clip](int sum) { return clip[std::clamp((sum + 256) >> 9, -384, 639)]; };
    std::vector<std::uint8_t> half(std::size_t(cw) * std::size_t(ch));
    for (int c = 0; c < 2; ++c) {
        const std::uint8_t* src = c ? s.v.data() : s.u.data();
        std::vector<std::uint8_t>& tmp = c ? v422_ : u422_;
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* line = src + std::size_t(y) * std::size_t(w);
            for (int k = 0; k < cw; ++k) {
                int sum = 0;
                if (!mpeg2_) {
                    for (int t = 0; t < 12; ++t) sum += kHalfPhase[t] * line[std::clamp(2 * k - 5 + t, 0, w - 1)];
                } else {
                    for (int t = 0; t < 11; ++t) sum += kCosited[t] * line[std::clamp(2 * k - 5 + t, 0, w - 1)];
                }
                tmp[std::size_t(y) * std::size_t(cw) + std::size_t(k)] = clipped(sum);
            }
        }
        for (int k = 0; k < ch; ++k)
            for (int x = 0; x < cw; ++x) {
                int sum = 0;
                auto at = [&](int row) { return tmp[std::size_t(std::clamp(row, 0, h - 1)) * std::size_t(cw) + std::size_t(x)]; };
                if (progressive_frame) {
                    for (int t = 0; t < 12; ++t) sum += kHalfPhase[t] * at(2 * k - 5 + t);
                } else {
                    // Each field alone: output row k belongs to the field of
                    // parity k & 1 and takes only rows of that field (stride 2
                    // in the frame). The weighted centre of the taps lies 0.22
                    // of a field line above the middle of the output's two
                    // source field lines for the top field, and as far below
                    // it for the bottom field (the mirror image), so the two
                    // fields' chroma lines keep their interlaced positions.
                    static constexpr int kField[7] = {8, 5, -30, -18, 113, 242, 192};
                    const int parity = k & 1;
                    const int m = k >> 1;  // output line within the field
                    // Top field: field lines 2m-5 .. 2m+1; bottom field: the
                    // mirror image about 2m + 1/2, lines 2m+6 .. 2m. The taps
                    // sum to 512.
                    auto fieldRow = [&](int fl) { return at(2 * std::clamp(fl, 0, (h - parity - 1) / 2) + parity); };
                    for (int t = 0; t < 7; ++t) sum += kField[t] * fieldRow(parity ? 2 * m + 6 - t : 2 * m - 5 + t);
                }
                half[std::size_t(k) * std::size_t(cw) + std::size_t(x)] = clipped(sum);
            }
        copyPlane(c ? dst.v : dst.u, width_ / 2, height_ / 2, half.data(), cw, ch);
    }
}

void MpegVideoEncoder::predictMacroblock(int x, int y, const MacroblockInfo& mb) {
    const PlaneSet& pr = pred_.planes;
    const int cw = width_ / 2;
    if (mb.mb_type & kMbIntra) {
        for (int j = 0; j < 16; ++j) std::memset(pr.y + std::size_t(y + j) * std::size_t(width_) + x, 128, 16);
        for (int j = 0; j < 8; ++j) {
            std::memset(pr.u + std::size_t(y / 2 + j) * std::size_t(cw) + x / 2, 128, 8);
            std::memset(pr.v + std::size_t(y / 2 + j) * std::size_t(cw) + x / 2, 128, 8);
        }
        return;
    }
    // One direction into the prediction store: `average` 0 stores, 1 averages
    // with what the first direction left there.
    auto one = [&](const PlaneSet& ref, const int mv[2], int average) {
        auto block = [&](std::uint8_t* dst, const std::uint8_t* src, int stride, int px, int py, int vx, int vy,
                         int size) {
            const int half = (vx & 1) | ((vy & 1) << 1);
            const std::ptrdiff_t at = std::ptrdiff_t(py + (vy >> 1)) * stride + px + (vx >> 1);
            predict_.fn[average][size == 16][half](dst + std::ptrdiff_t(py) * stride + px, src + at, stride, size);
        };
        block(pr.y, ref.y, width_, x, y, mv[0], mv[1], 16);
        // Chrominance vectors: half the luminance vector, truncated toward zero.
        const int cx = mv[0] / 2, cy = mv[1] / 2;
        block(pr.u, ref.u, cw, x / 2, y / 2, cx, cy, 8);
        block(pr.v, ref.v, cw, x / 2, y / 2, cx, cy, 8);
    };
    static constexpr int kZero[2] = {0, 0};
    const bool fwd = mb.mb_type & kMbForward, bwd = mb.mb_type & kMbBackward;
    if (picture_coding_type == kPPicture) {
        one(oldRef_.planes, fwd ? mb.MV[0][0] : kZero, 0);
        return;
    }
    if (fwd) one(oldRef_.planes, mb.MV[0][0], 0);
    if (bwd) one(newRef_.planes, mb.MV[0][1], fwd ? 1 : 0);
}

void MpegVideoEncoder::prepareRow(const MotionPictures& pics, int row) {
    MacroblockInfo* const mbs = mbs_.data();
    if (picture_coding_type == kIPicture)
        for (int c = 0; c < mb_width; ++c) {
            MacroblockInfo& mb = mbs[row * mb_width + c];
            mb.mb_type = kMbIntra;
            mb.motion_type = 0;
            std::memset(mb.MV, 0, sizeof mb.MV);
        }
    me_.estimateRow(pics, picture_coding_type, range_, row, mbs);
    // Adaptive rate control quantises without activity masking.
    if (p_->rateControl != 1) rc_.measureActivity(curSource_->y, row, mbs);
    for (int c = 0; c < mb_width; ++c) {
        const std::size_t k = std::size_t(row * mb_width + c);
        predictMacroblock(16 * c, 16 * row, mbs[k]);
        coder_.transformMacroblock(16 * c, 16 * row, *curSource_, pred_.planes, mbs[k], &coefficients_[k * 6 * 64]);
    }
}

void MpegVideoEncoder::writeAddressIncrement(int increment) {
    const MacroblockCodes& c = mbCodes();
    while (increment > 33) {
        out_->put(c.increment[0].bits, c.increment[0].length);  // macroblock_escape: 33 more
        increment -= 33;
    }
    out_->put(c.increment[increment].bits, c.increment[increment].length);
}

void MpegVideoEncoder::writeMotionComponent(int delta, int fc) {
    const MacroblockCodes& c = mbCodes();
    const int r_size = fc - 1, f = 1 << r_size;
    // Wrap into -16f .. 16f - 1: the decoder's vector arithmetic is modulo 32f.
    if (delta < -16 * f) delta += 32 * f;
    else if (delta > 16 * f - 1) delta -= 32 * f;
    if (delta == 0) {
        out_->put(c.motion[0].bits, c.motion[0].length);
        return;
    }
    const int a = std::abs(delta);
    const int motion_code = (f + a - 1) >> r_size;
    out_->put(c.motion[motion_code].bits, c.motion[motion_code].length);
    out_->put(delta < 0 ? 1 : 0, 1);
    if (r_size) out_->put(static_cast<std::uint32_t>((f + a - 1) & (f - 1)), r_size);
}

void MpegVideoEncoder::writeMotionVector(int dir, const int mv[2]) {
    // MPEG-1 has one f_code per direction: the horizontal one.
    const int fh = f_code[dir][0], fv = mpeg2_ ? f_code[dir][1] : f_code[dir][0];
    writeMotionComponent(mv[0] - pmv_[dir][0], fh);
    writeMotionComponent(mv[1] - pmv_[dir][1], fv);
    pmv_[dir][0] = mv[0];
    pmv_[dir][1] = mv[1];
}

bool MpegVideoEncoder::codeMacroblock(MacroblockInfo& mb, int k, int& increment, int& previousType) {
    BitstreamBuffer& o = *out_;
    const int col = k % mb_width;
    mb.mquant = rc_.macroblockQuantiser(k, mb, o.totalBits());
    mb.mb_type &= kMbIntra | kMbForward | kMbBackward;
    coder_.quantiseMacroblock(&coefficients_[std::size_t(k) * 6 * 64], mb);
    const bool intra = mb.mb_type & kMbIntra;
    if (mb.cbp && mb.mquant != previousQ_) mb.mb_type |= kMbQuant;
    mb.skipped = 0;

    const bool inner = col > 0 && col < mb_width - 1;
    if (inner && mb.cbp == 0 && !intra) {
        if (picture_coding_type == kPPicture && !(mb.mb_type & kMbForward)) {
            mb.skipped = 1;
            coder_.resetDcPredictors();
            pmv_[0][0] = pmv_[0][1] = pmv_[1][0] = pmv_[1][1] = 0;
        } else if (picture_coding_type == kBPicture) {
            const int dirs = mb.mb_type & (kMbForward | kMbBackward);
            bool same = dirs == (previousType & (kMbForward | kMbBackward)) && !(previousType & kMbIntra);
            if (same && (dirs & kMbForward))
                same = mb.MV[0][0][0] == pmv_[0][0] && mb.MV[0][0][1] == pmv_[0][1];
            if (same && (dirs & kMbBackward))
                same = mb.MV[0][1][0] == pmv_[1][0] && mb.MV[0][1][1] == pmv_[1][1];
            mb.skipped = same ? 1 : 0;
        }
    }
    if (mb.skipped) {
        ++increment;
        previousType = mb.mb_type;
        return true;
    }

    if (picture_coding_type == kPPicture && !intra && mb.cbp == 0) mb.mb_type |= kMbForward;  // zero vector
    writeAddressIncrement(increment);
    const ParsedCode& type = mbCodes().type[picture_coding_type - 1][tableFlags(mb.mb_type)];
    o.put(type.bits, type.length);
    if (mb.mb_type & kMbQuant) {
        o.put(static_cast<std::uint32_t>(mb.mquant / 2), 5);
        previousQ_ = mb.mquant;
    }
    if (mb.mb_type & kMbForward) writeMotionVector(0, mb.MV[0][0]);
    if (mb.mb_type & kMbBackward) writeMotionVector(1, mb.MV[0][1]);
    if (mb.mb_type & kMbPattern) {
        const ParsedCode& c = mbCodes().cbp[mb.cbp];
        o.put(c.bits, c.length);
    }
    for (int b = 0; b < 6; ++b) {
        const std::int16_t* blk = mb.blocks + 64 * b;
        if (intra) {
            if (!coder_.writeIntraBlock(o, blk, b < 4 ? 0 : b - 3)) return false;
        } else if (mb.cbp & (32 >> b)) {
            coder_.writeNonIntraBlock(o, blk);
        }
    }
    increment = 1;
    if (!intra) coder_.resetDcPredictors();
    if (intra || (picture_coding_type == kPPicture && !(mb.mb_type & kMbForward)))
        pmv_[0][0] = pmv_[0][1] = pmv_[1][0] = pmv_[1][1] = 0;
    previousType = mb.mb_type;
    return true;
}

// The decoder's picture from the quantised blocks and the prediction. Rows
// are independent, as in prepareRow.
void MpegVideoEncoder::reconstructRow(int row) {
    for (int c = 0; c < mb_width; ++c)
        coder_.reconstructMacroblock(16 * c, 16 * row, pred_.planes, mbs_[std::size_t(row * mb_width + c)], *curRecon_);
}

const PlaneSet& MpegVideoEncoder::reconstruction() {
    if (reconstructionPending_) {
        pool_.run(mb_height, [&](int row) { reconstructRow(row); });
        reconstructionPending_ = false;
    }
    return *lastRecon_;
}

bool MpegVideoEncoder::codePicture() {
    BitstreamBuffer& o = *out_;
    rc_.startPicture(picture_coding_type, o.totalBits());
    o.align();
    o.put(kPictureStartCode, 32);
    writePictureHeaders(rc_.vbvDelay(picture_coding_type, repeat_first_field, top_field_first, o.totalBits()));
    const int q = rc_.firstQuantiser();
    for (int j = 0; j < mb_height; ++j) {
        o.align();
        if (mpeg2_ && p_->vertical_size > 2800) {
            o.put(kFirstSliceStartCode + static_cast<std::uint32_t>(j % 128), 32);
            o.put(static_cast<std::uint32_t>(j >> 7), 3);  // slice_vertical_position_extension
        } else {
            o.put(kFirstSliceStartCode + static_cast<std::uint32_t>(j), 32);
        }
        o.put(static_cast<std::uint32_t>(q / 2), 5);  // quantiser_scale_code
        o.put(0, 1);                                  // extra_bit_slice
        previousQ_ = q;
        coder_.resetDcPredictors();
        std::memset(pmv_, 0, sizeof pmv_);
        int increment = 1;
        int previousType = 0;
        for (int c = 0; c < mb_width; ++c) {
            const int k = j * mb_width + c;
            if (!codeMacroblock(mbs_[std::size_t(k)], k, increment, previousType)) return false;
        }
    }
    rc_.endPicture(o);
    return true;
}

int MpegVideoEncoder::fail(int displayNumber) {
    char text[96];
    std::snprintf(text, sizeof text, "MPEGEnc: Video encoding error at frame %d.", displayNumber);
    reportError(text);
    releaseAll();
    return 0;
}

int MpegVideoEncoder::encodePicture() {
    if (!open_) return 0;
    BitstreamBuffer& o = *out_;
    const EncoderParams& p = *p_;
    const int nframes = endFrame_;
    const int i = i_;

    // Picture type and reordering.
    const int f0 = std::max(0, N * ((i + M - 1) / N) - (M - 1));
    int f;
    if (i == 0 || (i - 1) % M == 0) {
        std::swap(newOrg_, oldOrg_);
        std::swap(newRef_, oldRef_);
        curSource_ = &newOrg_.planes;
        curRecon_ = &newRef_.planes;
        f = i == 0 ? 0 : std::min(i + M - 1, nframes - 1);
        if (i == f0) {
            picture_coding_type = kIPicture;
            f_code[0][0] = f_code[0][1] = f_code[1][0] = f_code[1][1] = 15;
            const int n = std::min(i == 0 ? N - (M - 1) : N, nframes - f0);
            const int np = i == 0 ? (n + 2 * (M - 1)) / M - 1 : (n + M - 1) / M - 1;
            const int nb = n - np - 1;
            rc_.startGop(np, nb);
            if (i > 0) {
                o.align();
                unitStart_ = o.byteCount();
                headerFlag_ = true;
                writeSequenceHeader();
            }
            writeGopHeader(f0, i == 0);
        } else {
            picture_coding_type = kPPicture;
            range_ = motion_.rows[0];
            f_code[0][0] = range_.forw_hor_f_code;
            f_code[0][1] = range_.forw_vert_f_code;
            f_code[1][0] = f_code[1][1] = 15;
        }
    } else {
        picture_coding_type = kBPicture;
        curSource_ = &auxOrg_.planes;
        curRecon_ = &aux_.planes;
        f = i - 1;
        range_ = motion_.rows[(i - 2) % M + 1];
        f_code[0][0] = range_.forw_hor_f_code;
        f_code[0][1] = range_.forw_vert_f_code;
        f_code[1][0] = range_.back_hor_f_code;
        f_code[1][1] = range_.back_vert_f_code;
    }
    f_ = f;
    temporal_reference = f - f0;
    if (pulldown_) {
        static constexpr int kFlags[4][3] = {{1, 1, 1}, {0, 0, 0}, {0, 1, 1}, {1, 0, 0}};
        top_field_first = kFlags[f % 4][0];
        repeat_first_field = kFlags[f % 4][1];
        progressive_frame = kFlags[f % 4][2];
    } else {
        top_field_first = p.top_field_first;
        repeat_first_field = 0;
        progressive_frame = p.progressive_frame;
    }

    // The per-picture pipeline.
    if (o.overflowed()) {
        reportError("MPEGEnc: Unable to write to output file.");
        releaseAll();
        return 0;
    }
    try {
        fetchSource(f, *curSource_);
    } catch (const std::bad_alloc&) {
        return fail(f);
    }
    MotionPictures mp;
    mp.current = curSource_->y;
    mp.width = width_;
    mp.height = height_;
    if (picture_coding_type != kIPicture) {
        mp.oldSource = oldOrg_.planes.y;
        mp.newSource = newOrg_.planes.y;
        mp.oldRecon = oldRef_.planes.y;
        mp.newRecon = newRef_.planes.y;
    }
    // Up to the quantiser nothing depends on another row: the rows run in any
    // order on any thread and the stream stays the same. The quantiser
    // follows the bits written so far, so the rest runs in raster order.
    pool_.run(mb_height, [&](int row) { prepareRow(mp, row); });
    if (!headerFlag_) {
        o.align();
        unitStart_ = o.byteCount();
    }
    reconstructionPending_ = false;
    if (!codePicture()) return fail(f);
    // Reconstruction needs only the quantised blocks and the prediction, so
    // it leaves the raster-order part and runs on the row threads; only the
    // references (I and P pictures) are needed for what follows.
    if (picture_coding_type == kBPicture) reconstructionPending_ = true;
    else pool_.run(mb_height, [&](int row) { reconstructRow(row); });

    const auto size = static_cast<std::uint32_t>(o.byteCount() - unitStart_);
    double dts, pts;
    if (pulldown_) {
        dts = pulldownTime(i) * 27000000.0;
        pts = pulldownTime(static_cast<long long>(f) + 1) * 27000000.0;
    } else {
        // i x T x 27 MHz, divided last so whole tick counts stay whole (29 x
        // 0.04 x 27000000 falls just short of 31320000 in doubles, and the
        // 90 kHz conversion would lose a tick).
        dts = i * 27000000.0 / p.frameRate;
        pts = (f + 1) * 27000000.0 / p.frameRate;
    }
    lastRecon_ = curRecon_;
    lastSource_ = curSource_;
    if (!sink_->pushVideoUnit(size, picture_coding_type, ClockValue::fromTicks(dts, mpeg2_),
                              ClockValue::fromTicks(pts, mpeg2_))) {
        releaseAll();
        return 0;
    }
    headerFlag_ = false;
    ++i_;
    return 1;
}

int MpegVideoEncoder::encodeRemaining() {
    if (!open_) return 0;
    const int waiting = ring_->writeIndex;
    if (waiting <= 0 || i_ == 0) return 1;
    // The anchor of the short group is the last frame stored; the pictures
    // of a complete group so far covered frames 0 .. i_ - 1.
    endFrame_ = std::min(endFrame_, i_ + waiting);
    for (int k = 0; k < waiting; ++k)
        if (!encodePicture()) return 0;
    return 1;
}

void MpegVideoEncoder::close() {
    if (!open_) return;
    out_->align();
    out_->put(kSequenceEndCode, 32);
    const int overflows = rc_.overflows(), underflows = rc_.underflows();
    releaseAll();
    char text[64];
    if (overflows) {
        std::snprintf(text, sizeof text, "Warning VBV delay overflows = %d", overflows);
        appendLog(text);
    }
    if (underflows) {
        std::snprintf(text, sizeof text, "Warning VBV delay underflows = %d", underflows);
        appendLog(text);
    }
    traceLine("Video encoding done.");
}

}  // namespace qorva
