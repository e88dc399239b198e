#pragma once
// The bottom of the decoder: the 4096-byte read buffer filled from the input,
// and the bit buffer through which the video decoder reads its elementary
// stream. In a program stream the refill asks the packet walker for the next
// video packet whenever the current payload is used up.
#include <cstdint>
#include <cstring>
#include <span>

namespace qorva {

// Decoder-wide status word: below 50 the decoder runs (1-49 are soft errors
// inside a slice), 100 stopped on an error, 101 end of input, 102 read error.
struct DecoderStatus {
    static constexpr int kRunning = 0;
    static constexpr int kBadCoefficient = 1;
    static constexpr int kBadMacroblockType = 2;
    static constexpr int kBadCodedBlockPattern = 3;
    static constexpr int kBadAddressIncrement = 4;
    static constexpr int kBadMotionType = 5;
    static constexpr int kBadMotionCode = 10;
    static constexpr int kStopLimit = 50;
    static constexpr int kNoPicture = 100;
    static constexpr int kEndOfInput = 101;
    static constexpr int kReadError = 102;
    int value = 0;
};

// Where the read buffer comes from (the sector reader, a file, memory).
class ReadSource {
public:
    virtual ~ReadSource() = default;
    // Fills up to `size` bytes; returns the count, 0 at the end, -1 on a
    // read error. A short count is padded with zeros by the caller.
    virtual int read(std::uint8_t* dst, int size) = 0;
};

// A ReadSource over bytes in memory (elementary streams in tests, fuzzing).
class MemorySource : public ReadSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> data) : data_(data) {}
    int read(std::uint8_t* dst, int size) override;

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

// Implemented by the packet walker; called when the video payload runs out.
class VideoPacketSource {
public:
    virtual ~VideoPacketSource() = default;
    virtual void nextVideoPacket() = 0;
};

class BitReader {
public:
    static constexpr int kBufferSize = 4096;

    void setSource(ReadSource* source) { source_ = source; }
    void setPacketSource(VideoPacketSource* packets) { packets_ = packets; }

    // Starts reading: the first access refills the buffer. In a system
    // stream the bytes come from video packets only.
    void init();

    // Small enough to be inlined where the syntax is read; counts above 24
    // take the out-of-line way.
    std::uint32_t getBits(int n) {
        if (n > 24) [[unlikely]]
            return getLong(n);
        const std::uint32_t v = static_cast<std::uint32_t>(cache_ >> (64 - n));
        cache_ <<= n;
        bits_ -= n;
        topUp();
        return v;
    }
    void flushBits(int n) {
        if (n > 24) [[unlikely]] {
            flushLong(n);
            return;
        }
        cache_ <<= n;
        bits_ -= n;
        topUp();
    }
    // The next 32 bits without consuming them (bits beyond those loaded read as 0).
    std::uint32_t showBits32() const { return static_cast<std::uint32_t>(cache_ >> 32); }
    std::uint32_t showBits(int n) const { return static_cast<std::uint32_t>(cache_ >> (64 - n)); }
    std::uint32_t getBits32() { return getBits(32); }
    void flushBits32() { flushBits(32); }
    // Byte-aligns, then skips bytes until the next 32 bits start with 00 00 01.
    void nextStartCode();

    // Bytes straight from the read buffer, bypassing the bit buffer (packet parser).
    int getByte() {
        while (pos >= kBufferSize) refillBuffer();
        return buffer[pos++];
    }
    int getShort() {
        const int high = getByte();
        return (high << 8) | getByte();
    }
    void skipBytes(int n) { pos += n; }

