#pragma once
// Stands for direct drive access (ASPI / device I/O): 2048-byte sectors read
// by logical block address from an optical device (/dev/sr*) or an ISO image
// file. Offsets are 64-bit, so images and discs beyond 2 GiB read whole.
#include <cstdint>
#include <string>

#include "platform/sector_faults.h"

namespace qorva {

class RawDisc {
public:
    static constexpr int kSectorSize = 2048;

    RawDisc() = default;
    ~RawDisc();
    RawDisc(const RawDisc&) = delete;
    RawDisc& operator=(const RawDisc&) = delete;

    // Opens an image file or a block device read-only. False when it cannot
    // be opened or is neither ("direct access not available").
    bool open(const std::string& path);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

    // Whole sectors on the medium (a partial last sector of an image is dropped).
    std::uint32_t sectorCount() const { return sectors_; }

    // Reads `count` sectors from `lba` into `buffer` (count x 2048 bytes).
    // Returns the sectors read: fewer at the end of the medium, -1 on an I/O
    // error (errno kept).
    int read(std::uint32_t lba, int count, void* buffer) const;

    // True when `path` names something RawDisc can open: a regular file or a
    // block device.
    static bool isDiscLike(const std::string& path);

    // Test layer: sectors `faults` names (under this disc's path) read as
    // I/O errors; null (the default) = none.
    void setFaults(const SectorFaults* faults) { faults_ = faults; }

private:
    int fd_ = -1;
    std::string path_;
    std::uint32_t sectors_ = 0;
    const SectorFaults* faults_ = nullptr;
};

}  // namespace qorva
