#include "dvd/udf.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/span_reader.h"

namespace qorva {
namespace {

constexpr int kSector = RawDisc::kSectorSize;

// ECMA-167 descriptor tag identifiers.
enum : std::uint16_t {
    kTagAnchor = 2,
    kTagPartition = 5,
    kTagLogicalVolume = 6,
    kTagTerminating = 8,
    kTagFileSet = 256,
    kTagFileId = 257,
    kTagFileEntry = 261,
    kTagExtendedFileEntry = 266,
};

// Descriptors a volume descriptor sequence may hold before we give up; real
// discs have a handful.
constexpr std::uint32_t kMaxSequenceSectors = 64;
// Directories larger than this are not DVD-Video directories.
constexpr std::uint64_t kMaxDirectoryBytes = 4u << 20;

// The 16-byte tag: identifier and checksum (sum of the tag's bytes except the
// checksum byte itself, ECMA-167 3/7.2.3).
bool tagOk(std::span<const std::uint8_t> d, std::uint16_t want) {
    if (d.size() < 16) return false;
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i)
        if (i != 4) sum += d[i];
    std::uint16_t id = static_cast<std::uint16_t>(d[0] | d[1] << 8);
    return id == want && (sum & 0xFF) == d[4];
}

// OSTA compressed unicode (compression id 8: bytes, 16: big-endian units).
std::string decodeName(std::span<const std::uint8_t> d) {
    std::string s;
    if (d.empty()) return s;
    if (d[0] == 8) {
        for (std::size_t i = 1; i < d.size(); ++i) s += static_cast<char>(d[i]);
    } else if (d[0] == 16) {
        for (std::size_t i = 1; i + 1 < d.size(); i += 2)
            s += d[i] == 0 ? static_cast<char>(d[i + 1]) : '?';
    }
    return s;
}

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t j = path.find_first_of("/\\", i);
        if (j == std::string_view::npos) j = path.size();
        if (j > i) out.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

}  // namespace

bool UdfReader::readSector(std::uint32_t lba, std::uint8_t* out) {
    return disc_.read(lba, 1, out) == 1;
}

bool UdfReader::mountVolume(std::string& why) {
    if (mounted_) return true;
    std::array<std::uint8_t, kSector> s{};
    // Anchor volume descriptor pointer: sector 256, else the last sector.
    bool anchor = readSector(256, s.data()) && tagOk(s, kTagAnchor);
    if (!anchor && disc_.sectorCount() > 0)
        anchor = readSector(disc_.sectorCount() - 1, s.data()) && tagOk(s, kTagAnchor);
    if (!anchor) { why = "no UDF anchor volume descriptor"; return false; }
    SpanReader a(s);
    const std::uint32_t seqLength[2] = {a.le32(16), a.le32(24)};
    const std::uint32_t seqLocation[2] = {a.le32(20), a.le32(28)};

    for (int seq = 0; seq < 2; ++seq) {
        bool havePartition = false, haveVolume = false;
        std::uint16_t partitionNumber = 0, wantedPartition = 0;
        std::uint32_t pStart = 0, pLength = 0, fsdLbn = 0;
        std::uint32_t n = std::min(seqLength[seq] / kSector, kMaxSequenceSectors);
        for (std::uint32_t i = 0; i < n; ++i) {
            if (!readSector(seqLocation[seq] + i, s.data())) break;
            SpanReader r(s);
            std::uint16_t tag = r.le16(0);
            if (tag == kTagTerminating) break;
            if (tag == kTagPartition && tagOk(s, kTagPartition) && !havePartition) {
                partitionNumber = r.le16(22);
                pStart = r.le32(188);
                pLength = r.le32(192);
                havePartition = true;
            } else if (tag == kTagLogicalVolume && tagOk(s, kTagLogicalVolume) && !haveVolume) {
                if (r.le32(212) != static_cast<std::uint32_t>(kSector)) continue;
                // Logical volume contents use: long_ad of the file set descriptor.
                fsdLbn = r.le32(248 + 4);
                // First partition map (type 1) names the partition it uses.
                if (r.le32(268) > 0 && r.u8(440) == 1) wantedPartition = r.le16(440 + 4);
                haveVolume = true;
            }
        }
        if (!havePartition || !haveVolume || partitionNumber != wantedPartition) continue;
        if (fsdLbn >= pLength || !readSector(pStart + fsdLbn, s.data()) || !tagOk(s, kTagFileSet)) {
            why = "no UDF file set descriptor";
            return false;
        }
        SpanReader f(s);
        rootLbn_ = f.le32(400 + 4);  // root directory ICB (long_ad)
        partitionStart_ = pStart;
        partitionLength_ = pLength;
        mounted_ = true;
        return true;
    }
    why = "no UDF partition or logical volume descriptor";
    return false;
}

