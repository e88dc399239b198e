// AC3 decoder: sync search, CRC, bsi and audblk parsing, exponents,
// mantissas, decoupling, rematrixing, and the downmix to stereo.
#include "audio/ac3_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/ac3_tables.h"
#include "platform/cpu_features.h"

namespace qorva {

namespace {

// 2^-(e + 15) for the exponents 0..24: a 16-bit fraction times this is the
// coefficient at full scale 1.0.
constexpr std::array<double, 25> kExpScale = [] {
    std::array<double, 25> t{};
    double v = 1.0 / 32768.0;
    for (auto& x : t) {
        x = v;
        v *= 0.5;
    }
    return t;
}();

// Dequantised levels of the grouped and small mantissas, 16-bit fractions.
constexpr std::array<std::int32_t, 3> kBap1 = {-21845, 0, 21845};
constexpr std::array<std::int32_t, 5> kBap2 = {-26214, -13107, 0, 13107, 26214};
constexpr std::array<std::int32_t, 7> kBap3 = {-28086, -18724, -9362, 0, 9362, 18724, 28086};
constexpr std::array<std::int32_t, 11> kBap4 = {-29789, -23831, -17873, -11915, -5957, 0,
                                                5957,   11915,  17873,  23831,  29789};
constexpr std::array<std::int32_t, 15> kBap5 = {-30583, -26214, -21845, -17476, -13107, -8738, -4369, 0,
                                                4369,   8738,   13107,  17476,  21845,  26214, 30583};

// Downmix levels: the A/52 centre and surround levels times 0.4143.
constexpr double kFront = 0.4143;
constexpr std::array<double, 4> kClev = {0.2928, 0.2468, 0.2071, 0.2468};
constexpr std::array<double, 4> kSlev = {0.2928, 0.2071, 0.0, 0.2071};

std::uint16_t crc16(const std::uint8_t* p, std::size_t n) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < n; ++i)
        crc = static_cast<std::uint16_t>((crc << 8) ^ ac3::kCrcTable[(crc >> 8) ^ p[i]]);
    return crc;
}

}  // namespace

// Reads fields most significant bit first from the frame buffer. Past the
// end of the frame it returns zeros and records the overrun; the frame
// buffer carries zero padding so a read that starts inside may run over.
struct Ac3Decoder::BitReader {
    const std::uint8_t* data;
    std::size_t bits;
    std::size_t pos = 0;
    bool overrun = false;

    BitReader(const std::uint8_t* d, std::size_t bytes) : data(d), bits(bytes * 8) {}

    std::uint32_t get(int n) {
        if (pos >= bits) {
            overrun = true;
            pos += n;
            return 0;
        }
        if (pos + n > bits) overrun = true;
        const std::uint8_t* p = data + (pos >> 3);
        std::uint64_t w = 0;
        for (int i = 0; i < 8; ++i) w = (w << 8) | p[i];
        w <<= (pos & 7);
        pos += n;
        return static_cast<std::uint32_t>(w >> (64 - n));
    }
    void skip(std::size_t n) {
        pos += n;
        if (pos > bits) overrun = true;
    }
};

Ac3Decoder::Ac3Decoder() {
    ac3DspInit(dsp_, CpuFeatures::flags());
    reset();
}

void Ac3Decoder::configure(double volume, bool dolby) {
    volume_ = volume;
    dolby_ = dolby;
}

void Ac3Decoder::reset() {
    state_ = State::Searching;
    search_ = 0xffff;
    held_ = 0;
    frameBytes_ = 0;
    frame_.fill(0);
    sync_ = {};
    bsi_ = {};
    blk_ = {};
    error_ = false;
    for (auto& e : exps_) e.fill(0);
    for (auto& b : bap_) b.fill(0);
    cplmant_.fill(0);
    for (auto& c : cplco_) c.fill(0);
    for (auto& d : delay_) d.fill(0);
    sx1_ = sx2_ = sy1_ = sy2_ = 0;
    surround_.fill(0);
    blockOut_.fill(0);
    ditherState_ = 0;
    dither();
    tables_.build();
}

