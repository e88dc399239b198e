#pragma once
// Fills a prediction table from one file's kernel templates. Each ISA file
// hands its own kernel set K (a type of internal linkage), so every file
// gets its own instantiation, compiled with that file's flags.
#include "mpegvideo/motion_comp.h"

namespace qorva::detail {

// K::fn<F, Avg, W, Half> is the kernel of family F that stores (Avg false)
// or averages into dst (Avg true) a block W samples wide, with Half bit 0 a
// horizontal and bit 1 a vertical half sample.
template <typename K, PredictionFamily F, bool Avg, int W>
void fillPredictionRow(PredictionKernels& k) {
    PredictFn* row = k.fn[Avg ? 1 : 0][W == 16 ? 1 : 0];
    row[0] = K::template fn<F, Avg, W, 0>;
    row[1] = K::template fn<F, Avg, W, 1>;
    row[2] = K::template fn<F, Avg, W, 2>;
    row[3] = K::template fn<F, Avg, W, 3>;
}

template <typename K, PredictionFamily F, bool Avg>
void fillPredictionPairs(PredictionKernels& k) {
    PredictPairFn* row = k.pair[Avg ? 1 : 0];
    row[0] = K::template pair<F, Avg, 0>;
    row[1] = K::template pair<F, Avg, 1>;
    row[2] = K::template pair<F, Avg, 2>;
    row[3] = K::template pair<F, Avg, 3>;
}

template <typename K, PredictionFamily F>
void fillPredictionFamily(PredictionKernels& k) {
    fillPredictionRow<K, F, false, 8>(k);
    fillPredictionRow<K, F, false, 16>(k);
    fillPredictionRow<K, F, true, 8>(k);
    fillPredictionRow<K, F, true, 16>(k);
    fillPredictionPairs<K, F, false>(k);
    fillPredictionPairs<K, F, true>(k);
}

// All 16 members of `family`.
template <typename K>
void fillPrediction(PredictionKernels& k, PredictionFamily family) {
    if (family == PredictionFamily::Exact)
        fillPredictionFamily<K, PredictionFamily::Exact>(k);
    else
        fillPredictionFamily<K, PredictionFamily::ByteAverage>(k);
}

}  // namespace qorva::detail
