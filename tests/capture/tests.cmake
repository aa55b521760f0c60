# The vectorised encoder once more at the AVX2 level, where the processor has AVX-512 as well.
add_test(NAME test_capture_avx2_only COMMAND test_capture --gtest_filter=Jpeg*)
set_tests_properties(test_capture_avx2_only PROPERTIES ENVIRONMENT LUMO482_SIMD=avx2
                     TIMEOUT 300)
