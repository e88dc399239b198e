#pragma once
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/test_util.h"

namespace qorva::test {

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
