#include "dvd/sector_check.h"

#include <algorithm>
#include <memory>

#include "base/lang.h"
#include "base/services.h"
#include "dvd/fio.h"

namespace qorva {

void addSectorRange(std::vector<SectorRange>& ranges, SectorRange r) {
    auto it = std::lower_bound(ranges.begin(), ranges.end(), r,
                               [](const SectorRange& a, const SectorRange& b) { return a.first < b.first; });
    if (it != ranges.begin() && static_cast<std::uint64_t>(std::prev(it)->last) + 1 >= r.first) --it;
    auto end = it;
    while (end != ranges.end() && end->first <= static_cast<std::uint64_t>(r.last) + 1) {
        r.first = std::min(r.first, end->first);
        r.last = std::max(r.last, end->last);
        ++end;
    }
    it = ranges.erase(it, end);
    ranges.insert(it, r);
}

std::vector<CheckedFile> describeFiles(const std::vector<std::string>& files, bool direct) {
    std::vector<CheckedFile> out;
    for (const std::string& name : files) {
        Fio f;
        out.push_back({name, f.open(name, direct) ? f.sizeSectors() : 0});
    }
    return out;
}

bool checkSectors(const std::vector<std::string>& files, bool direct, SectorCheck& result) {
    result = {};
    std::uint64_t total = 0;
    for (const std::string& name : files) {
        Fio f;
        if (!f.open(name, direct)) {
            reportError(errorText(Msg::ReadFailed) + " \"" + name + "\"");
            return false;
        }
        result.files.push_back({name, f.sizeSectors()});
        total += f.sizeSectors();
    }
    constexpr int kBatch = 64;
    auto buffer = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(kBatch) * Fio::kSector);
    progressBegin("Checking sectors");
    std::uint64_t base = 0, nextStep = 0;
    for (const CheckedFile& cf : result.files) {
        Fio f;
        if (!f.open(cf.path, direct)) {
            progressEnd();
            reportError(errorText(Msg::ReadFailed) + " \"" + cf.path + "\"");
            return false;
        }
        for (std::uint64_t s = 0; s < cf.sectors;) {
            if (stopRequested()) {
                result.stopped = true;
                progressEnd();
                return true;
            }
            const int want = static_cast<int>(std::min<std::uint64_t>(kBatch, cf.sectors - s));
            int got = f.seekSector(s) ? f.directRead(buffer.get(), want) : -1;
            if (got == want) {
                s += static_cast<std::uint64_t>(got);
            } else {
                // Sector by sector through the failed batch (or what a short read left).
                const std::uint64_t from = got > 0 ? s + static_cast<std::uint64_t>(got) : s;
                for (std::uint64_t k = from; k < s + static_cast<std::uint64_t>(want); ++k) {
                    if (!f.seekSector(k) || f.directRead(buffer.get(), 1) != 1) {
                        const auto a = static_cast<std::uint32_t>(base + k);
                        addSectorRange(result.unreadable, {a, a});
                    }
                }
                s += static_cast<std::uint64_t>(want);
            }
            result.sectorsRead = base + s;
            if (result.sectorsRead >= nextStep) {
                progressStep("Checking sectors", total ? static_cast<int>(result.sectorsRead * 100 / total) : 100);
                nextStep = result.sectorsRead + 4096;
            }
        }
        base += cf.sectors;
    }
    progressEnd();
    return true;
}

}  // namespace qorva
