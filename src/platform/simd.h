// The vector instructions the kernels may use, chosen in one place for the whole process.
//
// Every family of vectorised kernels (the JPEG decoder's stages, the picture adjustments, the
// picture stretch, the JPEG encoder's transform) keeps a table of kernels per level: a portable
// model, which the others must equal byte for byte, and AVX2 (and, for the encoder's transform,
// AVX-512) forms. Each family takes its table from simd_level(), so one setting switches them all:
// LUMO482_SIMD=none|avx2|avx512, capped by what the processor offers; unset, the best it offers.
//
// Kernel sources mark their functions with the target macros below, which exist on x86 only; the
// sources build on every architecture and leave their tables to the portable model elsewhere.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LUMO482_AVX2 __attribute__((target("avx2")))
#define LUMO482_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
// The parts of AVX-512 the encoder's transform uses.
#define LUMO482_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512cd,avx512vbmi")))
#define LUMO482_AVX512_INLINE \
    __attribute__((target("avx2,avx512f,avx512bw,avx512cd,avx512vbmi"), always_inline)) inline
#endif

namespace lumo482 {

enum class SimdLevel : uint8_t { none, avx2, avx512 };

// What the processor offers, asked once.
bool cpu_has_avx2();
bool cpu_has_avx512();  // F, BW, CD and VBMI
SimdLevel simd_level_offered();

// The level in force: LUMO482_SIMD capped by the processor (read once), unless set_simd_level
// has chosen another. Cheap enough to ask per picture.
SimdLevel simd_level();

// For tests and benchmarks: the level for the whole process from now on, capped by the
// processor; returns the level now in force. Kernels already running finish with their table.
SimdLevel set_simd_level(SimdLevel level);

// "none", "avx2", "avx512".
const char* simd_level_name(SimdLevel level);

}  // namespace lumo482
