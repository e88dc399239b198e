/*
 * Reads files either through the host file system or, when the path runs through a disc image or
 * block device (or, in direct mode, lies on a mounted UDF or ISO 9660 volume), through a UDF
 * lookup that maps the file onto disc extents read with RawDisc. Fio::open takes one path or a
 * ":"-prefixed, NUL-separated list, and buffered reads move on to the next name when a file runs
 * out. directRead reads whole sectors from sector_, while read keeps its own byte position
 * bytePos_ and a buffer; seekSector sets both. FioWriter writes output, opening a new numbered
 * volume when a write would pass the size limit.
 */
#include "dvd/fio.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "base/services.h"

namespace qorva {
namespace {

// READ(10) transfers were limited to 64 KiB; we keep that chunking so a
// failed chunk costs little to retry.
constexpr int kChunkSectors = 65536 / Fio::kSector;

// Drops leading slashes, so "//VIDEO_TS/a.vob" gives "VIDEO_TS/a.vob"; a string of only slashes
// gives an empty one.
std::string strip(std::string s) {
    std::size_t b = s.find_first_not_of('/');
    return b == std::string::npos ? std::string() : s.substr(b);
}

}  // namespace

// Tries each prefix that ends before a '/', shortest first; the first that is a regular file or
// block device is the disc, and the rest, without leading slashes, is the path inside it.
// "/img.iso/VIDEO_TS/a.vob" gives {"/img.iso", "VIDEO_TS/a.vob"}. A plain file path yields
// nullopt, because no '/' follows the file itself.
std::optional<DiscPath> splitDiscPath(const std::string& path) {
    if (path.empty()) return std::nullopt;
    std::size_t i = 1;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) return std::nullopt;
        std::string prefix = path.substr(0, j);
        struct stat st {};
        // A prefix that does not exist cannot have a longer existing prefix either, so the search
        // ends here.
        if (::stat(prefix.c_str(), &st) != 0) return std::nullopt;
        if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
            std::string inner = strip(path.substr(j));
            if (inner.empty()) return std::nullopt;
            return DiscPath{prefix, inner};
        }
        i = j + 1;
    }
    return std::nullopt;
}

// Resolves the path and finds, in /proc/self/mounts, the udf or iso9660 mount of a /dev/ device
// whose mount point holds it. The device becomes the disc, and the remainder becomes the inner
// path.
std::optional<DiscPath> mountedDiscPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return std::nullopt;
    std::string full = resolved;
    std::ifstream mounts("/proc/self/mounts");
    std::string line;
    std::optional<DiscPath> best;
    std::size_t bestLength = 0;
    while (std::getline(mounts, line)) {
        std::istringstream ls(line);
        std::string device, mountPoint, type;
        if (!(ls >> device >> mountPoint >> type)) continue;
        if (type != "udf" && type != "iso9660") continue;
        if (device.rfind("/dev/", 0) != 0) continue;
        // Mount points escape spaces as \040.
        for (std::size_t k; (k = mountPoint.find("\\040")) != std::string::npos;) mountPoint.replace(k, 4, " ");
        // The root mount is compared as an empty prefix, so the check of full[0] == '/' below
        // still holds for it.
        std::string mp = mountPoint == "/" ? std::string() : mountPoint;
        // Requires a '/' right after the mount point, so "/mnt/dvd2/x" does not match "/mnt/dvd".
        // The path must also lie strictly inside the mount point.
        if (full.size() <= mp.size() || full.compare(0, mp.size(), mp) != 0 || full[mp.size()] != '/') continue;
        // The longest mount point wins, and an equal one keeps the earlier line. The +1 lets the
        // root mount, with length 0, still be recorded.
        if (mp.size() + 1 > bestLength || !best) {
            bestLength = mp.size() + 1;
            best = DiscPath{device, strip(full.substr(mp.size()))};
        }
    }
    return best;
}

bool Fio::open(const std::string& path, bool direct) {
    close();
    names_.clear();
    index_ = 0;
    // Kept so that later files of a list open the same way.
    direct_ = direct;
    if (!path.empty() && path[0] == ':') {
        // ":" name NUL name NUL ... NUL (an empty name ends the list).
        std::size_t i = 1;
        while (i < path.size()) {
            std::size_t j = path.find('\0', i);
            if (j == std::string::npos) j = path.size();
            // ":a\0b\0\0c" yields the names a and b; the empty name stops the scan.
            if (j == i) break;
            names_.push_back(path.substr(i, j - i));
            i = j + 1;
        }
        if (names_.empty()) return false;
        return openOne(names_[0], direct);
    }
    return openOne(path, direct);
}

