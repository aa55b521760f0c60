#include "platform/simd.h"

#include <gtest/gtest.h>

#include "platform/drawing/stretch_rows.h"

namespace lumo482 {
namespace {

// A level above what the processor offers is held to it; below it is taken as asked; the stretch's
// row kernels follow the level in force.
TEST(SimdLevel, SetLevelIsCappedAndTheStretchTableFollows) {
    const SimdLevel before = simd_level();
    const SimdLevel offered = simd_level_offered();
    struct Case {
        SimdLevel asked;
        const StretchKernels* table;  // when the processor offers the level asked
    } cases[] = {{SimdLevel::none, &kStretchPortableKernels},
                 {SimdLevel::avx2, &kStretchAvx2Kernels},
                 {SimdLevel::avx512, &kStretchAvx2Kernels}};
    for (const Case& c : cases) {
        const SimdLevel got = set_simd_level(c.asked);
        EXPECT_EQ(got, c.asked < offered ? c.asked : offered) << simd_level_name(c.asked);
        EXPECT_EQ(simd_level(), got);
        EXPECT_EQ(&stretch_kernels(), got == SimdLevel::none ? &kStretchPortableKernels : c.table)
            << simd_level_name(c.asked);
    }
    set_simd_level(before);
}

}  // namespace
}  // namespace lumo482
