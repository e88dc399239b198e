#pragma once
// printf-style formatting of the multiplexer's messages.
#include <cstdio>
#include <string>

namespace qorva::mux {

template <typename... Args>
std::string format(const char* fmt, Args... args) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

}  // namespace qorva::mux
