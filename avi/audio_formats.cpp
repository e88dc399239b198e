/*
 * Holds the registry of offered audio formats and their conversion streams. The registry is a
 * constant descriptor table, and each entry pairs an availability test, a `describe` that builds
 * the `WaveFormat` record for a rate and bit rate, and a `create` that opens an `AudioConverter`.
 * The PCM converter passes bytes through, the Layer II converter drives the in-house encoder frame
 * by frame, and `LibavConverter` buffers PCM into codec-sized frames for libavcodec encoders.
 * `chooseAudioFormatByName` turns a "NAME[:KBPS]" string into a descriptor plus record, and
 * `expectedBlocks` says how many blocks each video frame's audio counts as.
 */
#include "avi/audio_formats.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "audio/layer2_encoder.h"
#include "base/services.h"
#include "platform/codec_library.h"
#include "stream/bitstream_buffer.h"
#include "stream/encoder_params.h"
#include "stream/pcm_queue.h"
#include "stream/units.h"

namespace qorva {

namespace {

// Little-endian writers, the byte order of RIFF/WAVEFORMATEX fields.
void put16(std::vector<std::uint8_t>& v, unsigned x) {
    v.push_back(std::uint8_t(x));
    v.push_back(std::uint8_t(x >> 8));
}
void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}

// ---------------------------------------------------------------- PCM

class PcmConverter final : public AudioConverter {
public:
    // Takes whole 4-byte stereo pairs only. Given 10 bytes, it copies and returns 8; the 2 bytes
    // left over are reported as not consumed.
    long convert(std::span<const std::uint8_t> source, std::vector<std::uint8_t>& out) override {
        const std::size_t n = source.size() / 4 * 4;
        out.insert(out.end(), source.begin(), source.begin() + static_cast<std::ptrdiff_t>(n));
        return static_cast<long>(n);
    }
    // Nothing is ever held back, so there is nothing to flush.
    int flush(std::vector<std::uint8_t>&) override { return 1; }
    std::size_t destinationSize(std::size_t sourceBytes) const override { return sourceBytes; }
};

std::optional<WaveFormat> describePcm(int rate, int) { return pcmSourceFormat(rate); }
// Only same-rate conversion is offered; a differing target rate yields null and the stream fails
// to open.
std::unique_ptr<AudioConverter> createPcm(const WaveFormat& source, const WaveFormat& target) {
    if (target.nSamplesPerSec != source.nSamplesPerSec) return nullptr;
    return std::make_unique<PcmConverter>();
}
bool always() { return true; }

// The MPEG1WAVEFORMAT extra bytes of a stereo MPEG-1 Layer II stream.
std::vector<std::uint8_t> mpeg1Extra(int kbps) {
    std::vector<std::uint8_t> e;
    put16(e, 2);               // fwHeadLayer: ACM_MPEG_LAYER2
    put32(e, kbps * 1000u);    // dwHeadBitrate
    put16(e, 1);               // fwHeadMode: ACM_MPEG_STEREO
    put16(e, 0);               // fwHeadModeExt
    put16(e, 1);               // wHeadEmphasis: none
    put16(e, 0x10);            // fwHeadFlags: ACM_MPEG_ID_MPEG1
    put32(e, 0);               // dwPTSLow
    put32(e, 0);               // dwPTSHigh
    return e;
}

// Coded formats whose frames vary in length: one block is one byte, so the
// expected-blocks rule counts bytes.
WaveFormat bytePackedFormat(std::uint16_t tag, int rate, int kbps, std::vector<std::uint8_t> extra) {
    // At 224 kbit/s, nAvgBytesPerSec is 224 * 1000 / 8 = 28000, and with nBlockAlign 1 that is
    // also 28000 blocks per second. kbps * 125 is always whole, so `createLayer2`'s * 8 / 1000
    // gets back exactly 224.
    WaveFormat f;
    f.wFormatTag = tag;
    f.nChannels = 2;
    f.nSamplesPerSec = static_cast<std::uint32_t>(rate);
    f.nAvgBytesPerSec = static_cast<std::uint32_t>(kbps) * 1000 / 8;
    f.nBlockAlign = 1;
    f.wBitsPerSample = 0;
    f.extra = std::move(extra);
    return f;
}

// ---------------------------------------------------------------- our Layer II

// Frames only: the encoder announces each frame to a sink that takes it,
// and the bytes are drained from its bit buffer after every frame.
class Layer2Converter final : public AudioConverter, private UnitSink {
public:
    // Maps `kbps` to its index in the encoder's bit-rate table. A value not in the table, or 0 or
    // below, fails before the encoder opens. The encoder is bound to this object's buffer, queue
    // and sink, so they must outlive it.
    bool open(int rate, int kbps) {
        EncoderParams p;
        p.audioSampleRate = rate;
        const auto it = std::find(kLayer2BitRatesKbps.begin(), kLayer2BitRatesKbps.end(), kbps);
        if (kbps <= 0 || it == kLayer2BitRatesKbps.end()) return false;
        p.audioBitRateIndex = static_cast<int>(it - kLayer2BitRatesKbps.begin());
        return encoder_.open(p, buffer_, queue_, *this) == 1;
    }
    ~Layer2Converter() override {
        encoder_.close();
        buffer_.close();
    }
    long convert(std::span<const std::uint8_t> source, std::vector<std::uint8_t>& out) override {
        // Whole pairs only, counted in int16 values. 10 bytes give 4 values, 8 bytes taken.
        const std::size_t values = source.size() / 4 * 2;
        std::vector<std::int16_t> pcm(values);
        std::memcpy(pcm.data(), source.data(), values * 2);
        // A refused append consumes nothing (returns 0), and the caller's lost-data handling takes
        // over.
        if (!queue_.append(pcm)) return 0;
        appended_ += static_cast<long>(values);
        // Encodes every complete frame now queued, so at most one partial frame stays held between
        // calls.
        while (held() >= Layer2Encoder::kFrameValues)
            if (!encodeOne(out)) return -1;
        return static_cast<long>(values * 2);
    }
    int flush(std::vector<std::uint8_t>& out) override {
        // A stream that never got input writes no padding frames at all.
        if (appended_ == 0) return 1;
        // The filterbanks delay the sound by kCodecDelay samples: silence of
        // that length follows the input so its last samples reach a decoder,
        // and the last frame is completed with silence here, so the encoder
        // never looks for input that is not coming.
        long rest = held() + 2L * Layer2Encoder::kCodecDelay;
        // Rounds up to whole frames: held values plus two values per delayed pair, padded so that
        // every queued value ends up encoded.
        rest = (rest + Layer2Encoder::kFrameValues - 1) / Layer2Encoder::kFrameValues * Layer2Encoder::kFrameValues;
        std::vector<std::int16_t> zeros(static_cast<std::size_t>(rest - held()));
        if (!queue_.append(zeros)) return 0;
        appended_ += static_cast<long>(zeros.size());
        while (held() >= Layer2Encoder::kFrameValues)
            if (!encodeOne(out)) return 0;
        return 1;
    }
    std::size_t destinationSize(std::size_t sourceBytes) const override {
        // At most 1 + pairs / 1152 frames of at most 1441 bytes (384 kbit/s at 32 kHz).
        return (sourceBytes / 4 / Layer2Encoder::kFrameSamples + 2) * 1441;
    }
    int delay() const override { return Layer2Encoder::kCodecDelay; }

private:
    // Holds values appended but not yet encoded. Each encoded frame removes kFrameValues from the
    // total.
    long held() const { return appended_ - encoder_.framesEncoded() * Layer2Encoder::kFrameValues; }
    // The encoder writes into `buffer_`; its whole contents are moved to `out` and removed, so the
    // buffer holds at most one frame.
    bool encodeOne(std::vector<std::uint8_t>& out) {
        if (encoder_.encode() != 1) return false;
        const auto bytes = buffer_.held();
        out.insert(out.end(), bytes.begin(), bytes.end());
        buffer_.removeFront(bytes.size());
        return true;
    }
    // The sink accepts and ignores unit announcements; the bytes are taken from `buffer_` instead.
    int pushVideoUnit(std::uint32_t, int, ClockValue, ClockValue) override { return 1; }
    int pushAudioUnit(std::uint32_t, ClockValue) override { return 1; }

