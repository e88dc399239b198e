#include "audio/mpeg_audio_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "audio/audio_kernels.h"
#include "audio/mpeg_audio_tables.h"
#include "base/aligned.h"
#include "base/services.h"
#include "base/span_reader.h"
#include "platform/cpu_features.h"

namespace qorva {
namespace {

constexpr int kRingFloats = 16 * 64;
constexpr int kSamplesPerChannel = 36 * 32;
constexpr std::size_t kBlockFloats = 2 * kRingFloats + 32 * 32 + 512 + 2 * kSamplesPerChannel + 32 + 64;

// The Layer II allocation table the standard prescribes for this header.
const mpa::AllocTable& allocTableFor(const MpegAudioHeader& h) {
    if (h.ID == 0) return mpa::kAllocLsf;
    int perChannel = h.bitrateKbps / h.channels;
    if ((h.sampleRate == 48000 && perChannel >= 56) || (perChannel >= 56 && perChannel <= 80)) return mpa::kAllocA;
    if (h.sampleRate != 48000 && perChannel >= 96) return mpa::kAllocB;
    if (h.sampleRate != 32000 && perChannel <= 48) return mpa::kAllocC;
    return mpa::kAllocD;
}

}  // namespace

bool parseMpegAudioHeader(std::uint32_t w, MpegAudioHeader& h) {
    if ((w >> 20) != 0xFFF) return false;
    int layerBits = (w >> 17) & 3;
    int bitrateIndex = (w >> 12) & 15;
    int fsIndex = (w >> 10) & 3;
    if (layerBits == 0 || bitrateIndex == 15 || fsIndex == 3) return false;
    // Free format: the frame length is not in the header. Emphasis 2 is
    // reserved: no encoder writes it, and refusing it keeps the search from
    // taking stray bytes for a frame.
    if (bitrateIndex == 0 || (w & 3) == 2) return false;

    MpegAudioHeader r;
    r.ID = (w >> 19) & 1;
    r.layer = 4 - layerBits;
    r.protection_bit = (w >> 16) & 1;
    r.bitrate_index = bitrateIndex;
    r.sampling_frequency = fsIndex;
    r.padding_bit = (w >> 9) & 1;
    r.private_bit = (w >> 8) & 1;
    r.mode = (w >> 6) & 3;
    r.mode_extension = (w >> 4) & 3;
    r.copyright = (w >> 3) & 1;
    r.original_copy = (w >> 2) & 1;
    r.emphasis = w & 3;
    r.channels = r.mode == 3 ? 1 : 2;
    r.bitrateKbps = mpa::kBitrateKbps[r.ID][r.layer - 1][bitrateIndex];
    r.sampleRate = mpa::kSampleRate[r.ID][fsIndex];
    int bytes;
    if (r.layer == 1)
        bytes = 4 * (12000 * r.bitrateKbps / r.sampleRate) + 4 * r.padding_bit;
    else
        // 1152 samples per Layer II frame at every rate; Layer III frames of
        // the lower sampling frequencies carry 576.
        bytes = (r.layer == 3 && r.ID == 0 ? 72000 : 144000) * r.bitrateKbps / r.sampleRate + r.padding_bit;
    r.frameBytes = bytes - 4;
    // Every valid combination fits; the check keeps the buffer safe anyway.
    if (r.frameBytes <= (r.protection_bit ? 0 : 2) || r.frameBytes > MpegAudioDecoder::kFrameBufferBytes) return false;
    h = r;
    return true;
}

namespace audio_kernels {

void synthMatrixPlain(const float* s, const float* cos, float* a) {
    for (int m = 0; m < 32; ++m) a[m] = 0.0f;
    for (int k = 0; k < 32; ++k)
        for (int m = 0; m < 32; ++m) a[m] += cos[32 * k + m] * s[k];
}

void synthWindowPlain(const float* ring, int slot, const float* win, float* out) {
    for (int j = 0; j < 32; ++j) out[j] = 0.0f;
    for (int t = 0; t < 16; ++t) {
        const float* v = ring + 64 * ((slot + t) & 15) + 32 * (t & 1);
        const float* d = win + 32 * t;
        for (int j = 0; j < 32; ++j) out[j] += d[j] * v[j];
    }
}

void synthToPcmPlain(const float* left, const float* right, std::int16_t* out) {
    for (int j = 0; j < 32; ++j) {
        out[2 * j] = roundToPcm16(left[j]);
        out[2 * j + 1] = roundToPcm16(right[j]);
    }
}

}  // namespace audio_kernels

void MpegAudioDecoder::initKernels(Kernels& k, std::uint32_t cpuFlags) {
    k.matrix = audio_kernels::synthMatrixPlain;
    k.window = audio_kernels::synthWindowPlain;
    k.toPcm = audio_kernels::synthToPcmPlain;
#if defined(__x86_64__) || defined(__i386__)
    if (hasSimdLevel(cpuFlags, kSimdLevelSse2)) {
        k.matrix = audio_kernels::synthMatrixSse2;
        k.window = audio_kernels::synthWindowSse2;
        k.toPcm = audio_kernels::synthToPcmSse2;
    }
    if (hasSimdLevel(cpuFlags, kSimdLevelAvx2)) {
        k.matrix = audio_kernels::synthMatrixAvx2;
        k.window = audio_kernels::synthWindowAvx2;
    }
#endif
}

MpegAudioDecoder::MpegAudioDecoder() {
    initKernels(kernels_, 0);
    block_ = static_cast<float*>(alignedAlloc(kBlockFloats * sizeof(float), true));
    if (block_) {
        float* p = block_;
        ring_ = p, p += 2 * kRingFloats;
        cos_ = p, p += 32 * 32;
        win_ = p, p += 512;
        samples_ = p, p += 2 * kSamplesPerChannel;
        a_ = p, p += 32;
        out_ = p;
        for (int k = 0; k < 32; ++k)
            for (int m = 0; m < 32; ++m)
                cos_[32 * k + m] = static_cast<float>(std::cos(m * (2 * k + 1) * std::numbers::pi / 64));
        for (int i = 0; i < 512; ++i) win_[i] = static_cast<float>(mpa::kSynthesisWindow[i] / 65536.0);
    }
    reset();
}

MpegAudioDecoder::~MpegAudioDecoder() { alignedFree(block_); }

void MpegAudioDecoder::reset() {
    initKernels(kernels_, CpuFeatures::flags());
    window_ = 0x88888888u;
    collecting_ = false;
    have_ = 0;
    slot_ = 0;
    if (ring_) std::memset(ring_, 0, 2 * kRingFloats * sizeof(float));
    framesDecoded_ = framesSkipped_ = framesRefused_ = 0;
}

int MpegAudioDecoder::decode(const std::uint8_t* payload, int length, int& first, int& sampleRate) {
    outPairs_ = 0;
    if (!block_) {
        reportError("Not enough memory for the MPEG audio decoder.");
        return 0;
    }
    int pos = 0;
    while (pos < length) {
        if (!collecting_) {
            MpegAudioHeader h;
            bool found = false;
            while (pos < length) {
                window_ = (window_ << 8) | payload[pos++];
                if (parseMpegAudioHeader(window_, h)) {
                    found = true;
                    break;
                }
            }
            if (!found) break;  // the partial window waits for the next payload
            header_ = h;
            sampleRate = h.sampleRate;
            if (first) {
                if (meter_) meter_->measure(h.sampleRate, outPairs_);
                first = 0;
            }
            collecting_ = true;
            have_ = 0;
        }
        int n = std::min(length - pos, header_.frameBytes - have_);
        std::memcpy(frame_ + have_, payload + pos, n);
        have_ += n;
        pos += n;
        if (have_ < header_.frameBytes) break;  // the rest comes with the next payload

        collecting_ = false;
        window_ = 0x88888888u;
        if (header_.layer == 3) {
            ++framesSkipped_;
            continue;
        }
        bool ok = header_.layer == 1 ? decodeLayer1() : decodeLayer2();
        if (!ok) {
            ++framesRefused_;
            continue;
        }
        ++framesDecoded_;
    }
    return outPairs_ * kPcmPairBytes;
}

// Layer I: 12 samples per subband, each with its own allocation (4 bits:
// allocation + 1 bits per sample) and one scale factor.
bool MpegAudioDecoder::decodeLayer1() {
    const MpegAudioHeader& h = header_;
    // Past the frame the reader gives zeros and records the overrun; the
    // frame is then refused whole.
    SpanBitReader bits({frame_, static_cast<std::size_t>(h.frameBytes)}, h.protection_bit ? 0 : 16);
    const int nch = h.channels;
    const int bound = h.mode == 1 ? 4 * (h.mode_extension + 1) : 32;
    int alloc[2][32] = {};
    int scf[2][32] = {};
    for (int sb = 0; sb < 32; ++sb) {
        if (sb < bound) {
            for (int ch = 0; ch < nch; ++ch) alloc[ch][sb] = static_cast<int>(bits.get(4));
        } else {
            alloc[0][sb] = alloc[1][sb] = static_cast<int>(bits.get(4));
        }
    }
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < nch; ++ch) {
            if (alloc[ch][sb] == 15) return false;  // forbidden allocation
            if (alloc[ch][sb]) scf[ch][sb] = static_cast<int>(bits.get(6));
            if (scf[ch][sb] == 63) return false;  // not in the scale-factor table
        }
    if (bits.overrun()) return false;

