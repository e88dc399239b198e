#pragma once
// Finds a file's extents on a UDF disc or image (ECMA-167 / OSTA UDF as
// DVD-Video discs carry it): anchor, partition and logical volume
// descriptors, file set, root directory, path walk, file entry.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/raw_disc.h"

namespace qorva {

struct UdfExtent {
    std::uint32_t lba = 0;      // absolute sector on the medium
    std::uint32_t sectors = 0;  // whole or partial sectors covered
};

struct UdfFile {
    std::uint64_t size = 0;          // information length in bytes
    std::vector<UdfExtent> extents;  // in file order
};

class UdfReader {
public:
    explicit UdfReader(const RawDisc& disc) : disc_(disc) {}

    // The file at `path` ("VIDEO_TS/VTS_01_1.VOB"; "/" or "\" separate the
    // components, which compare without regard to case). Nothing when any
    // descriptor on the way is missing or carries an unexpected tag; `why`
    // then says what stopped the lookup.
    std::optional<UdfFile> find(std::string_view path, std::string* why = nullptr);

    // The names in the directory at `path` ("" for the root), for listing a disc.
    std::optional<std::vector<std::string>> list(std::string_view path, std::string* why = nullptr);

private:
    bool mountVolume(std::string& why);
    bool readSector(std::uint32_t lba, std::uint8_t* out);
    std::optional<UdfFile> readFileEntry(std::uint32_t lbn, bool& isDirectory, std::string& why);
    bool readContents(const UdfFile& f, std::vector<std::uint8_t>& out, std::string& why);
    std::optional<UdfFile> walk(std::string_view path, bool& isDirectory, std::string& why,
                                std::vector<std::string>* names);

    const RawDisc& disc_;
    bool mounted_ = false;
    std::uint32_t partitionStart_ = 0;
    std::uint32_t partitionLength_ = 0;
    std::uint32_t rootLbn_ = 0;
};

}  // namespace qorva
