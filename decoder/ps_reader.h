#pragma once
// The program-stream demultiplexer: walks MPEG-1 system and MPEG-2 program
// stream packs until the next video packet, handling every audio,
// subpicture and navigation packet met on the way (audio to the decoders and
// on to the accumulator, subpictures to the subpicture decoder, DSI packets
// and time stamps to the time bookkeeping). In scan mode it names the audio
// and subpicture streams it meets instead.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "audio/pcm.h"
#include "decoder/bit_reader.h"
#include "dvd/sector_check.h"

namespace qorva {

class Ac3Decoder;
class MpegAudioDecoder;
class Resampler;
class AudioAccumulator;
class SubpictureDecoder;

// What scan mode finds, slot by slot (DecoderSession copies it into the
// title's StreamTable). Types: 1 AC3, 3 MPEG audio, 5 LPCM.
struct ScannedStreams {
    std::string audioName[8];
    int audioType[8] = {};
    std::string subpictureName[32];
};

class PsReader : public VideoPacketSource {
public:
    // Kinds of the per-track seen markers and of the expected audio kind.
    enum AudioKind : int { kAny = 0, kAc3 = 1, kMpegAudio = 3, kLpcm = 5, kDts = 6 };
    enum Ac3Handling : int { kExportAc3 = 1, kDecodeAc3 = 2 };
    static constexpr int kScanMode = 4;
    static constexpr int kSwapBufferBytes = 65536;

    explicit PsReader(BitReader& reader);

    // Walks packets until the payload of a video packet (stream 0xE0) is
    // reached: the read pointer stands on its first byte, the payload end is set.
    void nextVideoPacket() override;

    // Open and seek: per-track records, seen markers and the LPCM sync.
    void clearTrackRecords();

    // After a read error at sector `failedLba`: up to 20 seeks (through
    // `seekQuiet`, DecoderSession's seek without message) ever further ahead.
    // Logs each attempt; on failure shows message 67 and returns false. A
    // seek that fails without a read error (it found the end of the title:
    // no I picture after it, or past the last file) ends the title instead:
    // the status is left at end of input and the result is true, so a
    // damaged last stretch does not turn a finished title into an error.
    // Every skipped stretch is added to `skipped`.
    bool resync(std::uint32_t failedLba, const std::function<bool(std::uint32_t)>& seekQuiet);

    // The sector ranges resyncs skipped since construction (from the failed
    // sector to the one before where decoding went on), for the damaged-disc
    // report; a last range that ran into the end of the title may reach past
    // it.
    std::vector<SectorRange> skipped;

    // Settings of the open (DecoderSession).
    int decoderMode = 1;
    int selectedTrack = 0xFF;
    int expectedKind = kAny;
    int ac3Handling = kDecodeAc3;
    bool ignoreOtherMpegAudio = true;
    bool audioEnabled = true;
    int subpictureStream = -1;
    int conversionMode = 0;  // the _48To44KHz setting
    std::string ac3File;

    // Engines the packets go to; any may be null (packets then skipped).
    Ac3Decoder* ac3 = nullptr;
    MpegAudioDecoder* mpegAudio = nullptr;
    Resampler* resampler = nullptr;
    AudioAccumulator* accumulator = nullptr;
    SubpictureDecoder* subpictures = nullptr;
    // The base time of a subpicture unit (seconds), asked as each packet of
    // the selected stream arrives, after its time stamp has been read; null
    // leaves the decoder's base time as it is.
    std::function<double()> subpictureBaseTime;

    // The two fields of DecoderSession's AudioSync record that the sample-offset
    // routine works on: the offset in bytes (positive: silence still to insert
    // before the next decoded audio; negative: decoded audio still to drop)
    // and the sample pairs produced. DecoderSession points them at its record;
    // by default they are the reader's own.
    std::int64_t* syncOffset = &ownSyncOffset_;
    std::int64_t* pairsProduced = &ownPairsProduced_;
    ScannedStreams scanned;

    // Packet and time state.
    std::uint32_t startCode = 0;
    int navigationPackets = 0;  // private stream 2 packets since the last pack header
    int vobId = 0, cellId = 0;
    int audioPts = 0, videoPts = 0, referenceVideoPts = 0, timeOffset = 0;  // ms
    int sampleRate = 0;
    bool ac3Started[8] = {};
    bool mpegStarted[8] = {};
    int seen[8] = {};
    bool lpcmSynced = false;
    std::int64_t lpcmOffset = 0;
    // Bytes of decoded audio handed on (tests, diagnostics).
    std::int64_t audioBytesDelivered = 0;

    // PTS of five bytes in milliseconds (32-bit arithmetic: bit 32 is lost).
    static int ptsMilliseconds(const std::uint8_t b[5]);

private:
    int readPts();
    void skip(int n) {
        if (n > 0) reader_.skipBytes(n);
    }
    // The next n payload bytes in one piece: where they lie in the read
    // buffer, or assembled across refills.
    std::span<const std::uint8_t> takePayload(int n);
    bool videoPacket();
    void privateStream1();
    void mpegAudioPacket(int track);
    void decodeMpegAudio(int length);
    // The sample-offset routine: silence or dropped bytes by `offset`, then
    // the chunk; the AudioSync offset also counts the pairs produced.
    void deliver(const std::uint8_t* data, int bytes, std::int64_t& offset, bool syncOffset);
    void output(const std::uint8_t* data, std::size_t bytes);

    BitReader& reader_;
    std::vector<std::uint8_t> assembly_;
    std::vector<std::uint8_t> swap_;
    std::vector<Pcm16Stereo> ac3Out_;
    std::int64_t ownSyncOffset_ = 0;
    std::int64_t ownPairsProduced_ = 0;
};

}  // namespace qorva