int Ac3Decoder::dither() {
    ditherState_ = ditherState_ * 22695477u + 1u;
    return static_cast<int>((ditherState_ >> 16) & 0x7fff);
}

std::size_t Ac3Decoder::decode(std::span<const std::uint8_t> payload, bool& first,
                               std::span<std::int16_t> out) {
    std::size_t written = 0;  // bytes
    std::size_t i = 0;
    const std::size_t n = payload.size();
    while (i < n) {
        if (state_ == State::Searching) {
            while (i < n && search_ != 0x0b77) search_ = static_cast<std::uint16_t>((search_ << 8) | payload[i++]);
            if (search_ != 0x0b77) break;
            if (first) {
                if (timingHook_) timingHook_->measureAudioSync(48000, static_cast<int>(written / 4));
                first = false;
            }
            state_ = State::Header;
            held_ = 0;
        }
        if (state_ == State::Header) {
            while (i < n && held_ < 3) frame_[held_++] = payload[i++];
            if (held_ < 3) break;
            sync_.crc1 = static_cast<std::uint16_t>((frame_[0] << 8) | frame_[1]);
            sync_.fscod = frame_[2] >> 6;
            sync_.frmsizecod = frame_[2] & 0x3f;
            search_ = 0xffff;
            if (sync_.fscod == 3 || sync_.frmsizecod >= ac3::kFrameSizeTable.size()) {
                // No frame size to go by: the header is dropped like a frame
                // failing its CRC. A reserved sampling rate also sets the
                // error flag, so the next good frame is skipped as well.
                if (sync_.fscod == 3) error_ = true;
                ++counters_.crcFailures;
                state_ = State::Searching;
                continue;
            }
            const auto& row = ac3::kFrameSizeTable[sync_.frmsizecod];
            sync_.frameWords = row.words[sync_.fscod];
            sync_.bitRate = row.kbps;
            frameBytes_ = sync_.frameWords * 2u - 2u;
            state_ = State::Body;
        }
        // State::Body
        std::size_t take = std::min(n - i, frameBytes_ - held_);
        std::memcpy(frame_.data() + held_, payload.data() + i, take);
        held_ += take;
        i += take;
        if (held_ < frameBytes_) break;
        state_ = State::Searching;
        search_ = 0xffff;
        if (crc16(frame_.data(), frameBytes_) != 0) {
            ++counters_.crcFailures;
            continue;
        }
        decodeFrame(out, written);
    }
    return written;
}

void Ac3Decoder::decodeFrame(std::span<std::int16_t> out, std::size_t& written) {
    if (error_) {
        // The frame after a decoding error is skipped too.
        blockOut_.fill(0);
        error_ = false;
        ++counters_.framesSkipped;
        return;
    }
    std::memset(frame_.data() + frameBytes_, 0, 16);
    BitReader br(frame_.data(), frameBytes_);
    br.skip(24);  // crc1, fscod, frmsizecod
    bool ok = parseBsi(br);
    for (int blk = 0; ok && blk < 6; ++blk) {
        blockBitPos_[blk] = static_cast<std::uint32_t>(br.pos);
        ok = decodeBlock(br, blk);
    }
    if (!ok) {
        error_ = true;
        ++counters_.framesInError;
        return;
    }
    ++counters_.framesDecoded;
    if (out.size() * 2 >= written + kFrameBytes) {
        std::memcpy(reinterpret_cast<std::uint8_t*>(out.data()) + written, blockOut_.data(), kFrameBytes);
        written += kFrameBytes;
    } else {
        counters_.samplesDropped += kFramePairs;
    }
}

