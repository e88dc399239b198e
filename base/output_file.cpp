/*
 * Resolves where an output really lands, names the hidden part, resume and lock files beside that
 * target, and commits or discards a part. The naming, commit and check helpers resolve the name
 * through writeTarget, so when a symbolic link is named as the output, its final file is replaced
 * and the link stays. commitPart renames the part over the target with the old file's permission
 * bits and removes the part when it cannot commit. OutputLock creates and flock-locks the lock
 * file and stores the writer's process number in it. On release it unlinks the file before
 * closing, and acquire retries when the file it locked was unlinked meanwhile.
 */
#include "base/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace qorva {

// Splits at the last '/': "out/film.mpg" gives "out/", "/film.mpg" gives "/", and a bare
// "film.mpg" gives an empty folder, so folderOf(p) + leafOf(p) always rebuilds p.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string leafOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// Names a hidden sibling of the resolved target: "out/film.mpg" with ".part" gives
// "out/.film.mpg.part", in the target's own folder.
std::string besideTarget(const std::string& name, const char* suffix) {
    const std::string target = writeTarget(name);
    return folderOf(target) + "." + leafOf(target) + suffix;
}

}  // namespace

// Follows at most 40 links with lstat and readlink and stops at the first path that is not a link
// or cannot be examined, so a link to a file not yet created resolves to that file's path. An
// absolute link text replaces the path, while a relative one is taken against the folder of the
// link holding it: "a/l" pointing to "../x" gives "a/../x".
std::string writeTarget(const std::string& name) {
    std::string path = name;
    // A chain of links ends somewhere: 40 is the kernel's own limit.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        // lstat gives a link's length in st_size; when that reads as zero a 4096-byte buffer is
        // used instead, and the text is then cut to what readlink returned.
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096), '\0');
        const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n <= 0) break;
        link.resize(static_cast<std::size_t>(n));
        path = link[0] == '/' ? link : folderOf(path) + link;
    }
    return path;
}

std::string partName(const std::string& name) { return besideTarget(name, ".part"); }

std::string resumeName(const std::string& name) { return besideTarget(name, ".resume"); }

std::string commitPart(const std::string& name) {
    const std::string target = writeTarget(name);
    const std::string part = partName(name);
    struct stat old;
    // When a file is already there, only its permission bits (07777, including the set-id and
    // sticky bits) pass to the part; a new output keeps the mode the part was created with, and a
    // failed chmod does not stop the commit.
    if (::stat(target.c_str(), &old) == 0) {
        // A device or a pipe is never replaced by a file.
        if (!S_ISREG(old.st_mode)) {
            discardPart(name);
            return "not a regular file";
        }
        ::chmod(part.c_str(), old.st_mode & 07777);
    }
    // The part lies in the target's own folder, so rename replaces the old file in one step: a
    // reader sees either the old file or the whole new one.
    if (std::rename(part.c_str(), target.c_str()) != 0) {
        // The reason is taken before discardPart, whose unlink may change errno.
        const std::string why = std::strerror(errno);
        discardPart(name);
        return why;
    }
    return {};
}

// The unlink's result is ignored, so calling this when there is no part is harmless.
void discardPart(const std::string& name) { ::unlink(partName(name).c_str()); }

std::string notRegularFile(const std::string& name) {
    struct stat st;
    // stat follows links; a path that does not exist or cannot be examined yields an empty answer
    // here, leaving such failures to the write itself.
    if (::stat(writeTarget(name).c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
    const char* kind = S_ISFIFO(st.st_mode)  ? "a FIFO"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                       : S_ISCHR(st.st_mode)  ? "a character device"
                       : S_ISBLK(st.st_mode)  ? "a block device"
                       : S_ISDIR(st.st_mode)  ? "a folder"
                                              : "not a regular file";
    return "\"" + name + "\" is " + kind +
           ": outputs are files, written under a temporary name and renamed into place when whole";
}

std::string cannotWrite(const std::string& name) {
    // A zero errno is replaced by EIO so that the message still gives a failure reason.
    return "Cannot write \"" + name + "\": " + std::strerror(errno ? errno : EIO);
}

std::string OutputLock::acquire(const std::string& name) {
    // Any lock this object already holds is released, and its file removed, before a new one is
    // taken.
    release();
    path_ = besideTarget(name, ".lock");
    int fd = -1;
    // The holder removes the file before it lets go: a lock taken on a file
    // that is gone by then is no lock, and is taken again on the new one.
    for (int attempt = 0; attempt < 10 && fd < 0; ++attempt) {
        // O_CLOEXEC keeps programs this process starts from inheriting the descriptor, which would
        // otherwise keep the flock lock alive after this process ends.
        fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return "Cannot lock \"" + name + "\": " + std::strerror(errno);
        // A lock held by another run ends the loop with the descriptor still open, so that its
        // process number can be read below.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) break;
        struct stat held, now;
        // Same device and inode means the locked file is still the one at the path, so the lock
        // counts; otherwise the holder unlinked it between our open and flock, and the loop opens
        // the new file.
        if (::fstat(fd, &held) == 0 && ::stat(path_.c_str(), &now) == 0 && held.st_ino == now.st_ino &&
            held.st_dev == now.st_dev)
            break;
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) return "Cannot lock \"" + name + "\"";
    // Locking again through a descriptor that already holds the lock succeeds, so this fails only
    // when the loop stopped at a lock held elsewhere, or when all ten attempts found the file
    // replaced.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // The zeroed buffer, read into at most 31 bytes, stays NUL-terminated for strtol; an empty
        // or non-numeric file gives no process number and a message without one.
        char text[32] = {};
        const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        ::close(fd);
        const long pid = n > 0 ? std::strtol(text, nullptr, 10) : 0;
        return name + " is being written by another qorva" +
               (pid > 0 ? " (process " + std::to_string(pid) + ")" : std::string());
    }
    const std::string pid = std::to_string(static_cast<long>(::getpid())) + "\n";
    // Truncating first keeps a longer number left by an earlier holder from trailing after ours.
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        // The lock holds without the number; only the message would lack it.
    }
    // fd_ is set only once the lock is held, so held() stays false on every failure path.
    fd_ = fd;
    return {};
}

void OutputLock::release() {
    if (fd_ < 0) return;
    // Removed while still held, so that no other run locks a file that is gone.
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
}

}  // namespace qorva
