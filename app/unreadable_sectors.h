#pragma once
// A testing aid for damaged discs: the QORVA_UNREADABLE environment variable
// names sectors that read as I/O errors, so the decode and the sector check
// can be tried on a damaged title set from the command line. Read once at
// start-up; without it nothing is installed and the read path is unchanged.
//
// Syntax: SECTOR[-SECTOR],...   sectors (and inclusive ranges) in the title
//                               set's sector addresses (its VOB files read
//                               as one stream, from 0), or
//         random:PERCENT:SEED   that share of the title set's sectors,
//                               chosen by a seeded generator.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qorva {

class SectorFaults;

struct UnreadableList {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // first, last (inclusive)
    double percent = 0;  // random: share of the sectors, 0..100
    std::uint32_t seed = 0;
    bool random = false;
};

// Parses the variable's value; false with `error` set when it is malformed.
bool parseUnreadableList(const std::string& text, UnreadableList& list, std::string& error);

// Marks the listed sectors of the title set made of `files` (in order, one
// address space) unreadable in `faults`, by file and sector within it.
void addUnreadableSectors(const UnreadableList& list, const std::vector<std::string>& files, SectorFaults& faults);

// The start-up side: keeps the parsed value for the run (false with `error`
// when it is malformed); installUnreadableSectors then puts it in front of
// the reads of `files` (process().sectorFaults). Does nothing when no value
// was kept.
bool keepUnreadableList(const std::string& text, std::string& error);
void installUnreadableSectors(const std::vector<std::string>& files);

}  // namespace qorva
