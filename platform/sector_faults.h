#pragma once
// A test layer for damaged media: sectors named here read as I/O errors.
// RawDisc (by disc sector address) and Fio (plain files, by sector within
// the file) ask it only when one is installed, so the normal read path pays
// one pointer test. Tests, and `qorva info --check` tests, install one.
#include <cstdint>
#include <map>
#include <string>

namespace qorva {

class SectorFaults {
public:
    // Marks `count` sectors from `first` of `medium` unreadable. `medium` is
    // an image or device path (sectors are disc addresses) or a plain file's
    // path (sectors counted from the start of the file); empty = every medium.
    void add(const std::string& medium, std::uint64_t first, std::uint64_t count = 1);
    void clear() { ranges_.clear(); }
    bool empty() const { return ranges_.empty(); }

    // The first unreadable sector of [first, first + count) of `medium`, or -1.
    std::int64_t firstUnreadable(const std::string& medium, std::uint64_t first, std::uint64_t count) const;

private:
    // Per medium: first sector -> last sector (inclusive), ranges kept disjoint.
    std::map<std::string, std::map<std::uint64_t, std::uint64_t>> ranges_;
};

}  // namespace qorva
