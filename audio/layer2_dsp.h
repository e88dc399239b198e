#pragma once
// The Layer II encoder's two hot paths, one analysis step of the polyphase
// filterbank and the psychoacoustic model's 1024-point FFT, behind a table
// of kernels filled once at open: the plain versions first, then SSE2, then
// AVX2. Every version performs the same double-precision operations in the
// same order in each lane (no fused multiply-adds: the files are built with
// -ffp-contract=off), so all of them agree bit for bit.
#include <cstdint>

namespace qorva {

struct Layer2DspTables {
    // Analysis window C[i] of ISO/IEC 11172-3 Table C.1. The standard prints
    // C[i] = D[i] / 32 with D the synthesis window of Table B.3, which we hold
    // exactly in units of 2^-16, so C is derived from that one table.
    alignas(32) double window[512];
    // The analysis matrix M[i][k] = cos((2i + 1)(16 - k) pi / 64), rounded to
    // nine decimals as the standard prints it, folded: M[i][k] = M[i][32 - k]
    // and M[i][k] = -M[i][96 - k], M[i][48] = 0, so the 64 windowed sums reduce
    // to 32 (see analyze) and row n holds cos((2i + 1) n pi / 64) for i = 0..31.
    alignas(32) double matrix[32 * 32];
    // FFT twiddles: for the stage whose butterflies span h (1, 2 .. 512),
    // entries h .. 2h - 1 hold cos and -sin of 2 pi j / (2h).
    alignas(32) double twr[1024], twi[1024];
    std::uint16_t bitrev[1024];

    void build();
};

struct Layer2Dsp {
    // One filterbank step: the 32 sub-band samples of the 512 most recent
    // inputs x[0] (newest) .. x[511] (oldest). Y[k] = sum_j c[k + 64 j] x[k + 64 j]
    // (j = 0..7 in order), folded into u[0..31] and out[i] = sum_n m[32 n + i] u[n]
    // (n = 0..31 in order). x, c, m and out 32-byte aligned.
    void (*analyze)(const double* x, const double* c, const double* m, double* out);
    // Forward transform X[k] = sum_n in[n] e^(-2 pi j k n / 1024) of 1024 real
    // values into split re/im arrays of 1024 (natural order). All arrays
    // 32-byte aligned; `in` is not modified.
    void (*fft)(const double* in, const std::uint16_t* bitrev, const double* twr, const double* twi, double* re,
                double* im);
};

void initLayer2DspPlain(Layer2Dsp& dsp);
void initLayer2DspSse2(Layer2Dsp& dsp);
void initLayer2DspAvx2(Layer2Dsp& dsp);
// Plain kernels first, then overridden by what `cpuFlags` offers (AVX2 only
// together with FMA, the pair every AVX2 processor has).
void initLayer2Dsp(Layer2Dsp& dsp, std::uint32_t cpuFlags);

// The parts every version shares, so that each computes them identically.
// Internal linkage: each ISA file compiles its own copy with its own flags.

// Folds the 64 windowed sums y into the 32 inputs of the matrix.
static inline void layer2Fold(const double* y, double* u) {
    u[0] = y[16];
    for (int n = 1; n <= 16; ++n) u[n] = y[16 - n] + y[16 + n];
    for (int n = 17; n < 32; ++n) u[n] = y[16 + n] - y[80 - n];
}

// Loads the input in bit-reversed order and runs the stages spanning 1 and 2.
static inline void layer2FftFirstStages(const double* in, const std::uint16_t* bitrev, double* re, double* im) {
    for (int i = 0; i < 1024; i += 4) {
        const double x0 = in[bitrev[i]], x1 = in[bitrev[i + 1]], x2 = in[bitrev[i + 2]], x3 = in[bitrev[i + 3]];
        // Span 1 on real input: (x0 + x1, x0 - x1), (x2 + x3, x2 - x3).
        const double a0 = x0 + x1, a1 = x0 - x1, a2 = x2 + x3, a3 = x2 - x3;
        // Span 2: twiddles 1 and -j.
        re[i] = a0 + a2;
        im[i] = 0.0;
        re[i + 2] = a0 - a2;
        im[i + 2] = 0.0;
        re[i + 1] = a1;
        im[i + 1] = -a3;
        re[i + 3] = a1;
        im[i + 3] = a3;
    }
}

}  // namespace qorva