    // The hottest loops work on a copy of the bit buffer and the read
    // position held in registers, and hand it back before any other call on
    // the reader. Inside the current payload the copy loads four bytes at a
    // time (up to 56 bits held); restore gives back the whole bytes beyond
    // what the bit buffer holds, so the reader's state, and where the packet
    // walker is asked for the next packet, stay as with the ordinary reads.
    struct Local {
        std::uint64_t cache;
        int bits;  // 25..56 valid
        int pos;
        int limit;
        std::uint32_t show32() const { return static_cast<std::uint32_t>(cache >> 32); }
    };
    Local local() const { return {cache_, bits_, pos, limit_}; }
    void restore(const Local& l) {
        cache_ = l.cache;
        bits_ = l.bits;
        pos = l.pos;
        if (bits_ > 32) {
            const int extra = (bits_ - 25) >> 3;
            bits_ -= 8 * extra;
            pos -= extra;
            cache_ &= ~std::uint64_t{0} << (64 - bits_);
        }
    }
    void flush(Local& l, int n) {  // n <= 24
        l.cache <<= n;
        l.bits -= n;
        if (l.bits > 24) return;
        if (l.pos + 4 <= l.limit) {
            const std::uint8_t* p = buffer + l.pos;
            const std::uint32_t next = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                                       (std::uint32_t{p[2]} << 8) | p[3];
            l.cache |= static_cast<std::uint64_t>(next) << (32 - l.bits);
            l.pos += 4;
            l.bits += 32;
            return;
        }
        restore(l);
        topUp();
        l = local();
    }
    // The eight bytes at `at` as one big-endian number, for loops that keep
    // their own bit buffer (needs at + 8 <= the local limit).
    std::uint64_t load8(int at) const {
        std::uint64_t v;
        std::memcpy(&v, buffer + at, 8);
        return __builtin_bswap64(v);
    }
    std::uint32_t get(Local& l, int n) {  // 1 <= n <= 24
        const std::uint32_t v = static_cast<std::uint32_t>(l.cache >> (64 - n));
        flush(l, n);
        return v;
    }

    // Reads the next 4096 bytes; moves the read pointer and the payload end back.
    void refillBuffer();
    // Bits consumed since init (for tests and diagnostics).
    std::uint64_t bytesRead() const { return totalRead_; }

    DecoderStatus status;
    bool systemStream = false;
    // Read buffer state shared with the packet walker. pos may stand past
    // the buffer end; the next refill moves it back by 4096.
    alignas(16) std::uint8_t buffer[kBufferSize + 16] = {};
    int pos = kBufferSize;
    int payloadEnd = kBufferSize;
    int lastReadCount = 0;
    // Grows each time the stream jumps over data that could not be read
    // (the demultiplexer counts it at the first pack after the gap): a slice
    // that sees it change ends, so bytes from after the gap are not decoded
    // as the rest of a slice from before it.
    int discontinuities = 0;
    int firstVobId = -1;

private:
    // The bytes that bring 1..24 valid bits back to 25..32, in one load:
    // the same bytes, and as many, as loading them one at a time while the
    // count is at most 24. Needs pos + 3 <= limit_ (the buffer's padding
    // covers the fourth byte read).
    void loadBytes(std::uint64_t& cache, int& bits) {
        const int count = (32 - bits) >> 3;
        const std::uint8_t* p = buffer + pos;
        const std::uint32_t next = ((std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                                    (std::uint32_t{p[2]} << 8) | p[3]) >>
                                   (32 - 8 * count);
        cache |= static_cast<std::uint64_t>(next) << (64 - bits - 8 * count);
        pos += count;
        bits += 8 * count;
    }
    void topUp() {
        if (bits_ > 24) return;
        if (pos + 3 <= limit_) [[likely]] {
            loadBytes(cache_, bits_);
            return;
        }
        topUpSlowly();
    }
    void topUpSlowly();
    std::uint32_t getLong(int n);
    void flushLong(int n);
    void loadSlow();
    void updateLimit();

    ReadSource* source_ = nullptr;
    VideoPacketSource* packets_ = nullptr;
    std::uint64_t cache_ = 0;  // next bits at the top; bits_ of them valid (25..32)
    int bits_ = 0;
    int limit_ = 0;  // pos may advance through the fast path while below this
    std::uint64_t totalRead_ = 0;
    // The input ended (or failed) while bits were being loaded: what remains
    // in the bit buffer is read first, then endStatus_ is raised.
    bool ended_ = false;
    int endStatus_ = 0;
    int phantomBits_ = 0;  // zero bits loaded past the end
};

}  // namespace qorva
