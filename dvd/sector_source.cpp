#include "dvd/sector_source.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/aligned.h"
#include "base/services.h"

namespace qorva {
namespace {

constexpr std::size_t kMiB = 1048576;
// Locate mode reads little, so a seek costs little.
constexpr std::uint64_t kLocateSectors = 16;
// Hard-disk mode hands the read-ahead file to the decoder 2 MiB at a time.
constexpr std::size_t kHddChunk = 2 * kMiB;
// Fills longer than this show progress, updated every 1024 sectors (2 MiB).
constexpr std::uint64_t kProgressFrom = 10240;
constexpr std::uint64_t kProgressEvery = 1024;

template <typename... A>
std::string format(const char* fmt, A... args) {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

}  // namespace

int SectorSource::open(const SectorSourceParams& params, StreamTable* table) {
    close();
    params_ = params;
    // Zero or negative sizes would read nothing ahead and end the title at once.
    params_.readAheadMegabytes = std::max(params_.readAheadMegabytes, 1);
    table_ = table;
    if (!allocate()) return 0;

    fileSectors_.clear();
    fileStart_.clear();
    std::uint64_t total = 0;
    for (const std::string& name : params_.files) {
        Fio f;
        if (!f.open(name, params_.directAccess)) {
            reportError(errorText(Msg::ReadFailed) + " \"" + name + "\"");
            release();
            return 0;
        }
        fileStart_.push_back(total);
        fileSectors_.push_back(f.sizeSectors());
        total += f.sizeSectors();
    }

    cells_.clear();
    if (table && params_.title >= 0 && static_cast<std::size_t>(params_.title) < table->titles.size()) {
        StreamTitle& title = table->titles[static_cast<std::size_t>(params_.title)];
        const int a = params_.angle;
        if (a > 0) {
            for (StreamCell& c : title.cells) {
                if ((c.flag >> 4) >= a && (c.flag & 0x0F) != a) {
                    c.vobId = 0;
                    c.cellId = 0;
                    c.seconds = 0;
                }
            }
        }
        title.totalSeconds = 0;
        for (const StreamCell& c : title.cells) title.totalSeconds += c.seconds;
        cells_ = title.cells;
    } else if (total > 0) {
        // No title: the files are read whole, as one cell.
        StreamCell all;
        all.firstSector = 0;
        all.lastSector = static_cast<std::uint32_t>(std::min<std::uint64_t>(total - 1, 0xFFFFFFFFu));
        all.vobId = 1;
        all.cellId = 1;
        all.flag = kCellNoAngleBlock;
        cells_.push_back(all);
    }
    open_ = true;
    std::uint32_t start = 0;
    for (const StreamCell& c : cells_)
        if (!c.blanked()) { start = c.firstSector; break; }
    if (!cells_.empty() && start >= total) {
        reportError(format("The title starts at sector %u, beyond the %llu sectors of its VOB files", start,
                           static_cast<unsigned long long>(total)));
        close();
        return 0;
    }
    if (!seek(start) && !cells_.empty()) {  // a file could not be opened: shown
        close();
        return 0;
    }
    return 1;
}

int SectorSource::reopen() {
    if (params_.files.empty()) return 0;
    if (params_.directAccess) {
        // Direct access is only possible when the disc's device can be opened.
        for (const std::string& name : params_.files) {
            auto dp = mountedDiscPath(name);
            RawDisc probe;
            if (dp && !probe.open(dp->disc)) {
                if (askUser(errorText(Msg::NoDirectAccess), langTitle(ERROR_SECTION), MB_YESNO | MB_ICONQUESTION) != IDYES) return 0;
                params_.directAccess = false;
                break;
            }
        }
    }
    SectorSourceParams p = params_;
    return open(p, table_);
}

bool SectorSource::allocate() {
    stagingSize_ = params_.readAheadPlace == ReadAheadPlace::HardDisk
                       ? kHddChunk + kSector
                       : static_cast<std::size_t>(params_.readAheadMegabytes) * kMiB + kSector;
    // Mapped by the fills as they reach it (mapStaging): a short title, or a
    // run that ends while still in locate mode, never touches most of it.
    staging_ = static_cast<std::uint8_t*>(alignedAlloc(stagingSize_, false, false));
    stagingMapped_ = 0;
    if (!staging_) {
        reportError(errorText(Msg::TempNoMemory));
        stagingSize_ = 0;
        return false;
    }
    stagingFill_ = stagingPos_ = 0;
    if (params_.readAheadPlace == ReadAheadPlace::HardDisk) {
        // A fresh name created exclusively with owner-only permissions
        // (mkstemp), and unlinked at once: nobody else can open or replace
        // it, and it disappears with the descriptor even after a crash.
        std::string dir = params_.readAheadFolder;
        if (dir.empty()) {
            const char* t = std::getenv("TMPDIR");
            dir = t && *t ? t : "/tmp";
        }
        std::string name = dir + "/qorva-readahead-XXXXXX";
        tempFd_ = ::mkstemp(name.data());
        if (tempFd_ < 0) {
            reportError(errorText(Msg::TempNotOpened));
            release();
            return false;
        }
        ::unlink(name.c_str());
        tempSize_ = static_cast<std::uint64_t>(params_.readAheadMegabytes) * kMiB;
        tempPos_ = tempSize_;
        tempWritten_ = 0;
    }
    return true;
}

void SectorSource::release() {
    alignedFree(staging_);
    staging_ = nullptr;
    stagingSize_ = stagingFill_ = stagingPos_ = stagingMapped_ = 0;
    if (tempFd_ >= 0) ::close(tempFd_);
    tempFd_ = -1;
    tempSize_ = tempPos_ = tempWritten_ = 0;
}

void SectorSource::close() {
    release();
    file_.close();
    fileIndex_ = -1;
    open_ = false;
    buffering_ = false;
    failed_ = false;
    failedSector_ = 0;
}

bool SectorSource::openFile(int index) {
    if (index == fileIndex_ && file_.isOpen()) return true;
    file_.close();
    fileIndex_ = -1;
    const std::string& name = params_.files[static_cast<std::size_t>(index)];
    if (!file_.open(name, params_.directAccess)) {
        reportError(errorText(Msg::ReadFailed) + " \"" + name + "\"");
        return false;
    }
    fileIndex_ = index;
    return true;
}

bool SectorSource::seekFiles(std::uint64_t sector) {
    for (std::size_t i = 0; i < fileSectors_.size(); ++i) {
        if (sector >= fileStart_[i] && sector - fileStart_[i] < fileSectors_[i]) {
            if (!openFile(static_cast<int>(i)) || !file_.seekSector(sector - fileStart_[i])) return false;
            physical_ = sector;
            return true;
        }
    }
    return false;
}

bool SectorSource::seek(std::uint32_t sector) {
    std::uint64_t total = fileStart_.empty() ? 0 : fileStart_.back() + fileSectors_.back();
    if (sector >= total) return false;
    if (!seekFiles(sector)) return false;
    stagingFill_ = stagingPos_ = 0;
    lba_ = sector;
    failed_ = false;
    failedSector_ = 0;
    buffering_ = false;
    // The cell holding the address; an address between cells continues at
    // the next cell that starts after it.
    cell_ = cells_.size();
    cellOffset_ = 0;
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        const StreamCell& c = cells_[i];
        if (c.blanked()) continue;
        if (sector >= c.firstSector && sector <= c.lastSector) {
            cell_ = i;
            cellOffset_ = sector - c.firstSector;
            break;
        }
    }
    if (cell_ == cells_.size()) {
        for (std::size_t i = 0; i < cells_.size(); ++i) {
            if (!cells_[i].blanked() && cells_[i].firstSector > sector) {
                cell_ = i;
                break;
            }
        }
    }
    if (tempFd_ >= 0) {
        tempPos_ = tempSize_;  // forces a fill at the next read
        ::lseek(tempFd_, 0, SEEK_SET);
    }
    return true;
}

int SectorSource::readPhysical(std::uint8_t* out, int count) {
    if (fileIndex_ < 0 || physical_ < fileStart_[static_cast<std::size_t>(fileIndex_)] ||
        physical_ >= fileStart_[static_cast<std::size_t>(fileIndex_)] + fileSectors_[static_cast<std::size_t>(fileIndex_)]) {
        // The next file of the set (or a jump): find the file holding the address.
        std::uint64_t total = fileStart_.empty() ? 0 : fileStart_.back() + fileSectors_.back();
        if (physical_ >= total) return 0;
        if (!seekFiles(physical_)) return -1;
    }
    const std::size_t i = static_cast<std::size_t>(fileIndex_);
    const std::uint64_t leftInFile = fileStart_[i] + fileSectors_[i] - physical_;
    count = static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(count), leftInFile));
    int n = file_.directRead(out, count);
    if (n > 0) {
        physical_ += static_cast<std::uint64_t>(n);
        return n;
    }
    if (n == 0)
        reportError("Cannot read \"" + file_.path() + "\": the file is shorter than when it was opened"
                    " (fio_direct_read(winIO) failure)");
    return -1;
}

