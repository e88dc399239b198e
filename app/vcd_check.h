#pragma once
// The VCD and SVCD files checked by an independent acceptor: vcdimager's
// vcdxgen and vcdxbuild, run as programs, build a disc of each file; a file
// they take without a warning is standard-conforming. The same run can leave
// the disc image (BIN/CUE) a burning program writes to a CD-R.
#include <string>
#include <vector>

namespace qorva {

struct DiscCheck {
    bool toolsFound = true;             // vcdxgen and vcdxbuild are installed
    bool conforming = false;            // built without a warning
    std::vector<std::string> warnings;  // their "++ WARN" lines, as they wrote them
    std::string failure;                // why no disc was built ("" when one was)
    std::string bin, cue;               // the image written (writeImage)
};

// What vcdimager does not judge: whether the picture size goes with the
// frame rate (a VCD is 352x288 at 25 fps or 352x240 at 29.97 or 23.976; an
// SVCD 480 or 352 wide, 576 lines at 25 fps or 480 at 29.97 or 23.976).
// `frameRate` is the FrameRate setting. Empty when it does, else what is wrong.
std::string sizeAgainstRate(int width, int height, int frameRate, bool svcd);

// Checks `file` (an SVCD when `svcd`): a disc is built in a scratch folder
// and thrown away.
DiscCheck checkDisc(const std::string& file, bool svcd);
// The same, keeping the image beside the file: film.mpg gives film.bin and
// film.cue (the cue names the bin without a folder, as burning programs want).
DiscCheck writeImage(const std::string& file, bool svcd);

}  // namespace qorva
