#include "dvd/title_time.h"

#include <algorithm>

namespace qorva {

std::int64_t sectorAtTime(std::span<const StreamCell> cells, double t) {
    if (t < 0) return -1;
    double before = 0;
    for (const StreamCell& c : cells) {
        if (c.blanked()) continue;
        if (t < before + c.seconds) {
            const double share = (t - before) / c.seconds;
            return c.firstSector + static_cast<std::int64_t>(static_cast<double>(c.lastSector - c.firstSector) * share);
        }
        before += c.seconds;
    }
    return -1;
}

std::int64_t timeToSector(const StreamTitle& title, double titleSeconds, double t) {
    return t > titleSeconds ? -1 : sectorAtTime(title.cells, t);
}

// Chapters count from 1; a cell carries its chapter counted from 0.
std::int64_t chapterStartSector(const StreamTitle& title, int chapter) {
    for (const StreamCell& c : title.cells)
        if (!c.blanked() && c.cellIndex + 1 == chapter) return c.firstSector;
    return -1;
}

double chapterSeconds(const StreamTitle& title, int chapter) {
    double s = 0;
    for (const StreamCell& c : title.cells)
        if (!c.blanked() && c.cellIndex + 1 == chapter) s += c.seconds;
    return s;
}

int chapterCount(const StreamTitle& title) {
    int n = 0;
    for (const StreamCell& c : title.cells)
        if (!c.blanked()) n = std::max(n, c.cellIndex + 1);
    return n;
}

std::int64_t titleStartSector(const StreamTitle& title) {
    for (const StreamCell& c : title.cells)
        if (!c.blanked()) return c.firstSector;
    return 0;
}

}  // namespace qorva
