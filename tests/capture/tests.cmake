# The vectorised encoder once more without its AVX-512 tail, where the processor has one.
add_test(NAME test_capture_avx2_only COMMAND test_capture --gtest_filter=Jpeg*)
set_tests_properties(test_capture_avx2_only PROPERTIES ENVIRONMENT LUMO482_JPEG_NO_AVX512=1
                     TIMEOUT 300)
# Recordings once more with the portable form of the IYUV conversion.
add_test(NAME test_capture_portable_iyuv
         COMMAND test_capture --gtest_filter=RecordThread.*:LiveRecording.RecordedFrameIsThePictureShown)
set_tests_properties(test_capture_portable_iyuv PROPERTIES ENVIRONMENT LUMO482_IYUV_FORM=portable
                     TIMEOUT 300)
