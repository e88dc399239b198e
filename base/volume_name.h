#pragma once
// The names of the volumes after the first of a split output.
#include <cstdio>
#include <string>

namespace qorva {

// Volume `number` (2, 3 ...) of the output `base`: the name cut at its last
// "." followed by "_%02d" and `extension` (film.mpg gives film_02.mpg, film
// gives film_02.mpg). Only a dot of the file name itself starts its
// extension: one in a folder name ("out.d/film") is kept.
inline std::string volumeName(const std::string& base, int number, const char* extension) {
    const std::size_t slash = base.find_last_of('/');
    const std::size_t dot = base.find_last_of('.');
    const bool cut = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_%02d", number);
    return (cut ? base.substr(0, dot) : base) + suffix + extension;
}

}  // namespace qorva
