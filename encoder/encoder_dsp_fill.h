#pragma once
// Fills the half-sample members of an encoder kernel table from one file's
// kernel templates. Each ISA file hands its own kernel set K (a type of
// internal linkage), so every file gets its own instantiation, compiled with
// that file's flags.
#include "encoder/encoder_dsp.h"

namespace qorva::detail {

// K::sadHalf<Half> and K::sqErr<Half>, Half 0..3 (bit 0 horizontal, bit 1 vertical).
template <typename K>
void fillSadHalf(EncoderKernels& k) {
    k.sadHalf[0] = K::template sadHalf<0>;
    k.sadHalf[1] = K::template sadHalf<1>;
    k.sadHalf[2] = K::template sadHalf<2>;
    k.sadHalf[3] = K::template sadHalf<3>;
}

template <typename K>
void fillSqErr(EncoderKernels& k) {
    k.sqErr[0] = K::template sqErr<0>;
    k.sqErr[1] = K::template sqErr<1>;
    k.sqErr[2] = K::template sqErr<2>;
    k.sqErr[3] = K::template sqErr<3>;
}

}  // namespace qorva::detail
