#pragma once
// Inverse DCTs of MPEG video (decoder and encoder). Every transform works in place on one
// block of 64 coefficients in raster order (row u = vertical frequency).
// Blocks handed to an IdctFn are 16-byte aligned.
#include <cstdint>

namespace qorva {

using IdctFn = void (*)(std::int16_t* block);

// Row-column fixed-point transform (iDCT 0 and 4): 16-bit arithmetic with the
// AP-922 tables, row shift 11, column shift 6. The plain twin of the SSE2
// kernel; both give identical output for every input, including the 32-bit
// wrap and 16-bit saturation the vector code shows on extreme coefficients.
void idctFixedPoint(std::int16_t* block);

// iDCT 1: separable matrix transform in double precision; output rounded
// (floor of value + 0.5) and clamped to -256..255. An all-zero block (a lone
// coefficient 63 of 1 counts as zero and is cleared) is left as it is.
void idctReference(std::int16_t* block);

// iDCT 2: separable fast flow graph in double precision; rounds to nearest and
// clamps to -256..255; same zero-block test as the reference.
void idctFastFloat(std::int16_t* block);

// The transform for iDCT setting 0..4 on a processor with `cpuFlags`
// (CpuFeatures::flags()). nullptr for 3, which this build does not offer (the
// caller shows message 64). Values outside 0..4 fall back to the default 0.
IdctFn selectIdct(int iDCT, std::uint32_t cpuFlags);

namespace detail {
// Vector kernels (one file per instruction set).
void idctFixedPointSse2(std::int16_t* block);
void idctFixedPointAvx2(std::int16_t* block);
}  // namespace detail

}  // namespace qorva