    // Per subband and channel: the multiplier 65536 / (2^nb - 1) times the scale factor.
    float factor[2][32] = {};
    const auto& st = mpa::scaleFactors();
    for (int ch = 0; ch < nch; ++ch)
        for (int sb = 0; sb < 32; ++sb)
            if (alloc[ch][sb]) {
                int nb = alloc[ch][sb] + 1;
                factor[ch][sb] = static_cast<float>(65536.0 / ((1 << nb) - 1) * st[scf[ch][sb]]);
            }

    std::memset(samples_, 0, 2 * kSamplesPerChannel * sizeof(float));
    for (int s = 0; s < 12; ++s) {
        for (int sb = 0; sb < 32; ++sb) {
            const int chans = sb < bound ? nch : 1;
            for (int ch = 0; ch < chans; ++ch) {
                int a = alloc[ch][sb];
                if (!a) continue;
                int nb = a + 1;
                int code = static_cast<int>(bits.get(nb));
                if (code == (1 << nb) - 1) return false;  // all ones: forbidden, it would mimic a sync word
                int v = code - ((1 << (nb - 1)) - 1);
                samples_[ch * kSamplesPerChannel + 32 * s + sb] = static_cast<float>(v) * factor[ch][sb];
                // The intensity region shares one code; each channel scales it.
                if (sb >= bound && nch == 2)
                    samples_[kSamplesPerChannel + 32 * s + sb] = static_cast<float>(v) * factor[1][sb];
            }
        }
    }
    if (bits.overrun()) return false;
    synthesize(12);
    return true;
}