bool Ac3Decoder::parseBsi(BitReader& br) {
    Ac3Bsi& b = bsi_;
    b.bsid = br.get(5);
    b.bsmod = br.get(3);
    b.acmod = br.get(3);
    if ((b.acmod & 1) && b.acmod != 1) b.cmixlev = br.get(2);
    if (b.acmod & 4) b.surmixlev = br.get(2);
    if (b.acmod == 2) b.dsurmod = br.get(2);
    b.lfeon = br.get(1);
    b.dialnorm = br.get(5);
    if ((b.compre = br.get(1))) b.compr = br.get(8);
    if ((b.langcode = br.get(1))) b.langcod = br.get(8);
    if ((b.audprodie = br.get(1))) {
        b.mixlevel = br.get(5);
        b.roomtyp = br.get(2);
    }
    if (b.acmod == 0) {
        b.dialnorm2 = br.get(5);
        if ((b.compr2e = br.get(1))) b.compr2 = br.get(8);
        if ((b.langcod2e = br.get(1))) b.langcod2 = br.get(8);
        if ((b.audprodi2e = br.get(1))) {
            b.mixlevel2 = br.get(5);
            b.roomtyp2 = br.get(2);
        }
    }
    b.copyrightb = br.get(1);
    b.origbs = br.get(1);
    if ((b.timecod1e = br.get(1))) b.timecod1 = br.get(14);
    if ((b.timecod2e = br.get(1))) b.timecod2 = br.get(14);
    if ((b.addbsie = br.get(1))) {
        b.addbsil = br.get(6);
        for (int i = 0; i <= b.addbsil; ++i) b.addbsi[i] = static_cast<std::uint8_t>(br.get(8));
    }
    b.nfchans = static_cast<std::uint16_t>(ac3::kNfchans[b.acmod]);
    // bsid above 8 is a later syntax (E-AC-3) this decoder does not read.
    return b.bsid <= 8 && !br.overrun;
}

bool Ac3Decoder::decodeBlock(BitReader& br, int blk) {
    const int nf = bsi_.nfchans;
    for (int ch = 0; ch < nf; ++ch) coef_[ch].fill(0.0);
    coef_[5].fill(0.0);
    if (!parseAudioBlock(br)) return false;
    bitAllocation();
    if (!unpackMantissas(br) || br.overrun) return false;
    decouple();
    rematrix();
    transformAndDownmix(blk);
    return blockChecks();
}

bool Ac3Decoder::decodeExponents(BitReader& br, int ngrps, int absexp, int grpsize, std::uint8_t* dst) {
    int prev = absexp;
    for (int g = 0; g < ngrps; ++g) {
        int code = static_cast<int>(br.get(7));
        if (code > 124) return false;
        const int d[3] = {code / 25 - 2, (code % 25) / 5 - 2, code % 5 - 2};
        for (int k = 0; k < 3; ++k) {
            prev += d[k];
            // Exponents index a 25-entry scale: anything outside 0..24 is a
            // corrupt stream.
            if (prev < 0 || prev > 24) return false;
            for (int r = 0; r < grpsize; ++r) *dst++ = static_cast<std::uint8_t>(prev);
        }
    }
    return true;
}

