#include "decoder/frame_pacing.h"

#include <cmath>

namespace qorva {

FramePick pickFrame(double rIn, double rOut, std::int64_t n, double firstQueuedTime) {
    if (std::fabs(rIn - rOut) < 0.01) return FramePick::TakeFirst;
    double t = static_cast<double>(n + 1) / rOut;
    if (rOut > rIn) return firstQueuedTime >= t ? FramePick::RepeatCurrent : FramePick::TakeFirst;
    return t >= firstQueuedTime + 1.0 / rIn ? FramePick::DropFirst : FramePick::TakeFirst;
}

int samplesForFrame(int rateIndex, int baseRate, std::int64_t n, std::int64_t pairsHandedOut) {
    rateIndex = outputRateIndex(rateIndex);
    if (rateIndex == 2) return baseRate / 25;
    double ideal = std::ceil(static_cast<double>(n + 1) * baseRate / kOutputFrameRates[rateIndex] - 0.5);
    return static_cast<int>(static_cast<std::int64_t>(ideal) - pairsHandedOut);
}

}  // namespace qorva
