#include "platform/sector_faults.h"

#include <algorithm>

namespace qorva {

void SectorFaults::add(const std::string& medium, std::uint64_t first, std::uint64_t count) {
    if (count == 0) return;
    auto& m = ranges_[medium];
    std::uint64_t last = first + count - 1;
    // Merge with every range that overlaps or touches [first, last].
    auto it = m.upper_bound(first);
    if (it != m.begin() && std::prev(it)->second + 1 >= first) --it;
    while (it != m.end() && it->first <= last + 1) {
        first = std::min(first, it->first);
        last = std::max(last, it->second);
        it = m.erase(it);
    }
    m[first] = last;
}

std::int64_t SectorFaults::firstUnreadable(const std::string& medium, std::uint64_t first, std::uint64_t count) const {
    if (count == 0) return -1;
    const std::uint64_t last = first + count - 1;
    std::int64_t best = -1;
    for (const std::string& key : {medium, std::string()}) {
        auto f = ranges_.find(key);
        if (f == ranges_.end()) continue;
        const auto& m = f->second;
        auto it = m.upper_bound(first);
        if (it != m.begin() && std::prev(it)->second >= first) {
            best = static_cast<std::int64_t>(first);
        } else if (it != m.end() && it->first <= last) {
            if (best < 0 || static_cast<std::int64_t>(it->first) < best) best = static_cast<std::int64_t>(it->first);
        }
        if (key.empty()) break;
    }
    return best;
}

}  // namespace qorva
