#pragma once
// The SIMD versions of the audio kernels, each defined in a source file
// compiled for its instruction set. Contracts are with the kernel tables
// (Resampler::Kernels, MpegAudioDecoder::Kernels).
#include <cstdint>

namespace qorva::audio_kernels {

void resampleRunPlain(const double* in, const double* coef, int stride, const int* taps, const std::int32_t* offset,
                      const std::uint8_t* phase, int count, double* sums);
void resampleRunSse2(const double* in, const double* coef, int stride, const int* taps, const std::int32_t* offset,
                     const std::uint8_t* phase, int count, double* sums);
void resampleRunAvx2(const double* in, const double* coef, int stride, const int* taps, const std::int32_t* offset,
                     const std::uint8_t* phase, int count, double* sums);

void synthMatrixPlain(const float* s, const float* cos, float* a);
void synthMatrixSse2(const float* s, const float* cos, float* a);
void synthMatrixAvx2(const float* s, const float* cos, float* a);

void synthWindowPlain(const float* ring, int slot, const float* win, float* out);
void synthWindowSse2(const float* ring, int slot, const float* win, float* out);
void synthWindowAvx2(const float* ring, int slot, const float* win, float* out);

void synthToPcmPlain(const float* left, const float* right, std::int16_t* out);
void synthToPcmSse2(const float* left, const float* right, std::int16_t* out);

}  // namespace qorva::audio_kernels
