#pragma once
// A bounded reader over outside data: reads past the end give zeros and set
// `overrun`, so a parser reads a whole structure and checks once.
#include <cstddef>
#include <cstdint>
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

}  // namespace qorva
