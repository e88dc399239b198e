#pragma once
// Reads a VCD or SVCD file back sector by sector and checks its syntax
// independently of the multiplexer: pack, system, packet and PES headers,
// marker bits, sector sizes, the SCR sequence, the end code. It collects the
// payload of each stream and the packets with their time stamps, from which
// the tests rebuild the decoder's buffers.
#include <cstdint>
#include <string>
#include <vector>

namespace qorva::test {

struct WalkedPacket {
    int streamId = 0;
    std::uint32_t sector = 0;
    double scr = 0;  // ticks
    bool hasPts = false, hasDts = false;
    std::uint64_t pts = 0, dts = 0;  // 90 kHz
    bool bufferField = false;
    int bufferScale = 0, bufferSize = 0;
    std::size_t esOffset = 0, esLength = 0;  // position in its stream's payload
};

struct Walk {
    bool mpeg2 = false;
    std::uint32_t sectors = 0;
    int muxRate = 0;
    std::vector<double> scr;  // per sector, ticks
    std::vector<WalkedPacket> packets;
    std::vector<std::uint8_t> video, audio;
    std::vector<std::uint32_t> systemHeaderSectors;
    std::vector<std::uint32_t> paddingOnlySectors;
    std::vector<std::string> errors;  // empty when the file is well formed
};

Walk walkPacks(const std::vector<std::uint8_t>& file);

// Sectors in which a video packet carrying an I picture's start begins (the
// packet whose payload holds the picture start code with coding type 1).
std::vector<std::uint32_t> iPictureSectorsOf(const Walk& w);

}  // namespace qorva::test