    Layer2Encoder encoder_;
    BitstreamBuffer buffer_;
    PcmQueue queue_;
    long appended_ = 0;
};

const std::vector<int> kLayer2Rates = {32000, 44100, 48000};
// Stereo Layer II: the standard allows neither 32, 48, 56 nor 80 kbit/s.
const std::vector<int> kLayer2Kbps = {64, 96, 112, 128, 160, 192, 224, 256, 320, 384};

std::optional<WaveFormat> describeLayer2(int rate, int kbps) {
    if (std::find(kLayer2Rates.begin(), kLayer2Rates.end(), rate) == kLayer2Rates.end()) return std::nullopt;
    if (std::find(kLayer2Kbps.begin(), kLayer2Kbps.end(), kbps) == kLayer2Kbps.end()) return std::nullopt;
    return bytePackedFormat(kTagMpeg, rate, kbps, mpeg1Extra(kbps));
}
std::unique_ptr<AudioConverter> createLayer2(const WaveFormat& source, const WaveFormat& target) {
    if (target.nSamplesPerSec != source.nSamplesPerSec) return nullptr;
    auto c = std::make_unique<Layer2Converter>();
    if (!c->open(static_cast<int>(target.nSamplesPerSec), static_cast<int>(target.nAvgBytesPerSec * 8 / 1000)))
        return nullptr;
    return c;
}

// ---------------------------------------------------------------- libavcodec

class LibavConverter final : public AudioConverter {
public:
    explicit LibavConverter(const CodecLibrary& lib) : lib_(lib) {}
    ~LibavConverter() override {
        lib_.av_packet_free(&packet_);
        lib_.av_frame_free(&frame_);
        lib_.avcodec_free_context(&ctx_);
    }

