// The language file parser on arbitrary bytes.
#include <cstdint>
#include <string_view>

#include "base/lang.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qorva::LangTable table;
    qorva::parseLanguage(std::string_view(reinterpret_cast<const char*>(data), size), table);
    return 0;
}