bool Fio::openOne(const std::string& path, bool direct) {
    closeOne();
    traceLine("Opening " + path);
    path_ = path;
    // The fault list is taken at each open, so reads of this file check it (injectedFault).
    faults_ = process().sectorFaults;
    std::optional<DiscPath> dp = splitDiscPath(path);
    // The mounted-volume lookup is tried only in direct mode, and only when no image lies on the
    // path.
    if (!dp && direct) dp = mountedDiscPath(path);
    if (dp) {
        auto disc = std::make_unique<RawDisc>();
        if (disc->open(dp->disc)) {
            disc->setFaults(faults_);
            UdfReader udf(*disc);
            std::string why;
            if (auto f = udf.find(dp->inner, &why)) {
                extents_ = std::move(*f);
                size_ = extents_.size;
                disc_ = std::move(disc);
                return true;
            }
            traceLine("UDF lookup of " + dp->inner + " in " + dp->disc + ": " + why);
        }
        // A path through an image cannot be opened by the file system: the
        // plain open below then fails and the caller reports it.
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // Directories and devices opened by the plain path are refused; only regular files give a byte
    // size.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    size_ = static_cast<std::uint64_t>(st.st_size);
    return true;
}

// Leaves names_ and index_ alone, so read can continue through a file list after each switch.
void Fio::closeOne() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    disc_.reset();
    extents_ = {};
    fill_ = pos_ = 0;
    end_ = false;
    sector_ = 0;
    bytePos_ = 0;
    size_ = 0;
}

void Fio::close() {
    closeOne();
    path_.clear();
}

// Does not move sector_; callers do that. For each run, a linear scan finds the extent holding
// file sector s. The read is bounded by the end of that extent, the sectors left and the chunk
// size. With extents of 10 sectors at lba 100 and 5 at lba 300, s = 12 reads from lba 302, at most
// 3 sectors. A sector past every extent stops early with a short count.
int Fio::readSectorsDirect(std::uint8_t* out, int sectors) {
    // Maps file sectors onto the disc through the extents, in chunks.
    int done = 0;
    std::uint64_t s = sector_;
    while (done < sectors) {
        std::uint64_t base = 0;
        const UdfExtent* ext = nullptr;
        for (const UdfExtent& e : extents_.extents) {
            if (s < base + e.sectors) { ext = &e; break; }
            base += e.sectors;
        }
        if (!ext) break;
        int n = static_cast<int>(std::min<std::uint64_t>({static_cast<std::uint64_t>(sectors - done),
                                                          base + ext->sectors - s,
                                                          static_cast<std::uint64_t>(kChunkSectors)}));
        std::uint32_t lba = ext->lba + static_cast<std::uint32_t>(s - base);
        int got = disc_->read(lba, n, out + static_cast<std::size_t>(done) * kSector);
        if (got != n) got = disc_->read(lba, n, out + static_cast<std::size_t>(done) * kSector);  // second try
        // A chunk that fails twice fails the whole call, even after earlier chunks succeeded.
        if (got != n) return -1;
        done += n;
        s += static_cast<std::uint64_t>(n);
    }
    return done;
}

void Fio::readFailed(std::string_view name, int err) const {
    reportError("Cannot read \"" + path_ + "\": " + std::strerror(err) + " (" + std::string(name) + " failure)");
}

int Fio::directRead(void* buffer, int sectors) {
    if (!isOpen() || sectors <= 0) return 0;
    std::uint64_t total = sizeSectors();
    // At or past the end, end_ is set and 0 is returned, which is not an error.
    if (sector_ >= total) {
        end_ = true;
        return 0;
    }
    int n = static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(sectors), total - sector_));
    auto* out = static_cast<std::uint8_t*>(buffer);
    // An injected fault is reported as EIO before anything is read, and sector_ stays put.
    if (injectedFault(sector_, static_cast<std::uint64_t>(n))) {
        readFailed(disc_ ? "fio_direct_read(aspi)" : "fio_direct_read(winIO)", EIO);
        return -1;
    }
    if (disc_) {
        if (readSectorsDirect(out, n) != n) {
            readFailed("fio_direct_read(aspi)", EIO);
            return -1;
        }
    } else {
        std::size_t want = static_cast<std::size_t>(n) * kSector, done = 0;
        const off_t at = static_cast<off_t>(sector_ * kSector);
        while (done < want) {
            ssize_t r = ::pread(fd_, out + done, want - done, at + static_cast<off_t>(done));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                readFailed("fio_direct_read(winIO)", errno);
                return -1;
            }
            // The loop retries short reads and EINTR. A zero read means the file is now shorter
            // than size_ said.
            if (r == 0) break;  // the file shrank
            done += static_cast<std::size_t>(r);
        }
        // A trailing partial sector is dropped, and sector_ advances only by whole sectors.
        n = static_cast<int>(done / kSector);
        if (n == 0) end_ = true;
    }
    sector_ += static_cast<std::uint64_t>(n);
    return n;
}

