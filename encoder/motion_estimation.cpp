#include "encoder/motion_estimation.h"

#include <algorithm>

namespace qorva {

int MotionData::horizontalFCode(int R, bool mpeg2) {
    // f_code f covers vectors of -16 x 2^(f-1) .. 16 x 2^(f-1) - 1 half
    // samples, so a range below 8 x 2^(f-1) samples leaves room for the
    // half-sample refinement.
    if (R < 8) return 1;
    if (R < 16) return 2;
    if (R < 32) return 3;
    if (!mpeg2) return 4;  // constrained parameters: forward_f_code at most 4
    if (R < 64) return 4;
    if (R < 128) return 5;
    if (R < 256) return 6;
    if (R < 512) return 7;
    return 8;  // Main level horizontal limit
}

int MotionData::verticalFCode(int R, bool mpeg2) {
    if (R < 8) return 1;
    if (R < 16) return 2;
    if (R < 32) return 3;
    if (!mpeg2) return 4;
    if (R < 64) return 4;
    return 5;  // Main level vertical limit
}

MotionData MotionData::make(int motionSearch, bool mpeg2) {
    constexpr int M = 3;
    const int r = 3 * std::clamp(motionSearch, 0, 3) + 3;  // per picture distance: 3, 6, 9, 12 samples
    MotionData m{};
    auto fill = [mpeg2](Row& row, int forward, int backward) {
        row.sxf = row.syf = forward;
        row.forw_hor_f_code = horizontalFCode(forward, mpeg2);
        row.forw_vert_f_code = verticalFCode(forward, mpeg2);
        row.sxb = row.syb = backward;
        // P pictures carry no backward vectors: f_code 15 ("not used").
        row.back_hor_f_code = backward ? horizontalFCode(backward, mpeg2) : 15;
        row.back_vert_f_code = backward ? verticalFCode(backward, mpeg2) : 15;
    };
    // The range grows with the distance to the reference: a P picture is M
    // frames from its anchor, the B pictures 1 or 2 frames forward and up to
    // M - 1 frames backward.
    fill(m.rows[0], M * r, 0);
    fill(m.rows[1], r, (M - 1) * r);
    fill(m.rows[2], 2 * r, (M - 1) * r);
    return m;
}

void MotionEstimator::open(int cpu, std::uint32_t cpuFlags) {
    // Every choice gives the same vectors and decisions; only the speed differs.
    initEncoderKernels(search_, cpuFlags);
    initEncoderKernels(distance_, cpu == 3 ? 0 : cpuFlags);
}

SearchResult MotionEstimator::fullSearch(const std::uint8_t* org, const std::uint8_t* ref, const std::uint8_t* blk,
                                         int stride, int i0, int j0, int rangeX, int rangeY, int h, int xmax,
                                         int ymax) const {
    const EncoderKernels& k = search_;
    const std::ptrdiff_t lx = stride;
    int ilow = i0 - rangeX, ihigh = i0 + rangeX;
    int jlow = j0 - rangeY, jhigh = j0 + rangeY;
    // A window that does not touch the picture edge is searched coarse to
    // fine; one that is clipped is searched exhaustively (the coarse grid
    // would miss the edge positions).
    const bool interior = ilow > 0 && ihigh < xmax - 16 && jlow > 0 && jhigh < ymax - 16;
    ilow = std::max(ilow, 0);
    ihigh = std::min(ihigh, xmax - 16);
    jlow = std::max(jlow, 0);
    jhigh = std::min(jhigh, ymax - 16);

    int imin = i0, jmin = j0;
    int dmin = k.sadHalf[0](blk, org + i0 + lx * j0, lx, h);  // in full, without the per-row test
    int dist2 = 0;  // squared distance of the best position from (i0, j0)
    // Takes one candidate's SAD, measured in full ahead of the comparison: a
    // sum the per-row early exit would have cut off is beyond the best and
    // loses all the same. A tie goes to the position nearer the macroblock
    // (shorter vectors are cheaper to code), and among equals to the first
    // visited. True on a perfect match, which ends the integer search.
    auto candidate = [&](int i, int j, int d) {
        const int dd = (i - i0) * (i - i0) + (j - j0) * (j - j0);
        if (d < dmin || (d == dmin && dd < dist2)) {
            dmin = d;
            dist2 = dd;
            imin = i;
            jmin = j;
        }
        return d == 0;
    };
    // The candidates i = first, first + step, .. last of line j, measured
    // eight (neighbours) or four at a time (a short batch repeats its last),
    // then taken in that order.
    auto line = [&](int first, int last, int step, int j) {
        const std::uint8_t* row = org + lx * j;
        for (int i = first; i <= last;) {
            const int left = (last - i) / step + 1;
            int d[8];
            int n, least;
            if (step == 1 && left >= 8) {
                n = 8;
                least = k.sad8(blk, row + i, lx, h, d);
            } else {
                n = std::min(4, left);
                least = k.sad4(blk, row + i, lx, step, n, h, d);
            }
            // Mostly none comes near the best: one test for the batch.
            if (least <= dmin)
                for (int c = 0; c < n; ++c)
                    if (candidate(i + c * step, j, d[c])) return true;
            i += n * step;
        }
        return false;
    };
    if (dmin != 0) {
        if (interior) {
            bool done = false;
            for (int j = jlow; j <= jhigh && !done; j += 2) done = line(ilow, ihigh, 2, j);
            const int ic = imin, jc = jmin;
            for (int j = jc - 1; j <= jc + 1 && !done; ++j) done = line(ic - 1, ic + 1, 1, j);
        } else {
            bool done = false;
            for (int j = jlow; j <= jhigh && !done; ++j) done = line(ilow, ihigh, 1, j);
        }
    }

    // Half-sample refinement on the reconstruction, the picture the decoder
    // predicts from: the 3 x 3 half-sample positions around the integer best
    // that stay inside the picture.
    SearchResult best{2 * imin, 2 * jmin, 65536};
    if (imin > 0 && imin < xmax - 16 && jmin > 0 && jmin < ymax - 16) {
        // All nine inside the picture: measured in one pass, taken in order.
        int d[9];
        k.sadHalfRing(blk, ref + imin + lx * jmin, lx, h, d);
        for (int n = 0; n < 9; ++n)
            if (d[n] < best.sad) {
                best = {2 * imin + n % 3 - 1, 2 * jmin + n / 3 - 1, d[n]};
                if (d[n] == 0) return best;
            }
        return best;
    }
    const int ylo = jmin > 0 ? 2 * jmin - 1 : 2 * jmin;
    const int yhi = 2 * jmin < 2 * (ymax - 16) ? 2 * jmin + 1 : 2 * jmin;
    const int xlo = imin > 0 ? 2 * imin - 1 : 2 * imin;
    const int xhi = 2 * imin < 2 * (xmax - 16) ? 2 * imin + 1 : 2 * imin;
    for (int y2 = ylo; y2 <= yhi; ++y2)
        for (int x2 = xlo; x2 <= xhi; ++x2) {
            const int half = (x2 & 1) | ((y2 & 1) << 1);
            const std::uint8_t* p = ref + (x2 >> 1) + lx * (y2 >> 1);
            const int d = half ? k.sadHalf[half](blk, p, lx, h) : k.sad(blk, p, lx, h, best.sad);
            if (d < best.sad) {
                best = {x2, y2, d};
                if (d == 0) return best;
            }
        }
    return best;
}

void MotionEstimator::estimatePicture(const MotionPictures& pics, int pictureType, const MotionData::Row& range,
                                      MacroblockInfo* mbs) {
    for (int row = 0; row < pics.height / 16; ++row) estimateRow(pics, pictureType, range, row, mbs);
}

void MotionEstimator::estimateRow(const MotionPictures& pics, int pictureType, const MotionData::Row& range, int mbRow,
                                  MacroblockInfo* mbs) {
    // 9 x 256: a mean squared error of 9 per sample. Below it a prediction is
    // always good enough, whatever the macroblock's own variance.
    constexpr int kIntraFloor = 2304;
    const EncoderKernels& k = distance_;
    const int w = pics.width, h = pics.height;
    const int mbWidth = w / 16;
    const int j = 16 * mbRow;
    for (int mbx = 0; mbx < mbWidth; ++mbx) {
        const int i = 16 * mbx;
        MacroblockInfo& mb = mbs[mbRow * mbWidth + mbx];
        const std::uint8_t* cur = pics.current + static_cast<std::ptrdiff_t>(j) * w + i;
        const int var = k.variance(cur, w);
        mb.motion_type = 2;
        mb.dct_type = 0;
        for (auto& f : mb.MV)
            for (auto& d : f) d[0] = d[1] = 0;
        mb.var = var;
        auto at = [w](const std::uint8_t* pic, int x2, int y2) {
            return pic + static_cast<std::ptrdiff_t>(y2 >> 1) * w + (x2 >> 1);
        };
        auto halfOf = [](int x2, int y2) { return (x2 & 1) | ((y2 & 1) << 1); };

        if (pictureType == kIPicture) {
            mb.mb_type = kMbIntra;
            continue;
        }
        if (pictureType == kPPicture) {
            const SearchResult f =
                fullSearch(pics.oldSource, pics.oldRecon, cur, w, i, j, range.sxf, range.syf, 16, w, h);
            const int vmc = k.sqErr[halfOf(f.x2, f.y2)](cur, at(pics.oldRecon, f.x2, f.y2), w, 16);
            if (vmc > var && vmc >= kIntraFloor) {
                mb.mb_type = kMbIntra;
                continue;
            }
            // The zero vector costs almost nothing to code: it is kept unless
            // the found vector is clearly (by a fifth) better.
            const int v0 = k.sqErr[0](cur, pics.oldRecon + static_cast<std::ptrdiff_t>(j) * w + i, w, 16);
            if (4 * v0 > 5 * vmc && v0 >= kIntraFloor) {
                mb.mb_type = kMbForward;
                mb.MV[0][0][0] = f.x2 - 2 * i;
                mb.MV[0][0][1] = f.y2 - 2 * j;
                mb.var = vmc;
            } else {
                mb.mb_type = 0;
                mb.var = v0;
            }
            continue;
        }
        // B picture: forward, backward and their average, the smallest error
        // wins (forward first on ties, then backward).
        const SearchResult f = fullSearch(pics.oldSource, pics.oldRecon, cur, w, i, j, range.sxf, range.syf, 16, w, h);
        const SearchResult b = fullSearch(pics.newSource, pics.newRecon, cur, w, i, j, range.sxb, range.syb, 16, w, h);
        const int fh = halfOf(f.x2, f.y2), bh = halfOf(b.x2, b.y2);
        const int vmcf = k.sqErr[fh](cur, at(pics.oldRecon, f.x2, f.y2), w, 16);
        const int vmcr = k.sqErr[bh](cur, at(pics.newRecon, b.x2, b.y2), w, 16);
        const int vmci =
            k.bidirSqErr(cur, at(pics.oldRecon, f.x2, f.y2), fh, at(pics.newRecon, b.x2, b.y2), bh, w, 16);
        int vmc;
        if (vmcf <= vmcr && vmcf <= vmci) {
            mb.mb_type = kMbForward;
            vmc = vmcf;
        } else if (vmcr <= vmci) {
            mb.mb_type = kMbBackward;
            vmc = vmcr;
        } else {
            mb.mb_type = kMbForward | kMbBackward;
            vmc = vmci;
        }
        mb.MV[0][0][0] = f.x2 - 2 * i;
        mb.MV[0][0][1] = f.y2 - 2 * j;
        mb.MV[0][1][0] = b.x2 - 2 * i;
        mb.MV[0][1][1] = b.y2 - 2 * j;
        if (vmc > var && vmc >= kIntraFloor) {
            mb.mb_type = kMbIntra;
        } else {
            mb.var = vmc;
        }
    }
}

}  // namespace qorva
