// The registry file reader on arbitrary bytes, then the settings loaders over
// whatever it accepted.
#include <cstdint>
#include <string_view>

#include "base/settings.h"
#include "platform/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qorva::Registry reg;
    reg.parse(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.reg", [](const std::string&) {});
    qorva::Settings s;
    qorva::loadAllSettings(reg, s);
    return 0;
}
