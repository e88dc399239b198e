#pragma once
// The records by which the encoders announce coded pictures and audio frames
// to the multiplexer, the system clock value they carry, and the interface the
// multiplexer offers for them. The encoders see only this header, never the
// multiplexer itself.
#include <cmath>
#include <cstdint>

namespace qorva {

// A time stamp as the MPEG system layer carries it: 33 bits of a 90 kHz base
// (bit 32 apart) and, for MPEG-2, a 9-bit extension counting 27 MHz ticks
// (0..299; always 0 for MPEG-1).
struct ClockValue {
    int bit32 = 0;
    std::uint32_t base = 0;  // low 32 bits of the 90 kHz base
    int extension = 0;

    // A time in 27 MHz ticks, the base truncated to 90 kHz; the extension
    // is kept only for MPEG-2.
    static ClockValue fromTicks(double ticks, bool mpeg2) {
        ClockValue c;
        const double t = ticks < 0 ? 0 : ticks;
        const auto base33 = static_cast<std::uint64_t>(std::floor(t / 300.0));
        c.bit32 = static_cast<int>((base33 >> 32) & 1);
        c.base = static_cast<std::uint32_t>(base33);
        c.extension = mpeg2 ? static_cast<int>(static_cast<std::uint64_t>(std::floor(t)) % 300) : 0;
        return c;
    }
    // The 33-bit 90 kHz base.
    std::uint64_t base33() const { return (std::uint64_t(bit32 & 1) << 32) | base; }
    // Back to 27 MHz ticks; comparisons and differences are made on this.
    double ticks() const { return double(base33()) * 300.0 + extension; }
};

// picture_coding_type values of a VideoUnit.
enum PictureType : int { kIPicture = 1, kPPicture = 2, kBPicture = 3 };

// One coded picture as the video encoder announces it. Time stamps count
// from the start of the file; the multiplexer adds its start delay. While a
// unit is being sent, length holds its bytes not yet sent.
struct VideoUnit {
    std::uint32_t length = 0;
    int type = kIPicture;
    ClockValue DTS;
    ClockValue PTS;
};

// One Layer II frame as the audio encoder announces it.
struct AudioUnit {
    std::uint32_t length = 0;
    ClockValue PTS;
};

// Where the encoders announce each coded unit whose bytes they have written
// into their BitstreamBuffer. Results follow the engines' convention: 1 when
// the unit was queued, 0 after the sink has shown why it refused it.
class UnitSink {
public:
    virtual ~UnitSink() = default;
    virtual int pushVideoUnit(std::uint32_t length, int pictureType, ClockValue dts, ClockValue pts) = 0;
    virtual int pushAudioUnit(std::uint32_t length, ClockValue pts) = 0;
};

}  // namespace qorva
