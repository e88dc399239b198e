#pragma once
// Finding the main feature among the titles of a disc's title sets. Discs
// may carry decoy titles of nearly the film's length whose cells play in a
// scrambled order or jump back, or whose playing time could never come from
// the few sectors they cover; the ranking looks at the cells, not only at
// the playing time, so that such titles do not win.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dvd/stream_table.h"

namespace qorva {

// What a title's cells say of it. Only the cells that play count: those
// outside angle blocks and the first angle's.
struct TitleShape {
    double seconds = 0;         // the cells' playing time
    int cells = 0;
    int jumpsBack = 0;          // cells that start at or before the end of the cell played before
    std::uint64_t sectors = 0;  // distinct sectors the cells cover
    bool fitsSectors = true;    // the playing time could come from those sectors

    bool playable() const { return cells > 0 && seconds > 0; }
};

TitleShape titleShape(const StreamTitle& title);

// Why a title is doubtful as a film ("its cells jump back 3 times"); empty
// when its cells play in order and its time fits its sectors.
std::string titleDoubt(const TitleShape& shape);

struct TitleSetShapes {
    int vts = 0;                     // the nn of VTS_nn_0.IFO
    std::vector<TitleShape> titles;  // by PGC number; empty for a set not read
};

struct MainTitle {
    int set = -1;         // index into the title sets given; -1: no title plays
    int title = -1;       // PGC number in that set
    std::string why;      // "its cells play in order"
    // Set when another choice was near: "3 titles of 1:52:10; chose title
    // set 1 title 7 (its cells play in order)", or a longer title passed over.
    std::string warning;

    bool found() const { return set >= 0; }
};

// The main feature: among the titles whose playing time fits their sectors,
// those of nearly the longest such time; of these the one whose cells jump
// back least, then the longest, then the one covering most sectors, then
// the first.
MainTitle findMainTitle(std::span<const TitleSetShapes> sets);

// "1:52:10".
std::string hoursClock(double seconds);

}  // namespace qorva
