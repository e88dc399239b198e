#pragma once
// JSON string literals for the reports and progress lines the command line
// writes for scripts.
#include <string>
#include <string_view>

namespace qorva {

// `s` quoted, with quotes, backslashes and control characters escaped.
std::string jsonString(std::string_view s);

}  // namespace qorva
