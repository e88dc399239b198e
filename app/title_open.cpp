#include "app/title_open.h"

#include <string>
#include <vector>

#include "base/services.h"
#include "dvd/ifo_parser.h"

namespace qorva {

bool loadTitleTable(DecoderSession& session, const ResolvedSource& source, const InputSettings& input) {
    if (!source.ifoPath.empty()) return IfoParser().parse(source.ifoPath, session.table());
    return session.scanFiles(source.files, input) != 0;
}

DecoderOpenParams decoderOpenParams(const InputSettings& input, const StreamTitle* title,
                                    std::vector<std::string> files) {
    return DecoderOpenParams::select(input, title, std::move(files));
}

bool openTitle(DecoderSession& session, std::span<const std::string> files, const InputSettings& input,
               DecoderMode mode, DecoderOpenResult& result) {
    const auto& titles = session.table().titles;
    if (input.Pgc < 0 || static_cast<std::size_t>(input.Pgc) >= titles.size()) {
        reportError("Title " + std::to_string(input.Pgc) + " does not exist; the title set has " +
                    std::to_string(titles.size()) + " title(s) (Pgc 0 to " + std::to_string(int(titles.size()) - 1) +
                    ")");
        return false;
    }
    session.setMode(mode);
    const StreamTitle& title = titles[static_cast<std::size_t>(input.Pgc)];
    if (!session.open(decoderOpenParams(input, &title, {files.begin(), files.end()}), result)) return false;
    session.setBuffering(1);
    return true;
}

}  // namespace qorva
