#pragma once
// What choosing an output type sets -- in the planner (--vcd, --svcd, the
// row's type), the row menus and the wizard: the VCD and SVCD video presets
// and multiplexer values, and the extension of the output file. AVI keeps
// the MPEG values (0 below). The one table of them.
namespace qorva {

struct OutputTypePreset {
    const char* name;    // the list's "Converted Type"
    int videoBitRate;    // kbit/s
    int width, height;   // the menus leave the AVI size alone; the wizard sets 352 x 288
    double muxRate;
    int vbv;
    const char* extension;
};

inline constexpr OutputTypePreset kOutputTypes[] = {
    {"VCD", 1150, 352, 288, 1.4, 20, ".mpg"},
    {"SVCD", 2376, 480, 576, 5.6, 112, ".mpg"},
    {"AVI", 0, 352, 288, 0, 0, ".avi"},
};

}  // namespace qorva
