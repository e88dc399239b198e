#pragma once
// SVCD scan information: after the last sector of an SVCD file, every I
// picture's scan-information user data (written by the video encoder with
// placeholders) gets the sector addresses of the previous, next, backward and
// forward I pictures, so a player can fast-forward and rewind.
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace qorva {

// A sector number as minutes, seconds and sectors at 75 sectors per second:
// BCD(m), 0x80 | BCD(s), 0x80 | BCD(f). Two BCD digits of minutes reach
// sector 449999; beyond that there is no address to give, so the bytes read
// FF FF FF like a missing neighbour.
std::array<std::uint8_t, 3> scanOffsetBytes(std::uint32_t sector);

// How many I pictures a backward or forward jump skips: about seven seconds
// of 15-picture GOPs, ceil(7 x frame rate / 15); 3:2 pulldown counts as 24.
int scanJumpDistance(double frameRate, bool pulldown);

// Finds the scan-information user data of every I picture in `fileName`, in
// order, and overwrites its four offsets through `fd` (the file's open
// write handle) from `iPictureSectors`. 1 on success; 0 after showing why.
int writeScanOffsets(int fd, const std::string& fileName, std::span<const std::uint32_t> iPictureSectors,
                     double frameRate, bool pulldown);

}  // namespace qorva
