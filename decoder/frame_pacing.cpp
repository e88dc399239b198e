#include "decoder/frame_pacing.h"

#include <cmath>

namespace qorva {

FramePick pickFrame(double rIn, double rOut, std::int64_t n, double firstQueuedTime) {
    if (std::fabs(rIn - rOut) < 0.01) return FramePick::TakeFirst;
    double t = static_cast<double>(n + 1) / rOut;
    if (rOut > rIn) return firstQueuedTime >= t ? FramePick::RepeatCurrent : FramePick::TakeFirst;
    return t >= firstQueuedTime + 1.0 / rIn ? FramePick::DropFirst : FramePick::TakeFirst;
}

std::int64_t outputFramesForPictures(std::int64_t pictures, double rIn, double rOut) {
    std::int64_t n = 0, next = 0;
    bool haveCurrent = false;
    while (next < pictures) {
        FramePick pick = pickFrame(rIn, rOut, n, static_cast<double>(next) / rIn);
        if (!haveCurrent && pick == FramePick::RepeatCurrent) pick = FramePick::TakeFirst;
        if (pick == FramePick::DropFirst && ++next == pictures) break;  // nothing left to take: the end
        if (pick != FramePick::RepeatCurrent) ++next;
        haveCurrent = true;
        ++n;
    }
    return n;
}

int samplesForFrame(int rateIndex, int baseRate, std::int64_t n, std::int64_t pairsHandedOut) {
    rateIndex = outputRateIndex(rateIndex);
    if (rateIndex == 2) return baseRate / 25;
    double ideal = std::ceil(static_cast<double>(n + 1) * baseRate / kOutputFrameRates[rateIndex] - 0.5);
    return static_cast<int>(static_cast<std::int64_t>(ideal) - pairsHandedOut);
}

}  // namespace qorva
