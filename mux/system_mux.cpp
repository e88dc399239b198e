#include "mux/system_mux.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include "base/services.h"
#include "mux/mux_text.h"
#include "mux/scan_offsets.h"
#include "base/output_file.h"
#include "stream/bitstream_buffer.h"
#include "stream/ps_syntax.h"

namespace qorva {
namespace {

constexpr int kSectorBytes = 2324;
constexpr int kMpeg1PackHeader = 4 + ps::kMpeg1PackBytes;  // 12
constexpr int kMpeg2PackHeader = 4 + ps::kMpeg2PackBytes;  // 14, no pack stuffing
// Packet headers are padded with stuffing to a constant size, so a full
// packet always carries the same number of stream bytes: MPEG-1 video 18
// (start 6, STD buffer 2, PTS+DTS 10), audio 13 (start 6, buffer 2, PTS 5);
// MPEG-2 video 22 (start 6, flags 3, PTS+DTS 10, extension 1, P-STD 2),
// audio 17 (PTS 5 in place of 10).
constexpr int kMpeg1VideoHeader = 18;
constexpr int kMpeg1AudioHeader = 13;
constexpr int kMpeg2VideoHeader = 22;
constexpr int kMpeg2AudioHeader = 17;
// A shortfall up to this many bytes is stuffed in the header; a larger one
// becomes a padding packet, which needs at least its own 6 header bytes.
constexpr int kMaxHeaderStuffing = 6;
constexpr std::uint32_t kTicksPerSecond = 27000000;
constexpr std::uint64_t kTimeStampMask = (1ull << 33) - 1;

void put16(std::vector<std::uint8_t>& out, int v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
void putStartCode(std::vector<std::uint8_t>& out, std::uint32_t code) {
    out.insert(out.end(), {0x00, 0x00, 0x01, static_cast<std::uint8_t>(code)});
}
void putTimeStamp(std::vector<std::uint8_t>& out, int prefix, double ticks) {
    std::uint8_t b[5];
    ps::writeTimeStamp(b, prefix, static_cast<std::uint64_t>(std::floor(ticks / 300.0)) & kTimeStampMask);
    out.insert(out.end(), b, b + 5);
}

}  // namespace

void BufferModel::reset(int capacityBytes) {
    entries_.clear();
    capacity_ = capacityBytes;
    held_ = 0;
}

void BufferModel::removeUntil(double now) {
    while (!entries_.empty() && entries_.front().removalTime <= now) {
        held_ -= entries_.front().bytes;
        entries_.pop_front();
    }
}

bool BufferModel::add(std::uint32_t bytes, double removalTime) {
    try {
        entries_.push_back({bytes, removalTime});
    } catch (const std::bad_alloc&) {
        return false;
    }
    held_ += bytes;
    return true;
}

SystemMux::SystemMux() = default;

SystemMux::~SystemMux() {
    if (fd_ >= 0) ::close(fd_);
}

int SystemMux::reset(const EncoderParams& params, const std::string& fileName, BitstreamBuffer& video,
                     BitstreamBuffer& audio, const std::string& shownName) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    params_ = &params;
    cfg_ = params.mux;
    fileName_ = fileName;
    shownName_ = shownName.empty() ? fileName : shownName;
    videoBuffer_ = &video;
    audioBuffer_ = &audio;
    videoQueue_.clear();
    audioQueue_.clear();
    video_ = {};
    audio_ = {};
    videoUnitsTaken_ = 0;
    started_ = ended_ = false;
    timing_ = {};
    scr_ = 0;
    sector_ = 0;
    videoUnderflows_ = audioUnderflows_ = 0;
    systemHeadersWritten_ = 0;
    paddingRun_ = 0;
    endResult_ = 0;
    writeBuffer_.clear();
    writeBuffer_.shrink_to_fit();
    writeFill_ = 0;
    bytesWritten_ = 0;
    iPictureSectors_.clear();
    return 1;
}

int SystemMux::pushVideoUnit(std::uint32_t length, int pictureType, ClockValue dts, ClockValue pts) {
    if (videoQueue_.size() >= kQueueCapacity) {
        reportError(
            "Video unit buffer full.\nCheck rate ctrl padd min and start.\nOr increase Audio Bitrate.\nOr decrease "
            "Video Bitrate.\n");
        return 0;
    }
    videoQueue_.push_back({length, pictureType, dts, pts});
    return 1;
}

int SystemMux::pushAudioUnit(std::uint32_t length, ClockValue pts) {
    if (audioQueue_.size() >= kQueueCapacity) {
        reportError(
            "Audio unit buffer full.\nCheck rate ctrl padd min and start.\nOr increase Video Bitrate.\nOr decrease "
            "Audio Bitrate.\n");
        return 0;
    }
    audioQueue_.push_back({length, pts});
    return 1;
}

std::uint64_t SystemMux::queuedVideoBytes() const {
    std::uint64_t sum = 0;
    for (const VideoUnit& u : videoQueue_) sum += u.length;
    return sum;
}

std::uint64_t SystemMux::queuedAudioBytes() const {
    std::uint64_t sum = 0;
    for (const AudioUnit& u : audioQueue_) sum += u.length;
    return sum;
}

bool SystemMux::takeNextVideo() {
    video_ = {};
    if (videoQueue_.empty()) return false;
    const VideoUnit u = videoQueue_.front();
    videoQueue_.pop_front();
    video_.present = true;
    video_.beginsAtNextPacket = true;
    video_.remaining = u.length;
    video_.type = u.type;
    video_.dts = u.DTS.ticks() + timing_.videoDelay;
    video_.pts = u.PTS.ticks() + timing_.videoDelay;
    ++videoUnitsTaken_;
    return true;
}

bool SystemMux::takeNextAudio() {
    audio_ = {};
    if (audioQueue_.empty()) return false;
    const AudioUnit u = audioQueue_.front();
    audioQueue_.pop_front();
    audio_.present = true;
    audio_.beginsAtNextPacket = true;
    audio_.remaining = u.length;
    audio_.pts = audio_.dts = u.PTS.ticks() + timing_.audioDelay;
    return true;
}

MuxTiming SystemMux::rates(const EncoderParams& params) {
    const MuxConfig& cfg = params.mux;
    const bool mpeg2 = cfg.mpeg2();
    MuxTiming t;
    t.P = kSectorBytes - (mpeg2 ? kMpeg2PackHeader + kMpeg2VideoHeader : kMpeg1PackHeader + kMpeg1VideoHeader);
    t.A = mpeg2 ? kSectorBytes - kMpeg2PackHeader - kMpeg2AudioHeader
                : kSectorBytes - kMpeg1PackHeader - kMpeg1AudioHeader - cfg.audioZeroBytes;
    const double videoRate = std::trunc(params.bitRate * 0.125);
    const double audioRate = params.audioBitRateKbps() * 125.0;
    const double needed = std::ceil(double(kSectorBytes) / t.P * (videoRate + audioRate));
    t.muxRate = static_cast<int>(std::ceil(needed * cfg.muxRateFactor * 0.02));
    t.sectorsPerSecond = std::max(1, static_cast<int>(t.muxRate * 50.0 / kSectorBytes));
    t.T = double(kTicksPerSecond) / t.sectorsPerSecond;
    return t;
}

int SystemMux::start() {
    started_ = true;
    fd_ = ::open(fileName_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        reportError(mux::format("MPEGEnc: Unable to open program file %s.", shownName_.c_str()) + "\n" +
                    cannotWrite(shownName_));
        ended_ = true;
        return 0;
    }
    if (audioQueue_.empty() || videoQueue_.empty()) {
        reportError(audioQueue_.empty() ? "MPEGEnc: Unable to get first audio info."
                                        : "MPEGEnc: Unable to get first video units.");
        abandon();
        return 0;
    }
    try {
        writeBuffer_.resize(kWriteBufferBytes);
    } catch (const std::bad_alloc&) {
        reportError("MPEGEnc: Unable to allocate memory for queue_buffer.");
        abandon();
        return 0;
    }

    timing_ = rates(*params_);
    MuxTiming& t = timing_;
    const double R = t.muxRate * 50.0;
    t.startScr = cfg_.startDelaySectors * t.T;
    // A delay configured as 0 is the time the first video and audio units
    // take to arrive at the multiplex rate.
    const double firstUnits = std::ceil((double(videoQueue_.front().length) / t.P +
                                         double(audioQueue_.front().length) / t.A) *
                                        kSectorBytes / R * kTicksPerSecond);
    t.videoDelay = (cfg_.videoDelayMs ? cfg_.videoDelayMs * 27000.0 : firstUnits) + t.startScr;
    t.audioDelay = (cfg_.audioDelayMs ? cfg_.audioDelayMs * 27000.0 : firstUnits) + t.startScr;

    scr_ = t.startScr;
    sector_ = 0;
    takeNextVideo();
    takeNextAudio();
    videoModel_.reset(cfg_.videoBufferBytes());
    audioModel_.reset(cfg_.audioBufferBytes());
    videoBufferField_ = audioBufferField_ = true;
    firstSectors_ = true;
    systemHeadersWritten_ = 0;
    return 1;
}

int SystemMux::pump() {
    if (ended_) return 0;
    if (!started_ && !start()) return 0;
    while (queuedVideoBytes() > std::uint64_t(timing_.P) && queuedAudioBytes() > std::uint64_t(timing_.A)) {
        if (step(false) != StepResult::Written) return 0;
    }
    return 1;
}

void SystemMux::appendTrailingBytes() {
    // Bytes the encoders wrote after announcing their last unit (a sequence
    // end code) travel with that last unit; bytes still in a bit accumulator
    // are stored first, since nothing follows them any more.
    struct Side {
        BitstreamBuffer* buffer;
        std::uint64_t announced;
        std::uint32_t* last;
    };
    std::uint64_t video = queuedVideoBytes() + (video_.present ? video_.remaining : 0);
    std::uint64_t audio = queuedAudioBytes() + (audio_.present ? audio_.remaining : 0);
    const Side sides[] = {
        {videoBuffer_, video,
         !videoQueue_.empty() ? &videoQueue_.back().length : video_.present ? &video_.remaining : nullptr},
        {audioBuffer_, audio,
         !audioQueue_.empty() ? &audioQueue_.back().length : audio_.present ? &audio_.remaining : nullptr},
    };
    for (const Side& s : sides) {
        s.buffer->flush();
        if (s.last && s.buffer->heldBytes() > s.announced)
            *s.last += static_cast<std::uint32_t>(s.buffer->heldBytes() - s.announced);
    }
}

int SystemMux::finish() {
    if (ended_) return 0;
    if (!started_ && !start()) return 0;
    appendTrailingBytes();
    while (!videoQueue_.empty() || !audioQueue_.empty() || video_.present || audio_.present) {
        const StepResult r = step(true);
        if (r == StepResult::Failed) return 0;
        if (r == StepResult::Ended) return endResult_;
    }
    traceLine(mux::format("Reached end of data at sector %d", static_cast<int>(sector_)));
    return endStream();
}

void SystemMux::checkUnderflow(Stream s, const Current& c) {
    if (s == Stream::Audio) {
        if (scr_ > c.pts) ++audioUnderflows_;
        return;
    }
    const bool b = c.type == kBPicture;
    const double stamp = b ? c.pts : c.dts;
    if (scr_ > stamp) {
        ++videoUnderflows_;
        traceLine(mux::format(b ? "video PTS underflow at pack %u diff=%d fr=%d"
                                : "video DTS underflow at pack %u diff=%d fr=%d",
                              sector_, static_cast<int>(scr_ - stamp), static_cast<int>(videoUnitsTaken_)));
    }
}

SystemMux::StepResult SystemMux::step(bool draining) {
    const MuxTiming& t = timing_;
    // Units queued after their stream had run dry become current again.
    if (!video_.present) takeNextVideo();
    if (!audio_.present) takeNextAudio();
    if (sector_ > 0) scr_ += t.T;
    videoModel_.removeUntil(scr_);
    audioModel_.removeUntil(scr_);
    const double lookAhead = scr_ + 2 * t.T;
    const bool audioDue = audio_.present && audio_.pts < lookAhead;
    const bool videoDue = video_.present && video_.dts < lookAhead;

    bool ok;
    bool end = false;
    if (firstSectors_) {
        ok = writeSystemHeaderSector();
    } else {
        const bool videoRoom = videoModel_.space() >= t.P;
        const bool audioRoom = audioModel_.space() >= t.A;
        // In the fourth VCD sector audio goes first, so the first audio
        // packet is not held back behind a run of video.
        const bool videoFirst = !(cfg_.StreamKind == kStreamVcd && sector_ == 3);
        const std::uint32_t paddingBefore = paddingRun_;
        paddingRun_ = 0;
        if (videoFirst && videoRoom && video_.present && !(audioDue && audio_.present)) {
            ok = writeStreamSector(Stream::Video);
        } else if (audioRoom && audio_.present && !(videoDue && video_.present)) {
            ok = writeStreamSector(Stream::Audio);
        } else if (audioRoom && audio_.present && audioDue) {
            ok = writeStreamSector(Stream::Audio);
        } else if (videoRoom && video_.present && videoDue) {
            ok = writeStreamSector(Stream::Video);
        } else {
            ok = writePaddingSector();
            // While draining, padding lets the buffers empty until the other
            // stream's last units fit; otherwise a missing stream ends it.
            // A minute of nothing but padding means time stamps that will
            // never come due: the stream ends rather than grow without data.
            paddingRun_ = paddingBefore + 1;
            end = draining ? (!video_.present && !audio_.present) || paddingRun_ > 60u * static_cast<std::uint32_t>(t.sectorsPerSecond)
                           : !video_.present || !audio_.present;
        }
    }
    if (!ok) {
        abandon();
        return StepResult::Failed;
    }
    ++sector_;
    if (end) {
        traceLine(mux::format("Reached end of data at sector %d", static_cast<int>(sector_)));
        endResult_ = endStream();
        return StepResult::Ended;
    }
    return StepResult::Written;
}

void SystemMux::packHeader(std::vector<std::uint8_t>& out) const {
    putStartCode(out, ps::kPackStartCode);
    const std::uint64_t base = static_cast<std::uint64_t>(std::floor(scr_ / 300.0)) & kTimeStampMask;
    std::uint8_t b[6];
    if (cfg_.mpeg2()) {
        ps::writeMpeg2Scr(b, base, static_cast<int>(static_cast<std::uint64_t>(std::floor(scr_)) % 300));
        out.insert(out.end(), b, b + 6);
        ps::writeMpeg2MuxRate(b, static_cast<std::uint32_t>(timing_.muxRate));
        out.insert(out.end(), b, b + 3);
        out.push_back(0xF8);  // reserved '11111', no pack stuffing
    } else {
        ps::writeTimeStamp(b, ps::kPtsOnlyPrefix, base);  // SCR carries the '0010' prefix
        out.insert(out.end(), b, b + 5);
        ps::writeMpeg1MuxRate(b, static_cast<std::uint32_t>(timing_.muxRate));
        out.insert(out.end(), b, b + 3);
    }
}

void SystemMux::systemHeader(std::vector<std::uint8_t>& out, bool video, bool audio) const {
    putStartCode(out, ps::kSystemHeaderCode);
    put16(out, 6 + 3 * (int(video) + int(audio)));
    std::uint8_t rate[3];
    ps::writeMpeg1MuxRate(rate, static_cast<std::uint32_t>(timing_.muxRate));
    out.insert(out.end(), rate, rate + 3);
    const int csps = cfg_.mpeg2() ? 0 : 1;
    out.push_back(static_cast<std::uint8_t>((int(audio) << 2) | csps));  // audio_bound, fixed_flag 0, CSPS
    out.push_back(static_cast<std::uint8_t>(0x80 | 0x40 | 0x20 | int(video)));  // locks, marker, video_bound
    out.push_back(cfg_.mpeg2() ? 0x7F : 0xFF);
    if (video) {
        out.push_back(static_cast<std::uint8_t>(ps::kFirstVideoStream));
        out.push_back(static_cast<std::uint8_t>(0xC0 | (cfg_.videoBufferScale << 5) | (cfg_.videoBufferSize >> 8)));
        out.push_back(static_cast<std::uint8_t>(cfg_.videoBufferSize));
    }
    if (audio) {
        out.push_back(static_cast<std::uint8_t>(ps::kFirstAudioStream));
        out.push_back(static_cast<std::uint8_t>(0xC0 | (cfg_.audioBufferScale << 5) | (cfg_.audioBufferSize >> 8)));
        out.push_back(static_cast<std::uint8_t>(cfg_.audioBufferSize));
    }
}

void SystemMux::paddingPacket(std::vector<std::uint8_t>& out, int totalBytes) const {
    putStartCode(out, static_cast<std::uint32_t>(ps::kPaddingStream));
    const int body = totalBytes - ps::kPacketStartBytes;
    put16(out, body);
    if (body <= 0) return;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(body), 0xFF);
    if (!cfg_.mpeg2()) out[at] = ps::kMpeg1NoTimeStamps;
}

