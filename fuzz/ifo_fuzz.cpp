// The IFO parser on arbitrary bytes taken as a whole VTS_nn_0.IFO file, and
// the main-title ranking over the titles it yields.
#include <cstdint>
#include <vector>

#include "dvd/ifo_parser.h"
#include "dvd/main_title.h"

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
    qorva::TitleSetShapes set{1, {}};
    for (const qorva::StreamTitle& t : table.titles) set.titles.push_back(qorva::titleShape(t));
    const qorva::MainTitle main = qorva::findMainTitle({&set, 1});
    if (main.found() && (main.set != 0 || main.title < 0 || main.title >= static_cast<int>(table.titles.size())))
        __builtin_trap();
    return 0;
}