    // Opens the encoder at `rate` and `kbps` (0: the codec's own default).
    bool open(AVCodecID id, int rate, int kbps) {
        const AVCodec* codec = lib_.avcodec_find_encoder(id);
        if (!codec) return false;
        ctx_ = lib_.avcodec_alloc_context3(codec);
        if (!ctx_) return false;
        ctx_->sample_rate = rate;
        lib_.av_channel_layout_default(&ctx_->ch_layout, 2);
        if (kbps > 0) ctx_->bit_rate = kbps * 1000LL;
        ctx_->sample_fmt = AV_SAMPLE_FMT_NONE;
        for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f) {
            if (*f == AV_SAMPLE_FMT_S16 || *f == AV_SAMPLE_FMT_S16P || *f == AV_SAMPLE_FMT_FLTP ||
                *f == AV_SAMPLE_FMT_FLT) {
                ctx_->sample_fmt = *f;
                break;
            }
        }
        if (ctx_->sample_fmt == AV_SAMPLE_FMT_NONE) return false;
        if (lib_.avcodec_open2(ctx_, codec, nullptr) < 0) return false;
        // A codec that reports no fixed frame size (0) is fed 1152 pairs per frame.
        frameSize_ = ctx_->frame_size > 0 ? ctx_->frame_size : 1152;
        frame_ = lib_.av_frame_alloc();
        packet_ = lib_.av_packet_alloc();
        if (!frame_ || !packet_) return false;
        frame_->nb_samples = frameSize_;
        frame_->format = ctx_->sample_fmt;
        frame_->sample_rate = rate;
        if (lib_.av_channel_layout_copy(&frame_->ch_layout, &ctx_->ch_layout) < 0) return false;
        if (lib_.av_frame_get_buffer(frame_, 0) < 0) return false;
        return true;
    }

    int frameSize() const { return frameSize_; }
    // `blockAlign`, `extradata` and `delay` read `ctx_`, so they need a successful `open`.
    int blockAlign() const { return ctx_->block_align; }
    std::span<const std::uint8_t> extradata() const {
        return {ctx_->extradata, static_cast<std::size_t>(std::max(ctx_->extradata_size, 0))};
    }