// Layer II: allocations from the table for this bit rate and rate, scale
// factor selection information, up to three scale factors per subband, then
// 12 granules of 3 samples (grouped codes for 3, 5 and 9 levels).
bool MpegAudioDecoder::decodeLayer2() {
    const MpegAudioHeader& h = header_;
    // Past the frame the reader gives zeros and records the overrun; the
    // frame is then refused whole.
    SpanBitReader bits({frame_, static_cast<std::size_t>(h.frameBytes)}, h.protection_bit ? 0 : 16);
    const int nch = h.channels;
    const mpa::AllocTable& table = allocTableFor(h);
    const int sblimit = table.sblimit;
    const int bound = h.mode == 1 ? std::min(4 * (h.mode_extension + 1), sblimit) : sblimit;

    int cls[2][32];  // quantiser class, -1 = no allocation
    for (int sb = 0; sb < sblimit; ++sb) {
        const mpa::AllocRow& row = *table.rows[sb];
        if (sb < bound) {
            for (int ch = 0; ch < nch; ++ch) {
                int a = static_cast<int>(bits.get(row.nbal));
                cls[ch][sb] = a ? row.cls[a - 1] : -1;
            }
        } else {
            int a = static_cast<int>(bits.get(row.nbal));
            cls[0][sb] = cls[1][sb] = a ? row.cls[a - 1] : -1;
        }
    }
    int scfsi[2][32] = {};
    for (int sb = 0; sb < sblimit; ++sb)
        for (int ch = 0; ch < nch; ++ch)
            if (cls[ch][sb] >= 0) scfsi[ch][sb] = static_cast<int>(bits.get(2));

    // factor[ch][sb][part]: multiplier 65536 / levels times the scale factor
    // of that third of the frame.
    float factor[2][32][3] = {};
    const auto& st = mpa::scaleFactors();
    for (int sb = 0; sb < sblimit; ++sb)
        for (int ch = 0; ch < nch; ++ch) {
            if (cls[ch][sb] < 0) continue;
            int s0, s1, s2;
            switch (scfsi[ch][sb]) {
                case 0:
                    s0 = static_cast<int>(bits.get(6));
                    s1 = static_cast<int>(bits.get(6));
                    s2 = static_cast<int>(bits.get(6));
                    break;
                case 1:
                    s0 = s1 = static_cast<int>(bits.get(6));
                    s2 = static_cast<int>(bits.get(6));
                    break;
                case 2:
                    s0 = s1 = s2 = static_cast<int>(bits.get(6));
                    break;
                default:
                    s0 = static_cast<int>(bits.get(6));
                    s1 = s2 = static_cast<int>(bits.get(6));
                    break;
            }
            if (s0 == 63 || s1 == 63 || s2 == 63) return false;  // not in the scale-factor table
            double mult = 65536.0 / mpa::kQuantClasses[cls[ch][sb]].levels;
            factor[ch][sb][0] = static_cast<float>(mult * st[s0]);
            factor[ch][sb][1] = static_cast<float>(mult * st[s1]);
            factor[ch][sb][2] = static_cast<float>(mult * st[s2]);
        }
    if (bits.overrun()) return false;

    std::memset(samples_, 0, 2 * kSamplesPerChannel * sizeof(float));
    for (int gr = 0; gr < 12; ++gr) {
        const int part = gr >> 2;
        for (int sb = 0; sb < sblimit; ++sb) {
            const int chans = sb < bound ? nch : 1;
            for (int ch = 0; ch < chans; ++ch) {
                const int c = cls[ch][sb];
                if (c < 0) continue;
                const mpa::QuantClass& q = mpa::kQuantClasses[c];
                int v[3];
                if (q.grouped) {
                    int code = static_cast<int>(bits.get(q.bits));
                    const std::int8_t* g;
                    if (q.levels == 3) {
                        if (code >= 27) return false;
                        g = mpa::kGroup3[code].data();
                    } else if (q.levels == 5) {
                        if (code >= 125) return false;
                        g = mpa::kGroup5[code].data();
                    } else {
                        if (code >= 729) return false;
                        g = mpa::kGroup9[code].data();
                    }
                    v[0] = g[0], v[1] = g[1], v[2] = g[2];
                } else {
                    const int offset = (1 << (q.bits - 1)) - 1;
                    for (int i = 0; i < 3; ++i) {
                        int code = static_cast<int>(bits.get(q.bits));
                        if (code == (1 << q.bits) - 1) return false;  // all ones: forbidden
                        v[i] = code - offset;
                    }
                }
                for (int i = 0; i < 3; ++i) {
                    const int idx = 32 * (3 * gr + i) + sb;
                    samples_[ch * kSamplesPerChannel + idx] = static_cast<float>(v[i]) * factor[ch][sb][part];
                    if (sb >= bound && nch == 2)
                        samples_[kSamplesPerChannel + idx] = static_cast<float>(v[i]) * factor[1][sb][part];
                }
            }
        }
    }
    if (bits.overrun()) return false;
    synthesize(36);
    return true;
}

