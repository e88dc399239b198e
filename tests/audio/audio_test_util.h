#pragma once
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qorva::test {

inline std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// 10 log10(signal power / error power), over equally long sequences.
inline double snrDb(const std::vector<double>& ref, const std::vector<double>& got) {
    double s = 0, e = 0;
    for (std::size_t i = 0; i < ref.size() && i < got.size(); ++i) {
        s += ref[i] * ref[i];
        e += (ref[i] - got[i]) * (ref[i] - got[i]);
    }
    if (e == 0) return 200.0;
    return 10.0 * std::log10(s / e);
}

}  // namespace qorva::test
