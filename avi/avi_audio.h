#pragma once
// The AVI audio encoders: the sound of an AVI conversion as a WAV file
// beside the AVI (mode 1), MP3 through the outside MP3 library (mode 2), or
// a format of the audio-format registry (mode 3). Holds the library binding,
// the process-wide MP3 settings and chosen format, and the per-frame
// encoding; the AVI writer opens its files and streams and calls in.
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "avi/audio_formats.h"
#include "base/settings.h"
#include "platform/mp3_library.h"

namespace qorva {

// DoAviAudio.
enum class AviAudioMode : int { Disable = 0, Wav = 1, Mp3 = 2, Acm = 3 };

// Where the coded sound goes: the AVI audio stream.
class AudioStreamWriter {
public:
    virtual ~AudioStreamWriter() = default;
    // Writes `bytes` at stream position `position` as `samples` samples;
    // returns the bytes written, or -1 when the write failed.
    virtual long write(long position, std::span<const std::uint8_t> bytes, long samples) = 0;
};

// The bit rates of the MP3 dialog, in kbit/s.
inline constexpr std::array<int, 9> kLameDialogBitrates = {80, 96, 112, 128, 160, 192, 224, 256, 320};
// The dialog entry selected on opening: the first not below `bitrate`; -1 when none.
int lameDialogPreselect(int bitrate);

// The MP3 stream format (MPEGLAYER3WAVEFORMAT, 30 bytes) for a bit rate and
// audio rate: nAvgBytesPerSec = (bitrate div 8) x 1000.
WaveFormat mp3StreamFormat(int bitrateKbps, int audioRate);

// The uncompressed WAV file: the 44-byte header template (always 44100 Hz
// stereo 16-bit), appends, and the two sizes patched at close.
class WavFile {
public:
    static constexpr int kHeaderBytes = 44;
    static std::array<std::uint8_t, kHeaderBytes> headerTemplate();

    ~WavFile() { close(); }
    // Creates (or empties) `path` and writes the header template. 1, or 0
    // after the message.
    int open(const std::string& path);
    // Appends count x 2 bytes of PCM unchanged. 1, or 0 after the message.
    int append(std::span<const std::int16_t> pcm);
    // Patches the data size at offset 40 and data size + 36 at offset 4, and closes.
    void close();
    bool isOpen() const { return file_ != nullptr; }
    std::uint32_t dataBytes() const { return dataBytes_; }

private:
    std::FILE* file_ = nullptr;
    std::uint32_t dataBytes_ = 0;
    std::string path_;
};

class AviAudio {
public:
    // The working area: two channel arrays of 4096 samples for MP3, the
    // conversion source for the format layer.
    static constexpr int kWorkBytes = 16384;
    static constexpr int kWorkPairs = kWorkBytes / 4;
    static constexpr int kMp3OutBytes = 16384;

    AviAudio();
    ~AviAudio();
    AviAudio(const AviAudio&) = delete;
    AviAudio& operator=(const AviAudio&) = delete;

    // ---- start-up and settings (the window's thread)

    // Binds the MP3 library from `folder` (empty: the system's search).
    // When it cannot be loaded, shows message 45 at once when `announce` is
    // set (the GUI at start-up), else before the first MP3 opening (the
    // command line, which only cares when an MP3 output is asked for); MP3
    // output then fails with message 42. Returns whether it is bound.
    bool bindMp3Library(const std::string& folder = {}, bool announce = true);
    const Mp3Library& mp3Library() const { return lame_; }

    void setLameSettings(const LameSettings& s) { settings_ = s; }
    LameSettings currentLameSettings() const { return settings_; }
    // Stores 44100, or 48000 when asked for; any other rate stores 44100.
    void setAudioRate(int rate);
    int audioRate() const { return rate_; }

