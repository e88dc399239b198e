#pragma once
// Small helpers every test program uses.
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace qorva::test {

// A fresh folder removed with everything in it at the end of the test.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() {
        std::string t = (std::filesystem::temp_directory_path() / "qorva-test-XXXXXX").string();
        if (::mkdtemp(t.data())) path = t;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

// A shell command's output (stdout and stderr together) and exit status.
struct Ran {
    std::string output;
    int status = -1;
};
inline Ran runCommand(const std::string& command) {
    Ran r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
    r.status = ::pclose(p);
    return r;
}

// The whole file, or nothing when it cannot be read.
inline std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline std::string readText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// A fresh random seed, printed so a failing run can be replayed.
inline std::uint32_t seedFor(const char* what) {
    const std::uint32_t seed = std::random_device{}();
    std::printf("%s: seed %u\n", what, seed);
    return seed;
}

}  // namespace qorva::test