// For every step of 32 subband samples per channel: the cosine transform
// into the newest ring slot (expanded to the 64 values the window reads),
// the windowed sum, then rounding into interleaved pairs.
void MpegAudioDecoder::synthesize(int steps) {
    const int nch = header_.channels;
    if (outPairs_ + steps * 32 > kMaxOutputPairs) {
        traceLine("MPEG audio: output area full, frame walked without output");
        return;
    }
    if (pcm_.size() < static_cast<std::size_t>(outPairs_ + steps * 32))
        pcm_.resize(std::max<std::size_t>(pcm_.size() * 2, outPairs_ + steps * 32));
    auto* dst = reinterpret_cast<std::int16_t*>(pcm_.data() + outPairs_);
    for (int s = 0; s < steps; ++s) {
        for (int ch = 0; ch < nch; ++ch) {
            kernels_.matrix(samples_ + ch * kSamplesPerChannel + 32 * s, cos_, a_);
            // a[m] for m = 0..31 determines all 64 values by the symmetries
            // of cos(m (2k+1) pi / 64): a[32] = 0, a[64 - m] = -a[m],
            // a[64 + m] = -a[m]; the slot holds v[i] = a[16 + i].
            float* v = ring_ + ch * kRingFloats + 64 * slot_;
            for (int j = 0; j < 16; ++j) v[j] = a_[16 + j];
            v[16] = 0.0f;
            for (int j = 17; j < 32; ++j) v[j] = -a_[48 - j];
            for (int j = 0; j < 16; ++j) v[32 + j] = -a_[16 - j];
            for (int j = 16; j < 32; ++j) v[32 + j] = -a_[j - 16];
            kernels_.window(ring_ + ch * kRingFloats, slot_, win_, out_ + 32 * ch);
        }
        kernels_.toPcm(out_, out_ + (nch == 2 ? 32 : 0), dst + 64 * s);
        slot_ = (slot_ - 1) & 15;
    }
    outPairs_ += steps * 32;
}

bool MpegAudioDecoder::describe(std::string& text, const std::uint8_t* payload, int length) {
    std::uint32_t w = 0x88888888u;
    MpegAudioHeader h;
    for (int i = 0; i < length; ++i) {
        w = (w << 8) | payload[i];
        if (parseMpegAudioHeader(w, h)) {
            text = std::to_string(h.sampleRate) + "Hz " + (h.channels == 1 ? "Mono" : "Stereo");
            return true;
        }
    }
    return false;
}

}  // namespace qorva
