#pragma once
// The names of the volumes after the first of a split output.
#include <cstdio>
#include <string>

namespace qorva {

// Volume `number` (2, 3 ...) of the output `base`: the name cut at its last
// "." followed by "_%02d" and `extension` (film.mpg gives film_02.mpg, film
// gives film_02.mpg). Only a dot of the file name itself starts its
// extension: one in a folder name ("out.d/film") is kept.
// A name cut at the last "." of its file name: "out.d/film.mpg" gives
// "out.d/film" and ".mpg"; "out.d/film" gives itself and "".
struct NameParts {
    std::string stem, extension;
};
inline NameParts splitExtension(const std::string& name) {
    const std::size_t slash = name.find_last_of('/');
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

inline std::string volumeName(const std::string& base, int number, const char* extension) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_%02d", number);
    return splitExtension(base).stem + suffix + extension;
}

}  // namespace qorva
