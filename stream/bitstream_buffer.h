#pragma once
// The in-memory elementary-stream buffer the encoders write bits into and the
// multiplexer drains from the front. Bits are gathered most significant first
// in a 32-bit accumulator and stored four bytes at a time.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qorva {

class BitstreamBuffer {
public:
    static constexpr std::size_t kCapacity = 1048576;

    // Allocates the storage and starts empty, with a total-bits count of 0.
    void open();
    // Frees the storage.
    void close();

    // Puts the low n bits of value (n = 1..32; value must fit in n bits).
    void put(std::uint32_t value, int n) {
        total_ += n;
        pending_ += n;
        if (pending_ <= 32) {
            accumulator_ |= value << (32 - pending_);
            return;
        }
        if (pending_ != 64) accumulator_ |= value >> (pending_ - 32);
        storeWord(accumulator_);
        accumulator_ = pending_ == 64 ? value : value << (64 - pending_);
        pending_ -= 32;
    }
    // Zero bits up to the next byte boundary (none when already aligned).
    void align() {
        if (pending_ % 8) put(0, 8 - pending_ % 8);
    }
    // Byte-aligns and stores the pending whole bytes, so every bit put so far
    // can be taken from the front.
    void flush();

    // Bytes of the stream written since open: ceil(total bits / 8).
    std::int64_t byteCount() const { return (total_ + 7) / 8; }
    std::int64_t totalBits() const { return total_; }
    // Set when a store found the buffer full; nothing is stored after it.
    bool overflowed() const { return overflow_; }

    // The stored bytes not yet taken, oldest first.
    std::span<const std::uint8_t> held() const { return {data_.data() + front_, position_ - front_}; }
    std::size_t heldBytes() const { return position_ - front_; }
    // Removes n bytes (at most heldBytes()) from the front.
    void removeFront(std::size_t n);

private:
    void storeWord(std::uint32_t word);
    void storeByte(std::uint8_t byte);

    std::vector<std::uint8_t> data_;
    std::size_t front_ = 0;     // first byte not yet taken
    std::size_t position_ = 0;  // end of the stored bytes
    std::uint32_t accumulator_ = 0;  // pending bits, left-aligned
    int pending_ = 0;                // bits in the accumulator, 0..32
    std::int64_t total_ = 0;
    bool overflow_ = false;
};

}  // namespace qorva