bool SystemMux::writeSystemHeaderSector() {
    std::vector<std::uint8_t> s;
    s.reserve(kSectorBytes);
    packHeader(s);
    int zeros = 0;
    if (cfg_.systemHeaderSectors == 1) {
        systemHeader(s, true, true);
    } else if (systemHeadersWritten_ % 2 == 0) {
        systemHeader(s, true, false);
    } else {
        systemHeader(s, false, true);
        zeros = cfg_.audioZeroBytes;  // laid out like an audio sector
    }
    paddingPacket(s, kSectorBytes - static_cast<int>(s.size()) - zeros);
    s.resize(kSectorBytes, 0);
    if (++systemHeadersWritten_ >= cfg_.systemHeaderSectors) firstSectors_ = false;
    return emit(s, "MPEGEnc: Unable to write to output file.");
}

bool SystemMux::writePaddingSector() {
    std::vector<std::uint8_t> s;
    s.reserve(kSectorBytes);
    packHeader(s);
    paddingPacket(s, kSectorBytes - static_cast<int>(s.size()));
    return emit(s, "MPEGEnc: Unable to write to output file.");
}

bool SystemMux::writeStreamSector(Stream which) {
    const bool video = which == Stream::Video;
    const bool mpeg2 = cfg_.mpeg2();
    Current& cur = video ? video_ : audio_;
    BufferModel& model = video ? videoModel_ : audioModel_;
    BitstreamBuffer& es = video ? *videoBuffer_ : *audioBuffer_;
    const std::uint32_t capacity = static_cast<std::uint32_t>(video ? timing_.P : timing_.A);

    // The time stamps are those of the first unit that begins in this packet.
    bool stamped = false;
    int stampedType = kIPicture;
    double stampPts = 0, stampDts = 0;
    auto stampWith = [&](const Current& c) -> bool {
        stamped = true;
        stampedType = c.type;
        stampPts = c.pts;
        stampDts = c.dts;
        checkUnderflow(which, c);
        if (video && cfg_.keepIPictureList && c.type == kIPicture) {
            try {
                iPictureSectors_.push_back(sector_);
            } catch (const std::bad_alloc&) {
                reportError(mux::format("Unable to write to SVCD temporary file %s.", (fileName_ + "svcd").c_str()));
                return false;
            }
        }
        return true;
    };
    if (cur.beginsAtNextPacket && !stampWith(cur)) return false;

    std::uint32_t bytes = 0;
    while (cur.present && bytes < capacity) {
        const std::uint32_t take = std::min(cur.remaining, capacity - bytes);
        if (take > 0 && !model.add(take, video ? cur.dts : cur.pts)) {
            reportError("MPEGEnc: Unable to allocate memory for queue_buffer.");
            return false;
        }
        bytes += take;
        cur.remaining -= take;
        cur.beginsAtNextPacket = false;
        if (cur.remaining > 0) break;  // the unit continues in a later packet
        if (!(video ? takeNextVideo() : takeNextAudio())) break;
        if (bytes == capacity) break;  // the next unit begins the next packet
        if (video && cfg_.iPictureBeginsPacket && cur.type == kIPicture) break;
        cur.beginsAtNextPacket = false;
        if (!stamped && !stampWith(cur)) return false;
    }

    // A buffer that holds fewer bytes than the units announce gives what it has.
    const std::uint32_t data = static_cast<std::uint32_t>(std::min<std::size_t>(bytes, es.heldBytes()));
    const int shortfall = static_cast<int>(capacity - data);
    const int stuffing = shortfall <= kMaxHeaderStuffing ? shortfall : 0;
    const bool bufferField = video ? videoBufferField_ : audioBufferField_;
    const bool withDts = stamped && video && stampedType != kBPicture;
    const int streamId = video ? ps::kFirstVideoStream : ps::kFirstAudioStream;

    std::vector<std::uint8_t> s;
    s.reserve(kSectorBytes);
    packHeader(s);
    const std::size_t packetStart = s.size();
    putStartCode(s, static_cast<std::uint32_t>(streamId));
    put16(s, 0);  // packet length, filled in below
    if (mpeg2) {
        const int headerData = (video ? kMpeg2VideoHeader : kMpeg2AudioHeader) - 9 + stuffing;
        s.push_back(0x81);  // '10', not scrambled, no priority or alignment flags, original_or_copy 1
        s.push_back(static_cast<std::uint8_t>((stamped ? ps::kPtsFlag : 0) | (withDts ? ps::kDtsFlag : 0) |
                                              (bufferField ? 1 : 0)));
        s.push_back(static_cast<std::uint8_t>(headerData));
        const std::size_t dataStart = s.size();
        if (stamped) putTimeStamp(s, withDts ? ps::kPtsOfPairPrefix : ps::kPtsOnlyPrefix, stampPts);
        if (withDts) putTimeStamp(s, ps::kDtsOfPairPrefix, stampDts);
        if (bufferField) {
            const int scale = video ? cfg_.videoBufferScale : cfg_.audioBufferScale;
            const int size = video ? cfg_.videoBufferSize : cfg_.audioBufferSize;
            s.push_back(ps::kPesExtensionPstdOnly);
            s.push_back(static_cast<std::uint8_t>(ps::kStdBufferPrefix | (scale << 5) | (size >> 8)));
            s.push_back(static_cast<std::uint8_t>(size));
        }
        s.resize(dataStart + static_cast<std::size_t>(headerData), 0xFF);
    } else {
        const int timeBytes = !stamped ? 1 : withDts ? 10 : 5;
        const int fixed = video ? kMpeg1VideoHeader : kMpeg1AudioHeader;
        const int stuff = fixed - ps::kPacketStartBytes - (bufferField ? 2 : 0) - timeBytes + stuffing;
        s.insert(s.end(), static_cast<std::size_t>(stuff), 0xFF);
        if (bufferField) {
            const int scale = video ? cfg_.videoBufferScale : cfg_.audioBufferScale;
            const int size = video ? cfg_.videoBufferSize : cfg_.audioBufferSize;
            s.push_back(static_cast<std::uint8_t>(ps::kStdBufferPrefix | (scale << 5) | (size >> 8)));
            s.push_back(static_cast<std::uint8_t>(size));
        }
        if (!stamped) s.push_back(ps::kMpeg1NoTimeStamps);
        if (stamped) putTimeStamp(s, withDts ? ps::kPtsOfPairPrefix : ps::kPtsOnlyPrefix, stampPts);
        if (withDts) putTimeStamp(s, ps::kDtsOfPairPrefix, stampDts);
    }
    const auto held = es.held();
    s.insert(s.end(), held.begin(), held.begin() + data);
    es.removeFront(data);
    const std::size_t packetLength = s.size() - packetStart - ps::kPacketStartBytes;
    s[packetStart + 4] = static_cast<std::uint8_t>(packetLength >> 8);
    s[packetStart + 5] = static_cast<std::uint8_t>(packetLength);
    if (shortfall > kMaxHeaderStuffing) paddingPacket(s, shortfall);
    if (!video) s.insert(s.end(), static_cast<std::size_t>(cfg_.audioZeroBytes), 0);

    if (!cfg_.bufferFieldEveryPacket) (video ? videoBufferField_ : audioBufferField_) = false;
    return emit(s, video ? "MPEGEnc: Unable to write to output file." : "Unable to write to output file.");
}

