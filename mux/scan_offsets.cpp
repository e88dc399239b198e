#include "mux/scan_offsets.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <new>
#include <vector>

#include "base/services.h"
#include "mux/mux_text.h"

namespace qorva {
namespace {

constexpr std::uint32_t kUserDataStartCode = 0x000001B2;
constexpr int kScanInfoTag = 0x10;
constexpr int kScanInfoLength = 0x0E;  // tag, length and four 3-byte offsets
constexpr std::uint32_t kSectorsPerMinute = 4500;
constexpr std::uint32_t kSectorsPerSecond = 75;
constexpr std::uint32_t kFirstUnaddressableSector = 100 * kSectorsPerMinute;

std::uint8_t bcd(std::uint32_t v) { return static_cast<std::uint8_t>(((v / 10) << 4) | (v % 10)); }

// Reads a file front to back through a 1 MiB buffer, one byte at a time,
// keeping the file position of the next byte.
class FileReader {
public:
    ~FileReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    int open(const std::string& name) {
        fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            reportError(mux::format("MPEGEnc: Unable to open file %s for reading.", name.c_str()));
            return 0;
        }
        try {
            buffer_.resize(1048576);
        } catch (const std::bad_alloc&) {
            reportError(mux::format("MPEGEnc: Unable to allocate memory for bitstream file %s.", name.c_str()));
            return 0;
        }
        name_ = name;
        return 1;
    }
    // The next byte, -1 at the end of the file, -2 after a read error (shown).
    int next() {
        if (at_ == fill_) {
            ssize_t n;
            do n = ::read(fd_, buffer_.data(), buffer_.size());
            while (n < 0 && errno == EINTR);
            if (n < 0) {
                reportError(mux::format("MPEGEnc: Unable to read from file %s.", name_.c_str()));
                return -2;
            }
            if (n == 0) return -1;
            at_ = 0;
            fill_ = static_cast<std::size_t>(n);
        }
        ++position_;
        return buffer_[at_++];
    }
    std::uint64_t position() const { return position_; }

private:
    int fd_ = -1;
    std::string name_;
    std::vector<std::uint8_t> buffer_;
    std::size_t at_ = 0, fill_ = 0;
    std::uint64_t position_ = 0;
};

// Searches byte-aligned for user data 00 00 01 B2 followed by the tag 0x10
// and the length 0x0E. Returns the file position of the first offset byte,
// -1 at the end of the file, -2 after a read error.
std::int64_t findScanInformation(FileReader& r) {
    std::uint32_t window = 0xFFFFFFFF;
    for (;;) {
        int b = r.next();
        if (b < 0) return b;
        window = (window << 8) | static_cast<std::uint32_t>(b);
        if (window != kUserDataStartCode) continue;
        if ((b = r.next()) < 0) return b;
        window = (window << 8) | static_cast<std::uint32_t>(b);
        if (b != kScanInfoTag) continue;
        if ((b = r.next()) < 0) return b;
        window = (window << 8) | static_cast<std::uint32_t>(b);
        if (b != kScanInfoLength) continue;
        return static_cast<std::int64_t>(r.position());
    }
}

}  // namespace

std::array<std::uint8_t, 3> scanOffsetBytes(std::uint32_t sector) {
    if (sector >= kFirstUnaddressableSector) return {0xFF, 0xFF, 0xFF};
    const std::uint32_t m = sector / kSectorsPerMinute, r = sector % kSectorsPerMinute;
    return {bcd(m), static_cast<std::uint8_t>(0x80 | bcd(r / kSectorsPerSecond)),
            static_cast<std::uint8_t>(0x80 | bcd(r % kSectorsPerSecond))};
}

int scanJumpDistance(double frameRate, bool pulldown) {
    const double rate = pulldown ? 24.0 : frameRate;
    // 1e-9 keeps 7 x 30 / 15 = 14 from becoming 15 through rounding.
    return static_cast<int>(std::ceil(7.0 * rate / 15.0 - 1e-9));
}

int writeScanOffsets(int fd, const std::string& fileName, std::span<const std::uint32_t> iPictureSectors,
                     double frameRate, bool pulldown) {
    const int count = static_cast<int>(iPictureSectors.size());
    traceLine(mux::format("Calculating %d SVCD user data scan offsets", count));
    FileReader reader;
    if (!reader.open(fileName)) return 0;

    progressBegin("Computing SVCD scan offsets");
    const int n = scanJumpDistance(frameRate, pulldown);
    const std::array<std::uint8_t, 3> missing = {0xFF, 0xFF, 0xFF};
    int k = 0, percent = -1;
    bool failed = false;
    for (; k < count; ++k) {
        const int p = static_cast<int>(std::int64_t(k) * 100 / count);
        if (p != percent) {
            percent = p;
            progressStep(mux::format("Computing SVCD scan offsets : %3d %%", p), p);
        }
        const std::int64_t at = findScanInformation(reader);
        if (at == -2) failed = true;
        if (at < 0) break;
        if (::lseek(fd, static_cast<off_t>(at), SEEK_SET) < 0) {
            reportError("MPEGEnc: Unable to seek position in output program file.");
            failed = true;
            break;
        }
        auto entry = [&](int index) { return scanOffsetBytes(iPictureSectors[static_cast<std::size_t>(index)]); };
        const std::array<std::uint8_t, 3> offsets[4] = {
            k > 0 ? entry(k - 1) : missing,
            k + 1 < count ? entry(k + 1) : missing,
            entry(std::max(k - n, 0)),
            entry(std::min(k + n, count - 1)),
        };
        std::uint8_t record[12];
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 3; ++j) record[3 * i + j] = offsets[i][static_cast<std::size_t>(j)];
        ssize_t w;
        do w = ::write(fd, record, sizeof record);
        while (w < 0 && errno == EINTR);
        if (w != static_cast<ssize_t>(sizeof record)) {
            reportError(mux::format("Unable to write to program file %s.", fileName.c_str()));
            failed = true;
            break;
        }
    }
    progressStep("Scan offset done", 100);
    if (!failed && k < count)
        reportError(mux::format("Could not find User Data at I-frame %d in file %s.", k, fileName.c_str()));
    else if (!failed)
        traceLine("Finished calculating SVCD scan offsets");
    progressEnd();
    return !failed && k == count;
}

}  // namespace qorva
