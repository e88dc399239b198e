#include "platform/raw_disc.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <linux/fs.h>

namespace qorva {

RawDisc::~RawDisc() { close(); }

bool RawDisc::isDiscLike(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
}

bool RawDisc::open(const std::string& path) {
    close();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    std::uint64_t bytes = 0;
    if (::fstat(fd, &st) != 0) { ::close(fd); return false; }
    if (S_ISREG(st.st_mode)) {
        bytes = static_cast<std::uint64_t>(st.st_size);
    } else if (S_ISBLK(st.st_mode)) {
        if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) { ::close(fd); return false; }
    } else {
        ::close(fd);
        return false;
    }
    std::uint64_t sectors = bytes / kSectorSize;
    // LBAs are 32-bit on the medium; a larger file is read up to that limit.
    sectors_ = sectors > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(sectors);
    fd_ = fd;
    path_ = path;
    return true;
}

void RawDisc::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    sectors_ = 0;
    path_.clear();
}

int RawDisc::read(std::uint32_t lba, int count, void* buffer) const {
    if (fd_ < 0 || count < 0) { errno = EBADF; return -1; }
    if (lba >= sectors_) return 0;
    std::uint64_t left = sectors_ - lba;
    if (static_cast<std::uint64_t>(count) > left) count = static_cast<int>(left);
    if (faults_ && faults_->firstUnreadable(path_, lba, static_cast<std::uint64_t>(count)) >= 0) {
        errno = EIO;  // a drive fails the whole command
        return -1;
    }
    auto* out = static_cast<char*>(buffer);
    std::size_t want = static_cast<std::size_t>(count) * kSectorSize;
    std::size_t done = 0;
    off_t pos = static_cast<off_t>(lba) * kSectorSize;
    while (done < want) {
        ssize_t n = ::pread(fd_, out + done, want - done, pos + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;  // the medium shrank under us
        done += static_cast<std::size_t>(n);
    }
    return static_cast<int>(done / kSectorSize);
}

}  // namespace qorva
