#include "audio/layer2_dsp.h"

#include <cmath>
#include <numbers>

#include "audio/mpeg_audio_tables.h"
#include "platform/cpu_features.h"

namespace qorva {

void Layer2DspTables::build() {
    // D[i] is held in units of 2^-16; C[i] = D[i] / 32.
    for (int i = 0; i < 512; ++i) window[i] = mpa::kSynthesisWindow[i] / (65536.0 * 32.0);
    // Rounded to nine decimals; std::round is symmetric about zero, so the
    // folding identities hold for the rounded values too.
    for (int n = 0; n < 32; ++n)
        for (int i = 0; i < 32; ++i)
            matrix[32 * n + i] = std::round(std::cos((2 * i + 1) * n * std::numbers::pi / 64) * 1e9) / 1e9;
    twr[0] = 1.0;
    twi[0] = 0.0;
    for (int h = 1; h < 1024; h <<= 1)
        for (int j = 0; j < h; ++j) {
            twr[h + j] = std::cos(std::numbers::pi * j / h);
            twi[h + j] = -std::sin(std::numbers::pi * j / h);
        }
    for (int i = 0; i < 1024; ++i) {
        int r = 0;
        for (int b = 0; b < 10; ++b) r |= ((i >> b) & 1) << (9 - b);
        bitrev[i] = static_cast<std::uint16_t>(r);
    }
}

namespace {

void analyzePlain(const double* x, const double* c, const double* m, double* out) {
    alignas(32) double y[64];
    alignas(32) double u[32];
    for (int k = 0; k < 64; ++k) {
        double s = c[k] * x[k];
        for (int j = 1; j < 8; ++j) s = s + c[k + 64 * j] * x[k + 64 * j];
        y[k] = s;
    }
    layer2Fold(y, u);
    for (int i = 0; i < 32; ++i) {
        double s = m[i] * u[0];
        for (int n = 1; n < 32; ++n) s = s + m[32 * n + i] * u[n];
        out[i] = s;
    }
}

void fftPlain(const double* in, const std::uint16_t* bitrev, const double* twr, const double* twi, double* re,
              double* im) {
    layer2FftFirstStages(in, bitrev, re, im);
    for (int h = 4; h < 1024; h <<= 1)
        for (int g = 0; g < 1024; g += 2 * h)
            for (int j = 0; j < h; ++j) {
                const double wr = twr[h + j], wi = twi[h + j];
                const double br = re[g + j + h], bi = im[g + j + h];
                const double tr = wr * br - wi * bi;
                const double ti = wr * bi + wi * br;
                const double ar = re[g + j], ai = im[g + j];
                re[g + j] = ar + tr;
                im[g + j] = ai + ti;
                re[g + j + h] = ar - tr;
                im[g + j + h] = ai - ti;
            }
}

}  // namespace

void initLayer2DspPlain(Layer2Dsp& dsp) {
    dsp.analyze = analyzePlain;
    dsp.fft = fftPlain;
}

void initLayer2Dsp(Layer2Dsp& dsp, std::uint32_t cpuFlags) {
    initLayer2DspPlain(dsp);
#if defined(__x86_64__) || defined(__i386__)
    if (hasSimdLevel(cpuFlags, kSimdLevelSse2)) initLayer2DspSse2(dsp);
    if (hasSimdLevel(cpuFlags, kSimdLevelAvx2)) initLayer2DspAvx2(dsp);
#endif
}

}  // namespace qorva
