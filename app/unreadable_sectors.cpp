#include "app/unreadable_sectors.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <random>
#include <system_error>

#include "base/services.h"
#include "dvd/fio.h"
#include "platform/sector_faults.h"

namespace qorva {
namespace {

bool number(std::string_view s, std::uint64_t& out) {
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

std::optional<UnreadableList>& kept() {
    static std::optional<UnreadableList> list;
    return list;
}

}  // namespace

bool parseUnreadableList(const std::string& text, UnreadableList& list, std::string& error) {
    list = UnreadableList{};
    const std::string_view t(text);
    if (t.rfind("random:", 0) == 0) {
        const std::string_view rest = t.substr(7);
        const std::size_t colon = rest.find(':');
        std::uint64_t seed = 0;
        if (colon == std::string_view::npos || !number(rest.substr(colon + 1), seed) || seed > 0xFFFFFFFFu) {
            error = "QORVA_UNREADABLE: expected random:PERCENT:SEED, got '" + text + "'";
            return false;
        }
        const std::string percent(rest.substr(0, colon));
        char* end = nullptr;
        const double p = percent.empty() ? -1 : std::strtod(percent.c_str(), &end);
        if (percent.empty() || *end != '\0' || !(p >= 0 && p <= 100)) {
            error = "QORVA_UNREADABLE: the percentage must be a number from 0 to 100, got '" + percent + "'";
            return false;
        }
        list.random = true;
        list.percent = p;
        list.seed = static_cast<std::uint32_t>(seed);
        return true;
    }
    std::size_t at = 0;
    while (at <= t.size()) {
        const std::size_t comma = std::min(t.find(',', at), t.size());
        const std::string_view item = t.substr(at, comma - at);
        const std::size_t dash = item.find('-');
        std::uint64_t first = 0, last = 0;
        const bool ok = dash == std::string_view::npos
                            ? number(item, first) && (last = first, true)
                            : number(item.substr(0, dash), first) && number(item.substr(dash + 1), last) && last >= first;
        if (!ok) {
            error = "QORVA_UNREADABLE: expected SECTOR[-SECTOR],... or random:PERCENT:SEED, got '" + std::string(item) +
                    "'";
            return false;
        }
        list.ranges.emplace_back(first, last);
        at = comma + 1;
    }
    return true;
}

void addUnreadableSectors(const UnreadableList& list, const std::vector<std::string>& files, SectorFaults& faults) {
    std::vector<std::uint64_t> sizes;
    std::uint64_t total = 0;
    for (const std::string& f : files) {
        // Through a file handle, which also sizes a file inside an image.
        Fio file;
        sizes.push_back(file.open(f, false) ? file.sizeSectors() : 0);
        total += sizes.back();
    }
    // One title-set address range onto the files it spans.
    auto mark = [&](std::uint64_t first, std::uint64_t last) {
        std::uint64_t start = 0;
        for (std::size_t i = 0; i < files.size() && first <= last; ++i) {
            const std::uint64_t end = start + sizes[i];  // exclusive
            if (first < end) {
                const std::uint64_t to = std::min(last, end - 1);
                faults.add(files[i], first - start, to - first + 1);
                first = to + 1;
            }
            start = end;
        }
    };
    if (!list.random) {
        for (const auto& [first, last] : list.ranges) mark(first, last);
        return;
    }
    // A share of all sectors, each chosen once (a partial shuffle).
    const auto n = static_cast<std::uint64_t>(std::llround(list.percent / 100.0 * static_cast<double>(total)));
    std::mt19937_64 rng(list.seed);
    std::vector<std::uint64_t> all(total);
    for (std::uint64_t s = 0; s < total; ++s) all[s] = s;
    for (std::uint64_t i = 0; i < n; ++i) {
        std::uniform_int_distribution<std::uint64_t> pick(i, total - 1);
        std::swap(all[i], all[pick(rng)]);
        mark(all[i], all[i]);
    }
}

bool keepUnreadableList(const std::string& text, std::string& error) {
    UnreadableList list;
    if (!parseUnreadableList(text, list, error)) return false;
    kept() = list;
    return true;
}

void installUnreadableSectors(const std::vector<std::string>& files) {
    if (!kept()) return;
    static SectorFaults faults;
    faults.clear();
    addUnreadableSectors(*kept(), files, faults);
    process().sectorFaults = &faults;
}

}  // namespace qorva
