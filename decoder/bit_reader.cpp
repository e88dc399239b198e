#include "decoder/bit_reader.h"

#include <algorithm>
#include <cstring>

namespace qorva {

int MemorySource::read(std::uint8_t* dst, int size) {
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), data_.size() - pos_);
    if (n) std::memcpy(dst, data_.data() + pos_, n);
    pos_ += n;
    return static_cast<int>(n);
}

void BitReader::init() {
    pos = kBufferSize;
    payloadEnd = kBufferSize;
    firstVobId = -1;
    cache_ = 0;
    bits_ = 0;
    limit_ = 0;
    ended_ = false;
    phantomBits_ = 0;
    // Loads the first 32 bits through the ordinary refill, packet by packet
    // in a system stream.
    while (bits_ < 32) loadSlow();
}

void BitReader::refillBuffer() {
    int n = source_ ? source_->read(buffer, kBufferSize) : 0;
    lastReadCount = n;
    if (n <= 0) {
        // Past the end every byte reads as zero; the status ends every loop.
        std::memset(buffer, 0, kBufferSize);
        if (status.value < DecoderStatus::kStopLimit)
            status.value = n == 0 ? DecoderStatus::kEndOfInput : DecoderStatus::kReadError;
    } else {
        if (n < kBufferSize) std::memset(buffer + n, 0, static_cast<std::size_t>(kBufferSize - n));
        totalRead_ += static_cast<std::uint64_t>(n);
    }
    pos -= kBufferSize;
    if (systemStream) payloadEnd -= kBufferSize;
}

std::uint32_t BitReader::getLong(int n) {
    const std::uint32_t high = getBits(16);
    return (high << (n - 16)) | getBits(n - 16);
}

void BitReader::flushLong(int n) {
    flushBits(16);
    flushBits(n - 16);
}

// Near the end of the loaded bytes or of a packet: byte by byte.
void BitReader::topUpSlowly() {
    while (bits_ <= 24) {
        if (pos < limit_) {
            cache_ |= static_cast<std::uint64_t>(buffer[pos++]) << (56 - bits_);
            bits_ += 8;
        } else {
            loadSlow();
        }
    }
}

// One byte into the bit buffer through the slow path: next video packet,
// buffer refill, then the byte itself.
void BitReader::loadSlow() {
    if (ended_) {
        // Past the end: zeros. The status is raised once the consumer has used
        // up the real bits, so the last picture of an input that stops right
        // after its last slice still decodes whole.
        bits_ += 8;
        phantomBits_ += 8;
        if (phantomBits_ > bits_ && status.value < DecoderStatus::kStopLimit) status.value = endStatus_;
        return;
    }
    const int before = status.value;
    while (systemStream && pos >= payloadEnd && packets_ && status.value < DecoderStatus::kStopLimit)
        packets_->nextVideoPacket();
    while (pos >= kBufferSize) refillBuffer();
    if (before < DecoderStatus::kStopLimit && status.value >= DecoderStatus::kStopLimit) {
        ended_ = true;
        endStatus_ = status.value;
        status.value = before;
        bits_ += 8;
        phantomBits_ = 8;
        limit_ = 0;
        return;
    }
    cache_ |= static_cast<std::uint64_t>(buffer[pos++]) << (56 - bits_);
    bits_ += 8;
    updateLimit();
}

void BitReader::updateLimit() {
    limit_ = systemStream ? std::min(payloadEnd, kBufferSize) : kBufferSize;
}

void BitReader::nextStartCode() {
    flushBits(bits_ & 7);
    while ((showBits32() >> 8) != 1 && status.value < DecoderStatus::kStopLimit) flushBits(8);
}

}  // namespace qorva
