#pragma once
// How the decoder session turns decoded pictures at the input rate into
// frames at the output rate, and how many audio sample pairs go with each.
#include <cstdint>

namespace qorva {

// Output frame rates, indexed by the FrameRate setting.
inline constexpr double kOutputFrameRates[5] = {24000.0 / 1001.0, 24.0, 25.0, 30000.0 / 1001.0, 30.0};
inline constexpr const char* kOutputFrameRateLabels[5] = {"23.976 (NTSC)", "24.0", "25.0  (PAL)", "29.97 (NTSC)", "30.0"};
// The same rates as exact fractions, for file headers.
inline constexpr int kOutputFrameRateFraction[5][2] = {{24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}};

// A FrameRate setting outside the table falls back to 25 fps.
inline int outputRateIndex(int frameRate) { return frameRate >= 0 && frameRate <= 4 ? frameRate : 2; }

// The audio rate handed out: 44100 Hz unless the 48 kHz audio is kept as it is.
inline int audioBaseRate(int mode48To44) { return (mode48To44 == 2 || mode48To44 == 4) ? 48000 : 44100; }

enum class FramePick {
    TakeFirst,      // hand out the first queued picture
    RepeatCurrent,  // hand out the current picture again (output faster than input)
    DropFirst,      // discard the first queued picture, then take the next one
};

// rIn: input rate; rOut: output rate; n: output frames handed out so far;
// firstQueuedTime: display time of the first queued picture.
FramePick pickFrame(double rIn, double rOut, std::int64_t n, double firstQueuedTime);

// The output frames `pictures` pictures (display times i / rIn) make when
// each output frame takes its picture by pickFrame, to the end of the queue
// as the video modes do: the length an audio-only run gives the title.
std::int64_t outputFramesForPictures(std::int64_t pictures, double rIn, double rOut);

// Sample pairs for output frame n (0-based) at FrameRate index `rateIndex`,
// given the pairs handed out before it. At 25 fps every frame gets B / 25;
// otherwise the running total tracks round(n' x B / R_out) for n' = n + 1.
int samplesForFrame(int rateIndex, int baseRate, std::int64_t n, std::int64_t pairsHandedOut);

}  // namespace qorva
