#pragma once
// The one audio layout between the decoders and the encoders: signed 16-bit
// samples, left then right, interleaved (little-endian on every target we
// build for). A sample pair is 4 bytes; the output sessions count in 16-bit
// values, two per pair.
#include <cmath>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qorva {

struct Pcm16Stereo {
    std::int16_t left;
    std::int16_t right;
};
static_assert(sizeof(Pcm16Stereo) == 4, "a sample pair is 4 bytes");

inline constexpr int kPcmPairBytes = 4;

// The input setting `_48To44KHz`.
enum ConversionMode : int {
    kConvertNormal = 0,     // 48 kHz converted to 44.1 kHz, normal quality
    kConvertHigh = 1,       // 48 kHz converted to 44.1 kHz, high quality
    kExportAc3 = 2,         // the AC3 track is written to a file, no PCM
    kConvertBest = 3,       // "44.1 kHz, no conversion": still converted, longest filter
    kKeep48KHz = 4,         // 48 kHz passes unchanged
};

// Samples go through the 48 to 44.1 kHz converter exactly when the source
// runs at 48 kHz and the mode does not keep 48 kHz.
inline constexpr bool needsResampling(int sourceRate, int mode) {
    return sourceRate == 48000 && mode != kKeep48KHz;
}

// The rate of the PCM handed to the encoders.
inline constexpr int outputSampleRate(int mode) {
    return (mode == kConvertNormal || mode == kConvertHigh || mode == kConvertBest) ? 44100 : 48000;
}

// Round to nearest (ties to even, as the SIMD conversions do) and saturate to
// -32768..32767. The clamp is written as the SIMD max/min work, so that even a
// NaN gives the same result (-32768) everywhere.
// (The SSE2 conversion is what nearbyint does in the default rounding mode,
// without the library call.)
inline std::int16_t roundToPcm16(double x) {
    x = x > -32768.0 ? x : -32768.0;
    x = x < 32767.0 ? x : 32767.0;
#if defined(__SSE2__)
    return static_cast<std::int16_t>(_mm_cvtsd_si32(_mm_set_sd(x)));
#else
    return static_cast<std::int16_t>(std::nearbyint(x));
#endif
}
inline std::int16_t roundToPcm16(float x) {
    x = x > -32768.0f ? x : -32768.0f;
    x = x < 32767.0f ? x : 32767.0f;
#if defined(__SSE2__)
    return static_cast<std::int16_t>(_mm_cvtss_si32(_mm_set_ss(x)));
#else
    return static_cast<std::int16_t>(std::nearbyint(x));
#endif
}
inline constexpr std::int16_t saturatePcm16(std::int32_t x) {
    return static_cast<std::int16_t>(x < -32768 ? -32768 : (x > 32767 ? 32767 : x));
}

// The timing measurement the audio decoders call at the first frame start of
// a payload (the decoder session provides it): the stream's sampling rate and
// the sample pairs the decoder has already produced during the current call.
class AudioSyncMeter {
public:
    virtual ~AudioSyncMeter() = default;
    virtual void measure(int sampleRate, int pairsProduced) = 0;
};

}  // namespace qorva
