#pragma once
// The syntax of MPEG-1 system streams (11172-1 2.4.3) and MPEG-2 program
// streams (13818-1 2.5.3) in one place: the demultiplexer reads it and the
// multiplexer writes it.
#include <cstdint>

namespace qorva::ps {

// System start codes, as the 32-bit word 00 00 01 xx.
constexpr std::uint32_t kProgramEndCode = 0x1B9;
constexpr std::uint32_t kPackStartCode = 0x1BA;
constexpr std::uint32_t kSystemHeaderCode = 0x1BB;

// stream_id values (the low byte of a packet start code).
constexpr int kProgramStreamMap = 0xBC;
constexpr int kPrivateStream1 = 0xBD;   // DVD: AC3 0x80-0x87, DTS 0x88-0x8F, LPCM 0xA0-0xA7, subpictures 0x20-0x3F
constexpr int kPaddingStream = 0xBE;
constexpr int kPrivateStream2 = 0xBF;   // DVD navigation: PCI, then DSI
constexpr int kFirstAudioStream = 0xC0;  // MPEG audio 0xC0-0xDF
constexpr int kFirstVideoStream = 0xE0;  // MPEG video 0xE0-0xEF

// DVD sub-stream ids inside private stream 1.
constexpr int kFirstSubpictureStream = 0x20;
constexpr int kFirstAc3Stream = 0x80;
constexpr int kFirstDtsStream = 0x88;
constexpr int kFirstLpcmStream = 0xA0;

// Bytes of a pack header after its start code: MPEG-1 8 (SCR 5, mux rate 3);
// MPEG-2 10 (SCR with extension 6, mux rate 3, stuffing length 1) plus stuffing.
constexpr int kMpeg1PackBytes = 8;
constexpr int kMpeg2PackBytes = 10;

// The first byte of an MPEG-2 PES header extension has '10' in its top bits;
// an MPEG-1 packet header starts with stuffing 0xFF, STD fields '01' or the
// time-stamp prefixes '0010' / '0011', or 0x0F for none.
constexpr bool isMpeg2PesHeader(int firstByte) { return (firstByte & 0xC0) == 0x80; }

// PTS_DTS_flags in the second byte of an MPEG-2 PES header.
constexpr int kPtsFlag = 0x80;
constexpr int kDtsFlag = 0x40;

// Time-stamp prefixes (the top nibble of the 5-byte field).
constexpr int kPtsOnlyPrefix = 0x2;
constexpr int kPtsOfPairPrefix = 0x3;
constexpr int kDtsOfPairPrefix = 0x1;

// A 33-bit time stamp (90 kHz) in the 5-byte PTS/DTS layout:
// prefix(4) ts[32..30] 1 | ts[29..15] 1 | ts[14..0] 1.
constexpr std::uint64_t readTimeStamp(const std::uint8_t b[5]) {
    return (std::uint64_t(b[0] & 0x0E) << 29) | (std::uint64_t(b[1]) << 22) | (std::uint64_t(b[2] & 0xFE) << 14) |
           (std::uint64_t(b[3]) << 7) | (std::uint64_t(b[4]) >> 1);
}
constexpr void writeTimeStamp(std::uint8_t b[5], int prefix, std::uint64_t ts) {
    b[0] = static_cast<std::uint8_t>((prefix << 4) | ((ts >> 29) & 0x0E) | 1);
    b[1] = static_cast<std::uint8_t>(ts >> 22);
    b[2] = static_cast<std::uint8_t>(((ts >> 14) & 0xFE) | 1);
    b[3] = static_cast<std::uint8_t>(ts >> 7);
    b[4] = static_cast<std::uint8_t>(((ts << 1) & 0xFE) | 1);
}

// The MPEG-2 system_clock_reference (13818-1 2.5.3.3): '01', base[32..30],
// marker, base[29..15], marker, base[14..0], marker, extension(9), marker.
constexpr void writeMpeg2Scr(std::uint8_t b[6], std::uint64_t base, int extension) {
    b[0] = static_cast<std::uint8_t>(0x44 | ((base >> 27) & 0x38) | ((base >> 28) & 0x03));
    b[1] = static_cast<std::uint8_t>(base >> 20);
    b[2] = static_cast<std::uint8_t>(((base >> 12) & 0xF8) | 0x04 | ((base >> 13) & 0x03));
    b[3] = static_cast<std::uint8_t>(base >> 5);
    b[4] = static_cast<std::uint8_t>(((base << 3) & 0xF8) | 0x04 | ((extension >> 7) & 0x03));
    b[5] = static_cast<std::uint8_t>(((extension << 1) & 0xFE) | 1);
}
constexpr std::uint64_t readMpeg2ScrBase(const std::uint8_t b[6]) {
    return (std::uint64_t(b[0] & 0x38) << 27) | (std::uint64_t(b[0] & 0x03) << 28) | (std::uint64_t(b[1]) << 20) |
           (std::uint64_t(b[2] & 0xF8) << 12) | (std::uint64_t(b[2] & 0x03) << 13) | (std::uint64_t(b[3]) << 5) |
           (std::uint64_t(b[4]) >> 3);
}
constexpr int readMpeg2ScrExtension(const std::uint8_t b[6]) { return ((b[4] & 0x03) << 7) | (b[5] >> 1); }

// The 22-bit mux_rate (and the system header's rate_bound) between markers,
// as MPEG-1 packs and system headers carry it: 1 rate[21..15] | rate[14..7] |
// rate[6..0] 1.
constexpr void writeMpeg1MuxRate(std::uint8_t b[3], std::uint32_t rate) {
    b[0] = static_cast<std::uint8_t>(0x80 | ((rate >> 15) & 0x7F));
    b[1] = static_cast<std::uint8_t>(rate >> 7);
    b[2] = static_cast<std::uint8_t>((rate << 1) | 1);
}
// MPEG-2 packs: rate[21..14] | rate[13..6] | rate[5..0] 1 1.
constexpr void writeMpeg2MuxRate(std::uint8_t b[3], std::uint32_t rate) {
    b[0] = static_cast<std::uint8_t>(rate >> 14);
    b[1] = static_cast<std::uint8_t>(rate >> 6);
    b[2] = static_cast<std::uint8_t>((rate << 2) | 3);
}

// The STD / P-STD buffer field: '01', scale, 13-bit size.
constexpr int kStdBufferPrefix = 0x40;
// The byte of an MPEG-2 PES extension that announces only the P-STD field:
// no private data, no pack header, no sequence counter, P-STD_buffer_flag 1,
// reserved '111', no second extension.
constexpr int kPesExtensionPstdOnly = 0x1E;
// "No time stamps" in an MPEG-1 packet header.
constexpr int kMpeg1NoTimeStamps = 0x0F;
// Bytes from a packet start code to the first byte after the length field.
constexpr int kPacketStartBytes = 6;

}  // namespace qorva::ps
