/*
 * Decides which vector level the kernels use. The processor's offer is probed once, LUMO482_SIMD
 * may lower it, and set_simd_level overrides both, with each choice capped by what the processor
 * offers.
 */
#include "platform/simd.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace lumo482 {

namespace {

SimdLevel level_from_environment() {
    const SimdLevel offered = simd_level_offered();
    const char* text = std::getenv("LUMO482_SIMD");
    if (text == nullptr) return offered;
    SimdLevel asked = offered;
    if (std::strcmp(text, "none") == 0) asked = SimdLevel::none;
    if (std::strcmp(text, "avx2") == 0) asked = SimdLevel::avx2;
    if (std::strcmp(text, "avx512") == 0) asked = SimdLevel::avx512;
    // The enum's order none < avx2 < avx512 lets the smaller level act as the cap, and an
    // unrecognised text keeps the offered level. With LUMO482_SIMD=avx512 on a processor offering
    // only AVX2, the result is avx2.
    return asked < offered ? asked : offered;
}

// -1 until set_simd_level picks a level; then the picked level wins over the environment.
std::atomic<int> g_chosen{-1};

}  // namespace

bool cpu_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
#else
    return false;
#endif
}

bool cpu_has_avx512() {
#if defined(__x86_64__) || defined(__i386__)
    // AVX2 is required as well, because the AVX-512 target macro also enables AVX2.
    static const bool available =
        __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512cd") &&
        __builtin_cpu_supports("avx512vbmi");
    return available;
#else
    return false;
#endif
}

SimdLevel simd_level_offered() {
    if (cpu_has_avx512()) return SimdLevel::avx512;
    if (cpu_has_avx2()) return SimdLevel::avx2;
    return SimdLevel::none;
}

SimdLevel simd_level() {
    // The environment is read on the first call only; later changes to it have no effect.
    static const SimdLevel from_environment = level_from_environment();
    const int chosen = g_chosen.load(std::memory_order_relaxed);
    return chosen < 0 ? from_environment : static_cast<SimdLevel>(chosen);
}

SimdLevel set_simd_level(SimdLevel level) {
    const SimdLevel offered = simd_level_offered();
    const SimdLevel capped = level < offered ? level : offered;
    g_chosen.store(static_cast<int>(capped), std::memory_order_relaxed);
    return capped;
}

const char* simd_level_name(SimdLevel level) {
    switch (level) {
        case SimdLevel::avx2:
            return "avx2";
        case SimdLevel::avx512:
            return "avx512";
        case SimdLevel::none:
            break;
    }
    return "none";
}

}  // namespace lumo482
