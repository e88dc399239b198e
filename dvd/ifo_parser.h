#pragma once
// Reads a DVD title set's information file (VTS_nn_0.IFO) into the
// StreamTable: one title per program chain with its cells, chapters,
// durations, audio and subpicture streams and palette.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "dvd/stream_table.h"

namespace qorva {

struct IfoSummary {
    int longestSeconds = 0;  // longest PGC playing time, whole seconds
    int cellCount = 0;       // sum of all PGC cell counts
    int pgcCount = 0;
};

class IfoParser {
public:
    // Replaces `table` with the titles of the IFO at `path`. True (also for an
    // empty path, which leaves the table empty), or false after showing
    // message 52 with the path and then message 53.
    bool parse(const std::string& path, StreamTable& table);

    // The figures the source list shows; nothing after showing message 52.
    // `titles`, when given, receives the title table as well.
    std::optional<IfoSummary> summary(const std::string& path, StreamTable* titles = nullptr);

    // Reads `bytes` at `offset` of the IFO into `out`; false when they are
    // not all there. The parser asks only for what the tables point at.
    using ReadFn = std::function<bool(std::uint64_t offset, std::size_t bytes, std::vector<std::uint8_t>& out)>;
    // The parse itself, for any byte source (a file, a buffer under test or
    // fuzzing). On failure `why` says what is wrong; nothing is shown.
    static bool build(const ReadFn& read, std::uint64_t fileSize, StreamTable& table,
                      IfoSummary& summary, std::string& why);

    // The language name for a two-letter code: "English" for "en", "Not
    // Specified" for two spaces, "Unknown" for two zero bytes, "" when unknown.
    static std::string_view languageName(char c0, char c1);

private:
    static bool buildTable(const ReadFn& read, std::uint64_t fileSize, StreamTable& table,
                           IfoSummary& summary, std::string& why);
    bool load(const std::string& path, StreamTable& table, IfoSummary& summary);
};

}  // namespace qorva
