#pragma once
// The per-title table of cells, palette and streams. The IFO parser fills it
// for a DVD title set; DecoderSession builds a one-title table for
// plain files it scans. The sector source walks the cells of one title.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qorva {

// Angle byte of a cell: (cells in its angle block << 4) | its number in the
// block; 0x11 for a cell outside any block.
inline constexpr std::uint8_t kCellNoAngleBlock = 0x11;

struct StreamCell {
    std::uint32_t firstSector = 0;  // in the title set's VOB address space
    std::uint32_t lastSector = 0;   // inclusive
    std::uint16_t vobId = 0;        // VOB id; for scanned files the file number from 1
    std::uint8_t cellId = 0;
    std::uint8_t flag = 0;          // angle byte (see above)
    std::int32_t cellIndex = 0;     // program (chapter) the cell belongs to, from 0
    double seconds = 0;             // playing time

    // A cell of another angle, blanked when the title was opened.
    bool blanked() const { return vobId == 0 && cellId == 0; }
};

struct PaletteEntry {
    std::uint8_t Y = 0, Cr = 0, Cb = 0;
};

inline constexpr int kMaxStreams = 32;

struct StreamTitle {
    std::string text;                 // "[00] Length:01:02:03"
    std::vector<StreamCell> cells;    // empty for a PGC without a cell table
    int scanned = 0;                  // 1 when built by scanning plain files
    double totalSeconds = 0;          // sum of the cell times, set when the title is opened
    std::array<PaletteEntry, 16> palette{};
    int audioCount = 0;
    std::array<std::string, kMaxStreams> audioNames{};
    std::array<int, kMaxStreams> audioFormats{};  // IFO coding mode: 0 AC3, 2 MPEG-1, 3 MPEG-2 ext, 4 LPCM, 6 DTS
    std::array<int, kMaxStreams> audioStreams{};  // physical stream number
    // Scanned titles list all eight audio slots; bit n is set when the scan
    // met audio stream n.
    std::uint8_t scannedAudio = 0;
    int subpictureCount = 0;
    std::array<std::string, kMaxStreams> subpictureNames{};
    std::array<int, kMaxStreams> subpictureStreams{};
    int programCount = 0;             // chapters (from the PGC; not in the decoder's record)
};

struct StreamTable {
    std::vector<StreamTitle> titles;
};

}  // namespace qorva
