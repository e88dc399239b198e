/*
 * Writes a volume's sound track in one of four modes: none, a PCM WAV file, MP3 through a loaded
 * encoder library, or a format from the audio-format registry through an `AudioConverter`. The
 * settings are chosen first (`setAudioRate`, `chooseAviAudio`, `bindMp3Library`). Each volume then
 * runs `openOutput`, `putFrame` once per video frame and `closeOutput`, which flushes the encoder
 * into the AVI stream. Coded modes drop the codec's lead from the first frames, and `position_`
 * counts the blocks written so far, which is where each write lands in the stream.
 */
#include "avi/avi_audio.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "base/lang.h"
#include "base/services.h"

namespace qorva {

namespace {

constexpr const char* kLostDataText = "Audio codec lost data\nContinue ?";
constexpr const char* kAcmInitText = "Error initializing audio stream compression.";

// Text longer than the 1024-byte buffer is cut by vsnprintf. Trailing line ends are stripped
// because message boxes and trace lines supply their own.
std::string formatMessage(const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    std::string s = text;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// The library's error callback: its text in a box captioned "Lame Error".
void lameError(const char* format, va_list args) {
    askUser(formatMessage(format, args), "Lame Error", MB_OK | MB_ICONERROR);
}
// Its debug and progress messages are diagnostics.
void lameTrace(const char* format, va_list args) { traceLine(formatMessage(format, args)); }

void put16(std::uint8_t* p, unsigned x) {
    p[0] = std::uint8_t(x);
    p[1] = std::uint8_t(x >> 8);
}
void put32(std::uint8_t* p, std::uint32_t x) {
    put16(p, x & 0xFFFF);
    put16(p + 2, x >> 16);
}

}  // namespace

// Returns the index of the first dialog entry at or above `bitrate`, or -1 when no entry is that
// high.
int lameDialogPreselect(int bitrate) {
    for (std::size_t i = 0; i < kLameDialogBitrates.size(); ++i)
        if (kLameDialogBitrates[i] >= bitrate) return static_cast<int>(i);
    return -1;
}

// Builds the MPEGLAYER3WAVEFORMAT record: 12 extra bytes. The division by 8 comes before the
// multiplication, so 128 kbit/s gives 16000 and 192 gives 24000 bytes per second.
WaveFormat mp3StreamFormat(int bitrateKbps, int audioRate) {
    WaveFormat f;
    f.wFormatTag = kTagMpegLayer3;
    f.nChannels = 2;
    f.nSamplesPerSec = static_cast<std::uint32_t>(audioRate);
    f.nAvgBytesPerSec = static_cast<std::uint32_t>(bitrateKbps / 8 * 1000);
    f.nBlockAlign = 1;
    f.wBitsPerSample = 0;
    f.extra.resize(12);
    put16(&f.extra[0], 1);    // wID: MPEGLAYER3_ID_MPEG
    put32(&f.extra[2], 2);    // fdwFlags: MPEGLAYER3_FLAG_PADDING_OFF
    put16(&f.extra[6], 731);  // nBlockSize
    put16(&f.extra[8], 1);    // nFramesPerBlock
    put16(&f.extra[10], 0);   // nCodecDelay
    return f;
}

// ---------------------------------------------------------------- WAV

std::array<std::uint8_t, WavFile::kHeaderBytes> WavFile::headerTemplate() {
    // Gives a fixed 16-bit stereo 44100 Hz header. The RIFF size at offset 4 and the data size at
    // offset 40 stay zero until `close` patches them.
    std::array<std::uint8_t, kHeaderBytes> h{};
    std::memcpy(&h[0], "RIFF", 4);
    std::memcpy(&h[8], "WAVE", 4);
    std::memcpy(&h[12], "fmt ", 4);
    put32(&h[16], 16);
    put16(&h[20], 1);       // PCM
    put16(&h[22], 2);       // channels
    put32(&h[24], 44100);
    put32(&h[28], 176400);  // bytes per second
    put16(&h[32], 4);       // block alignment
    put16(&h[34], 16);      // bits per sample
    std::memcpy(&h[36], "data", 4);
    return h;
}

int WavFile::open(const std::string& path) {
    // Closing first patches and closes any previous file. On failure `file_` is left null, so
    // every later `append` returns 0.
    close();
    path_ = path;
    dataBytes_ = 0;
    file_ = std::fopen(path.c_str(), "wb");
    const auto header = headerTemplate();
    if (!file_ || std::fwrite(header.data(), 1, header.size(), file_) != header.size()) {
        reportError("Cannot write the WAV file " + path);
        if (file_) std::fclose(file_);
        file_ = nullptr;
        return 0;
    }
    return 1;
}

int WavFile::append(std::span<const std::int16_t> pcm) {
    if (!file_) return 0;
    const std::size_t n = pcm.size() * 2;
    // The header's sizes are 32-bit: a volume never holds 4 GiB of sound.
    if (n > 0xFFFFFFFFu - 36 - dataBytes_ || std::fwrite(pcm.data(), 1, n, file_) != n) {
        reportError("Cannot write the WAV file " + path_);
        return 0;
    }
    dataBytes_ += static_cast<std::uint32_t>(n);
    return 1;
}

// Patches both sizes before closing. 176400 data bytes give 176400 at offset 40 and 176436 at
// offset 4.
void WavFile::close() {
    if (!file_) return;
    std::uint8_t v[4];
    put32(v, dataBytes_);
    std::fseek(file_, 40, SEEK_SET);
    std::fwrite(v, 1, 4, file_);
    put32(v, dataBytes_ + 36);
    std::fseek(file_, 4, SEEK_SET);
    std::fwrite(v, 1, 4, file_);
    std::fclose(file_);
    file_ = nullptr;
}

// ---------------------------------------------------------------- settings

AviAudio::AviAudio() = default;

AviAudio::~AviAudio() {
    // Both releases are safe with nothing open; each checks or resets its own state.
    releaseMp3();
    releaseAcm();
}

bool AviAudio::bindMp3Library(const std::string& folder, bool announce) {
    // When not announced, the missing-library message is held back and shown by `openMp3`, the
    // first time the library is actually needed.
    loadMessagePending_ = false;
    if (lame_.load(folder)) return true;
    if (announce) reportError(errorText(Msg::LameLibraryMissing));
    else loadMessagePending_ = true;
    return false;
}

// Any rate other than 48000, including invalid ones, becomes 44100.
void AviAudio::setAudioRate(int rate) { rate_ = rate == 48000 ? 48000 : 44100; }

void AviAudio::chooseAviAudio(int mode, int bitrate, int stereo, int quality, int lowpass, int highpass,
                              const FormatChooser& choose) {
    // The previous choice is cleared first, so any mode other than 2 or 3, or a cancelled dialog,
    // leaves no format chosen.
    chosen_.reset();
    mp3FormatInPlace_ = false;
    choiceFlag_ = false;
    if (mode == 2) {
        settings_ = LameSettings{bitrate, stereo, quality, lowpass, highpass};
        choiceFlag_ = true;
    } else if (mode == 3) {
        if (!choose) return;
        auto choice = choose(pcmSourceFormat(rate_));
        // A choice without a descriptor could not open a converter, so it is treated like a
        // cancel.
        if (!choice || !choice->format) return;
        chosen_ = std::move(choice);
        choiceFlag_ = true;
    }
}

std::optional<WaveFormat> AviAudio::streamFormat() const {
    // The MP3 record appears only after `openMp3` has succeeded. Before that, the chosen record is
    // used, if there is one.
    if (mp3FormatInPlace_) return mp3StreamFormat(settings_.bitrate, rate_);
    if (chosen_) return chosen_->record;
    return std::nullopt;
}

// ---------------------------------------------------------------- per volume

int AviAudio::openOutput(AviAudioMode mode, const std::string& wavPath, bool checkRate) {
    // The previous output is closed without a stream, so nothing is flushed into it. The counters
    // then start afresh for the new volume.
    closeOutput(nullptr);
    position_ = 0;
    bytes_ = 0;
    leadToDrop_ = 0;
    int ok = 1;
    switch (mode) {
    case AviAudioMode::Disable: break;
    case AviAudioMode::Wav:
        // The WAV header template records 44100 Hz, so a 48 kHz WAV is refused when the rate is
        // checked.
        if (checkRate && rate_ != 44100) {
            reportError(errorText(Msg::No48kHzWav));
            ok = 0;
        } else {
            ok = wav_.open(wavPath);
        }
        break;
    case AviAudioMode::Mp3:
        ok = openMp3();
        if (!ok) releaseMp3();
        break;
    case AviAudioMode::Acm:
        ok = openAcm();
        if (!ok) releaseAcm();
        break;
    }
    // A failed open leaves the mode Disable, so later `putFrame` calls do nothing and return 1.
    mode_ = ok ? mode : AviAudioMode::Disable;
    return ok;
}

// Returns pcm unchanged when its length is even; otherwise the span minus its last value.
std::span<const std::int16_t> AviAudio::evenPairs(std::span<const std::int16_t> pcm) {
    if (pcm.size() % 2 == 0) return pcm;
    // A lone value has no partner: it is left out, and the next frame starts
    // on a left sample again.
    const std::string text = "AVI audio: odd PCM count " + std::to_string(pcm.size()) + ", last value left out";
    traceLine(text);
    noteWarning(text);
    return pcm.first(pcm.size() - 1);
}

int AviAudio::putFrame(std::span<const std::int16_t> pcm, AudioStreamWriter* stream) {
    switch (mode_) {
    case AviAudioMode::Disable: return 1;
    case AviAudioMode::Wav: {
        const auto even = evenPairs(pcm);
        if (!wav_.append(even)) return 0;
        bytes_ += static_cast<std::int64_t>(even.size()) * 2;
        return 1;
    }
    // The coded modes need a stream to write into and return 0 without one. The lead is dropped
    // before the odd-length check.
    case AviAudioMode::Mp3: return stream ? encodeMp3(dropLead(pcm), *stream) : 0;
    case AviAudioMode::Acm: return stream ? convertAcm(dropLead(pcm), *stream) : 0;
    }
    return 0;
}

// The first pairs of a coded volume are left out, as many as the codec
// delays the sound by: the sound then plays at its pictures' time.
std::span<const std::int16_t> AviAudio::dropLead(std::span<const std::int16_t> pcm) {
    // The lead is dropped across as many frames as it takes. A lead of 1105 pairs with 576-pair
    // frames drops all of the first frame and 529 pairs of the second.
    const auto drop = static_cast<std::size_t>(std::min<long>(leadToDrop_, static_cast<long>(pcm.size() / 2)));
    leadToDrop_ -= static_cast<long>(drop);
    return pcm.subspan(drop * 2);
}

// Flushing happens only when a stream is given; the encoder or converter is released either way.
int AviAudio::closeOutput(AudioStreamWriter* stream) {
    int ok = 1;
    switch (mode_) {
    case AviAudioMode::Disable: break;
    case AviAudioMode::Wav: wav_.close(); break;
    case AviAudioMode::Mp3:
        if (stream) ok = flushMp3(*stream);
        releaseMp3();
        break;
    case AviAudioMode::Acm:
        if (stream) ok = flushAcm(*stream);
        releaseAcm();
        break;
    }
    mode_ = AviAudioMode::Disable;
    return ok;
}

int AviAudio::writeStream(AudioStreamWriter& stream, std::span<const std::uint8_t> bytes, long samples) {
    // The writer gets the stream position and the block count. Callers advance `position_`, while
    // `bytes_` follows the bytes actually written.
    const long written = stream.write(position_, bytes, samples);
    if (written < 0) return 0;
    bytes_ += written;
    return 1;
}

// ---------------------------------------------------------------- MP3

int AviAudio::openMp3() {
    releaseMp3();
    // Showing the held-back message here reports the missing library once, at the first attempt to
    // use it.
    if (!lame_.loaded()) {
        if (loadMessagePending_) reportError(errorText(Msg::LameLibraryMissing));
        loadMessagePending_ = false;
        reportError(errorText(Msg::LameNotLoaded));
        return 0;
    }
    encoder_ = lame_.newEncoder();
    if (!encoder_) {
        reportError(errorText(Msg::LameNotStarted));
        return 0;
    }
    mp3Out_.assign(kMp3OutBytes, 0);
    work_.assign(2 * kWorkPairs, 0);
    lame_.callbackSet(encoder_, Mp3Library::kErrorCallback, lameError);
    lame_.callbackSet(encoder_, Mp3Library::kDebugCallback, lameTrace);
    lame_.callbackSet(encoder_, Mp3Library::kMessageCallback, lameTrace);
    const LameSettings& s = settings_;
    // Each id/value pair is passed to the library as given.
    const int variables[][2] = {
        {0, s.bitrate}, {1, s.quality}, {2, rate_}, {3, s.stereo}, {4, 2}, {5, rate_}, {6, 98}, {7, 0},
        {8, 0}, {9, 0}, {10, 0}, {17, s.lowpass}, {18, -1}, {19, s.highpass}, {20, -1}, {21, 0}, {22, 0},
        {23, 0}, {24, 0}, {25, 2}, {26, 0}, {27, 1}, {36, 1}, {37, 0}, {38, 0},
    };
    bool refused = false;
    // Every pair is tried before failing, so each refused one is traced.
    for (const auto& v : variables) {
        if (lame_.varSetInt(encoder_, v[0], v[1]) < 0) {
            traceLine("MP3 library refused variable " + std::to_string(v[0]) + " = " + std::to_string(v[1]));
            refused = true;
        }
    }
    if (refused || lame_.initParams(encoder_) < 0) {
        reportError(errorText(Msg::LameNotStarted));
        releaseMp3();
        return 0;
    }
    // The MP3 format takes the place a chosen format held.
    chosen_.reset();
    mp3FormatInPlace_ = true;
    // The encoder's lag and the 529 samples of a decoder's synthesis filterbank.
    leadToDrop_ = std::max(lame_.encoderDelay(encoder_), 0) + kMp3DecoderDelay;
    return 1;
}

int AviAudio::encodeMp3(std::span<const std::int16_t> pcm, AudioStreamWriter& stream) {
    if (!encoder_) return 0;
    pcm = evenPairs(pcm);
    // A frame longer than the working area is encoded in pieces that fit it.
    while (!pcm.empty()) {
        // Splits each piece into planar left and right halves of `work_`, at most kWorkPairs pairs
        // at a time.
        const int pairs = static_cast<int>(std::min<std::size_t>(pcm.size() / 2, kWorkPairs));
        short* left = work_.data();
        short* right = work_.data() + kWorkPairs;
        for (int i = 0; i < pairs; ++i) {
            left[i] = pcm[2 * i];
            right[i] = pcm[2 * i + 1];
        }
        pcm = pcm.subspan(static_cast<std::size_t>(pairs) * 2);
        const int n = lame_.encodeBuffer(encoder_, left, right, pairs, mp3Out_.data(), kMp3OutBytes);
        if (n < 0) {
            reportError(errorText(Msg::LameFailed));
            return 0;
        }
        // The encoder may hold samples back and emit nothing yet; that is not an error.
        if (n == 0) continue;
        if (!writeStream(stream, std::span(mp3Out_).first(static_cast<std::size_t>(n)), n)) return 0;
        // With nBlockAlign 1 in the MP3 record, bytes and blocks are the same count.
        position_ += n;
    }
    return 1;
}

int AviAudio::flushMp3(AudioStreamWriter& stream) {
    if (!encoder_) return 0;
    // Writes out whatever the encoder still buffers; an empty result still counts as success.
    const int n = lame_.encodeFlush(encoder_, mp3Out_.data(), kMp3OutBytes);
    if (n < 0) {
        reportError(errorText(Msg::LameFailed));
        return 0;
    }
    if (n == 0) return 1;
    if (!writeStream(stream, std::span(mp3Out_).first(static_cast<std::size_t>(n)), n)) return 0;
    position_ += n;
    return 1;
}

void AviAudio::releaseMp3() {
    // Also drops the buffers, so a later `openMp3` must reallocate them.
    if (encoder_) lame_.deleteEncoder(encoder_);
    encoder_ = nullptr;
    mp3Out_ = {};
    work_ = {};
}

// ---------------------------------------------------------------- format layer

int AviAudio::openAcm() {
    releaseAcm();
    if (!chosen_) {
        reportError(errorText(Msg::NoAudioCodec));
        return 0;
    }
    const WaveFormat source = pcmSourceFormat(rate_);
    traceLine(std::string("Trying driver: [") + chosen_->format->description + "]\n");
    // A factory override, when set, replaces the descriptor's `create`.
    converter_ = factoryOverride_ ? factoryOverride_(source, chosen_->record)
                                  : chosen_->format->create(source, chosen_->record);
    if (!converter_) {
        reportError(kAcmInitText);
        reportError(errorText(Msg::AudioCodecNotOpened));
        return 0;
    }
    // The working area is a fixed kWorkBytes buffer. Output space is reserved for one full area's
    // worth of conversion.
    source_.assign(kWorkBytes, 0);
    destination_.reserve(converter_->destinationSize(kWorkBytes));
    carry_ = 0;
    leadToDrop_ = converter_->delay();
    return 1;
}

int AviAudio::convertAcm(std::span<const std::int16_t> pcm, AudioStreamWriter& stream) {
    if (!converter_ || !chosen_) return 0;
    pcm = evenPairs(pcm);
    // The block count comes from the pairs given, not from the bytes the converter returns. A
    // format that holds output back still advances the stream by the expected blocks.
    const long blocks = expectedBlocks(static_cast<long>(pcm.size() / 2), rate_, chosen_->record);
    const auto* in = reinterpret_cast<const std::uint8_t*>(pcm.data());
    std::size_t left = pcm.size() * 2;
    destination_.clear();
    // Bytes carried from the last frame go first; a frame that does not fit
    // the working area is converted in pieces.
    while (carry_ + left > 0) {
        // Carried bytes stay at the front of the working area, and new input fills it up to
        // kWorkBytes.
        const std::size_t take = std::min(left, static_cast<std::size_t>(kWorkBytes) - carry_);
        std::memcpy(source_.data() + carry_, in, take);
        in += take;
        left -= take;
        const std::size_t given = carry_ + take;
        const long used = converter_->convert(std::span(source_).first(given), destination_);
        if (used < 0) {
            reportError("Audio conversion failed.");
            return 0;
        }
        carry_ = 0;
        // With 4000 bytes given and 3996 used, 4 bytes move to the front and are given again first
        // next time.
        if (static_cast<std::size_t>(used) < given) {
            if (askUser(kLostDataText, "Error", MB_YESNO | MB_ICONERROR) != IDYES) return 0;
            const std::size_t rest = given - static_cast<std::size_t>(used);
            if (used == 0 && given == static_cast<std::size_t>(kWorkBytes)) {
                // A full working area the converter takes nothing from would
                // never drain: its bytes are dropped.
                traceLine("Audio codec took nothing from a full working area: " + std::to_string(rest) +
                          " bytes dropped");
            } else {
                std::memmove(source_.data(), source_.data() + used, rest);
                carry_ = rest;
            }
            // Once input is exhausted, the remainder stays carried for the next frame or for
            // `flushAcm`, instead of being offered again at once.
            if (left == 0) break;
        }
    }
    // The write happens even when nothing was produced, so the stream still advances by `blocks`.
    if (!writeStream(stream, destination_, blocks)) return 0;
    position_ += blocks;
    return 1;
}

int AviAudio::flushAcm(AudioStreamWriter& stream) {
    if (!converter_ || !chosen_) return 0;
    destination_.clear();
    if (carry_ > 0) {
        // Carried bytes get one last offer; whatever the converter still refuses is traced and
        // lost.
        const long used = converter_->convert(std::span(source_).first(carry_), destination_);
        if (used < 0) {
            reportError("Audio conversion failed.");
            return 0;
        }
        if (static_cast<std::size_t>(used) < carry_)
            traceLine("Audio codec left " + std::to_string(carry_ - used) + " bytes at the end of the volume");
        carry_ = 0;
    }
    if (!converter_->flush(destination_)) {
        reportError("Audio conversion failed.");
        return 0;
    }
    if (destination_.empty()) return 1;
    // What the converter still held is written as the blocks it fills.
    const std::uint16_t align = std::max<std::uint16_t>(chosen_->record.nBlockAlign, 1);
    const long blocks = static_cast<long>(destination_.size() / align);
    if (!writeStream(stream, destination_, blocks)) return 0;
    position_ += blocks;
    return 1;
}

void AviAudio::releaseAcm() {
    // Destroying the converter ends its stream. Its unflushed contents are lost unless `flushAcm`
    // ran first.
    converter_.reset();
    source_ = {};
    destination_ = {};
    carry_ = 0;
}

}  // namespace qorva
