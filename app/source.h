#pragma once
// Turns what the user names as a source into the files the engines read: a
// VIDEO_TS folder, a disc root holding one, an IFO file, an ISO image, an
// optical device, or one or more VOB/MPEG program-stream files.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "dvd/ifo_parser.h"
#include "dvd/main_title.h"

namespace qorva {

enum class SourceKind { Folder, IfoFile, DiscImage, Device, ProgramStreams };

const char* sourceKindName(SourceKind k);  // "VIDEO_TS folder", "IFO file", ...

struct TitleSetInfo {
    int vts = 0;                      // the nn of VTS_nn_0.IFO
    std::string ifoPath;              // through the image or device for discs (see dvd/fio.h)
    std::vector<std::string> vobFiles;  // VTS_nn_1.VOB ... in order
    bool parsed = false;              // the IFO could be read
    IfoSummary summary;
    std::vector<TitleShape> titles;   // by PGC number, when parsed
};

struct ResolvedSource {
    SourceKind kind = SourceKind::Folder;
    std::vector<std::string> inputs;      // as given
    std::string folder;                   // the folder holding the title sets
    std::vector<TitleSetInfo> titleSets;  // ascending; one for an IFO file, none for plain files
    int chosen = -1;                      // index into titleSets
    std::vector<std::string> files;       // what the sector source reads
    std::string ifoPath;                  // the chosen title set's IFO; empty for plain files
    // The main feature among the titles read: of every title set when no
    // set was asked for, else of the one asked for (its `set` indexes
    // titleSets). Not found for plain files.
    MainTitle main;

    const TitleSetInfo* chosenSet() const {
        return chosen >= 0 ? &titleSets[static_cast<std::size_t>(chosen)] : nullptr;
    }
    // The main title's number when the chosen title set holds it; -1 otherwise.
    int chosenSetsMainTitle() const { return main.found() && main.set == chosen ? main.title : -1; }
};

// Resolves the inputs. `vts` 0 takes the title set holding the main title
// (see findMainTitle; the one holding the longest title when no title has
// cells); N takes VTS_N. Nothing after showing a message.
std::optional<ResolvedSource> resolveSource(const std::vector<std::string>& inputs, int vts = 0);

// For a run whose user chose no title (Pgc unset): Pgc becomes the main
// title of the chosen title set, and a choice made among close rivals is
// shown as a warning ending with `howToChoose` (how this front end takes
// another). False, with nothing changed, when the chosen set holds no main
// title (plain files).
bool takeMainTitle(InputSettings& input, const ResolvedSource& source, std::string_view howToChoose);

}  // namespace qorva
