#pragma once
// Inverse DCTs of MPEG video, shared by the decoder and the encoder. Every
// transform works in place on one block of 64 coefficients in raster order
// (row u = vertical frequency). Blocks handed to an IdctFn are 16-byte aligned.
#include <cstddef>
#include <cstdint>

namespace qorva {

using IdctFn = void (*)(std::int16_t* block);

// A transform that also stores its result: the 8x8 samples at dst (rows
// `stride` apart) get the transformed values added (the "add" kernels) or
// the values plus 128 (the "put" kernels), clamped to 0..255, and `block` is
// left all zero for the next one. dst does not overlap the block.
using IdctStoreFn = void (*)(std::int16_t* block, std::uint8_t* dst, std::ptrdiff_t stride);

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

// The transforms behind the iDCT setting. Every kernel transforms one block
// of 64 coefficients (raster order, 16-byte aligned) in place.
struct IdctKernels {
    // iDCT 0 and 4: idctFixedPoint's arithmetic for any int16 input.
    IdctFn fixedPoint;
    // iDCT 1: idctReference (coefficients -2048..2047 for its accuracy).
    IdctFn reference;
    // iDCT 2: idctFastFloat (coefficients -2048..2047 for its accuracy).
    IdctFn fastFloat;
    // fixedPoint with the store: one pass over each block where the decoder
    // would transform, store and clear it.
    IdctStoreFn fixedPointAdd;
    IdctStoreFn fixedPointPut;
};

// The plain kernels, then SSE2 and AVX2 where `cpuFlags`
// (CpuFeatures::flags()) allows them.
void initIdctKernels(IdctKernels& k, std::uint32_t cpuFlags);

// The table's transform for iDCT setting 0..4. nullptr for 3, which this
// build does not offer (the caller shows message 64). Values outside 0..4
// fall back to the default 0.
IdctFn selectIdct(const IdctKernels& k, int iDCT);

namespace detail {
// The overrides of each instruction set (one file each).
void initIdctKernelsSse2(IdctKernels& k);
void initIdctKernelsAvx2(IdctKernels& k);
}  // namespace detail

}  // namespace qorva