    long convert(std::span<const std::uint8_t> source, std::vector<std::uint8_t>& out) override {
        // Input is buffered in `pending_`, and only whole frames are encoded. With frameSize_ 1152
        // (2304 values), 3000 pending values encode one frame and leave 696. All given bytes are
        // reported consumed.
        const std::size_t values = source.size() / 4 * 2;
        const std::size_t old = pending_.size();
        pending_.resize(old + values);
        std::memcpy(pending_.data() + old, source.data(), values * 2);
        std::size_t used = 0;
        const std::size_t frameValues = static_cast<std::size_t>(frameSize_) * 2;
        while (pending_.size() - used >= frameValues) {
            if (!encode(pending_.data() + used, out)) return -1;
            used += frameValues;
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
        return static_cast<long>(values * 2);
    }

    int delay() const override { return std::max(ctx_->initial_padding, 0); }

    int flush(std::vector<std::uint8_t>& out) override {
        // An encoder whose output lags its input by initial_padding samples
        // gets that much silence after the input, so the input's last samples
        // come out of a decoder; the last frame is padded with silence, as
        // not every encoder takes a short one.
        if (samples_ > 0 || !pending_.empty())
            pending_.resize(pending_.size() + static_cast<std::size_t>(std::max(ctx_->initial_padding, 0)) * 2, 0);
        const std::size_t frameValues = static_cast<std::size_t>(frameSize_) * 2;
        if (!pending_.empty()) {
            // Pads to whole frames. 696 values plus the padding are rounded up to 2304 with zeros,
            // giving one more frame.
            pending_.resize((pending_.size() + frameValues - 1) / frameValues * frameValues, 0);
            for (std::size_t at = 0; at < pending_.size(); at += frameValues)
                if (!encode(pending_.data() + at, out)) return 0;
            pending_.clear();
        }
        // A null frame puts the encoder into draining, and `drain` then collects the held packets
        // until end of stream.
        if (lib_.avcodec_send_frame(ctx_, nullptr) < 0) return 0;
        return drain(out) ? 1 : 0;
    }

    std::size_t destinationSize(std::size_t sourceBytes) const override {
        // Coded sound is never larger than its PCM, save a few frame headers
        // and the frames the encoder held back.
        return sourceBytes + 16384;
    }

private:
    bool encode(const std::int16_t* pcm, std::vector<std::uint8_t>& out) {
        // The encoder may still reference the frame's buffers from the last send; making it
        // writable first keeps the new samples from altering them.
        if (lib_.av_frame_make_writable(frame_) < 0) return false;
        const int n = frameSize_;
        // Interleaved S16 is copied as is. The planar formats split left and right, and the float
        // formats scale by 1 / 32768 to [-1, 1). The default branch is FLT, the only format `open`
        // can pick besides the three named.
        switch (ctx_->sample_fmt) {
        case AV_SAMPLE_FMT_S16:
            std::memcpy(frame_->data[0], pcm, static_cast<std::size_t>(n) * 4);
            break;
        case AV_SAMPLE_FMT_S16P:
            for (int ch = 0; ch < 2; ++ch) {
                auto* d = reinterpret_cast<std::int16_t*>(frame_->data[ch]);
                for (int i = 0; i < n; ++i) d[i] = pcm[2 * i + ch];
            }
            break;
        case AV_SAMPLE_FMT_FLTP:
            for (int ch = 0; ch < 2; ++ch) {
                auto* d = reinterpret_cast<float*>(frame_->data[ch]);
                for (int i = 0; i < n; ++i) d[i] = pcm[2 * i + ch] / 32768.0f;
            }
            break;
        default: {
            auto* d = reinterpret_cast<float*>(frame_->data[0]);
            for (int i = 0; i < 2 * n; ++i) d[i] = pcm[i] / 32768.0f;
        }
        }
        // The timestamp counts pairs from the start of the stream, at the codec's sample rate.
        frame_->pts = samples_;
        samples_ += n;
        if (lib_.avcodec_send_frame(ctx_, frame_) < 0) return false;
        return drain(out);
    }

    bool drain(std::vector<std::uint8_t>& out) {
        for (;;) {
            const int r = lib_.avcodec_receive_packet(ctx_, packet_);
            // EAGAIN (more input needed) and EOF (fully drained) both end a successful drain; any
            // other negative result is a failure.
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) return false;
            out.insert(out.end(), packet_->data, packet_->data + packet_->size);
            lib_.av_packet_unref(packet_);
        }
    }

    const CodecLibrary& lib_;
    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    int frameSize_ = 0;
    std::int64_t samples_ = 0;
    std::vector<std::int16_t> pending_;  // values waiting for a whole frame
};

// A format is offered only when the codec library is loaded and has the encoder.
template <AVCodecID Id> bool hasEncoder() {
    const CodecLibrary* av = process().codecLibrary();
    return av && av->avcodec_find_encoder(Id) != nullptr;
}

template <AVCodecID Id, std::uint16_t Tag> std::optional<WaveFormat> describeCoded(int rate, int kbps) {
    const CodecLibrary* av = process().codecLibrary();
    if (!av) return std::nullopt;
    // A throwaway encoder is opened to check that the codec accepts this rate and bit rate; it is
    // freed when the function returns.
    LibavConverter probe(*av);
    if (!probe.open(Id, rate, kbps)) return std::nullopt;
    std::vector<std::uint8_t> extra;
    // Only the MPEG tag gets MPEG1WAVEFORMAT extras; AC-3 records carry none.
    if (Tag == kTagMpeg) extra = mpeg1Extra(kbps);
    return bytePackedFormat(Tag, rate, kbps, std::move(extra));
}

