#include "platform/cpu_features.h"

#include <atomic>
#include <cstdlib>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace qorva {
namespace {

std::uint32_t probe() {
    std::uint32_t f = 0;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        if (d & (1u << 23)) f |= CPU_MMX;
        if (d & (1u << 25)) f |= CPU_SSE;
        if (d & (1u << 26)) f |= CPU_SSE2;
        if (c & (1u << 9)) f |= CPU_SSSE3;
        if (c & (1u << 19)) f |= CPU_SSE41;
        // AVX, FMA and AVX2 use the YMM registers: they count only when the
        // OS saves that state (OSXSAVE, and XCR0 bits 1-2 for XMM and YMM).
        bool osxsave = c & (1u << 27);
        bool avx = c & (1u << 28);
        if (osxsave && avx) {
            unsigned lo, hi;
            __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
            if ((lo & 6) == 6) {
                f |= CPU_AVX;
                if (c & (1u << 12)) f |= CPU_FMA;
                if (__get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 5))) f |= CPU_AVX2;
            }
        }
    }
#endif
    return f;
}

// QORVA_CPU_MASK (a number, 0 = plain only) masks the detected features for
// every engine of the process, the same way --no-simd does.
std::uint32_t initialMask() {
    const char* env = std::getenv("QORVA_CPU_MASK");
    return env ? static_cast<std::uint32_t>(std::strtoul(env, nullptr, 0)) : ~0u;
}

std::atomic<std::uint32_t>& mask() {
    static std::atomic<std::uint32_t> m{initialMask()};
    return m;
}

}  // namespace

std::uint32_t CpuFeatures::detected() {
    static const std::uint32_t f = probe();
    return f;
}
std::uint32_t CpuFeatures::flags() { return detected() & mask().load(std::memory_order_relaxed); }
void CpuFeatures::setMask(std::uint32_t m) { mask().store(m, std::memory_order_relaxed); }

std::uint32_t CpuFeatures::processorMask() {
    std::uint32_t m = 0;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    m = 0x1;
    __cpuid(0, a, b, c, d);
    if (a == 0) return m;
    m |= 0x2;
    const bool amd = b == 0x68747541 && d == 0x69746e65 && c == 0x444d4163;  // "AuthenticAMD"
    unsigned family = 0;
    __cpuid(1, a, b, c, d);
    family = a & 0xFFF;
    if (d & (1u << 4)) m |= 0x10;
    if (d & (1u << 23)) m |= 0x20;
    if (d & (1u << 15)) m |= 0x40;
    if (d & (1u << 12)) m |= 0x1000;
    if (d & (1u << 25)) m |= 0x600;
    __cpuid(0x80000000, a, b, c, d);
    if (a > 0x80000000) {
        m |= 0x4;
        __cpuid(0x80000001, a, b, c, d);
        if (d & (1u << 31)) m |= 0x80;
        if (amd && (d & (1u << 30))) m |= 0x100;
        if (amd && !(m & 0x200) && (d & (1u << 22))) m |= 0x200;
        if (amd && family >= 0x588 && family <= 0x5FF) m |= 0x800;
    }
#endif
    return m;
}

}  // namespace qorva