bool Ac3Decoder::parseAudioBlock(BitReader& br) {
    Ac3AudioBlock& a = blk_;
    const int nf = bsi_.nfchans;
    const int acmod = bsi_.acmod;
    for (int ch = 0; ch < nf; ++ch) a.blksw[ch] = br.get(1);
    for (int ch = 0; ch < nf; ++ch) a.dithflag[ch] = br.get(1);
    if ((a.dynrnge = br.get(1))) a.dynrng = br.get(8);
    if (acmod == 0 && (a.dynrng2e = br.get(1))) a.dynrng2 = br.get(8);

    // Coupling strategy.
    if ((a.cplstre = br.get(1))) {
        if ((a.cplinu = br.get(1))) {
            for (int ch = 0; ch < nf; ++ch) a.chincpl[ch] = br.get(1);
            if (acmod == 2) a.phsflginu = br.get(1);
            a.cplbegf = br.get(4);
            a.cplendf = br.get(4);
            int nsub = 3 + a.cplendf - a.cplbegf;
            if (nsub < 1) return false;
            a.ncplsubnd = static_cast<std::uint16_t>(nsub);
            a.ncplbnd = a.ncplsubnd;
            a.cplbndstrc[0] = 0;
            for (int b = 1; b < nsub; ++b) {
                a.cplbndstrc[b] = br.get(1);
                a.ncplbnd -= a.cplbndstrc[b];
            }
            a.cplstrtmant = static_cast<std::uint16_t>(a.cplbegf * 12 + 37);
            a.cplendmant = static_cast<std::uint16_t>((a.cplendf + 3) * 12 + 37);
        } else {
            a.chincpl.fill(0);
        }
    }
    if (a.cplinu) {
        bool anyCoe = false;
        for (int ch = 0; ch < nf; ++ch) {
            if (!a.chincpl[ch]) continue;
            if ((a.cplcoe[ch] = br.get(1))) {
                anyCoe = true;
                a.mstrcplco[ch] = br.get(2);
                for (int b = 0; b < a.ncplbnd; ++b) {
                    a.cplcoexp[ch][b] = br.get(4);
                    a.cplcomant[ch][b] = br.get(4);
                    int e = a.cplcoexp[ch][b], m = a.cplcomant[ch][b];
                    double mant = (e == 15) ? m * 2048.0 : (m + 16) * 1024.0;
                    cplco_[ch][b] = mant * std::ldexp(1.0, -(e + 3 * a.mstrcplco[ch] + 15)) * 8.0;
                }
            }
        }
        if (acmod == 2 && a.phsflginu && anyCoe)
            for (int b = 0; b < a.ncplbnd; ++b) a.phsflg[b] = br.get(1);
    }

    // Rematrixing (2/0 only).
    if (acmod == 2 && (a.rematstr = br.get(1))) {
        int nrem = 4;
        if (a.cplinu) nrem = a.cplbegf > 2 ? 4 : (a.cplbegf > 0 ? 3 : 2);
        for (int r = 0; r < nrem; ++r) a.rematflg[r] = br.get(1);
    }

    // Exponent strategies and bandwidths.
    if (a.cplinu) a.cplexpstr = br.get(2);
    for (int ch = 0; ch < nf; ++ch) a.chexpstr[ch] = br.get(2);
    if (bsi_.lfeon) a.lfeexpstr = br.get(1);
    for (int ch = 0; ch < nf; ++ch) {
        if (a.chexpstr[ch] != 0 && !(a.cplinu && a.chincpl[ch])) {
            a.chbwcod[ch] = br.get(6);
            // Checked here rather than after the block: a wider band would run
            // past the 256 bins.
            if (a.chbwcod[ch] > 60) return false;
        }
    }
    for (int ch = 0; ch < nf; ++ch)
        a.endmant[ch] = static_cast<std::uint16_t>((a.cplinu && a.chincpl[ch]) ? a.cplstrtmant
                                                                              : (a.chbwcod[ch] + 12) * 3 + 37);

    // Exponents.
    if (a.cplinu && a.cplexpstr != 0) {
        a.cplabsexp = br.get(4);
        int grpsize = 1 << (a.cplexpstr - 1);
        a.ncplgrps = static_cast<std::uint16_t>((a.cplendmant - a.cplstrtmant) / (3 * grpsize));
        if (!decodeExponents(br, a.ncplgrps, a.cplabsexp * 2, grpsize, exps_[kCpl].data() + a.cplstrtmant))
            return false;
    }
    for (int ch = 0; ch < nf; ++ch) {
        if (a.chexpstr[ch] == 0) continue;
        int grpsize = 1 << (a.chexpstr[ch] - 1);
        int end = a.endmant[ch];
        a.nchgrps[ch] = static_cast<std::uint16_t>((end - 1 + 3 * grpsize - 3) / (3 * grpsize));
        int absexp = static_cast<int>(br.get(4));
        exps_[ch][0] = static_cast<std::uint8_t>(absexp);
        if (!decodeExponents(br, a.nchgrps[ch], absexp, grpsize, exps_[ch].data() + 1)) return false;
        a.gainrng[ch] = br.get(2);
    }
    if (bsi_.lfeon && a.lfeexpstr != 0) {
        int absexp = static_cast<int>(br.get(4));
        exps_[kLfe][0] = static_cast<std::uint8_t>(absexp);
        if (!decodeExponents(br, 2, absexp, 1, exps_[kLfe].data() + 1)) return false;
    }

    // Bit-allocation parameters.
    if ((a.baie = br.get(1))) {
        a.sdcycod = br.get(2);
        a.fdcycod = br.get(2);
        a.sgaincod = br.get(2);
        a.dbpbcod = br.get(2);
        a.floorcod = br.get(3);
    }
    if ((a.snroffste = br.get(1))) {
        a.csnroffst = br.get(6);
        if (a.cplinu) {
            a.cplfsnroffst = br.get(4);
            a.cplfgaincod = br.get(3);
        }
        for (int ch = 0; ch < nf; ++ch) {
            a.fsnroffst[ch] = br.get(4);
            a.fgaincod[ch] = br.get(3);
        }
        if (bsi_.lfeon) {
            a.lfefsnroffst = br.get(4);
            a.lfefgaincod = br.get(3);
        }
    }
    if (a.cplinu && (a.cplleake = br.get(1))) {
        a.cplfleak = br.get(3);
        a.cplsleak = br.get(3);
    }
    if ((a.deltbaie = br.get(1))) {
        if (a.cplinu) a.cpldeltbae = br.get(2);
        for (int ch = 0; ch < nf; ++ch) a.deltbae[ch] = br.get(2);
        auto segments = [&](int slot) {
            a.deltnseg[slot] = br.get(3);
            for (int s = 0; s <= a.deltnseg[slot]; ++s) {
                a.deltoffst[slot][s] = br.get(5);
                a.deltlen[slot][s] = br.get(4);
                a.deltba[slot][s] = br.get(3);
            }
        };
        if (a.cplinu && a.cpldeltbae == 1) segments(5);
        for (int ch = 0; ch < nf; ++ch)
            if (a.deltbae[ch] == 1) segments(ch);
    }
    if ((a.skiple = br.get(1))) {
        a.skipl = br.get(9);
        br.skip(a.skipl * 8u);
    }
    return !br.overrun;
}

