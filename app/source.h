#pragma once
// Turns what the user names as a source into the files the engines read: a
// VIDEO_TS folder, a disc root holding one, an IFO file, an ISO image, an
// optical device, or one or more VOB/MPEG program-stream files.
#include <optional>
#include <string>
#include <vector>

#include "dvd/ifo_parser.h"

namespace qorva {

enum class SourceKind { Folder, IfoFile, DiscImage, Device, ProgramStreams };

const char* sourceKindName(SourceKind k);  // "VIDEO_TS folder", "IFO file", ...

struct TitleSetInfo {
    int vts = 0;                      // the nn of VTS_nn_0.IFO
    std::string ifoPath;              // through the image or device for discs (see dvd/fio.h)
    std::vector<std::string> vobFiles;  // VTS_nn_1.VOB ... in order
    bool parsed = false;              // the IFO could be read
    IfoSummary summary;
};

struct ResolvedSource {
    SourceKind kind = SourceKind::Folder;
    std::vector<std::string> inputs;      // as given
    std::string folder;                   // the folder holding the title sets
    std::vector<TitleSetInfo> titleSets;  // ascending; one for an IFO file, none for plain files
    int chosen = -1;                      // index into titleSets
    std::vector<std::string> files;       // what the sector source reads
    std::string ifoPath;                  // the chosen title set's IFO; empty for plain files

    const TitleSetInfo* chosenSet() const {
        return chosen >= 0 ? &titleSets[static_cast<std::size_t>(chosen)] : nullptr;
    }
};

// Resolves the inputs. `vts` 0 takes the title set holding the longest
// title; N takes VTS_N. Nothing after showing a message.
std::optional<ResolvedSource> resolveSource(const std::vector<std::string>& inputs, int vts = 0);

}  // namespace qorva
