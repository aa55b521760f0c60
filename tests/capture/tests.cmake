# The vectorised encoder once more without its AVX-512 tail, where the processor has one.
add_test(NAME test_capture_avx2_only COMMAND test_capture --gtest_filter=Jpeg*)
set_tests_properties(test_capture_avx2_only PROPERTIES ENVIRONMENT LUMO482_JPEG_NO_AVX512=1
                     TIMEOUT 300)
