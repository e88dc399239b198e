#pragma once
// File handles of the DVD input. A source file is read either through the
// file system or directly by sectors from the disc or image that holds it
// (its extents found through UDF), which also reads files beyond 2 GiB.
//
// Paths: a file inside an ISO image or on an optical device is named by the
// image or device path followed by the path on the disc,
// "/data/movie.iso/VIDEO_TS/VTS_01_1.VOB" or "/dev/sr0/VIDEO_TS/VTS_01_0.IFO";
// a component that is a regular file or block device cannot have children,
// so such a path is never an ordinary file's.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dvd/udf.h"
#include "platform/raw_disc.h"

namespace qorva {

struct DiscPath {
    std::string disc;   // image file or block device
    std::string inner;  // path on the disc, without leading "/"
};

// Splits a path that runs through an image file or a block device.
std::optional<DiscPath> splitDiscPath(const std::string& path);
// For a file on a mounted UDF or ISO 9660 file system whose device is a
// block device: that device and the file's path on it.
std::optional<DiscPath> mountedDiscPath(const std::string& path);

class Fio {
public:
    static constexpr int kSector = 2048;
    static constexpr std::size_t kBufferSize = 32768;

    Fio() = default;
    ~Fio() { close(); }
    Fio(const Fio&) = delete;
    Fio& operator=(const Fio&) = delete;

    // Opens a file for reading; shows no message (callers name the file in
    // theirs). `direct` (UseASPI): read files on a mounted optical disc from
    // its device through UDF when the device can be opened, else through
    // the file system. Files inside an image or on a device path are always
    // read directly. The multi-file form ":" + NUL-separated names + an
    // empty name reads the files one after the other.
    [[nodiscard]] bool open(const std::string& path, bool direct);
    void close();
    bool isOpen() const { return fd_ >= 0 || disc_ != nullptr; }
    bool isDirect() const { return disc_ != nullptr; }
    const std::string& path() const { return path_; }

    // The open file's size in bytes and in whole sectors.
    std::uint64_t size() const { return size_; }
    std::uint64_t sizeSectors() const { return size_ / kSector; }
    std::uint64_t currentSector() const { return sector_; }
    bool eof() const { return end_; }

    // fio_direct_read: up to `sectors` whole sectors from the current sector.
    // Returns the sectors read, 0 at the end of the file, -1 after showing
    // "fio_direct_read(aspi) failure" or "fio_direct_read(winIO) failure"
    // (as SectorSource::read counts).
    [[nodiscard]] int directRead(void* buffer, int sectors);

    // Bytes through the 32 KiB read buffer; in the multi-file form the next
    // file follows the end of the previous one. Returns the bytes read, 0 at
    // the end, -1 after a failure message.
    [[nodiscard]] long read(void* buffer, std::size_t bytes);

    // Positions the file at a sector (also clears the read buffer).
    [[nodiscard]] bool seekSector(std::uint64_t sector);

    // Multi-file form: the number of files and the index of the open one.
    int fileCount() const { return static_cast<int>(names_.size()); }
    int fileIndex() const { return index_; }

private:
    bool openOne(const std::string& path, bool direct);
    void closeOne();
    int readSectorsDirect(std::uint8_t* out, int sectors);
    // Shows what failed in the user's words: the file and the system's
    // reason, then the operation's own message ("fio_direct_read(...) failure").
    void readFailed(std::string_view name, int err) const;
    // Test layer: whether sectors [first, first + count) of the open file
    // (counted from its start, however it is read) hold an injected
    // unreadable sector.
    bool injectedFault(std::uint64_t first, std::uint64_t count) const {
        return faults_ && faults_->firstUnreadable(path_, first, count) >= 0;
    }

    std::string path_;
    int fd_ = -1;
    std::unique_ptr<RawDisc> disc_;
    UdfFile extents_;
    std::vector<std::uint8_t> buffer_;
    std::size_t fill_ = 0;
    std::size_t pos_ = 0;
    bool end_ = false;
    std::uint64_t sector_ = 0;
    std::uint64_t bytePos_ = 0;  // for byte reads
    std::uint64_t size_ = 0;
    bool direct_ = false;
    std::vector<std::string> names_;
    int index_ = 0;
    const SectorFaults* faults_ = nullptr;  // process().sectorFaults at open
};

// The write form: an output file that continues in a new volume whenever the
// next write would pass `volumeLimit` bytes (0 = one file). With a limit the
// volumes are named "%s_%u.%s" (name without extension, number from 1,
// extension).
class FioWriter {
public:
    ~FioWriter() { close(); }
    // False when the first volume cannot be created (nothing shown).
    bool open(const std::string& path, std::uint64_t volumeLimit = 0);
    // False on a short write or when the next volume cannot be created.
    bool write(const void* data, std::size_t bytes);
    void close();
    int volume() const { return volume_; }
    std::string volumePath(int n) const;

private:
    bool openVolume();
    std::string path_;
    std::uint64_t limit_ = 0;
    std::uint64_t written_ = 0;
    int volume_ = 0;
    int fd_ = -1;
};

}  // namespace qorva
