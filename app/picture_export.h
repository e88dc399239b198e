#pragma once
// The working planes as the packed picture an AVI compressor takes:
// bottom-up RGB32 or RGB24, or YUY2 (ExportYUV 0, 1, 3), from 4:2:0 planes
// with the decoder's chroma rules, or from 4:4:4 planes.
#include <cstdint>
#include <vector>

#include "app/convert_worker.h"
#include "app/export_kernels.h"

namespace qorva {

class PictureExport {
public:
    // `cpuFlags` chooses the kernels (CpuFeatures::flags()).
    explicit PictureExport(std::uint32_t cpuFlags);

    // The bytes of one picture in `format` (0, 1 or 3); empty for another
    // format. `roundUp` rounds the YUY2 chroma average up (iDCT 4).
    // The returned buffer is reused by the next call.
    const std::vector<std::uint8_t>& convert(const WorkingPicture& p, int format, bool roundUp);

private:
    // Full-width chroma of line i of a 4:2:0 plane (the decoder's rule).
    const std::uint8_t* upsampledLine(const std::uint8_t* plane, int i, const WorkingPicture& p, std::uint8_t* a,
                                      std::uint8_t* b);
    ExportKernels k_;
    std::vector<std::uint8_t> out_, line_;
};

// A 4:2:0 picture as the windows show it: bottom-up RGB32, four bytes a pixel.
std::vector<std::uint8_t> previewRgb32(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int width,
                                       int height);

}  // namespace qorva