bool SectorSource::appendSectors(const std::uint8_t* data, int count) {
    const std::size_t bytes = static_cast<std::size_t>(count) * kSector;
    if (buffering_ && params_.readAheadPlace == ReadAheadPlace::HardDisk) {
        std::size_t done = 0;
        while (done < bytes) {
            ssize_t n = ::pwrite(tempFd_, data + done, bytes - done, static_cast<off_t>(tempWritten_ * kSector + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                reportError(errorText(Msg::TempNotWritten));
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        tempWritten_ += static_cast<std::uint64_t>(count);
        return true;
    }
    if (stagingFill_ + bytes > stagingSize_) {
        traceLine(format("Warning : fio_write() lost %d bytes", static_cast<int>(bytes)));
        return true;
    }
    std::memcpy(staging_ + stagingFill_, data, bytes);
    stagingFill_ += bytes;
    return true;
}

bool SectorSource::advanceCell() {
    const std::uint32_t previousLast = cells_[cell_].lastSector;
    do ++cell_;
    while (cell_ < cells_.size() && cells_[cell_].blanked());
    cellOffset_ = 0;
    if (cell_ >= cells_.size()) return true;
    const std::uint32_t next = cells_[cell_].firstSector;
    if (next != static_cast<std::uint64_t>(previousLast) + 1) {
        // Angle blocks and seamless branches leave gaps; this is routine, so
        // it is noted rather than put in front of the user each time.
        noteWarning(format("Non consecutive block found: Jump to lba:%d", static_cast<int>(next)));
        if (!seekFiles(next)) {
            physical_ = next;  // readPhysical reports the failure
        }
    }
    return true;
}

void SectorSource::mapStaging(std::uint64_t sectors) {
    std::uint64_t left = 0;  // sectors of the title from the current position
    for (std::size_t i = cell_; i < cells_.size() && left < sectors; ++i) {
        if (cells_[i].blanked()) continue;
        std::uint64_t n = cells_[i].lastSector - cells_[i].firstSector + 1ull;
        if (i == cell_) n -= std::min(n, cellOffset_);
        left += n;
    }
    mapStagingTo(stagingFill_ + std::min(sectors, left) * kSector);
}

void SectorSource::mapStagingTo(std::uint64_t end) {
    const std::size_t e = static_cast<std::size_t>(std::min<std::uint64_t>(stagingSize_, end));
    if (e <= stagingMapped_) return;
    alignedPopulate(staging_ + stagingMapped_, e - stagingMapped_);
    stagingMapped_ = e;
}

int SectorSource::fill(std::uint64_t sectors) {
    const bool toDisk = buffering_ && params_.readAheadPlace == ReadAheadPlace::HardDisk;
    if (!toDisk) mapStaging(sectors);
    const bool showProgress = sectors >= kProgressFrom && cell_ < cells_.size();
    const std::string& text = errorText(toDisk ? 72 : 73);
    if (showProgress) progressBegin(text);
    // Up to 16 sectors per file read; a failed batch is retried sector by
    // sector so the failed sector is known exactly.
    constexpr int kBatch = 16;
    alignas(16) std::uint8_t batch[kBatch * kSector];
    std::uint64_t done = 0, nextStep = kProgressEvery;
    while (done < sectors && cell_ < cells_.size()) {
        const StreamCell& c = cells_[cell_];
        const std::uint64_t address = static_cast<std::uint64_t>(c.firstSector) + cellOffset_;
        if (physical_ != address && !seekFiles(address)) physical_ = address;
        const int want = static_cast<int>(std::min<std::uint64_t>(
            {static_cast<std::uint64_t>(kBatch), sectors - done, c.lastSector - address + 1}));
        // Read-ahead in memory reads straight into the staging buffer when
        // the batch fits there; otherwise through the batch, as appendSectors
        // decides what is kept.
        const bool direct = !toDisk && stagingFill_ + static_cast<std::size_t>(want) * kSector <= stagingSize_;
        std::uint8_t* into = direct ? staging_ + stagingFill_ : batch;
        int r = readPhysical(into, want);
        if (r < 0 && want > 1) {
            if (!seekFiles(address)) physical_ = address;
            r = readPhysical(into, 1);
        }
        if (r < 0) {
            failed_ = true;
            failedSector_ = static_cast<std::uint32_t>(address);
            break;
        }
        if (r == 0) {  // a cell reaching beyond the files ends the title
            cell_ = cells_.size();
            break;
        }
        if (direct) {
            stagingFill_ += static_cast<std::size_t>(r) * kSector;
        } else if (!appendSectors(batch, r)) {
            cell_ = cells_.size();  // nothing more can be buffered: the read ends
            break;
        }
        done += static_cast<std::uint64_t>(r);
        if (address + static_cast<std::uint64_t>(r) > c.lastSector) advanceCell();
        else cellOffset_ += static_cast<std::uint64_t>(r);
        if (showProgress && done >= nextStep) {
            nextStep += kProgressEvery;
            std::uint64_t mb = (toDisk ? tempWritten_ : done) * kSector / kMiB;
            progressStep(format("%s [%d MB]", text.c_str(), static_cast<int>(mb)),
                         static_cast<int>(done * 100 / sectors));
            if (stopRequested()) break;
        }
    }
    if (showProgress) progressEnd();
    return static_cast<int>(done);
}

bool SectorSource::refill() {
    // Keep the unread rest (at most one sector) at the start.
    if (stagingPos_ > 0) {
        std::memmove(staging_, staging_ + stagingPos_, stagingFill_ - stagingPos_);
        stagingFill_ -= stagingPos_;
        stagingPos_ = 0;
    }
    failed_ = false;
    const int diff = static_cast<int>(static_cast<std::int64_t>(lba_) - static_cast<std::int64_t>(physical_));
    const std::uint64_t stretch = static_cast<std::uint64_t>(params_.readAheadMegabytes) * 512;
    if (!buffering_) {
        traceLine(format("Locate mode : Diff Lba = %d", diff));
        fill(kLocateSectors);
    } else if (params_.readAheadPlace != ReadAheadPlace::HardDisk) {
        traceLine(format("RAM  mode : Diff Lba = %d", diff));
        fill(stretch);
    } else {
        if (tempPos_ >= tempSize_) {
            traceLine(format("HDD  mode : Diff Lba = %d", diff));
            tempWritten_ = 0;
            fill(stretch);
            tempSize_ = tempWritten_ * kSector;
            tempPos_ = 0;
        }
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(tempSize_ - tempPos_, kHddChunk));
        n = std::min(n, stagingSize_ - stagingFill_);
        mapStagingTo(stagingFill_ + n);
        std::size_t done = 0;
        while (done < n) {
            ssize_t r = ::pread(tempFd_, staging_ + stagingFill_ + done, n - done, static_cast<off_t>(tempPos_ + done));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                reportError(errorText(Msg::TempNotRead));
                tempPos_ = tempSize_;
                return false;
            }
            done += static_cast<std::size_t>(r);
        }
        tempPos_ += n;
        stagingFill_ += n;
    }
    return true;
}

bool SectorSource::probe(std::uint64_t sector) {
    if (!seekFiles(sector)) return false;
    alignas(16) std::uint8_t one[kSector];
    return readPhysical(one, 1) == 1;
}

std::uint32_t SectorSource::skipUnreadable(int& failedReads) {
    failedReads = 0;
    const std::uint64_t total = fileStart_.empty() ? 0 : fileStart_.back() + fileSectors_.back();
    // Known unreadable: `bad`; first readable found: `good` (the end of the
    // files stands for a readable sector). The first sectors are tried one by
    // one, so scattered damage is passed sector by sector and every sector
    // skipped is one that failed; steps then grow while reads keep failing.
    constexpr int kSingleSteps = 4;
    std::uint64_t bad = failedSector_, good = total, step = 1;
    for (std::uint64_t next = bad + 1; next < total; next = bad + step) {
        if (probe(next)) {
            good = next;
            break;
        }
        if (++failedReads >= kSingleSteps) step *= 2;
        bad = next;
    }
    // The run ends between the two: halve the distance to find its end.
    while (good - bad > 1) {
        const std::uint64_t mid = bad + (good - bad) / 2;
        if (probe(mid)) {
            good = mid;
        } else {
            ++failedReads;
            bad = mid;
        }
    }
    const bool keep = buffering_;
    if (good >= total || !seek(static_cast<std::uint32_t>(good))) {
        // Nothing readable follows: the title ends here.
        stagingFill_ = stagingPos_ = 0;
        failed_ = false;
        cell_ = cells_.size();
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(good, 0xFFFFFFFFu));
    }
    buffering_ = keep;
    return static_cast<std::uint32_t>(good);
}

int SectorSource::read(std::uint8_t* buffer, int bytes) {
    if (!open_ || bytes <= 0) return 0;
    const std::size_t want = static_cast<std::size_t>(bytes);
    if (stagingFill_ - stagingPos_ < want) {
        // A sector that failed is not read again (a drive may take seconds
        // per failed read) until skipUnreadable or seek moves past it.
        if (!failed_) refill();
        std::size_t have = stagingFill_ - stagingPos_;
        if (have < want) {
            if (failed_ && have < static_cast<std::size_t>(kSector)) return -1;
            // The title ends on an odd sector, or the sector after the last
            // whole one cannot be read: hand out the whole sectors first.
            have -= have % kSector;
            if (have == 0) return 0;
            std::memcpy(buffer, staging_ + stagingPos_, have);
            stagingPos_ += have;
            lba_ += static_cast<std::uint32_t>(have / kSector);
            return static_cast<int>(have);
        }
    }
    std::memcpy(buffer, staging_ + stagingPos_, want);
    stagingPos_ += want;
    lba_ += static_cast<std::uint32_t>(want / kSector);
    return bytes;
}

}  // namespace qorva
