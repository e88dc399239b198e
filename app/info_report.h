#pragma once
// The `qorva info` report, shared by the CLI and the GUI: the title sets of a
// source, then every title of the chosen set with its cells, chapters,
// audio and subtitle streams and palette; as text or as JSON.
#include <ostream>
#include <string>
#include <vector>

#include "app/source.h"
#include "dvd/stream_table.h"

namespace qorva {

// Writes the report of a resolved source whose chosen title set has been
// parsed into `table` (empty for plain program-stream files).
void writeInfoReport(std::ostream& out, const ResolvedSource& source, const StreamTable& table, bool json);

// Resolves `inputs` (title set `vts`, 0 = the one holding the longest
// title), parses its IFO and writes the report. False after the failing
// step has shown its message; nothing is written then.
bool infoReport(std::ostream& out, const std::vector<std::string>& inputs, int vts, bool json);

}  // namespace qorva
