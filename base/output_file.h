#pragma once
// Output files written whole or not at all. Each output is written under a
// temporary name in the folder it goes to (".NAME.part", so that a user sees
// what it is) and renamed over NAME only once it is complete; a run that
// fails, or is killed, leaves the file that was there as it was. One writer
// per output: a lock the operating system releases when its process ends.
#include <string>

namespace qorva {

// The folder part of a path, with its final '/' (empty for a bare name), and
// the name after it.
std::string folderOf(const std::string& path);
std::string leafOf(const std::string& path);
// Where writing `name` really goes: the target of a symbolic link, followed
// to the end, else `name` itself.
std::string writeTarget(const std::string& name);
// The temporary name `name` is written under: ".BASENAME.part" beside its target.
std::string partName(const std::string& name);
// Where a conversion keeps what a resumed run needs: ".BASENAME.resume"
// beside the target of its first output.
std::string resumeName(const std::string& name);
// Renames the part of `name` over its target, giving it the mode of the file
// it replaces. Empty, or the system's reason.
std::string commitPart(const std::string& name);
// Removes the part of `name` if there is one.
void discardPart(const std::string& name);
// Why `name` cannot be an output: it exists and is not a regular file (a
// FIFO, a device, a folder). Empty when it is one, or does not exist.
std::string notRegularFile(const std::string& name);
// "Cannot write "NAME": reason" with the reason the system gave (errno).
std::string cannotWrite(const std::string& name);

// The lock of one output (a set of volumes is locked by its first name):
// ".BASENAME.lock" beside the target, locked with flock and holding the
// number of the process that writes.
class OutputLock {
public:
    OutputLock() = default;
    ~OutputLock() { release(); }
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;

    // Empty when taken, else why not ("film.mpg is being written by another
    // qorva (process 1234)", or the system's reason).
    std::string acquire(const std::string& name);
    void release();
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace qorva
