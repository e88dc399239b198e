// AC3 bit allocation: from the exponents and the allocation parameters of
// the block to a bit-allocation pointer (bap) per bin, A/52 clause 7.2.
#include <algorithm>
#include <cstdlib>

#include "audio/ac3_decoder.h"
#include "audio/ac3_tables.h"

namespace qorva {

namespace {

int logAdd(int a, int b) {
    int c = a - b;
    int address = std::min(std::abs(c) >> 1, 255);
    return (c >= 0 ? a : b) + ac3::kLaTab[address];
}

int calcLowComp(int a, int b0, int b1, int bin) {
    if (bin < 7) {
        if (b0 + 256 == b1) a = 384;
        else if (b0 > b1) a = std::max(0, a - 64);
    } else if (bin < 20) {
        if (b0 + 256 == b1) a = 320;
        else if (b0 > b1) a = std::max(0, a - 64);
    } else {
        a = std::max(0, a - 128);
    }
    return a;
}

}  // namespace

void Ac3Decoder::bitAllocation() {
    const Ac3AudioBlock& a = blk_;
    const int nf = bsi_.nfchans;
    bool changed = a.cplexpstr || a.lfeexpstr || a.baie || a.snroffste || a.deltbaie;
    for (int ch = 0; ch < 5; ++ch) changed = changed || a.chexpstr[ch];
    if (!changed) return;  // the previous block's pointers stand

    bool allZero = a.csnroffst == 0 && a.cplfsnroffst == 0 && a.lfefsnroffst == 0;
    for (int ch = 0; ch < 5; ++ch) allZero = allZero && a.fsnroffst[ch] == 0;
    if (allZero) {
        for (auto& b : bap_) b.fill(0);
        return;
    }
    auto snr = [&](int fine) { return ((a.csnroffst - 15) * 16 + fine) * 4; };
    if (a.cplinu)
        computeBap(kCpl, a.cplstrtmant, a.cplendmant, ac3::kFastGain[a.cplfgaincod], snr(a.cplfsnroffst),
                   a.cplfleak * 256 + 768, a.cplsleak * 256 + 768, a.cpldeltbae, 5);
    for (int ch = 0; ch < nf; ++ch)
        computeBap(ch, 0, a.endmant[ch], ac3::kFastGain[a.fgaincod[ch]], snr(a.fsnroffst[ch]), 0, 0,
                   a.deltbae[ch], ch);
    if (bsi_.lfeon)
        computeBap(kLfe, 0, 7, ac3::kFastGain[a.lfefgaincod], snr(a.lfefsnroffst), 0, 0, 2, 0);
}

void Ac3Decoder::computeBap(int ch, int start, int end, int fgain, int snroffset, int fastleak,
                            int slowleak, int deltbae, int dseg) {
    if (start >= end) return;
    const Ac3AudioBlock& a = blk_;
    const int sdecay = ac3::kSlowDecay[a.sdcycod];
    const int fdecay = ac3::kFastDecay[a.fdcycod];
    const int sgain = ac3::kSlowGain[a.sgaincod];
    const int dbknee = ac3::kDbPerBit[a.dbpbcod];
    const int floor = ac3::kFloor[a.floorcod];
    const std::uint8_t* exp = exps_[ch].data();

    int psd[256];
    for (int bin = start; bin < end; ++bin) psd[bin] = 3072 - (exp[bin] << 7);

    // Integrate the power spectral density over each band.
    int bndpsd[51] = {};
    const int bndstrt = ac3::kMaskTab[start];
    const int bndend = ac3::kMaskTab[end - 1] + 1;
    {
        int j = start, k = bndstrt, lastbin;
        do {
            lastbin = std::min<int>(ac3::kBndTab[k] + ac3::kBndSz[k], end);
            bndpsd[k] = psd[j++];
            for (; j < lastbin; ++j) bndpsd[k] = logAdd(bndpsd[k], psd[j]);
            ++k;
        } while (end > lastbin);
    }

    // Excitation.
    int excite[50] = {};
    int begin;
    if (bndstrt == 0) {  // full-bandwidth and LFE channels
        const bool lfe = bndend == 7;
        int lowcomp = calcLowComp(0, bndpsd[0], bndpsd[1], 0);
        excite[0] = bndpsd[0] - fgain - lowcomp;
        lowcomp = calcLowComp(lowcomp, bndpsd[1], bndpsd[2], 1);
        excite[1] = bndpsd[1] - fgain - lowcomp;
        begin = 7;
        for (int bin = 2; bin < 7; ++bin) {
            if (!lfe || bin != 6) lowcomp = calcLowComp(lowcomp, bndpsd[bin], bndpsd[bin + 1], bin);
            fastleak = bndpsd[bin] - fgain;
            slowleak = bndpsd[bin] - sgain;
            excite[bin] = fastleak - lowcomp;
            if ((!lfe || bin != 6) && bndpsd[bin] <= bndpsd[bin + 1]) {
                begin = bin + 1;
                break;
            }
        }
        for (int bin = begin; bin < std::min(bndend, 22); ++bin) {
            if (!lfe || bin != 6) lowcomp = calcLowComp(lowcomp, bndpsd[bin], bndpsd[bin + 1], bin);
            fastleak = std::max(fastleak - fdecay, bndpsd[bin] - fgain);
            slowleak = std::max(slowleak - sdecay, bndpsd[bin] - sgain);
            excite[bin] = std::max(fastleak - lowcomp, slowleak);
        }
        begin = 22;
    } else {  // coupling channel
        begin = bndstrt;
    }
    for (int bin = begin; bin < bndend; ++bin) {
        fastleak = std::max(fastleak - fdecay, bndpsd[bin] - fgain);
        slowleak = std::max(slowleak - sdecay, bndpsd[bin] - sgain);
        excite[bin] = std::max(fastleak, slowleak);
    }

    // Masking curve.
    int mask[50] = {};
    const auto& hth = ac3::kHth[sync_.fscod < 3 ? sync_.fscod : 0];
    for (int bin = bndstrt; bin < bndend; ++bin) {
        if (bndpsd[bin] < dbknee) excite[bin] += (dbknee - bndpsd[bin]) >> 2;
        mask[bin] = std::max(excite[bin], static_cast<int>(hth[bin]));
    }

    // Delta bit allocation: 0 reuses the segments last sent, 1 brings new ones.
    if (deltbae == 0 || deltbae == 1) {
        int band = 0;
        for (int seg = 0; seg <= a.deltnseg[dseg]; ++seg) {
            band += a.deltoffst[dseg][seg];
            int d = a.deltba[dseg][seg];
            int delta = (d >= 4 ? d - 3 : d - 4) * 128;
            for (int n = 0; n < a.deltlen[dseg][seg]; ++n, ++band)
                if (band < 50) mask[band] += delta;
        }
    }

    // Pointers.
    std::uint8_t* bap = bap_[ch].data();
    int i = start, j = bndstrt, lastbin;
    do {
        lastbin = std::min<int>(ac3::kBndTab[j] + ac3::kBndSz[j], end);
        int m = mask[j] - snroffset - floor;
        if (m < 0) m = 0;
        m = (m & 0x1fe0) + floor;
        for (; i < lastbin; ++i) {
            int address = std::clamp((psd[i] - m) >> 5, 0, 63);
            bap[i] = ac3::kBapTab[address];
        }
        ++j;
    } while (end > lastbin);
}

}  // namespace qorva