// ADPCM: fixed blocks of frameSize samples; bytes per second follow from them.
template <AVCodecID Id, std::uint16_t Tag> std::optional<WaveFormat> describeAdpcm(int rate, int) {
    const CodecLibrary* av = process().codecLibrary();
    if (!av) return std::nullopt;
    LibavConverter probe(*av);
    if (!probe.open(Id, rate, 0) || probe.blockAlign() <= 0) return std::nullopt;
    WaveFormat f;
    f.wFormatTag = Tag;
    f.nChannels = 2;
    f.nSamplesPerSec = static_cast<std::uint32_t>(rate);
    f.nBlockAlign = static_cast<std::uint16_t>(probe.blockAlign());
    f.nAvgBytesPerSec = static_cast<std::uint32_t>(
        std::llround(double(rate) * probe.blockAlign() / probe.frameSize()));
    f.wBitsPerSample = 4;
    const auto extra = probe.extradata();
    f.extra.assign(extra.begin(), extra.end());
    // When the codec supplies no extradata, a 2-byte wSamplesPerBlock equal to frameSize is
    // written instead.
    if (f.extra.empty()) put16(f.extra, static_cast<unsigned>(probe.frameSize()));  // wSamplesPerBlock
    return f;
}

template <AVCodecID Id, bool FixedRate>
std::unique_ptr<AudioConverter> createCoded(const WaveFormat& source, const WaveFormat& target) {
    const CodecLibrary* av = process().codecLibrary();
    if (!av || target.nSamplesPerSec != source.nSamplesPerSec) return nullptr;
    auto c = std::make_unique<LibavConverter>(*av);
    // Fixed-rate formats pass 0 so the codec keeps its own default bit rate.
    const int kbps = FixedRate ? 0 : static_cast<int>(target.nAvgBytesPerSec * 8 / 1000);
    if (!c->open(Id, static_cast<int>(target.nSamplesPerSec), kbps)) return nullptr;
    return c;
}

const std::vector<int> kCommonRates = {44100, 48000};

// Table order is the order of listings and of `audioFormats`. The two entries sharing kTagMpeg
// differ by name and factory.
const AudioFormatDescriptor kFormats[] = {
    {"pcm", "PCM, 16-bit stereo", kTagPcm, {44100, 48000}, 2, {}, 0, always, describePcm, createPcm},
    {"layer2", "MPEG-1 Layer II (Qorva encoder)", kTagMpeg, kLayer2Rates, 2, kLayer2Kbps, 224, always,
     describeLayer2, createLayer2},
    {"ac3", "AC-3 (libavcodec)", kTagAc3, kCommonRates, 2, {96, 128, 160, 192, 224, 256, 320, 384, 448, 640}, 192,
     hasEncoder<AV_CODEC_ID_AC3>, describeCoded<AV_CODEC_ID_AC3, kTagAc3>, createCoded<AV_CODEC_ID_AC3, false>},
    {"mp2", "MPEG-1 Layer II (libavcodec)", kTagMpeg, kCommonRates, 2, kLayer2Kbps, 224,
     hasEncoder<AV_CODEC_ID_MP2>, describeCoded<AV_CODEC_ID_MP2, kTagMpeg>, createCoded<AV_CODEC_ID_MP2, false>},
    {"adpcm_ima", "IMA ADPCM (libavcodec)", kTagImaAdpcm, kCommonRates, 2, {}, 0,
     hasEncoder<AV_CODEC_ID_ADPCM_IMA_WAV>, describeAdpcm<AV_CODEC_ID_ADPCM_IMA_WAV, kTagImaAdpcm>,
     createCoded<AV_CODEC_ID_ADPCM_IMA_WAV, true>},
    {"adpcm_ms", "Microsoft ADPCM (libavcodec)", kTagMsAdpcm, kCommonRates, 2, {}, 0,
     hasEncoder<AV_CODEC_ID_ADPCM_MS>, describeAdpcm<AV_CODEC_ID_ADPCM_MS, kTagMsAdpcm>,
     createCoded<AV_CODEC_ID_ADPCM_MS, true>},
};

}  // namespace

