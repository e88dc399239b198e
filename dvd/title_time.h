#pragma once
// Places in a title by playing time and by chapter, from its cells: the one
// definition the decoder, the conversion and the preview share. The cells
// of other angles, blanked when the title was opened, take no time.
#include <cstdint>
#include <span>

#include "dvd/stream_table.h"

namespace qorva {

// The sector of playing time t by linear interpolation inside the cell that
// holds it; -1 when t is negative or at or past the end of the cells.
std::int64_t sectorAtTime(std::span<const StreamCell> cells, double t);
// The same within a title of `titleSeconds`: -1 past that time too.
std::int64_t timeToSector(const StreamTitle& title, double titleSeconds, double t);
// First sector of the first cell of chapter c (from 1); -1 when none.
std::int64_t chapterStartSector(const StreamTitle& title, int chapter);
// Playing time of chapter c: the sum of its cells' times.
double chapterSeconds(const StreamTitle& title, int chapter);
// The number of chapters the title's cells belong to.
int chapterCount(const StreamTitle& title);
// First sector of the title's first cell (0 without cells).
std::int64_t titleStartSector(const StreamTitle& title);

}  // namespace qorva
