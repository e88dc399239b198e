#pragma once
// The system-stream multiplexer of the VCD and SVCD outputs: interleaves the
// video and the Layer II elementary streams, taken from the front of their
// in-memory BitstreamBuffers, into a file of 2324-byte packs (an MPEG-1
// system stream for VCD, an MPEG-2 program stream for SVCD), one sector at a
// time, guided by a model of the decoder's input buffers and by the units'
// time stamps. For SVCD it then writes the scan offsets of every I picture.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "stream/encoder_params.h"
#include "stream/units.h"

namespace qorva {

class BitstreamBuffer;

// A model of one decoder input buffer: bytes that entered it, each group with
// the time it leaves (the unit's decoding time).
class BufferModel {
public:
    void reset(int capacityBytes);
    // Drops the entries whose removal time has come (<= now).
    void removeUntil(double now);
    // Returns false when the entry could not be stored.
    bool add(std::uint32_t bytes, double removalTime);
    std::int64_t space() const { return capacity_ - held_; }

private:
    struct Entry {
        std::uint32_t bytes;
        double removalTime;
    };
    std::deque<Entry> entries_;
    std::int64_t capacity_ = 0;
    std::int64_t held_ = 0;
};

// Values derived once per file from the settings and the first units.
struct MuxTiming {
    int P = 0;                // stream bytes in a full video packet
    int A = 0;                // stream bytes in a full audio packet
    int muxRate = 0;          // mux_rate field, units of 50 bytes/s
    int sectorsPerSecond = 0;
    double T = 0;             // sector time, 27 MHz ticks
    double startScr = 0;
    double videoDelay = 0;    // added to every video time stamp (start SCR included)
    double audioDelay = 0;
};

class SystemMux final : public UnitSink {
public:
    static constexpr std::size_t kQueueCapacity = 100;
    static constexpr std::size_t kWriteBufferBytes = 1048576;

    SystemMux();
    ~SystemMux() override;

    // The packet sizes, the mux rate and the sectors a second of a stream of
    // these parameters (the start delay and the time stamp delays are left
    // at 0: they depend on the first units).
    static MuxTiming rates(const EncoderParams& params);
    SystemMux(const SystemMux&) = delete;
    SystemMux& operator=(const SystemMux&) = delete;

    // Prepares the next file: empties both unit queues and marks the
    // multiplexer as not started. The buffers and the parameters must stay
    // alive until finish. Always succeeds.
    // `fileName` is the file written; `shownName`, when given, the name the
    // messages use (the output's own name while a temporary one is written).
    int reset(const EncoderParams& params, const std::string& fileName, BitstreamBuffer& video,
              BitstreamBuffer& audio, const std::string& shownName = {});
    int reset(const EncoderParams&& params, const std::string& fileName, BitstreamBuffer& video,
              BitstreamBuffer& audio, const std::string& shownName = {}) = delete;

    int pushVideoUnit(std::uint32_t length, int pictureType, ClockValue dts, ClockValue pts) override;
    int pushAudioUnit(std::uint32_t length, ClockValue pts) override;

    // Starts the file on the first call, then writes sectors while both
    // queues hold more than a packet's worth of bytes. 0 when a step failed
    // or ended the stream.
    int pump();
    // Sends everything still queued, the current units to their last byte,
    // then ends the stream: last pack, end code, for SVCD the scan offsets,
    // and closes the file. 0 when something failed on the way.
    int finish();

    // Bytes handed to the file so far (the 64-bit count the session reads).
    std::uint64_t bytesWritten() const { return bytesWritten_; }
    const MuxTiming& timing() const { return timing_; }
    // SVCD: the sectors in which I pictures begin, in stream order.
    const std::vector<std::uint32_t>& iPictureSectors() const { return iPictureSectors_; }
    unsigned videoUnderflows() const { return videoUnderflows_; }
    unsigned audioUnderflows() const { return audioUnderflows_; }
    std::uint32_t sectorsWritten() const { return sector_; }

private:
    enum class Stream { Video, Audio };
    struct Current {
        bool present = false;
        bool beginsAtNextPacket = false;
        std::uint32_t remaining = 0;
        int type = kIPicture;
        double dts = 0, pts = 0;  // ticks, start delay included
    };
    // Time stamps of the packet being built.
    struct Stamps {
        bool pts = false, dts = false;
        double ptsTicks = 0, dtsTicks = 0;
    };
    enum class StepResult { Written, Ended, Failed };

    int start();
    StepResult step(bool draining);
    bool writeSystemHeaderSector();
    bool writeStreamSector(Stream s);
    bool writePaddingSector();
    // Ends the stream: last sector, flush, SVCD scan offsets, close.
    int endStream();
    void abandon();

    bool takeNextVideo();
    bool takeNextAudio();
    std::uint64_t queuedVideoBytes() const;
    std::uint64_t queuedAudioBytes() const;
    void checkUnderflow(Stream s, const Current& c);
    void appendTrailingBytes();

    // Sector assembly.
    void packHeader(std::vector<std::uint8_t>& out) const;
    void systemHeader(std::vector<std::uint8_t>& out, bool video, bool audio) const;
    void paddingPacket(std::vector<std::uint8_t>& out, int totalBytes) const;
    bool emit(const std::vector<std::uint8_t>& sector, const char* failure);
    bool flushOutput();

    const EncoderParams* params_ = nullptr;
    MuxConfig cfg_;
    BitstreamBuffer* videoBuffer_ = nullptr;
    BitstreamBuffer* audioBuffer_ = nullptr;
    std::string fileName_;
    std::string shownName_;

    std::deque<VideoUnit> videoQueue_;
    std::deque<AudioUnit> audioQueue_;
    Current video_, audio_;
    std::uint32_t videoUnitsTaken_ = 0;

    BufferModel videoModel_, audioModel_;
    MuxTiming timing_;
    bool started_ = false;
    bool ended_ = false;
    double scr_ = 0;
    std::uint32_t sector_ = 0;
    unsigned videoUnderflows_ = 0, audioUnderflows_ = 0;
    bool firstSectors_ = false;
    std::uint32_t paddingRun_ = 0;  // padding sectors in a row
    int endResult_ = 0;             // what ending the stream gave
    int systemHeadersWritten_ = 0;
    bool videoBufferField_ = false, audioBufferField_ = false;

    int fd_ = -1;
    std::vector<std::uint8_t> writeBuffer_;
    std::size_t writeFill_ = 0;
    std::uint64_t bytesWritten_ = 0;
    std::vector<std::uint32_t> iPictureSectors_;
};

}  // namespace qorva
