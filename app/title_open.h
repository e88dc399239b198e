#pragma once
// Opening a title, the same way for every front end, test and fuzz target:
// the title table from the chosen title set's IFO (or from a scan of plain
// program-stream files), then the decoder session opened on one title of it
// with the selection the settings make.
#include <span>
#include <string>
#include <vector>

#include "app/source.h"
#include "base/settings.h"
#include "decoder/decoder_session.h"

namespace qorva {

// Fills session.table() for a resolved source: the chosen title set's IFO,
// or a scan of the plain files (UseASPI, Detect24Fps, Force24 of `input`).
// False after the failing step has shown its message.
bool loadTitleTable(DecoderSession& session, const ResolvedSource& source, const InputSettings& input);

// The audio entry of `title` a decode takes: AudioTrack, or entry 0 when
// AudioTrack is not one of the title's entries; -1 when it has no audio.
int audioEntry(const InputSettings& input, const StreamTitle& title);

// The typed parameters of DecoderSession::open for title `input.Pgc` of
// `title` (null: no stream selection) over `files`: audio entry AudioTrack,
// (see audioEntry), subpicture entry Subtitle - 1 (0 and 255 mean none), and the input
// settings the session and the sector source use.
DecoderOpenParams decoderOpenParams(const InputSettings& input, const StreamTitle* title,
                                    std::vector<std::string> files);

// The sector source's parameters from the input settings: UseASPI, Angle,
// Pgc, BuffSize, BuffLoc, SaveDVDHD.
SectorSourceParams sectorSourceParams(const InputSettings& input, std::vector<std::string> files);

// DecoderSession::scanFiles's parameters: UseASPI, Detect24Fps, Force24.
ScanParams scanParams(const InputSettings& input);

// Opens title `input.Pgc` of session.table() over `files` in `mode` and
// turns read-ahead on. False after the message (a title that does not exist
// has its own). An AudioTrack the title does not have is shown as a warning
// before entry 0 is taken.
bool openTitle(DecoderSession& session, std::span<const std::string> files, const InputSettings& input,
               DecoderMode mode, DecoderOpenResult& result);

}  // namespace qorva