bool Ac3Decoder::unpackMantissas(BitReader& br) {
    const Ac3AudioBlock& a = blk_;
    const int nf = bsi_.nfchans;
    // Pending values of the grouped codes, shared by all channels of the block.
    std::int32_t g1[3], g2[3], g4[2];
    int n1 = 0, n2 = 0, n4 = 0;
    bool bad = false;

    auto mantissa = [&](int bap) -> std::int32_t {
        switch (bap) {
        case 1:
            if (n1 == 0) {
                int c = static_cast<int>(br.get(5));
                if (c > 26) bad = true;
                else {
                    g1[2] = kBap1[c / 9];
                    g1[1] = kBap1[(c % 9) / 3];
                    g1[0] = kBap1[c % 3];
                }
                n1 = 3;
            }
            return bad ? 0 : g1[--n1];
        case 2:
            if (n2 == 0) {
                int c = static_cast<int>(br.get(7));
                if (c > 124) bad = true;
                else {
                    g2[2] = kBap2[c / 25];
                    g2[1] = kBap2[(c % 25) / 5];
                    g2[0] = kBap2[c % 5];
                }
                n2 = 3;
            }
            return bad ? 0 : g2[--n2];
        case 3: {
            int c = static_cast<int>(br.get(3));
            if (c == 7) {
                bad = true;
                return 0;
            }
            return kBap3[c];
        }
        case 4:
            if (n4 == 0) {
                int c = static_cast<int>(br.get(7));
                if (c > 120) bad = true;
                else {
                    g4[1] = kBap4[c / 11];
                    g4[0] = kBap4[c % 11];
                }
                n4 = 2;
            }
            return bad ? 0 : g4[--n4];
        case 5: {
            int c = static_cast<int>(br.get(4));
            if (c == 15) {
                bad = true;
                return 0;
            }
            return kBap5[c];
        }
        default: {
            int bits = ac3::kBapBits[bap];
            std::int32_t v = static_cast<std::int32_t>(br.get(bits) << (32 - bits));
            return v >> 16;  // two's complement, left-justified to 16 bits
        }
        }
    };

    bool cplDone = false;
    for (int ch = 0; ch < nf; ++ch) {
        const std::uint8_t* bap = bap_[ch].data();
        const std::uint8_t* exp = exps_[ch].data();
        double* c = coef_[ch].data();
        const bool dith = a.dithflag[ch] != 0;
        for (int bin = 0, end = a.endmant[ch]; bin < end; ++bin) {
            std::int32_t m;
            if (bap[bin] == 0) {
                m = dith ? (dither() * 46340 / 32767 - 23170) : 0;
            } else {
                m = mantissa(bap[bin]);
            }
            c[bin] = m * kExpScale[exp[bin]];
        }
        if (a.cplinu && a.chincpl[ch] && !cplDone) {
            cplDone = true;
            for (int bin = a.cplstrtmant; bin < a.cplendmant; ++bin) {
                int b = bap_[kCpl][bin];
                cplmant_[bin] = b == 0 ? 0 : mantissa(b);
            }
        }
        if (bad) return false;
    }
    if (bsi_.lfeon) {
        for (int bin = 0; bin < 7; ++bin) {
            int b = bap_[kLfe][bin];
            std::int32_t m = b == 0 ? 0 : mantissa(b);
            coef_[5][bin] = m * kExpScale[exps_[kLfe][bin]];
        }
    }
    return !bad;
}