bool SystemMux::emit(const std::vector<std::uint8_t>& sector, const char* failure) {
    if (writeFill_ + sector.size() > writeBuffer_.size() && !flushOutput()) {
        // The engine's own text, then which file and what the system said.
        reportError(std::string(failure) + "\n" + cannotWrite(shownName_));
        return false;
    }
    std::memcpy(writeBuffer_.data() + writeFill_, sector.data(), sector.size());
    writeFill_ += sector.size();
    bytesWritten_ += sector.size();
    return true;
}

bool SystemMux::flushOutput() {
    std::size_t done = 0;
    while (done < writeFill_) {
        const ssize_t n = ::write(fd_, writeBuffer_.data() + done, writeFill_ - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    writeFill_ = 0;
    return true;
}

void SystemMux::abandon() {
    // The file keeps what was written; it is closed so nothing leaks when
    // the caller stops using the multiplexer after a failure.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ended_ = true;
}

int SystemMux::endStream() {
    ended_ = true;
    const std::string lastFailure = mux::format("MPEGEnc: Unable to write to program file %s.", shownName_.c_str());
    scr_ += timing_.T;
    std::vector<std::uint8_t> s;
    s.reserve(kSectorBytes);
    packHeader(s);
    paddingPacket(s, kSectorBytes - static_cast<int>(s.size()) - 4);
    putStartCode(s, ps::kProgramEndCode);
    if (!emit(s, lastFailure.c_str())) {
        abandon();
        return 0;
    }
    if (!flushOutput()) {
        reportError(lastFailure);
        abandon();
        return 0;
    }
    int result = 1;
    if (cfg_.keepIPictureList) {
        if (::fsync(fd_) != 0) {
            reportError(mux::format("Unable to flush the buffers of program file %s.", shownName_.c_str()));
            result = 0;
        } else {
            const off_t end = ::lseek(fd_, 0, SEEK_CUR);
            if (end < 0 || ::ftruncate(fd_, end) != 0) {
                reportError(mux::format("Unable to set the end of file for program file %s.", shownName_.c_str()));
                result = 0;
            } else {
                result = writeScanOffsets(fd_, fileName_, iPictureSectors_, params_->frameRate, params_->pulldown != 0);
            }
        }
    }
    ::close(fd_);
    fd_ = -1;

    if (videoUnderflows_) {
        noteWarning(mux::format(" %u video underflows", videoUnderflows_));
        noteWarning("Try adjusting padding start or max to avoid");
        noteWarning("or you can also increase the mux rate or video_bitrate.");
    }
    if (audioUnderflows_) noteWarning(mux::format(" %u audio underflows", audioUnderflows_));
    if (videoUnderflows_ || audioUnderflows_) {
        noteWarning("The resulting file may not play back correctly.");
        traceLine("    Try reducing the video bitrate or increasing the video and");
        traceLine("    audio startup delays.");
    }
    traceLine(mux::format("  %d packets written.", static_cast<int>(sector_ + 1)));
    traceLine("Finished multiplexing");
    writeBuffer_.clear();
    writeBuffer_.shrink_to_fit();
    videoModel_.reset(0);
    audioModel_.reset(0);
    return result;
}

}  // namespace qorva