std::optional<UdfFile> UdfReader::readFileEntry(std::uint32_t lbn, bool& isDirectory, std::string& why) {
    std::array<std::uint8_t, kSector> s{};
    if (lbn >= partitionLength_ || !readSector(partitionStart_ + lbn, s.data())) {
        why = "UDF file entry outside the partition";
        return std::nullopt;
    }
    bool extended = tagOk(s, kTagExtendedFileEntry);
    if (!extended && !tagOk(s, kTagFileEntry)) {
        why = "UDF file entry has a wrong tag";
        return std::nullopt;
    }
    SpanReader r(s);
    isDirectory = r.u8(16 + 11) == 4;  // ICB tag file type 4 = directory
    unsigned adType = r.le16(16 + 18) & 7;
    std::uint64_t size = r.le64(56);
    std::uint32_t lEA = r.le32(extended ? 208 : 168);
    std::uint32_t lAD = r.le32(extended ? 212 : 172);
    std::uint64_t base = (extended ? 216u : 176u) + static_cast<std::uint64_t>(lEA);
    if (!r.contains(base, lAD) || (adType != 0 && adType != 1)) {
        why = "UDF file entry with unsupported or broken allocation descriptors";
        return std::nullopt;
    }
    UdfFile file;
    std::uint64_t covered = 0;
    const std::uint32_t adSize = adType == 0 ? 8 : 16;
    for (std::uint64_t at = base; at + adSize <= base + lAD; at += adSize) {
        std::uint32_t len = r.le32(at);
        std::uint32_t pos = r.le32(at + 4);
        std::uint32_t bytes = len & 0x3FFFFFFF;
        if (bytes == 0) break;
        if ((len >> 30) != 0) break;  // unrecorded extent or continuation: not on DVD-Video
        std::uint32_t sectors = static_cast<std::uint32_t>((bytes + kSector - 1) / kSector);
        if (pos >= partitionLength_ || sectors > partitionLength_ - pos) {
            why = "UDF extent outside the partition";
            return std::nullopt;
        }
        file.extents.push_back({partitionStart_ + pos, sectors});
        covered += bytes;
    }
    // Never read beyond what the descriptors cover.
    file.size = std::min(size, covered);
    return file;
}

bool UdfReader::readContents(const UdfFile& f, std::vector<std::uint8_t>& out, std::string& why) {
    if (f.size > kMaxDirectoryBytes) { why = "UDF directory too large"; return false; }
    out.assign(static_cast<std::size_t>(f.size), 0);
    std::size_t done = 0;
    std::array<std::uint8_t, kSector> s{};
    for (const UdfExtent& e : f.extents) {
        for (std::uint32_t i = 0; i < e.sectors && done < out.size(); ++i) {
            if (!readSector(e.lba + i, s.data())) { why = "cannot read a UDF directory"; return false; }
            std::size_t n = std::min<std::size_t>(kSector, out.size() - done);
            std::copy_n(s.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(done));
            done += n;
        }
    }
    return true;
}

std::optional<UdfFile> UdfReader::walk(std::string_view path, bool& isDirectory, std::string& why,
                                       std::vector<std::string>* names) {
    if (!mountVolume(why)) return std::nullopt;
    std::optional<UdfFile> cur = readFileEntry(rootLbn_, isDirectory, why);
    if (!cur) return std::nullopt;
    // One directory per path component: the walk ends even when the tree loops.
    for (std::string_view part : components(path)) {
        if (!isDirectory) { why = "not a UDF directory"; return std::nullopt; }
        std::vector<std::uint8_t> dir;
        if (!readContents(*cur, dir, why)) return std::nullopt;
        SpanReader r(dir);
        std::optional<std::uint32_t> found;
        for (std::size_t pos = 0; pos + 38 <= dir.size();) {
            if (!tagOk(std::span(dir).subspan(pos), kTagFileId)) { why = "UDF file identifier has a wrong tag"; return std::nullopt; }
            std::uint8_t chars = r.u8(pos + 18);
            std::uint8_t lFI = r.u8(pos + 19);
            std::uint32_t icb = r.le32(pos + 20 + 4);
            std::uint16_t lIU = r.le16(pos + 36);
            std::size_t nameAt = pos + 38 + lIU;
            if (!r.contains(nameAt, lFI)) { why = "UDF file identifier past its directory"; return std::nullopt; }
            bool parentOrDeleted = chars & (0x08 | 0x04);
            if (!parentOrDeleted && sameName(decodeName(std::span(dir).subspan(nameAt, lFI)), part)) {
                found = icb;
                break;
            }
            pos += (38 + lIU + lFI + 3u) & ~3u;
        }
        if (!found) { why = "no such file on the disc"; return std::nullopt; }
        cur = readFileEntry(*found, isDirectory, why);
        if (!cur) return std::nullopt;
    }
    if (names) {
        if (!isDirectory) { why = "not a UDF directory"; return std::nullopt; }
        std::vector<std::uint8_t> dir;
        if (!readContents(*cur, dir, why)) return std::nullopt;
        SpanReader r(dir);
        for (std::size_t pos = 0; pos + 38 <= dir.size();) {
            if (!tagOk(std::span(dir).subspan(pos), kTagFileId)) { why = "UDF file identifier has a wrong tag"; return std::nullopt; }
            std::uint8_t chars = r.u8(pos + 18);
            std::uint8_t lFI = r.u8(pos + 19);
            std::uint16_t lIU = r.le16(pos + 36);
            std::size_t nameAt = pos + 38 + lIU;
            if (!r.contains(nameAt, lFI)) break;
            if (!(chars & (0x08 | 0x04))) names->push_back(decodeName(std::span(dir).subspan(nameAt, lFI)));
            pos += (38 + lIU + lFI + 3u) & ~3u;
        }
    }
    return cur;
}

std::optional<UdfFile> UdfReader::find(std::string_view path, std::string* why) {
    std::string w;
    bool isDirectory = false;
    auto f = walk(path, isDirectory, w, nullptr);
    if (f && isDirectory) { w = "a directory, not a file"; f.reset(); }
    if (!f && why) *why = w;
    return f;
}

std::optional<std::vector<std::string>> UdfReader::list(std::string_view path, std::string* why) {
    std::string w;
    bool isDirectory = false;
    std::vector<std::string> names;
    auto f = walk(path, isDirectory, w, &names);
    if (!f) {
        if (why) *why = w;
        return std::nullopt;
    }
    return names;
}

}  // namespace qorva