void Ac3Decoder::decouple() {
    const Ac3AudioBlock& a = blk_;
    if (!a.cplinu) return;
    for (int ch = 0; ch < bsi_.nfchans; ++ch) {
        if (!a.chincpl[ch]) continue;
        const bool dith = a.dithflag[ch] != 0;
        int bnd = -1;
        for (int sb = 0; sb < a.ncplsubnd; ++sb) {
            if (sb == 0 || a.cplbndstrc[sb] == 0) ++bnd;
            double co = cplco_[ch][bnd];
            if (bsi_.acmod == 2 && ch == 1 && a.phsflginu && a.phsflg[bnd]) co = -co;
            int bin0 = a.cplstrtmant + 12 * sb;
            for (int bin = bin0; bin < bin0 + 12; ++bin) {
                std::int32_t m = cplmant_[bin];
                if (bap_[kCpl][bin] == 0 && dith) m = dither() * 46340 / 32767 - 23170;
                coef_[ch][bin] = co * (m * kExpScale[exps_[kCpl][bin]]);
            }
        }
    }
}

void Ac3Decoder::rematrix() {
    const Ac3AudioBlock& a = blk_;
    if (bsi_.acmod != 2) return;
    static constexpr int kStart[4] = {13, 25, 37, 61};
    static constexpr int kEnd[4] = {24, 36, 60, 252};  // inclusive
    int nrem = 4;
    int lastEnd = 252;
    if (a.cplinu) {
        nrem = a.cplbegf > 2 ? 4 : (a.cplbegf > 0 ? 3 : 2);
        lastEnd = a.cplbegf * 12 + 36;
    }
    for (int r = 0; r < nrem; ++r) {
        if (!a.rematflg[r]) continue;
        int end = (r == nrem - 1) ? lastEnd : kEnd[r];
        for (int bin = kStart[r]; bin <= end; ++bin) {
            double l = coef_[0][bin], rr = coef_[1][bin];
            coef_[0][bin] = l + rr;
            coef_[1][bin] = l - rr;
        }
    }
}

