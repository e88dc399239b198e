#pragma once
// Bounded readers over outside data (IFO and UDF structures, AC3 and MPEG
// audio frames): reads past the end give zeros and record the overrun, so a
// parser reads a whole structure and checks once.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace qorva {

class SpanReader {
public:
    explicit SpanReader(std::span<const std::uint8_t> data) : data_(data) {}

    std::size_t size() const { return data_.size(); }
    bool overrun() const { return overrun_; }
    // True when [offset, offset + length) lies inside the data (no record).
    bool contains(std::uint64_t offset, std::uint64_t length) const {
        return offset <= data_.size() && length <= data_.size() - offset;
    }

    std::uint8_t u8(std::uint64_t at) {
        if (at >= data_.size()) { overrun_ = true; return 0; }
        return data_[at];
    }
    // Big-endian (IFO).
    std::uint16_t be16(std::uint64_t at) { return static_cast<std::uint16_t>(u8(at) << 8 | u8(at + 1)); }
    std::uint32_t be32(std::uint64_t at) {
        return static_cast<std::uint32_t>(be16(at)) << 16 | be16(at + 2);
    }
    // Little-endian (UDF).
    std::uint16_t le16(std::uint64_t at) { return static_cast<std::uint16_t>(u8(at) | u8(at + 1) << 8); }
    std::uint32_t le32(std::uint64_t at) {
        return le16(at) | static_cast<std::uint32_t>(le16(at + 2)) << 16;
    }
    std::uint64_t le64(std::uint64_t at) {
        return le32(at) | static_cast<std::uint64_t>(le32(at + 4)) << 32;
    }

private:
    std::span<const std::uint8_t> data_;
    bool overrun_ = false;
};

// Fields most significant bit first through a 64-bit cache. The cache is
// refilled eight bytes at a time while they lie inside the data and byte by
// byte (zeros past the end) near it, so it never reads outside the span.
// The reader is a small value: hot loops copy it into locals and assign it
// back when they are done.
class SpanBitReader {
public:
    explicit SpanBitReader(std::span<const std::uint8_t> data, std::size_t startBit = 0)
        : data_(data.data()), bytes_(data.size()) {
        seek(startBit);
    }

    // n = 0..32 bits.
    std::uint32_t get(int n) {
        if (avail_ < n) refill();
        // (cache >> 1) >> (63 - n) is cache >> (64 - n) without the undefined
        // shift by 64 when n is 0.
        const auto v = static_cast<std::uint32_t>((cache_ >> 1) >> (63 - n));
        cache_ <<= n;
        avail_ -= n;
        return v;
    }
    void skip(std::size_t n) { seek(position() + n); }
    void seek(std::size_t bit) {
        next_ = bit >> 3;
        cache_ = 0;
        avail_ = 0;
        if (bit & 7) get(static_cast<int>(bit & 7));
    }
    // Bits consumed from the start of the data.
    std::size_t position() const { return next_ * 8 - static_cast<std::size_t>(avail_); }
    // True once a read went past the end (the values it gave were zeros there).
    bool overrun() const { return position() > bytes_ * 8; }

private:
    void refill() {
        std::uint64_t w = 0;
        if (next_ + 8 <= bytes_) {
            std::memcpy(&w, data_ + next_, 8);
            if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
        } else {
            for (std::size_t i = 0; i < 8 && next_ + i < bytes_; ++i)
                w |= static_cast<std::uint64_t>(data_[next_ + i]) << (56 - 8 * i);
        }
        cache_ |= w >> avail_;
        const int k = (63 - avail_) >> 3;  // whole bytes taken in
        next_ += static_cast<std::size_t>(k);
        avail_ += 8 * k;
    }

    const std::uint8_t* data_;
    std::size_t bytes_;
    std::size_t next_ = 0;     // next byte to load into the cache
    std::uint64_t cache_ = 0;  // the next avail_ bits at the top
    int avail_ = 0;
};

}  // namespace qorva
