#pragma once
// Reads every sector of a title set's VOB files without decoding and notes
// the stretches that cannot be read: the survey of a damaged disc.
#include <cstdint>
#include <string>
#include <vector>

namespace qorva {

// Sectors first..last (inclusive) of the title set's VOB address space (the
// files one after the other, as the sector reader and the IFO count them).
struct SectorRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::uint64_t count() const { return static_cast<std::uint64_t>(last) - first + 1; }
    bool operator==(const SectorRange&) const = default;
};

// Adds a range to a sorted list of disjoint ranges, merging with the ranges
// it overlaps or touches.
void addSectorRange(std::vector<SectorRange>& ranges, SectorRange r);

struct CheckedFile {
    std::string path;
    std::uint64_t sectors = 0;  // whole sectors
};

struct SectorCheck {
    std::vector<CheckedFile> files;
    std::uint64_t sectorsRead = 0;     // including the unreadable ones
    std::vector<SectorRange> unreadable;
    bool stopped = false;              // the user stopped the check (readAbortRequested)
};

// Reads `files` in 64-sector batches, a failed batch again sector by sector,
// so every unreadable sector is known exactly. `direct` as Fio::open. False
// only when a file cannot be opened (after the message); an unreadable
// sector is a finding, not a failure.
bool checkSectors(const std::vector<std::string>& files, bool direct, SectorCheck& result);

// The files with their sizes in whole sectors (a file that cannot be opened
// counts 0 sectors; nothing is shown).
std::vector<CheckedFile> describeFiles(const std::vector<std::string>& files, bool direct);

}  // namespace qorva
