// The IFO parser on arbitrary bytes taken as a whole VTS_nn_0.IFO file.
#include <cstdint>
#include <vector>

#include "dvd/ifo_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto read = [&](std::uint64_t offset, std::size_t bytes, std::vector<std::uint8_t>& out) {
        if (offset > size || bytes > size - offset) return false;
        out.assign(data + offset, data + offset + bytes);
        return true;
    };
    qorva::StreamTable table;
    qorva::IfoSummary summary;
    std::string why;
    qorva::IfoParser::build(read, size, table, summary, why);
    return 0;
}