    // The audio button: releases a chosen format and clears the choice flag;
    // mode 2 stores the five MP3 values; mode 3 runs `choose` (the format
    // dialog, or a format named on the command line) on the source format,
    // and a cancelled choice leaves none.
    void chooseAviAudio(int mode, int bitrate, int stereo, int quality, int lowpass, int highpass,
                        const FormatChooser& choose = {});
    bool choiceMade() const { return choiceFlag_; }
    // The chosen format (mode 3), if any.
    const std::optional<AudioChoice>& chosenFormat() const { return chosen_; }
    // The format the AVI audio stream carries: the MP3 format after an MP3
    // opening, else the chosen format.
    std::optional<WaveFormat> streamFormat() const;

    // ---- one conversion (the worker's thread)

    // Opens the sound of a volume for `mode`: WAV (`wavPath`; refuses a
    // 48000 Hz rate with message 79 when `checkRate`), MP3 (message 42 or
    // 35), or the chosen format (message 37 when none, 36 when it cannot
    // start). 1, or 0 after the message with nothing left open.
    int openOutput(AviAudioMode mode, const std::string& wavPath = {}, bool checkRate = true);
    // One frame's PCM (count values, Pcm16Stereo). 1, or 0 when the put
    // fails (the message shown, or the user chose to stop).
    int putFrame(std::span<const std::int16_t> pcm, AudioStreamWriter* stream);
    // Ends the volume's sound: flushes the encoder into the stream so the
    // sound is as long as the pictures, releases it, and patches the WAV
    // sizes. 1, or 0 after the message (everything is released either way).
    int closeOutput(AudioStreamWriter* stream);
    AviAudioMode openMode() const { return mode_; }

    // Stream position in samples of the AVI audio stream, and bytes written.
    long audioPosition() const { return position_; }
    std::int64_t audioBytes() const { return bytes_; }

    // ---- the steps, for the AVI writer and tests

    int openMp3();
    int encodeMp3(std::span<const std::int16_t> pcm, AudioStreamWriter& stream);
    int flushMp3(AudioStreamWriter& stream);
    void releaseMp3();

    int openAcm();
    int convertAcm(std::span<const std::int16_t> pcm, AudioStreamWriter& stream);
    int flushAcm(AudioStreamWriter& stream);
    void releaseAcm();
    // Source bytes the converter left, carried to the next frame.
    std::size_t carriedBytes() const { return carry_; }
    // Test layer: opens conversions of the chosen format through `factory`
    // instead of its descriptor's (a converter that leaves bytes unconsumed).
    void setConverterFactory(std::unique_ptr<AudioConverter> (*factory)(const WaveFormat&, const WaveFormat&)) {
        factoryOverride_ = factory;
    }

    WavFile& wav() { return wav_; }

private:
    int writeStream(AudioStreamWriter& stream, std::span<const std::uint8_t> bytes, long samples);
    std::span<const std::int16_t> evenPairs(std::span<const std::int16_t> pcm);
    std::span<const std::int16_t> dropLead(std::span<const std::int16_t> pcm);
    static constexpr int kMp3DecoderDelay = 529;

    Mp3Library lame_;
    bool loadMessagePending_ = false;
    LameSettings settings_;
    int rate_ = 44100;
    bool choiceFlag_ = false;
    std::optional<AudioChoice> chosen_;
    bool mp3FormatInPlace_ = false;

    AviAudioMode mode_ = AviAudioMode::Disable;
    long position_ = 0;
    // Pairs left to drop at the start of the volume: the encoder's and its
    // decoder's lag, which AVI has no time stamp to take off.
    long leadToDrop_ = 0;
    std::int64_t bytes_ = 0;

    // MP3
    Mp3Encoder* encoder_ = nullptr;
    std::vector<std::uint8_t> mp3Out_;
    std::vector<short> work_;  // left in the first half, right in the second

    // Format layer
    std::unique_ptr<AudioConverter> converter_;
    std::vector<std::uint8_t> source_;       // the working area: carried bytes first
    std::size_t carry_ = 0;
    std::vector<std::uint8_t> destination_;
    std::unique_ptr<AudioConverter> (*factoryOverride_)(const WaveFormat&, const WaveFormat&) = nullptr;

    WavFile wav_;
};

}  // namespace qorva