void Ac3Decoder::transformAndDownmix(int blk) {
    const int acmod = bsi_.acmod;
    const int nf = bsi_.nfchans;
    const bool lfe = bsi_.lfeon != 0;
    const double k = kFront;
    const double clev = kClev[bsi_.cmixlev & 3];
    const double slev = kSlev[bsi_.surmixlev & 3];
    const bool matrix = dolby_ && acmod >= 4;

    // Weights of each channel slot (LFE in slot 5) in each mix.
    double w[kMixes][6] = {};
    int nmix = 2;
    double s = 0.0;  // weight of the filtered surround in the Dolby matrix
    switch (acmod) {
    case 0:
    case 1:
        nmix = 1;
        w[0][0] = 0.7071;
        break;
    case 2:
        w[0][0] = 1.0;
        w[1][1] = 1.0;
        break;
    case 3:
        w[0][0] = k, w[0][1] = clev;
        w[1][2] = k, w[1][1] = clev;
        break;
    case 4:
        if (matrix) {
            w[0][0] = 0.5857, w[1][1] = 0.5857, w[2][2] = 1.0, s = 0.4143;
        } else {
            w[0][0] = k, w[0][2] = slev;
            w[1][1] = k, w[1][2] = slev;
        }
        break;
    case 5:
        if (matrix) {
            w[0][0] = 0.4143, w[0][1] = 0.2928;
            w[1][2] = 0.4143, w[1][1] = 0.2928;
            w[2][3] = 1.0, s = 0.2928;
        } else {
            w[0][0] = k, w[0][1] = clev, w[0][3] = slev;
            w[1][2] = k, w[1][1] = clev, w[1][3] = slev;
        }
        break;
    case 6:
        if (matrix) {
            w[0][0] = 0.4143, w[1][1] = 0.4143;
            w[2][2] = 1.0, w[2][3] = 1.0, s = 0.2928;
        } else {
            w[0][0] = k, w[0][2] = slev;
            w[1][1] = k, w[1][3] = slev;
        }
        break;
    default: {  // 7: C' = C + LFE
        double l = matrix ? 0.3204 : k;
        double c = matrix ? 0.2265 : clev;
        w[0][0] = l, w[0][1] = c, w[1][2] = l, w[1][1] = c;
        if (lfe) w[0][5] = c, w[1][5] = c;
        if (matrix) {
            w[2][3] = 1.0, w[2][4] = 1.0, s = 0.2265;
        } else {
            w[0][3] = slev, w[1][4] = slev;
        }
        break;
    }
    }
    if (matrix) nmix = 3;

    alignas(32) double re[128], im[128];
    for (int o = 0; o < nmix; ++o) {
        bool hasLong = false, hasShort = false;
        for (int c = 0; c < 6; ++c) {
            if (w[o][c] == 0.0) continue;
            bool shortBlock = c < nf && c < 5 && blk_.blksw[c];
            auto& dst = shortBlock ? mixShort_[o] : mixLong_[o];
            bool& has = shortBlock ? hasShort : hasLong;
            if (!has) dst.fill(0.0);
            has = true;
            dsp_.mixAdd(dst.data(), coef_[c].data(), w[o][c], 256);
        }
        double* x = windowed_.data();
        if (hasLong) ac3Imdct512(dsp_, tables_, mixLong_[o].data(), x, re, im);
        if (hasShort) {
            ac3Imdct256(dsp_, tables_, mixShort_[o].data(), windowedShort_.data(), re, im);
            if (hasLong) dsp_.mixAdd(x, windowedShort_.data(), 1.0, 512);
            else x = windowedShort_.data();
        }
        if (!hasLong && !hasShort) {
            windowed_.fill(0.0);
        }
        double* pcm = pcm_[o].data();
        double* d = delay_[o].data();
        for (int n = 0; n < 256; ++n) {
            pcm[n] = 2.0 * (x[n] + d[n]);
            d[n] = x[256 + n];
        }
    }

    if (matrix) {
        // Second-order low-pass of the surround, about 7 kHz at 48 kHz.
        const double* xin = pcm_[2].data();
        double* f = surround_.data();
        double x1 = sx1_, x2 = sx2_, y1 = sy1_, y2 = sy2_;
        for (int n = 0; n < 256; ++n) {
            double x0 = xin[n];
            double y = 0.12531781 * (x0 + 2.0 * x1 + x2) + 0.77997062 * y1 - 0.28124186 * y2;
            f[n] = y;
            x2 = x1, x1 = x0, y2 = y1, y1 = y;
        }
        sx1_ = x1, sx2_ = x2, sy1_ = y1, sy2_ = y2;
    } else {
        surround_.fill(0.0);
    }
    const double* left = pcm_[0].data();
    const double* right = nmix >= 2 ? pcm_[1].data() : left;
    dsp_.store(left, right, surround_.data(), volume_ * 32767.0, s, blockOut_.data() + blk * 512, 256);
}

bool Ac3Decoder::blockChecks() const {
    for (int ch = 0; ch < 5; ++ch)
        for (int bin = 253; bin < 256; ++bin)
            if (exps_[ch][bin] || bap_[ch][bin]) return false;
    for (int bin = 253; bin < 256; ++bin)
        if (exps_[kCpl][bin] || bap_[kCpl][bin] || cplmant_[bin]) return false;
    return true;
}

}  // namespace qorva
