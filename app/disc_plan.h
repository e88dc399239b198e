#pragma once
// Planning a VCD or SVCD conversion before its first frame: how large the
// output will be and how many volumes the split makes, and the video bit
// rate that makes a selection fit on a number of discs.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/convert_worker.h"

namespace qorva {

struct SizeEstimate {
    double seconds = 0;          // playing time of the selection
    std::uint64_t bytes = 0;     // all volumes together
    int volumes = 1;
    double limitMegabytes = 0;   // the split's volume size; 0 none
    std::vector<std::uint64_t> volumeBytes;  // each volume
};

// The playing time the worker will convert for `job` (whole title, checked
// clips or each chapter volume), in whole frames of the output rate.
std::vector<double> selectionSeconds(const ConvertJob& job);

// The expected size of the MPEG output of `job` with its settings: the
// multiplexer writes sectors at its mux rate (padding where the streams
// leave room), so the size follows from the playing time.
SizeEstimate estimateMpegOutput(const ConvertJob& job);

// The video bit rate (kbit/s) that makes `job` fit on `discs` volumes of
// `megabytes` each with its audio kept, the job's split set to that size.
// VCD keeps its fixed 1150 kbit/s and SVCD allows 2600 kbit/s for video and
// audio together: none when the selection cannot fit within the standard,
// with `discsNeeded` the number of such discs it takes at the highest rate
// that is allowed (VCD) or the lowest that makes sense (SVCD).
struct FitResult {
    std::optional<int> videoKbps;
    int discsNeeded = 0;
};
FitResult fitOnDiscs(const ConvertJob& job, int discs, int megabytes);

}  // namespace qorva
