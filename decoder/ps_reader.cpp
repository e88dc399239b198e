#include "decoder/ps_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "audio/ac3_decoder.h"
#include "audio/audio_accumulator.h"
#include "audio/mpeg_audio_decoder.h"
#include "audio/pcm.h"
#include "audio/resampler.h"
#include "base/lang.h"
#include "base/services.h"
#include "decoder/subpicture_decoder.h"

namespace qorva {

namespace {

// An offset beyond ten seconds of 48 kHz stereo comes from broken time
// stamps; inserting or dropping that much would only stall the decoder.
constexpr std::int64_t kMaxSampleOffsetBytes = 10 * 48000 * 4;

std::string slotName(const char* format, int n, const std::string& extra = {}) {
    char text[128];
    std::snprintf(text, sizeof text, format, n, extra.c_str());
    return text;
}

}  // namespace

PsReader::PsReader(BitReader& reader) : reader_(reader) {
    reader_.setPacketSource(this);
    assembly_.resize(65536);
    swap_.resize(kSwapBufferBytes);
    ac3Out_.resize(Ac3Decoder::kOutputAreaBytes / sizeof(Pcm16Stereo));
}

void PsReader::clearTrackRecords() {
    std::fill(std::begin(ac3Started), std::end(ac3Started), false);
    std::fill(std::begin(mpegStarted), std::end(mpegStarted), false);
    std::fill(std::begin(seen), std::end(seen), 0);
    lpcmSynced = false;
    lpcmOffset = 0;
}

int PsReader::ptsMilliseconds(const std::uint8_t b[5]) {
    const std::uint32_t w1 = (std::uint32_t(b[1]) << 8) | b[2];
    const std::uint32_t w2 = (std::uint32_t(b[3]) << 8) | b[4];
    const std::uint32_t pts = ((std::uint32_t(b[0]) & 0x0E) << 29) | ((w1 & 0xFFFE) << 14) | ((w2 >> 1) & 0x7FFF);
    return static_cast<std::int32_t>(pts) / 90;
}

int PsReader::readPts() {
    std::uint8_t b[5];
    for (auto& x : b) x = static_cast<std::uint8_t>(reader_.getByte());
    return ptsMilliseconds(b);
}

std::span<const std::uint8_t> PsReader::takePayload(int n) {
    BitReader& r = reader_;
    if (n <= 0) return {};
    while (r.pos >= BitReader::kBufferSize) r.refillBuffer();
    if (r.pos + n <= BitReader::kBufferSize) {
        const std::uint8_t* p = r.buffer + r.pos;
        r.pos += n;
        return {p, static_cast<std::size_t>(n)};
    }
    // Crosses the buffer end: assembled here, so no reader ever runs past the buffer.
    int have = 0;
    while (have < n) {
        while (r.pos >= BitReader::kBufferSize) r.refillBuffer();
        const int piece = std::min(n - have, BitReader::kBufferSize - r.pos);
        std::memcpy(assembly_.data() + have, r.buffer + r.pos, static_cast<std::size_t>(piece));
        have += piece;
        r.pos += piece;
    }
    return {assembly_.data(), static_cast<std::size_t>(n)};
}

void PsReader::nextVideoPacket() {
    BitReader& r = reader_;
    while (r.status.value < DecoderStatus::kStopLimit) {
        std::uint32_t word = static_cast<std::uint32_t>(r.getShort()) << 16;
        word |= static_cast<std::uint32_t>(r.getShort());
        while ((word >> 8) != 1 && r.status.value < DecoderStatus::kStopLimit)
            word = (word << 8) | static_cast<std::uint32_t>(r.getByte());
        if (r.status.value >= DecoderStatus::kStopLimit) return;
        startCode = word;
        if (word == 0x1BA) {
            skip(8);
            navigationPackets = 0;
        } else if (word == 0x1BF) {
            const int length = r.getShort();
            if (++navigationPackets == 2 && length >= 29) {  // the DSI packet
                skip(25);
                const int previous = vobId;
                vobId = r.getShort();
                if (r.firstVobId == -1) r.firstVobId = vobId;
                // Once per change to another VOB: every DSI of that VOB adding
                // the audio PTS again would run the clock away.
                if (vobId != r.firstVobId && vobId != previous) timeOffset += audioPts;
                cellId = r.getShort();
                skip(length - 29);
            } else {
                skip(length);
            }
        } else if (word == 0x1BD) {
            privateStream1();
        } else if (word >= 0x1C0 && word <= 0x1C7) {
            mpegAudioPacket(static_cast<int>(word - 0x1C0));
        } else if (word == 0x1E0) {
            if (videoPacket()) return;
        } else if (word >= 0x1BB) {
            skip(r.getShort());
        }
        // Codes below 0x1BA: nothing to skip; the byte search goes on.
    }
}

bool PsReader::videoPacket() {
    BitReader& r = reader_;
    const int length = r.getShort();
    r.payloadEnd = r.pos + length;
    int b = r.getByte();
    if ((b & 0xC0) == 0x80) {  // MPEG-2 PES header
        const int flags = r.getByte();
        const int headerLength = r.getByte();
        if (flags >= 0x80) {
            const int pts = readPts();
            if (!audioEnabled) referenceVideoPts = pts;
            videoPts = pts;
            skip(headerLength - 5);
        } else {
            skip(headerLength);
        }
        return true;
    }
    // MPEG-1 packet header; its time stamps are not used.
    int count = 1;
    while (b == 0xFF && r.status.value < DecoderStatus::kStopLimit) {
        b = r.getByte();
        ++count;
    }
    if (b >= 0x40) {
        if (b >= 0x80) {
            skip(length - count);
            return false;
        }
        r.getByte();  // STD buffer fields
        b = r.getByte();
        count += 2;
    }
    if (b >= 0x30 && b <= 0x3F) {
        skip(9);
        return true;
    }
    if (b >= 0x20 && b <= 0x2F) {
        skip(4);
        return true;
    }
    if (b == 0x0F) return true;
    skip(length - count);
    return false;
}

void PsReader::privateStream1() {
    BitReader& r = reader_;
    int length = r.getShort();
    r.getByte();
    const int flags = r.getByte();
    const int headerLength = r.getByte();
    if (flags >= 0x80) {
        audioPts = readPts();
        if (timeOffset == 0) timeOffset = -audioPts;
        skip(headerLength - 5);
    } else {
        skip(headerLength);
    }
    const int id = r.getByte();
    length -= headerLength + 4;
    const bool scan = decoderMode == kScanMode;

    if (id >= 0x80 && id <= 0x87) {
        skip(3);  // frame count and first access unit pointer
        length -= 3;
        const int track = id - 0x80;
        if (scan) {
            if (scanned.audioName[track].empty()) {
                scanned.audioName[track] = slotName("[%02d] AC3 audio", track);
                scanned.audioType[track] = kAc3;
            }
        } else if (!ac3Started[track] && audioEnabled && seen[track] == 0) {
            seen[track] = kAc3;
            if ((expectedKind == kAny || expectedKind == kAc3) && track == selectedTrack) {
                if (ac3Handling == kDecodeAc3 && ac3) {
                    ac3->reset();
                    const auto payload = takePayload(length);
                    length = 0;
                    sampleRate = 48000;
                    int first = 1;
                    const std::size_t n = ac3->decode(payload, first, ac3Out_);
                    deliver(reinterpret_cast<const std::uint8_t*>(ac3Out_.data()), static_cast<int>(n),
                            *syncOffset, true);
                    ac3Started[track] = true;
                } else if (ac3Handling == kExportAc3) {
                    const auto payload = takePayload(length);
                    length = 0;
                    // The file starts at the first sync word of the track.
                    std::size_t at = 0;
                    while (at + 1 < payload.size() && !(payload[at] == 0x0B && payload[at + 1] == 0x77)) ++at;
                    if (at + 1 < payload.size()) {
                        if (std::FILE* f = std::fopen(ac3File.c_str(), "wb")) {
                            std::fwrite(payload.data() + at, 1, payload.size() - at, f);
                            std::fclose(f);
                        }
                        ac3Started[track] = true;
                    } else {
                        seen[track] = 0;  // no sync word yet: the next packet tries again
                    }
                }
            }
        } else if (ac3Started[track]) {
            const auto payload = takePayload(length);
            length = 0;
            if (ac3Handling == kDecodeAc3 && ac3) {
                sampleRate = 48000;
                int first = 1;
                const std::size_t n = ac3->decode(payload, first, ac3Out_);
                deliver(reinterpret_cast<const std::uint8_t*>(ac3Out_.data()), static_cast<int>(n),
                        *syncOffset, true);
            } else if (ac3Handling == kExportAc3) {
                if (std::FILE* f = std::fopen(ac3File.c_str(), "ab")) {
                    std::fwrite(payload.data(), 1, payload.size(), f);
                    std::fclose(f);
                }
            }
        }
    } else if (id >= 0xA0 && id <= 0xA7) {
        const int track = id - 0xA0;
        if (scan) {
            if (scanned.audioName[track].empty()) {
                scanned.audioName[track] = slotName("[%02d] LPCM audio", track);
                scanned.audioType[track] = kLpcm;
            }
        } else if (track == selectedTrack) {
            seen[track] = kLpcm;
            skip(6);  // the rest of the LPCM header
            length -= 6;
            bool play = lpcmSynced;
            if (!lpcmSynced && audioEnabled && (expectedKind == kAny || expectedKind == kLpcm)) {
                // 192 bytes of 48 kHz 16-bit stereo per millisecond.
                const std::int64_t offset = std::int64_t(audioPts - referenceVideoPts) * 192;
                lpcmOffset = std::clamp<std::int64_t>(offset, -kMaxSampleOffsetBytes, kMaxSampleOffsetBytes);
                sampleRate = 48000;
                lpcmSynced = play = true;
            }
            if (play && length > 0) {
                const auto payload = takePayload(length);
                length = 0;
                const std::size_t n = payload.size() & ~std::size_t{1};
                for (std::size_t i = 0; i < n; i += 2) {
                    swap_[i] = payload[i + 1];
                    swap_[i + 1] = payload[i];
                }
                deliver(swap_.data(), static_cast<int>(n), lpcmOffset, false);
            }
        }
    } else if (id >= 0x88 && id <= 0x8F && id - 0x88 == selectedTrack && !scan) {
        seen[id - 0x88] = kDts;  // DTS is never decoded
    } else if (id >= 0x20 && id <= 0x3F) {
        const int stream = id - 0x20;
        if (scan) {
            if (scanned.subpictureName[stream].empty())
                scanned.subpictureName[stream] = slotName("[%02d] subtitle", stream);
        } else if (subpictureStream >= 0 && stream == subpictureStream && subpictures) {
            if (subpictureBaseTime) subpictures->setBaseTime(subpictureBaseTime());
            // Handed over where it lies, in two pieces when it straddles the buffer end.
            while (length > 0 && r.status.value < DecoderStatus::kStopLimit) {
                while (r.pos >= BitReader::kBufferSize) r.refillBuffer();
                const int piece = std::min(length, BitReader::kBufferSize - r.pos);
                subpictures->append(r.buffer + r.pos, static_cast<std::size_t>(piece));
                r.pos += piece;
                length -= piece;
            }
        }
    }
    skip(length);
}

void PsReader::mpegAudioPacket(int track) {
    BitReader& r = reader_;
    int length = r.getShort();
    if (decoderMode == kScanMode) {
        if (scanned.audioName[track].empty()) {
            const auto payload = takePayload(length);
            std::string text;
            if (MpegAudioDecoder::describe(text, payload.data(), static_cast<int>(payload.size()))) {
                scanned.audioName[track] = slotName("[%02d] MPA (%s)", track, text);
                scanned.audioType[track] = kMpegAudio;
            }
        } else {
            skip(length);
        }
        return;
    }
    int b = r.getByte();
    if ((b & 0xC0) == 0x80 && (track == selectedTrack || !ignoreOtherMpegAudio)) {
        seen[track] = kMpegAudio;
        const int flags = r.getByte();
        const int headerLength = r.getByte();
        if (flags >= 0x80) {
            audioPts = readPts();
            if (timeOffset == 0) timeOffset = -audioPts;
            skip(headerLength - 5);
        } else {
            skip(headerLength);
        }
        length -= headerLength + 3;
    } else {
        // MPEG-1 packet header (an MPEG-2 header of another track lands in
        // the last case and is skipped).
        int count = 1;
        while (b == 0xFF && r.status.value < DecoderStatus::kStopLimit) {
            b = r.getByte();
            ++count;
        }
        if ((b >> 6) == 1) {
            r.getByte();
            b = r.getByte();
            count += 2;
        }
        if ((b >> 4) == 2) {
            skip(4);
            count += 4;
        } else if ((b >> 4) == 3) {
            skip(9);
            count += 9;
        } else if (b != 0x0F) {
            skip(length - count);
            return;
        }
        length -= count;
    }
    while (r.pos >= BitReader::kBufferSize) r.refillBuffer();
    // Only the selected track is decoded when other tracks are to be ignored:
    // two tracks through one decoder would only make noise.
    const bool wanted = !ignoreOtherMpegAudio || track == selectedTrack;
    if (!mpegStarted[track] && audioEnabled && wanted && mpegAudio &&
        (expectedKind == kAny || expectedKind == kMpegAudio)) {
        mpegAudio->reset();
        decodeMpegAudio(length);
        mpegStarted[track] = true;
    } else if (mpegStarted[track] && mpegAudio) {
        decodeMpegAudio(length);
    } else {
        skip(length);
    }
}

void PsReader::decodeMpegAudio(int length) {
    BitReader& r = reader_;
    while (length > 0 && r.status.value < DecoderStatus::kStopLimit) {
        while (r.pos >= BitReader::kBufferSize) r.refillBuffer();
        const int piece = std::min(length, BitReader::kBufferSize - r.pos);
        int first = 1;
        int rate = sampleRate;
        const int n = mpegAudio->decode(r.buffer + r.pos, piece, first, rate);
        if (rate > 0) sampleRate = rate;
        deliver(reinterpret_cast<const std::uint8_t*>(mpegAudio->output()), n, *syncOffset, true);
        r.pos += piece;
        length -= piece;
    }
}

void PsReader::output(const std::uint8_t* data, std::size_t bytes) {
    if (!bytes) return;
    audioBytesDelivered += static_cast<std::int64_t>(bytes);
    if (resampler && needsResampling(sampleRate, conversionMode)) resampler->push(bytes, data);
    else if (accumulator) accumulator->append(bytes, data);
}

void PsReader::deliver(const std::uint8_t* data, int bytes, std::int64_t& offset, bool syncOffset) {
    offset = std::clamp<std::int64_t>(offset, -kMaxSampleOffsetBytes, kMaxSampleOffsetBytes);
    if (offset > 0) {
        const std::int64_t frames = offset / 4;
        static constexpr std::uint8_t kSilence[4096] = {};
        for (std::int64_t left = frames * 4; left > 0; left -= 4096)
            output(kSilence, static_cast<std::size_t>(std::min<std::int64_t>(left, 4096)));
        if (syncOffset) *pairsProduced += frames;
        offset = 0;
    }
    if (bytes <= 0) return;
    if (-offset > bytes) {
        offset += bytes;  // the whole chunk is dropped
        return;
    }
    const std::int64_t kept = bytes + offset;
    output(data - offset, static_cast<std::size_t>(kept));
    if (syncOffset) *pairsProduced += kept / 4;
    offset = 0;
}

bool PsReader::resync(std::uint32_t failedLba, const std::function<bool(std::uint32_t)>& seekQuiet) {
    appendLog("Your DVD may be damaged");
    std::uint32_t lba = failedLba;
    std::int64_t lost = 0;
    for (int i = 1; i <= 20; ++i) {
        char text[96];
        std::snprintf(text, sizeof text, "Lost packets on DVD at lba %u, resync [Attemp %d]", lba, i);
        appendLog(text);
        lost += std::int64_t(i) * 512 * 2048;
        const std::uint32_t previous = lba;
        lba += static_cast<std::uint32_t>(i) * 512;
        if (lba < previous) lba = 0xFFFFFFFFu;  // past any disc: the seek fails as at the end
        if (seekQuiet(lba)) {
            addSectorRange(skipped, {failedLba, lba - 1});
            std::snprintf(text, sizeof text, "Resync sucesfully done. [%lld bytes lost].", static_cast<long long>(lost));
            appendLog(text);
            return true;
        }
        if (reader_.status.value != DecoderStatus::kReadError) {
            // Nothing readable follows: the title ends inside the damage.
            addSectorRange(skipped, {failedLba, lba - 1});
            reader_.status.value = DecoderStatus::kEndOfInput;
            std::snprintf(text, sizeof text, "Resync reached the end of the title. [%lld bytes lost].",
                          static_cast<long long>(lost));
            appendLog(text);
            return true;
        }
    }
    reportError(errorText(67));
    return false;
}

}  // namespace qorva
