#pragma once
// Presents a title's VOB files as one stream of 2048-byte sectors: the files
// form one address space, the title's cells are walked in order (cells of
// other angles skipped, gaps jumped), and long stretches are read ahead into
// memory or into a temporary file so the drive spins up less often.
#include <cstdint>
#include <string>
#include <vector>

#include "dvd/fio.h"
#include "dvd/stream_table.h"

namespace qorva {

// Where read-ahead stretches are kept.
enum class ReadAheadPlace : int { Memory = 0, HardDisk = 1 };

struct SectorSourceParams {
    std::vector<std::string> files;  // the title set's VOB files, in order
    bool directAccess = false;       // sectors read straight from the disc's device or image (dvd/fio.h)
    int angle = 1;                   // cells of other angles are skipped; 0 keeps every cell
    int title = 0;                   // index into the StreamTable
    int readAheadMegabytes = 10;     // per read-ahead stretch
    ReadAheadPlace readAheadPlace = ReadAheadPlace::Memory;
    std::string readAheadFolder;     // of the read-ahead file; empty = the system's temporary folder
};

class SectorSource {
public:
    static constexpr int kSector = 2048;
    static constexpr int kReadSize = 4096;  // the decoder reads two sectors at a time

    SectorSource() = default;
    ~SectorSource() { close(); }
    SectorSource(const SectorSource&) = delete;
    SectorSource& operator=(const SectorSource&) = delete;

    // Opens the files and selects title `params.title` of `table` (which may be null or
    // hold no such title: the files are then read whole, in order). Blanks
    // the cells of other angles and sets the title's total time in `table`.
    // Returns 1, or 0 after showing the message.
    [[nodiscard]] int open(const SectorSourceParams& params, StreamTable* table);
    // Reallocates the buffers with the last parameters and seeks to the title start.
    int reopen();
    // Copies the next 4096 bytes of the title: 4096, 0 at the end of the
    // title, -1 after a read error (failedSector() then says where).
    [[nodiscard]] int read(std::uint8_t* buffer, int bytes = kReadSize);
    // Positions at a sector address of the file set: false when it lies
    // beyond the source files or a file cannot be opened.
    [[nodiscard]] bool seek(std::uint32_t sector);
    // After read() returned -1: finds the end of the unreadable run that
    // starts at failedSector() (reading single sectors ahead: the next four,
    // then in steps of 2, 4, 8 ... while they fail, then halving back to the
    // run's end) and
    // positions there with the read-ahead mode kept, so reading goes on with
    // the first readable sector. Returns that sector; a run reaching the end
    // of the files returns the end (the next read then ends the title).
    // `failedReads` counts the probes that failed.
    std::uint32_t skipUnreadable(int& failedReads);
    void close();

    // 0: locate mode (16-sector reads); 1: read ahead in `readAheadMegabytes` stretches.
    void setBuffering(int on) { buffering_ = on != 0; }
    bool isOpen() const { return open_; }

    std::uint32_t currentSector() const { return lba_; }
    std::uint32_t failedSector() const { return failedSector_; }
    int openFileIndex() const { return fileIndex_; }
    int fileCount() const { return static_cast<int>(fileSectors_.size()); }
    std::uint64_t fileSectors(int i) const { return fileSectors_.at(static_cast<std::size_t>(i)); }
    std::uint64_t openFileOffset() const { return fileIndex_ >= 0 ? fileStart_[static_cast<std::size_t>(fileIndex_)] : 0; }
    const std::vector<StreamCell>& cells() const { return cells_; }

private:
    bool allocate();
    void release();
    bool openFile(int index);
    bool seekFiles(std::uint64_t sector);
    bool probe(std::uint64_t sector);  // one sector at a file-set address reads
    // Up to `count` sectors from the physical position, within one file:
    // the sectors read, 0 beyond the last file, -1 after a shown failure.
    int readPhysical(std::uint8_t* out, int count);
    int fill(std::uint64_t sectors);
    // Maps the staging pages that a fill of `sectors` writes, in one call.
    void mapStaging(std::uint64_t sectors);
    void mapStagingTo(std::uint64_t end);  // the first `end` bytes
    bool refill();
    bool appendSectors(const std::uint8_t* data, int count);
    bool advanceCell();

    SectorSourceParams params_;
    StreamTable* table_ = nullptr;
    bool open_ = false;
    bool buffering_ = false;

    std::vector<std::uint64_t> fileSectors_;
    std::vector<std::uint64_t> fileStart_;
    Fio file_;
    int fileIndex_ = -1;
    std::uint64_t physical_ = 0;  // sector address of the next physical read

    std::vector<StreamCell> cells_;  // the walk; one synthetic cell without a title
    std::size_t cell_ = 0;
    std::uint64_t cellOffset_ = 0;
    std::uint32_t lba_ = 0;
    std::uint32_t failedSector_ = 0;
    bool failed_ = false;

    std::uint8_t* staging_ = nullptr;
    std::size_t stagingSize_ = 0;
    std::size_t stagingFill_ = 0;
    std::size_t stagingPos_ = 0;
    std::size_t stagingMapped_ = 0;  // bytes from the start already mapped

    int tempFd_ = -1;
    std::uint64_t tempSize_ = 0;
    std::uint64_t tempPos_ = 0;
    std::uint64_t tempWritten_ = 0;
    bool tempWriteFailed_ = false;
};

}  // namespace qorva
