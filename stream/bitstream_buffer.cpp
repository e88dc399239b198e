#include "stream/bitstream_buffer.h"

#include <algorithm>
#include <cstring>

#include "base/services.h"

namespace qorva {

void BitstreamBuffer::open() {
    data_.assign(kCapacity, 0);
    front_ = position_ = 0;
    accumulator_ = 0;
    pending_ = 0;
    total_ = 0;
    overflow_ = false;
}

void BitstreamBuffer::close() {
    data_.clear();
    data_.shrink_to_fit();
    front_ = position_ = 0;
}

void BitstreamBuffer::flush() {
    align();
    while (pending_ > 0) {
        storeByte(static_cast<std::uint8_t>(accumulator_ >> 24));
        accumulator_ <<= 8;
        pending_ -= 8;
    }
}

void BitstreamBuffer::removeFront(std::size_t n) {
    front_ += std::min(n, position_ - front_);
    if (front_ == position_) front_ = position_ = 0;
}

void BitstreamBuffer::storeWord(std::uint32_t word) {
    for (int shift = 24; shift >= 0; shift -= 8) storeByte(static_cast<std::uint8_t>(word >> shift));
}

void BitstreamBuffer::storeByte(std::uint8_t byte) {
    if (overflow_ || data_.empty()) return;
    if (position_ == kCapacity && front_ > 0) {
        // Taken bytes free room at the front: move what is held down.
        std::memmove(data_.data(), data_.data() + front_, position_ - front_);
        position_ -= front_;
        front_ = 0;
    }
    data_[position_++] = byte;
    if (position_ - front_ == kCapacity) {
        // The multiplexer fell a whole buffer behind: the stream is lost.
        reportError("MPEGEnc: Data buffer full..");
        overflow_ = true;
        front_ = position_ = 0;
    }
}

}  // namespace qorva
