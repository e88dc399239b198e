#pragma once
// Small helpers every test program uses.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace qorva::test {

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
