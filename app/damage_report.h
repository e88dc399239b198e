#pragma once
// The damaged-disc report: the unreadable or skipped sector ranges of a
// title set, the bytes and playing time they cost, and where they lie in the
// files and in the titles (time codes). Written after `qorva info --check`
// and after a decode that had to skip unreadable areas.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "dvd/sector_check.h"
#include "dvd/stream_table.h"

namespace qorva {

// Where one range lies in one title: the time codes of its first and last
// sector (linear within each cell) and the playing time of its sectors.
struct TitleSpan {
    int title = 0;
    double start = 0;  // seconds from the start of the title
    double end = 0;
    double seconds = 0;  // playing time of the sectors inside the title's cells
};

// The spans of `range` in every title of `table` whose cells it touches.
std::vector<TitleSpan> locateInTitles(const SectorRange& range, const StreamTable& table);

// "HH:MM:SS.cc".
std::string timeCode(double seconds);

// Writes the report. `files` name the title set's VOB files with their sizes
// (to show the file and the sector inside it; ranges are cut at the end of
// the last file); `title` limits the time codes to one title (-1 = every
// title of `table`). `kind` names the ranges in the first line
// ("unreadable" for a check, "skipped" after a decode).
void writeDamageReport(std::ostream& out, const std::vector<SectorRange>& ranges, const std::vector<CheckedFile>& files,
                       const StreamTable& table, int title = -1, const std::string& kind = "unreadable");

// The sectors the cells of `table` need beyond the end of the title set's
// VOB files (`files`: a truncated or missing last VOB), for one title or
// every title (-1). Empty for scanned plain files, whose table is the files.
std::vector<SectorRange> missingSectors(const StreamTable& table, const std::vector<CheckedFile>& files,
                                        int title = -1);

class DecoderSession;
struct InputSettings;

// After a run over a title: on `os` the sector ranges read errors made the
// decoder skip, and on stderr a warning with the part of the title that its
// VOB files lack (the title ended early). `done` says what the run did
// ("decoded", "converted").
void reportRunDamage(std::ostream& os, const DecoderSession& session, const std::vector<std::string>& files,
                     const InputSettings& in, const char* done);

}  // namespace qorva
