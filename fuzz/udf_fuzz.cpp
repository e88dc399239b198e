// The UDF lookup on a sparse disc image described by the input: records of a
// 32-bit little-endian sector number followed by that sector's 2048 bytes
// (a short last record is padded with zeros). Sectors no record names read
// as zeros, so a handful of records stands for a whole disc's metadata.
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "dvd/udf.h"
#include "platform/raw_disc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int fd = ::memfd_create("udf-fuzz", 0);
    if (fd < 0) return 0;
    // Sectors beyond this are ignored: the image stays small.
    constexpr std::uint32_t kMaxSector = 1u << 16;
    std::uint32_t highest = 0;
    for (std::size_t at = 0; at + 4 < size; at += 4 + 2048) {
        std::uint32_t lba;
        std::memcpy(&lba, data + at, 4);
        lba %= kMaxSector;
        std::uint8_t sector[2048] = {};
        std::memcpy(sector, data + at + 4, std::min<std::size_t>(2048, size - at - 4));
        if (::pwrite(fd, sector, 2048, static_cast<off_t>(lba) * 2048) != 2048) break;
        highest = std::max(highest, lba);
    }
    if (::ftruncate(fd, (static_cast<off_t>(highest) + 1) * 2048) == 0) {
        qorva::RawDisc disc;
        if (disc.open("/proc/self/fd/" + std::to_string(fd))) {
            qorva::UdfReader udf(disc);
            udf.find("VIDEO_TS/VTS_01_1.VOB");
            udf.list("VIDEO_TS");
        }
    }
    ::close(fd);
    return 0;
}
