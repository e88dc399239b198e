// The AC3 decoder on arbitrary bytes. The first byte picks the payload size,
// the downmix and whether frames get their CRC made right first (most
// mutations would otherwise stop at the CRC and never reach the parser).
#include <algorithm>
#include <cstdint>
#include <vector>

#include "audio/ac3_decoder.h"
#include "audio/ac3_tables.h"

namespace {

void fixCrcs(std::vector<std::uint8_t>& s) {
    for (std::size_t i = 0; i + 5 <= s.size(); ++i) {
        if (s[i] != 0x0b || s[i + 1] != 0x77) continue;
        int fscod = s[i + 4] >> 6, frmsizecod = s[i + 4] & 0x3f;
        if (fscod == 3 || frmsizecod >= 38) continue;
        std::size_t len = qorva::ac3::kFrameSizeTable[frmsizecod].words[fscod] * 2u;
        if (i + len > s.size()) break;
        std::uint16_t crc = 0;
        for (std::size_t k = i + 2; k < i + len - 2; ++k)
            crc = static_cast<std::uint16_t>((crc << 8) ^ qorva::ac3::kCrcTable[(crc >> 8) ^ s[k]]);
        s[i + len - 2] = static_cast<std::uint8_t>(crc >> 8);
        s[i + len - 1] = static_cast<std::uint8_t>(crc & 0xff);
        i += len - 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t mode = data[0];
    std::vector<std::uint8_t> s(data + 1, data + size);
    if (mode & 1) fixCrcs(s);
    static const std::size_t kChunks[] = {1, 7, 184, 2016, 65536};
    const std::size_t chunk = kChunks[(mode >> 1) % 5];
    qorva::Ac3Decoder dec;
    dec.configure((mode & 0x10) ? 3.0 : 1.0, (mode & 0x20) != 0);
    std::vector<qorva::Pcm16Stereo> area(qorva::Ac3Decoder::kOutputAreaBytes / 4);
    int first = 1;
    for (std::size_t i = 0; i < s.size(); i += chunk) {
        std::size_t n = std::min(chunk, s.size() - i);
        dec.decode({s.data() + i, n}, first, area);
    }
    return 0;
}