std::vector<std::uint8_t> WaveFormat::bytes() const {
    std::vector<std::uint8_t> v;
    put16(v, wFormatTag);
    put16(v, nChannels);
    put32(v, nSamplesPerSec);
    put32(v, nAvgBytesPerSec);
    put16(v, nBlockAlign);
    put16(v, wBitsPerSample);
    // cbSize is written as 16 bits, followed by the extra bytes. The record is therefore 18 +
    // extra.size() bytes.
    put16(v, static_cast<unsigned>(extra.size()));
    v.insert(v.end(), extra.begin(), extra.end());
    return v;
}

WaveFormat pcmSourceFormat(int rate) {
    WaveFormat f;
    f.nSamplesPerSec = static_cast<std::uint32_t>(rate);
    // The remaining fields keep WaveFormat's defaults: tag 1, 2 channels, alignment 4, 16 bits. At
    // 48000 Hz this gives 192000 bytes per second.
    f.nAvgBytesPerSec = static_cast<std::uint32_t>(rate) * 4;
    return f;
}

std::span<const AudioFormatDescriptor> allAudioFormats() { return kFormats; }

// `available` is called anew on each call, so the list follows the codec library as it is at the
// time.
std::vector<const AudioFormatDescriptor*> audioFormats() {
    std::vector<const AudioFormatDescriptor*> v;
    for (const auto& d : kFormats)
        if (d.available()) v.push_back(&d);
    return v;
}

std::optional<AudioChoice> chooseAudioFormatByName(std::string_view choice, const WaveFormat& source,
                                                   std::string* why) {
    auto fail = [&](std::string text) -> std::optional<AudioChoice> {
        if (why) *why = std::move(text);
        return std::nullopt;
    };
    // The name is everything before the first colon, or the whole string when there is none.
    // "ac3:192" gives "ac3" and "192".
    const std::size_t colon = choice.find(':');
    const std::string_view name = choice.substr(0, colon);
    const AudioFormatDescriptor* d = nullptr;
    for (const AudioFormatDescriptor* c : audioFormats())
        if (name == c->name) d = c;
    if (!d) {
        std::string known;
        for (const AudioFormatDescriptor* c : audioFormats()) known += std::string(known.empty() ? "" : ", ") + c->name;
        return fail("unknown audio format '" + std::string(name) + "' (offered: " + known + ")");
    }
    int kbps = d->defaultBitRate;
    if (colon != std::string_view::npos) {
        const std::string_view text = choice.substr(colon + 1);
        // The whole remainder must be digits. "ac3:" and "ac3:192k" both fail, and any explicit
        // rate fails for formats with an empty bitRates list, such as "pcm:128".
        const auto r = std::from_chars(text.data(), text.data() + text.size(), kbps);
        if (r.ec != std::errc() || r.ptr != text.data() + text.size())
            return fail("'" + std::string(text) + "' is not a bit rate in kbit/s");
        if (std::find(d->bitRates.begin(), d->bitRates.end(), kbps) == d->bitRates.end())
            return fail(std::string(d->name) + " does not offer " + std::to_string(kbps) + " kbit/s");
    }
    const int rate = static_cast<int>(source.nSamplesPerSec);
    if (std::find(d->rates.begin(), d->rates.end(), rate) == d->rates.end())
        return fail(std::string(d->name) + " does not take " + std::to_string(rate) + " Hz");
    // The describe step can still refuse; for libavcodec formats it opens a probe encoder, which
    // may reject the rate.
    auto f = d->describe(rate, kbps);
    if (!f) return fail(std::string(d->name) + " cannot be opened at " + std::to_string(rate) + " Hz");
    return AudioChoice{d, *f};
}

long expectedBlocks(long pairs, int rate, const WaveFormat& chosen) {
    if (rate <= 0 || chosen.nBlockAlign == 0) return 0;
    // nAvgBytesPerSec / nBlockAlign is an integer division done before the conversion to double.
    // For Layer II at 224 kbit/s it gives 28000 blocks per second, and 1152 pairs at 44100 Hz give
    // trunc(731.43 + 0.5) = 731 blocks.
    const double perSecond = chosen.nAvgBytesPerSec / chosen.nBlockAlign;
    return static_cast<long>(static_cast<double>(pairs) / rate * perSecond + 0.5);
}

}  // namespace qorva
