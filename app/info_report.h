#pragma once
// The `qorva info` report, shared by the CLI and the GUI: the title sets of a
// source, then every title of the chosen set with its cells, chapters,
// audio and subtitle streams and palette; as text or as JSON.
#include <ostream>
#include <string>
#include <vector>

#include "app/source.h"
#include "base/settings.h"
#include "dvd/stream_table.h"

namespace qorva {

// What the pictures of a title are, read from its first sequence header.
struct VideoFacts {
    int width = 0, height = 0;
    bool mpeg2 = true;
    int aspectRatioInformation = 0;
    double frameRate = 0;     // 24000/1001 for film coded with 3:2 pulldown
    bool progressive = false;
    bool film = false;        // 3:2 pulldown found
};

// "720x576 MPEG-2, 16:9, 25 fps, interlaced".
std::string videoText(const VideoFacts& v);

// Writes the report of a resolved source whose chosen title set has been
// parsed into `table` (empty for plain program-stream files); `video`, when
// known, is the chosen title set's (or the files') pictures.
void writeInfoReport(std::ostream& out, const ResolvedSource& source, const StreamTable& table, bool json,
                     const VideoFacts* video = nullptr);

// Resolves `inputs` (title set `vts`, 0 = the one holding the longest
// title), parses its IFO and writes the report. False after the failing
// step has shown its message; nothing is written then.
bool infoReport(std::ostream& out, const std::vector<std::string>& inputs, int vts, bool json);

// What `qorva info --check` adds.
enum class InfoCheck { Off, Clean, Damaged };

// As above; plain program-stream files are scanned for their titles with
// `input` (a scan that fails still lets the check go on). With `check` the
// title set's VOB files (or the plain files) are then read whole, without
// decoding, and the report ends with the unreadable sector ranges
// (app/damage_report.h). `outcome` says whether any sector failed. False as
// above, or when a file cannot be opened.
bool infoReport(std::ostream& out, const std::vector<std::string>& inputs, int vts, bool json, bool check,
                InfoCheck& outcome, const InputSettings& input = InputSettings{});

// The check part alone, appended to a report written by writeInfoReport
// (text, or JSON whose object it joins): reads `src.files` whole. False when
// a file cannot be opened (after the message).
bool appendSectorCheck(std::string& report, const ResolvedSource& src, const StreamTable& table, bool json,
                       InfoCheck& outcome);

}  // namespace qorva