// Returns the bytes copied, or -1 on any failure, even after some bytes were copied. At the end of
// the last file it returns fewer than requested and sets end_.
long Fio::read(void* buffer, std::size_t bytes) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    // Made at the first buffered read: handles that only give a size or
    // read whole sectors (directRead) never need it.
    if (buffer_.empty()) buffer_.resize(kBufferSize);
    while (done < bytes && isOpen()) {
        if (pos_ == fill_) {
            fill_ = pos_ = 0;
            std::uint64_t left = size_ > bytePos_ ? size_ - bytePos_ : 0;
            if (left == 0) {
                // Multi-file form: continue with the next file.
                if (index_ + 1 < static_cast<int>(names_.size())) {
                    ++index_;
                    if (!openOne(names_[static_cast<std::size_t>(index_)], direct_)) {
                        // errno is saved before reportError builds its message, which may change
                        // it.
                        const int err = errno;
                        reportError("Cannot open \"" + names_[static_cast<std::size_t>(index_)] + "\": " +
                                    std::strerror(err) + " (fio_direct_read(winIO) failure)");
                        return -1;
                    }
                    continue;
                }
                end_ = true;
                break;
            }
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBufferSize));
            // Counts the sectors touched: the offset inside the first sector plus want, rounded up
            // to whole sectors.
            if (injectedFault(bytePos_ / kSector, (bytePos_ % kSector + want + kSector - 1) / kSector)) {
                readFailed(disc_ ? "fio_direct_read(aspi)" : "fio_direct_read(winIO)", EIO);
                return -1;
            }
            if (disc_) {
                // Whole sectors from the disc; the file's last sector may be partial.
                std::uint64_t saved = sector_;
                sector_ = bytePos_ / kSector;
                int sectors = static_cast<int>((want + kSector - 1) / kSector);
                int got = readSectorsDirect(buffer_.data(), sectors);
                sector_ = saved;
                if (got != sectors) {
                    readFailed("fio_direct_read(aspi)", EIO);
                    return -1;
                }
            } else {
                ssize_t r;
                do r = ::pread(fd_, buffer_.data(), want, static_cast<off_t>(bytePos_));
                while (r < 0 && errno == EINTR);
                if (r < 0) {
                    readFailed("fio_direct_read(winIO)", errno);
                    return -1;
                }
                // The file ended early; end_ is set and the bytes copied so far are returned.
                if (r == 0) { end_ = true; break; }
                want = static_cast<std::size_t>(r);
            }
            fill_ = want;
            bytePos_ += want;
        }
        std::size_t n = std::min(bytes - done, fill_ - pos_);
        std::memcpy(out + done, buffer_.data() + pos_, n);
        pos_ += n;
        done += n;
    }
    return static_cast<long>(done);
}

// Discards buffered bytes. No check against the size is made here; a later read past the end
// simply reports the end.
bool Fio::seekSector(std::uint64_t sector) {
    if (!isOpen()) return false;
    sector_ = sector;
    bytePos_ = sector * kSector;
    fill_ = pos_ = 0;
    end_ = false;
    return true;
}

// ---- write form ----

std::string FioWriter::volumePath(int n) const {
    // With no limit the path is used as given. Otherwise "_n" goes before the extension:
    // "out/a.m2v", n = 2 gives "out/a_2.m2v", and "out/a" gives "out/a_2.".
    if (limit_ == 0) return path_;
    std::size_t slash = path_.rfind('/');
    std::size_t dot = path_.rfind('.');
    std::string stem = path_, ext;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        stem = path_.substr(0, dot);
        ext = path_.substr(dot + 1);
    }
    return stem + "_" + std::to_string(n) + "." + ext;
}

bool FioWriter::openVolume() {
    if (fd_ >= 0) ::close(fd_);
    // Volumes are numbered from 1, and each one is truncated on open.
    ++volume_;
    fd_ = ::open(volumePath(volume_).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    written_ = 0;
    return fd_ >= 0;
}

bool FioWriter::open(const std::string& path, std::uint64_t volumeLimit) {
    close();
    path_ = path;
    limit_ = volumeLimit;
    volume_ = 0;
    return openVolume();
}

bool FioWriter::write(const void* data, std::size_t bytes) {
    if (fd_ < 0) return false;
    // A new volume starts only when the current one already holds bytes, so one write is never
    // split and may alone exceed the limit.
    if (limit_ && written_ > 0 && written_ + bytes > limit_ && !openVolume()) return false;
    auto* p = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < bytes) {
        ssize_t n = ::write(fd_, p + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write counts as failure, so the loop cannot spin.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    // Counts bytes in the current volume only; openVolume sets it back to 0.
    written_ += bytes;
    return true;
}

void FioWriter::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace qorva
