#include "audio/audio_accumulator.h"

#include <cstring>

namespace qorva {

AudioAccumulator::AudioAccumulator() : values_(new std::int16_t[kCapacityValues]) {}

bool AudioAccumulator::makeRoom(std::size_t n) {
    if (n > kCapacityValues - count_) return false;
    if (n > kCapacityValues - head_ - count_) {
        std::memmove(values_.get(), values_.get() + head_, count_ * sizeof(std::int16_t));
        head_ = 0;
    }
    return true;
}

bool AudioAccumulator::append(std::size_t bytes, const void* pairs) {
    std::size_t n = bytes / kPcmPairBytes * 2;
    if (n == 0) return true;
    if (gate && !gate(n)) return false;
    if (!makeRoom(n)) return false;
    std::memcpy(values_.get() + head_ + count_, pairs, n * sizeof(std::int16_t));
    count_ += n;
    return true;
}

bool AudioAccumulator::appendSilence(std::size_t pairs) {
    std::size_t n = pairs * 2;
    if (n == 0) return true;
    if (gate && !gate(n)) return false;
    if (!makeRoom(n)) return false;
    std::memset(values_.get() + head_ + count_, 0, n * sizeof(std::int16_t));
    count_ += n;
    return true;
}

std::size_t AudioAccumulator::take(std::size_t values, std::int16_t* out) {
    if (values > count_) values = count_;
    if (out) std::memcpy(out, values_.get() + head_, values * sizeof(std::int16_t));
    head_ += values;
    count_ -= values;
    if (count_ == 0) head_ = 0;
    return values;
}

void AudioAccumulator::resize(std::size_t values) {
    if (values > kCapacityValues) values = kCapacityValues;
    if (values > count_) {
        makeRoom(values - count_);
        std::memset(values_.get() + head_ + count_, 0, (values - count_) * sizeof(std::int16_t));
    }
    count_ = values;
}

}  // namespace qorva
